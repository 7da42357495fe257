// rni_test.cpp - the raw-native-interface bridges over the host stand-in (sim/msjvm):
// vtrmsjodbc and vtrmsjqelm loaded with dlopen export the 40 natives and the version; the
// natives of vtrmsjodbc run over unixODBC with the SQLite driver on stand-in objects (null
// elements, the 16-bit fields read back sign-extended, missing classes, refused texts);
// eight threads and a canceller under the bridge's lock policy; and
// with the glue linked in directly, every allocation along each native fails in turn: each
// failure raises the exception of its place, and no VM function is called while it is
// pending.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "drivers/odbc/testing/odbc_ini.h"
#include "jdbc/capi.h"
#include "jvm/natives.h"
#include "jvm/rni_adapter.h"
#include "msjvm/rnihost.h"

namespace vtr::jvm {
namespace {

#define VTR_JVM_NATIVE(R, G, M, params, args) "vantorel_jdbc_CApi_" #G "_" #M,
const char* const kNatives[] = {VTR_JVM_NATIVES};
#undef VTR_JVM_NATIVE

HString* S(const char* text) {
  return makeJavaString(text, static_cast<int>(std::strlen(text)));
}
std::string T(HString* s) {
  if (!s) return "(null)";
  std::vector<char> buf(static_cast<size_t>(javaStringLength(s)) + 1);
  javaString2CString(s, buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}
std::string Exception() {
  if (!rnihost_ExceptionPending()) return "";
  std::string e = std::string(rnihost_ExceptionClass()) + ": " + rnihost_ExceptionMessage();
  rnihost_ClearException();
  return e;
}
HObject* P(const char* value, int sqlType, int isOutput = 0) {
  return rnihost_NewParameter(value ? S(value) : nullptr, sqlType, 0, isOutput);
}
HArrayOfObject* Params(std::initializer_list<HObject*> items) {
  HArrayOfObject* a = rnihost_NewArray("vantorel/jdbc/Parameter", static_cast<int>(items.size()));
  int i = 0;
  for (HObject* p : items) rnihost_SetElement(a, i++, p);
  return a;
}

TEST(RniBridges, LibrariesExportTheFortyNativesAndTheVersion) {
  ASSERT_EQ(sizeof kNatives / sizeof kNatives[0], 40u);
  for (const char* path : {VTR_MSJODBC, VTR_MSJQELM}) {
    SCOPED_TRACE(path);
    void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const char* name : kNatives) EXPECT_NE(::dlsym(lib, name), nullptr) << name;
    auto version = reinterpret_cast<uint32_t (*)()>(::dlsym(lib, "RNIGetCompatibleVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x20000u);
    EXPECT_EQ(::dlsym(lib, "SQLAllocEnv"), nullptr);
    EXPECT_EQ(::dlsym(lib, "JVM_Start"), nullptr);
    ::dlclose(lib);
  }
}

// The natives of the loaded library, by name.
class Loaded {
 public:
  explicit Loaded(const char* path) : lib_(::dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {}
  ~Loaded() {
    if (lib_) ::dlclose(lib_);
  }
  template <class F>
  F* Get(const char* method) {
    std::string name = std::string("vantorel_jdbc_CApi_") + method;
    return reinterpret_cast<F*>(::dlsym(lib_, name.c_str()));
  }
  void* lib_;
};

TEST(RniBridges, NativesOverSqliteOnStandInObjects) {
  std::string reason;
  if (!odbcini_ProcessConfig(false, &reason)) GTEST_SKIP() << "not run: " << reason;
  rnihost_Reset();
  rnihost_DefineClass("java/lang/String", 0);
  rnihost_DefineClass("[Ljava/lang/Object;", 0);
  rnihost_RemoveClass("vantorel/jdbc/Parameter");
  rnihost_RemoveClass("vantorel/jdbc/ColDesc");
  long violations = rnihost_Violations();
  Loaded lib(VTR_MSJODBC);
  ASSERT_NE(lib.lib_, nullptr) << ::dlerror();
  auto connect = lib.Get<int32_t(HObject*, HString*)>("CONN_driverConnect");
  auto create = lib.Get<int32_t(HObject*, int32_t)>("CONN_createStatement");
  auto nativeSql = lib.Get<HString*(HObject*, int32_t, HString*)>("CONN_nativeSQL");
  auto closeConn = lib.Get<void(HObject*, int32_t)>("CONN_close");
  auto execimm = lib.Get<int32_t(HObject*, int32_t, HString*)>("STMT_execimm");
  auto prepare = lib.Get<int32_t(HObject*, int32_t, HString*)>("STMT_prepare");
  auto execute = lib.Get<int32_t(HObject*, int32_t, HArrayOfObject*)>("STMT_execute");
  auto addUpdate = lib.Get<int32_t(HObject*, int32_t, int32_t, int32_t, int32_t, HArrayOfObject*)>(
      "STMT_addUpdate");
  auto fetch = lib.Get<int32_t(HObject*, int32_t)>("STMT_fetch");
  auto fetchPar = lib.Get<HArrayOfObject*(HObject*, int32_t)>("STMT_fetchPar");
  auto colNames = lib.Get<HArrayOfObject*(HObject*, int32_t)>("STMT_getColNames");
  auto colDesc = lib.Get<HArrayOfObject*(HObject*, int32_t)>("STMT_getColDesc");
  auto getData = lib.Get<HString*(HObject*, int32_t, int32_t, int32_t)>("STMT_getData");
  auto getTables =
      lib.Get<int32_t(HObject*, int32_t, HString*, HString*, HString*, HArrayOfObject*)>(
          "CAT_getTables");
  auto errors = lib.Get<HString*(HObject*, int32_t, int32_t)>("ERROR_getErrors");
  auto closeStmt = lib.Get<void(HObject*, int32_t)>("STMT_close");

  // The classes are missing: each native that needs one says which, in its own words.
  EXPECT_EQ(execute(nullptr, 1, nullptr), 0);
  EXPECT_EQ(Exception(), "java/lang/ClassNotFoundException: :vantorel/jdbc/Parameter");
  EXPECT_EQ(addUpdate(nullptr, 1, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(Exception(), "java/lang/ClassNotFoundException: vantorel/jdbc/Parameter");
  EXPECT_EQ(colDesc(nullptr, 1), nullptr);
  EXPECT_EQ(Exception(), "java/lang/ClassNotFoundException: vantorel/jdbc/ColDesc");
  rnihost_DefineStandardClasses();

  int32_t conn = connect(nullptr, S("DSN=default"));
  ASSERT_NE(conn, 0) << T(errors(nullptr, 0, 0));
  int32_t stmt = create(nullptr, conn);
  ASSERT_NE(stmt, 0);
  EXPECT_EQ(execimm(nullptr, stmt, S("DROP TABLE IF EXISTS rni_t")), 0);
  EXPECT_EQ(execimm(nullptr, stmt, S("CREATE TABLE rni_t (id INTEGER, name VARCHAR(20), flag BIT)")),
            0);
  ASSERT_EQ(prepare(nullptr, stmt, S("INSERT INTO rni_t VALUES (?, ?, ?)")), 0);
  EXPECT_EQ(execute(nullptr, stmt, Params({P("1", 4), P("caf\xe9", 12), P("1", -7)})), 1)
      << T(errors(nullptr, 0, stmt));
  // A null element is left unbound; the driver decides what that means.
  int32_t unbound = execute(nullptr, stmt, Params({P("2", 4), nullptr, nullptr}));
  EXPECT_TRUE(unbound == 1 || unbound == -1);
  while (T(errors(nullptr, conn, stmt)) != "{NULL}") {
  }
  EXPECT_EQ(fetchPar(nullptr, stmt), nullptr);

  EXPECT_EQ(execimm(nullptr, stmt, S("SELECT id, name, flag FROM rni_t WHERE id = 1")), 0);
  HArrayOfObject* names = colNames(nullptr, stmt);
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->length, 3);
  EXPECT_EQ(T(reinterpret_cast<HString*>(rnihost_GetElement(names, 0))), "id");
  HArrayOfObject* descs = colDesc(nullptr, stmt);
  ASSERT_NE(descs, nullptr);
  ASSERT_EQ(descs->length, 3);
  HObject* flag = rnihost_GetElement(descs, 2);
  EXPECT_STREQ(rnihost_ClassName(flag), "vantorel/jdbc/ColDesc");
  int64_t* slots = rnihost_Slots(flag);
  EXPECT_EQ(T(reinterpret_cast<HString*>(slots[4])), "flag");  // columnName
  EXPECT_EQ(slots[6], -7);                                      // sqlType, sign-extended
  EXPECT_EQ(rnihost_Slots(rnihost_GetElement(descs, 0))[6], 4);
  EXPECT_EQ(fetch(nullptr, stmt), 1);
  EXPECT_EQ(T(getData(nullptr, stmt, 2, 0)), "caf\xe9");
  EXPECT_EQ(T(getData(nullptr, stmt, 3, 0)), "1");

  // Tables with the catalog "%" are described as tables; a null type array is no types.
  EXPECT_EQ(getTables(nullptr, stmt, S("%"), nullptr, nullptr, nullptr), 0);
  descs = colDesc(nullptr, stmt);
  ASSERT_NE(descs, nullptr);
  ASSERT_EQ(descs->length, 5);
  EXPECT_EQ(T(reinterpret_cast<HString*>(rnihost_Slots(rnihost_GetElement(descs, 0))[4])),
            "TABLE_CAT");
  EXPECT_EQ(T(reinterpret_cast<HString*>(rnihost_Slots(rnihost_GetElement(descs, 1))[4])),
            "TABLE_SCHEM");

  // A character without a Latin-1 byte, or U+0000, fails the native before the core: the
  // description of the tables stays.
  const uint16_t wide[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', 0x100};
  EXPECT_EQ(execimm(nullptr, stmt, rnihost_NewString16(wide, 8)), -1);
  EXPECT_EQ(Exception().rfind("java/lang/IllegalArgumentException: "
                              "vantorel_jdbc_CApi_STMT_execimm(): character U+0100",
                              0),
            0u);
  const uint16_t nul[] = {'1', 0, '2'};
  HArrayOfObject* withNul = Params({rnihost_NewParameter(rnihost_NewString16(nul, 3), 12, 0, 0)});
  EXPECT_EQ(execute(nullptr, stmt, withNul), 0);
  EXPECT_EQ(Exception().rfind("java/lang/IllegalArgumentException: "
                              "vantorel_jdbc_CApi_STMT_execute(): character U+0000",
                              0),
            0u);

  descs = colDesc(nullptr, stmt);
  ASSERT_NE(descs, nullptr);
  EXPECT_EQ(descs->length, 5);

  EXPECT_EQ(T(nativeSql(nullptr, 0x7ffffff1, S("SELECT 1"))), "{NULL}");
  EXPECT_EQ(T(errors(nullptr, 0, 0)), "{NULL}");
  closeStmt(nullptr, stmt);
  closeConn(nullptr, conn);
  EXPECT_EQ(rnihost_Violations(), violations);
  rnihost_Reset();
}

// s_alloc: zeroed, a count or size of 0 asks for one byte, an overflowing product fails.
TEST(RniGlue, AllocationOfTheBridge) {
  RniAdapter vm;
  NativeScope scope(vm);
  for (auto [count, size] : {std::pair<size_t, size_t>{0, 0}, {1, 0}, {0, 16}, {3, 5}}) {
    auto* block = static_cast<unsigned char*>(s_alloc(count, size));
    ASSERT_NE(block, nullptr);
    size_t n = (count ? count : 1) * (size ? size : 1);
    EXPECT_EQ(std::count(block, block + n, 0), static_cast<long>(n));
    JVM_Free(block);
  }
  EXPECT_FALSE(vm.Pending());
  EXPECT_EQ(s_alloc(SIZE_MAX / 2 + 1, 2), nullptr);
  EXPECT_TRUE(vm.Pending());
  EXPECT_EQ(Exception(), "java/lang/OutOfMemoryError: :s_alloc()");
  // s_strdup copies through the same allocation and fails with it.
  RniAdapter second;
  NativeScope inner(second);
  JVM_FailAllocationAt(1);
  EXPECT_EQ(s_strdup("text"), nullptr);
  EXPECT_EQ(Exception(), "java/lang/OutOfMemoryError: :s_alloc()");
  char* copy = s_strdup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  JVM_Free(copy);
  rnihost_Reset();
}

// Eight threads, each with its own connection and table, and one that cancels their
// statements: the core's shared tables are reached under the bridge's lock policy.
TEST(RniGlue, ThreadsWithTheirOwnConnectionsAndACanceller) {
  std::string reason;
  if (!odbcini_ProcessConfig(false, &reason)) GTEST_SKIP() << "not run: " << reason;
  rnihost_Reset();
  rnihost_DefineStandardClasses();
  ASSERT_TRUE(JVM_Start());
  constexpr int kThreads = 8, kRounds = 20;
  std::atomic<int32_t> statements[kThreads] = {};
  std::atomic<int> finished{0}, counted{0}, inserted{0};
  std::promise<void> cancelling;
  std::shared_future<void> cancelsOver = cancelling.get_future().share();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      RniAdapter vm;
      NativeScope scope(vm);
      int32_t conn = JVM_CONN_driverConnect(vm, S("DSN=default"));
      int32_t stmt = JVM_CONN_createStatement(vm, conn);
      statements[t] = stmt;
      std::string table = "rni_thread" + std::to_string(t);
      JVM_STMT_execimm(vm, stmt, S(("DROP TABLE IF EXISTS " + table).c_str()));
      JVM_STMT_execimm(vm, stmt, S(("CREATE TABLE " + table + " (k INTEGER)").c_str()));
      JVM_STMT_prepare(vm, stmt, S(("INSERT INTO " + table + " VALUES (?)").c_str()));
      for (int r = 0; r < kRounds; ++r) {
        HArrayOfObject* p = Params({P(std::to_string(r).c_str(), 4)});
        JVM_STMT_execute(vm, stmt, p);
      }
      // A cancel may fail any of the inserts; the count runs after the canceller has ended.
      ++inserted;
      cancelsOver.wait();
      if (JVM_STMT_execimm(vm, stmt, S(("SELECT COUNT(*) FROM " + table).c_str())) == 0 &&
          JVM_STMT_fetch(vm, stmt) == 1) {
        HString* n = static_cast<HString*>(JVM_STMT_getData(vm, stmt, 1, 0));
        if (!T(n).empty() && T(n) != "{NULL}") ++counted;
      }
      EXPECT_FALSE(vm.Pending());
      statements[t] = 0;
      JVM_STMT_close(vm, stmt);
      JVM_CONN_close(vm, conn);
      ++finished;
    });
  }
  std::thread canceller([&] {
    RniAdapter vm;
    NativeScope scope(vm);
    for (int i = 0; i < 400 && inserted < kThreads; ++i) {
      int32_t s = statements[i % kThreads];
      if (s) JVM_STMT_cancel(vm, s);
      std::this_thread::yield();
    }
    cancelling.set_value();
  });
  for (auto& w : workers) w.join();
  canceller.join();
  EXPECT_EQ(finished, kThreads);
  EXPECT_EQ(counted, kThreads);
  EXPECT_EQ(CAPI_LiveConnections(), 0u);
  EXPECT_EQ(CAPI_LiveStatements(), 0u);
  rnihost_Reset();
}

// The glue linked in directly: the n-th allocation (of the bridge, then of the VM) fails
// along each native, for every n until the native runs clean.
TEST(RniGlue, EveryAllocationFailingAlongEachNativeRaisesItsException) {
  std::string reason;
  if (!odbcini_ProcessConfig(false, &reason)) GTEST_SKIP() << "not run: " << reason;
  rnihost_Reset();
  rnihost_DefineStandardClasses();
  ASSERT_TRUE(JVM_Start());
  long violations = rnihost_Violations();
  int32_t conn = 0, stmt = 0;
  {
    RniAdapter vm;
    NativeScope scope(vm);
    conn = JVM_CONN_driverConnect(vm, S("DSN=default"));
    ASSERT_NE(conn, 0);
    stmt = JVM_CONN_createStatement(vm, conn);
    ASSERT_EQ(JVM_STMT_execimm(vm, stmt, S("DROP TABLE IF EXISTS rni_f")), 0);
    ASSERT_EQ(JVM_STMT_execimm(vm, stmt, S("CREATE TABLE rni_f (id INTEGER, name VARCHAR(9))")), 0);
  }
  // Each case builds its arguments, arms the failure, then calls the natives.
  using Arm = std::function<void()>;
  struct Case {
    const char* what;
    std::function<void(RniAdapter&, const Arm&)> run;
  };
  const std::vector<Case> cases = {
      {"execute",
       [&](RniAdapter& vm, const Arm& arm) {
         HString* sql = S("INSERT INTO rni_f VALUES (?, ?)");
         HArrayOfObject* params = Params({P("1", 4), P("x", 12)});
         arm();
         JVM_STMT_prepare(vm, stmt, sql);
         if (!vm.Pending()) JVM_STMT_execute(vm, stmt, params);
       }},
      {"getColDesc",
       [&](RniAdapter& vm, const Arm& arm) {
         HString* sql = S("SELECT id, name FROM rni_f");
         arm();
         JVM_STMT_execimm(vm, stmt, sql);
         if (!vm.Pending()) JVM_STMT_getColDesc(vm, stmt);
       }},
      {"getColNames",
       [&](RniAdapter& vm, const Arm& arm) {
         HString* sql = S("SELECT id, name FROM rni_f");
         arm();
         JVM_STMT_execimm(vm, stmt, sql);
         if (!vm.Pending()) JVM_STMT_getColNames(vm, stmt);
       }},
      {"getTables",
       [&](RniAdapter& vm, const Arm& arm) {
         HArrayOfObject* types = rnihost_NewArray("java/lang/String", 2);
         rnihost_SetElement(types, 0, reinterpret_cast<HObject*>(S("TABLE")));
         HString* table = S("rni_f");
         arm();
         JVM_CAT_getTables(vm, stmt, nullptr, nullptr, table, types);
       }},
      {"addUpdate",
       [&](RniAdapter& vm, const Arm& arm) {
         HArrayOfObject* values = Params({P("1", 4, 1)});
         arm();
         JVM_STMT_addUpdate(vm, stmt, 1, 0, 0, values);
       }},
      {"getErrors",
       [&](RniAdapter& vm, const Arm& arm) {
         arm();
         JVM_ERROR_getErrors(vm, conn, stmt);
       }},
  };
  const std::vector<std::string> known = {
      ":s_alloc()", ":makeCString()", ":vantorel_jdbc_CApi_STMT_execute()",
      ":StringArrayToHArrayOfString()", ":ColDescArrayToHArrayOfObject()",
      ":vantorel_jdbc_CApi_CAT_getTables()", "vantorel_jdbc_CApi_STMT_addUpdate()",
      ":vantorel_jdbc_CApi_STMT_addUpdate()", ":makeJavaString()"};
  std::vector<std::string> seen;
  for (int vmSide = 0; vmSide < 2; ++vmSide) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (vmSide ? " (VM allocations)" : " (bridge allocations)"));
      bool clean = false;
      for (long n = 1; n < 400 && !clean; ++n) {
        RniAdapter vm;
        NativeScope scope(vm);
        c.run(vm, [&] { vmSide ? rnihost_FailAllocationAt(n) : JVM_FailAllocationAt(n); });
        JVM_FailAllocationAt(0);
        rnihost_FailAllocationAt(0);
        std::string e = Exception();
        EXPECT_EQ(vm.Pending(), !e.empty());
        if (e.empty()) {
          clean = true;
          continue;
        }
        const std::string prefix = "java/lang/OutOfMemoryError: ";
        ASSERT_EQ(e.rfind(prefix, 0), 0u) << e << " at " << n;
        std::string message = e.substr(prefix.size());
        EXPECT_NE(std::find(known.begin(), known.end(), message), known.end()) << message;
        seen.push_back(message);
      }
      EXPECT_TRUE(clean);
    }
  }
  for (const char* want : {":s_alloc()", ":makeCString()", ":vantorel_jdbc_CApi_STMT_execute()",
                           ":StringArrayToHArrayOfString()", ":ColDescArrayToHArrayOfObject()",
                           ":vantorel_jdbc_CApi_CAT_getTables()",
                           "vantorel_jdbc_CApi_STMT_addUpdate()",
                           ":vantorel_jdbc_CApi_STMT_addUpdate()"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
  EXPECT_EQ(rnihost_Violations(), violations);
  {
    RniAdapter vm;
    NativeScope scope(vm);
    JVM_STMT_close(vm, stmt);
    JVM_CONN_close(vm, conn);
  }
  rnihost_Reset();
}

}  // namespace
}  // namespace vtr::jvm

// The SQLite driver keeps a few connection strings past SQLFreeConnect, and loads and unloads
// the installer library for its settings: what they keep is theirs, not the bridges'. The
// installer is pinned (and the bridges stay loaded) so that the sanitizer can name them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsqlite3odbc\nleak:libodbcinst\n";
}
namespace {
[[maybe_unused]] void* const g_pinnedInstaller =
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}  // namespace
