// natives.cpp - the 40 native methods of vantorel.jdbc.CApi over the VM seam, the bridge's
// allocator (s_alloc) and its lock policy; see natives.h.
//
// Ownership: every text, record and array made here is held by an owner object until the
// native returns, so a failure half way (a signalled exception, a core call that ran out of
// memory) frees what was made before the native answers its failure value. What the core
// hands out (texts, text arrays, descriptions) is released with the core's own routines.
//
// Locks: the core's tables, and in the QELM bridges the client library's process-wide state,
// are shared by every Java thread; the lock hooks of the core take one process-wide mutex
// around every core call, so no two core calls run at once.
#include "jvm/natives.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jdbc/capi.h"
#include "util/mutex.h"

namespace vtr::jvm {
namespace {

// Carries calls from Java into the CAPI_ core and the core's answers back into Java values. A
// native first converts its String and Parameter arguments to C texts, then calls the core; one
// that answers a value looks for a pending exception before it uses what the core returned. That
// check also catches allocations that failed inside the core: NativeScope records the thread's
// adapter in tl_vm, and s_alloc signals through it. JVM_Start has to succeed before the natives
// are used, since it gives the core its allocator, lock hooks and back end.
constexpr const char* kOutOfMemory = "java/lang/OutOfMemoryError";
constexpr const char* kClassNotFound = "java/lang/ClassNotFoundException";
constexpr const char* kIllegalArgument = "java/lang/IllegalArgumentException";
constexpr const char* kNullText = "{NULL}";

// The adapter of the native now running on this thread, or null outside a NativeScope. It is kept
// per thread because a JNIEnv belongs to one thread.
thread_local VmAdapter* tl_vm = nullptr;

// Atomic because arguments are converted before the core call, outside the core's lock, so several
// threads can allocate at once.
std::atomic<long> g_allocations{0};
// The absolute value of g_allocations at which one allocation fails; 0 means none.
std::atomic<long> g_failAt{0};

RecursiveLock g_coreLock;
// Handed to the core together with CoreLeave. Both must work on the same lock, or it would stay
// held after a core call.
void CoreEnter() VTR_ACQUIRE(g_coreLock) {
  g_coreLock.Lock();
}
void CoreLeave() VTR_RELEASE(g_coreLock) {
  g_coreLock.Unlock();
}
// Going through s_alloc turns a failed allocation in the core into a pending OutOfMemoryError,
// which the natives look for after the call.
void* CoreAlloc(size_t size) {
  return s_alloc(1, size);
}

// --- owners --------------------------------------------------------------------------------

// A text made from a String argument; a null String reads as the empty text.
class TextArg {
 public:
  TextArg() = default;
  ~TextArg() { JVM_Free(text_); }
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;
  const char* get() const { return text_ ? text_ : ""; }
  // The caller takes over the block and must free it with JVM_Free; the destructor then has
  // nothing left to free.
  char* release() {
    char* t = text_;
    text_ = nullptr;
    return t;
  }
  char* text_ = nullptr;
};

// The Parameter records of a Parameter[] argument.
class ParamArg {
 public:
  ParamArg() = default;
  ~ParamArg() {
    if (!records_) return;
    for (int32_t i = 0; i < count_; ++i) {
      // A slot is null for a null array element, and for elements not reached when ReadParams
      // stopped early.
      if (!records_[i]) continue;
      JVM_Free(records_[i]->value);
      JVM_Free(records_[i]);
    }
    JVM_Free(records_);
  }
  ParamArg(const ParamArg&) = delete;
  ParamArg& operator=(const ParamArg&) = delete;
  Parameter** records_ = nullptr;
  int32_t count_ = 0;
};

// Texts and descriptions handed out by the core.
struct CoreTexts {
  // The natives pass the address of count to the core call that fills texts, so both are set
  // before the destructor needs them.
  char** texts = nullptr;
  int32_t count = 0;
  ~CoreTexts() { CAPI_FreeTextArray(texts, count); }
};
struct CoreDescs {
  ColDesc** descs = nullptr;
  int32_t count = 0;
  ~CoreDescs() { CAPI_FreeColDescArray(descs, count); }
};
struct CoreText {
  char* text = nullptr;
  ~CoreText() { CAPI_Free(text); }
};

// A local frame pushed for one array element, popped when the element is done.
class Frame {
 public:
  // Without a frame for each element, the local references of a long array would pile up until the
  // native returns.
  Frame(VmAdapter& vm, int32_t capacity) : vm_(vm), pushed_(vm.PushFrame(capacity)) {}
  ~Frame() {
    // Popping after a failed push would remove the frame of the surrounding code, with references
    // still in use.
    if (pushed_) vm_.PopFrame();
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  bool ok() const { return pushed_; }

 private:
  VmAdapter& vm_;
  bool pushed_;
};

// --- conversions -------------------------------------------------------------------------

// A String argument as a zero-terminated Latin-1 text. false with an exception pending.
bool ReadText(VmAdapter& vm, VmObj s, const char* native, TextArg* out) {
  // out keeps its null pointer here: get() reads as the empty text, while release() still shows
  // that there was no String.
  if (!s) return true;
  int32_t n = vm.StringLength(s);
  if (vm.Pending()) return false;
  if (n < 0) n = 0;
  // JVM_TryAlloc never asks for zero bytes, so even for an empty String a null here means failure.
  auto* units = static_cast<uint16_t*>(JVM_TryAlloc(static_cast<size_t>(n), sizeof(uint16_t)));
  auto* text = static_cast<char*>(JVM_TryAlloc(static_cast<size_t>(n) + 1, 1));
  if (!units || !text) {
    JVM_Free(units);
    JVM_Free(text);
    vm.Signal(kOutOfMemory, vm.TextCopyFailure());
    return false;
  }
  if (n > 0 && !vm.StringChars(s, units, n)) {
    JVM_Free(units);
    JVM_Free(text);
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    uint16_t u = units[i];
    // A zero would end the C text early, and a unit above 0xFF does not fit one byte. For example,
    // U+00E9 is kept as byte 0xE9, while U+20AC at index 3 is refused with "character U+20AC at 3"
    // in the message.
    if (u == 0 || u > 0xFF) {
      JVM_Free(units);
      JVM_Free(text);
      char message[160];
      std::snprintf(message, sizeof message,
                    "vantorel_jdbc_CApi_%s(): character U+%04X at %d has no byte in the text",
                    native, u, static_cast<int>(i));
      vm.Signal(kIllegalArgument, message);
      return false;
    }
    text[i] = static_cast<char>(u);
  }
  text[n] = '\0';
  JVM_Free(units);
  // out is set only once the text is complete; the failure paths above free both buffers
  // themselves.
  out->text_ = text;
  return true;
}

// A text result: "{NULL}" for an absent text. null with an exception pending on failure.
VmObj MakeText(VmAdapter& vm, const char* text, const char* failure) {
  // Java cannot tell an absent text from one that really reads "{NULL}".
  if (!text) text = kNullText;
  VmObj s = vm.NewString(text, std::strlen(text));
  // NewString can answer null with nothing pending, for instance when its own buffer cannot be
  // had. An exception that is already pending is kept.
  if (!s && !vm.Pending()) vm.Signal(kOutOfMemory, failure);
  return s;
}

// The Parameter[] argument of STMT_execute and STMT_addUpdate.
struct ParamMessages {
  const char* missingClass;
  const char* pointerArray;
  const char* record;
};
constexpr ParamMessages kExecuteMessages = {":vantorel/jdbc/Parameter",
                                            ":vantorel_jdbc_CApi_STMT_execute()",
                                            ":vantorel_jdbc_CApi_STMT_execute()"};
constexpr ParamMessages kAddUpdateMessages = {"vantorel/jdbc/Parameter",
                                              "vantorel_jdbc_CApi_STMT_addUpdate()",
                                              ":vantorel_jdbc_CApi_STMT_addUpdate()"};

bool ReadParams(VmAdapter& vm, VmObj array, const char* native, const ParamMessages& m,
                ParamArg* out) {
  // This comes before the test for a null array, so a missing class is reported even for a call
  // without parameters. It also fills the field IDs that the reads below depend on.
  if (!vm.HaveClass(VmClass::Parameter)) {
    if (!vm.Pending()) vm.Signal(kClassNotFound, m.missingClass);
    return false;
  }
  // count_ stays 0 and records_ null, which the core receives as no parameters.
  if (!array) return true;
  int32_t n = vm.ArrayLength(array);
  if (vm.Pending()) return false;
  if (n <= 0) return true;
  out->records_ = static_cast<Parameter**>(JVM_TryAlloc(static_cast<size_t>(n), sizeof(Parameter*)));
  if (!out->records_) {
    vm.Signal(kOutOfMemory, m.pointerArray);
    return false;
  }
  // Set only after the array exists. From here the destructor walks all n slots, which is sound
  // because the allocation is zeroed.
  out->count_ = n;
  for (int32_t i = 0; i < n; ++i) {
    Frame frame(vm, 4);
    if (!frame.ok()) return false;
    VmObj element = vm.GetElement(array, i);
    if (vm.Pending()) return false;
    if (!element) continue;  // left unbound
    auto* record = static_cast<Parameter*>(JVM_TryAlloc(1, sizeof(Parameter)));
    if (!record) {
      vm.Signal(kOutOfMemory, m.record);
      return false;
    }
    // Stored before its fields are read, so that ParamArg frees the record on each return below.
    out->records_[i] = record;
    VmObj value = vm.GetObjectField(element, VmField::ParamValue);
    if (vm.Pending()) return false;
    // A null value leaves record->value null from the zeroed allocation, which keeps it apart from
    // an empty String.
    if (value) {
      TextArg text;
      if (!ReadText(vm, value, native, &text)) return false;
      // Ownership moves to the record; otherwise the TextArg would free the text at the end of
      // this block.
      record->value = text.release();
    }
    record->sqlType = vm.GetIntField(element, VmField::ParamSqlType);
    record->scale = vm.GetIntField(element, VmField::ParamScale);
    record->isOutput = vm.GetIntField(element, VmField::ParamIsOutput);
    if (vm.Pending()) return false;
  }
  return true;
}

// A String[] result from the core's texts: null for a count of 0 or less.
VmObj MakeTextArray(VmAdapter& vm, const CoreTexts& core) {
  constexpr const char* failure = ":StringArrayToHArrayOfString()";
  if (core.count <= 0 || !core.texts) return nullptr;
  VmObj array = vm.NewArray(VmClass::String, core.count);
  if (!array) {
    if (!vm.Pending()) vm.Signal(kOutOfMemory, failure);
    return nullptr;
  }
  for (int32_t i = 0; i < core.count; ++i) {
    // The array was made before this frame and outlives it; the element's text is held by the
    // array once SetElement has stored it.
    Frame frame(vm, 2);
    if (!frame.ok()) return nullptr;
    VmObj s = MakeText(vm, core.texts[i], failure);
    if (!s || !vm.SetElement(array, i, s)) return nullptr;
  }
  return array;
}

// Entry k is the target of entry k of texts[] in MakeColDescArray, so the two lists must change
// together.
constexpr VmField kTextFields[] = {VmField::ColLabel,      VmField::ColCatalogName,
                                   VmField::ColSchemaName, VmField::ColTableName,
                                   VmField::ColColumnName, VmField::ColTypeName};

VmObj MakeColDescArray(VmAdapter& vm, const CoreDescs& core) {
  constexpr const char* failure = ":ColDescArrayToHArrayOfObject()";
  // Without descriptions the result is an empty array, where MakeTextArray answers null.
  int32_t n = core.descs ? core.count : 0;
  if (n < 0) n = 0;
  VmObj array = vm.NewArray(VmClass::ColDesc, n);
  if (!array) {
    if (!vm.Pending()) vm.Signal(kOutOfMemory, failure);
    return nullptr;
  }
  for (int32_t i = 0; i < n; ++i) {
    const ColDesc* d = core.descs[i];
    // A null description leaves its element of the Java array null, so later descriptions keep
    // their positions.
    if (!d) continue;
    Frame frame(vm, 4);
    if (!frame.ok()) return nullptr;
    VmObj obj = vm.NewObject(VmClass::ColDesc);
    if (!obj) {
      if (!vm.Pending()) vm.Signal(kOutOfMemory, failure);
      return nullptr;
    }
    const char* texts[] = {d->label,      d->catalogName, d->schemaName,
                           d->tableName,  d->columnName,  d->typeName};
    for (int k = 0; k < 6; ++k) {
      VmObj s = MakeText(vm, texts[k], failure);
      if (!s) return nullptr;
      vm.SetObjectField(obj, kTextFields[k], s);
      // The object now holds the text. Dropping the local reference keeps the frame at two, the
      // object and one text, instead of growing to seven.
      vm.DropLocal(s);
      if (vm.Pending()) return nullptr;
    }
    // The 16-bit numbers widen with their sign.
    const int32_t numbers[] = {d->sqlType,   d->precision,     d->scale,         d->displaySize,
                               d->reserved1, d->reserved2,     d->nullable,      d->updatable,
                               d->autoIncrement, d->caseSensitive, d->searchable, d->currency,
                               d->isSigned};
    // Relies on the thirteen number fields following ColSqlType in the order of numbers[]. For
    // example, k = 2 writes d->scale to the second field after ColSqlType, which is scale.
    for (int k = 0; k < 13; ++k)
      vm.SetIntField(obj, static_cast<VmField>(static_cast<int>(VmField::ColSqlType) + k),
                     numbers[k]);
    if (vm.Pending() || !vm.SetElement(array, i, obj)) return nullptr;
  }
  return array;
}

// The core's text result as a String, freed afterwards.
VmObj TextResult(VmAdapter& vm, char* coreText) {
  // Taken over before the first return, so the core's text is freed on failure as well.
  CoreText owner{coreText};
  // Without this test, the null of a failed allocation would reach MakeText and be turned into
  // "{NULL}".
  if (vm.Pending()) return nullptr;  // the core ran out of memory
  return MakeText(vm, coreText, ":makeJavaString()");
}

}  // namespace

// --- allocation ----------------------------------------------------------------------------

NativeScope::NativeScope(VmAdapter& vm) : previous_(tl_vm) {
  // The earlier value is put back by the destructor, so scopes can nest on one thread. The adapter
  // must outlive the scope.
  tl_vm = &vm;
}
NativeScope::~NativeScope() {
  tl_vm = previous_;
}

// Answers a zeroed block, or null without signalling anything; the caller chooses the exception
// and its message. s_alloc is the form that signals.
void* JVM_TryAlloc(size_t count, size_t size) {
  // calloc may answer null for zero bytes, which callers would take for a failure.
  if (count == 0) count = 1;
  if (size == 0) size = 1;
  // Counted before the tests below, so an allocation that is refused also uses up a number.
  long n = ++g_allocations;
  long failAt = g_failAt.load();
  // The comparison is for equality, so exactly one allocation fails and the later ones go through
  // again.
  if (failAt > 0 && n == failAt) return nullptr;
  // Refuses a product that would wrap around. With a 64-bit size_t and size 8, the limit is 2^61 -
  // 1; a count of 2^61 would multiply to 0.
  if (count > SIZE_MAX / size) return nullptr;
  return std::calloc(count, size);
}

void JVM_Free(void* block) {
  std::free(block);
}

void* s_alloc(size_t count, size_t size) {
  void* block = JVM_TryAlloc(count, size);
  // Outside a NativeScope there is nothing to signal through, and null is the only sign of
  // failure. An exception already pending is not replaced.
  if (!block && tl_vm && !tl_vm->Pending()) tl_vm->Signal(kOutOfMemory, ":s_alloc()");
  return block;
}

char* s_strdup(const char* text) {
  // text must not be null. The copy below takes n + 1 bytes, so the terminator comes along.
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(s_alloc(n + 1, 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

void JVM_FailAllocationAt(long n) {
  // Turns the distance into an absolute number: after 40 allocations, n = 3 stores 43, and the
  // third one from now fails. Zero or less switches this off.
  g_failAt = n > 0 ? g_allocations.load() + n : 0;
}
long JVM_Allocations() {
  return g_allocations.load();
}

bool JVM_Start() {
  // The outcome of the first call is kept: a back end that could not be had then is not asked for
  // again.
  static std::once_flag once;
  static const CallLevelApi* api = nullptr;
  std::call_once(once, [] {
    // The allocator and the lock hooks go in before the back end is asked for, and stay installed
    // even when there is none.
    CAPI_SetAllocator(CoreAlloc);
    CAPI_SetLockHooks(CoreEnter, CoreLeave);
    const char* why = nullptr;
    api = JVM_BackEnd(&why);
    if (api) CAPI_SetBackEnd(api);
  });
  return api != nullptr;
}

// --- the natives -------------------------------------------------------------------------

// A text argument, or the native's failure value.
#define VTR_TEXT(var, obj, native, fail) \
  TextArg var;                           \
  if (!ReadText(vm, obj, native, &var)) return fail

int32_t JVM_CONN_driverConnect(VmAdapter& vm, VmObj text) {
  VTR_TEXT(t, text, "CONN_driverConnect", 0);
  uint32_t conn = CAPI_ConnDriverConnect(t.get());
  // With an exception pending, Java never receives the handle and could not close it, so it is
  // closed here.
  if (vm.Pending()) {
    CAPI_ConnClose(conn);
    return 0;
  }
  // The handle travels through Java as a signed int with the same bits: 0x80000001 shows there as
  // -2147483647, and the cast in the other natives restores it.
  return static_cast<int32_t>(conn);
}

void JVM_CONN_close(VmAdapter&, int32_t conn) {
  CAPI_ConnClose(static_cast<uint32_t>(conn));
}

int32_t JVM_CONN_createStatement(VmAdapter& vm, int32_t conn) {
  uint32_t stmt = CAPI_ConnCreateStatement(static_cast<uint32_t>(conn));
  // As with a connection, a statement whose handle cannot reach Java is closed at once.
  if (vm.Pending()) {
    CAPI_StmtClose(stmt);
    return 0;
  }
  return static_cast<int32_t>(stmt);
}

VmObj JVM_CONN_nativeSQL(VmAdapter& vm, int32_t conn, VmObj sql) {
  VTR_TEXT(t, sql, "CONN_nativeSQL", nullptr);
  return TextResult(vm, CAPI_ConnNativeSQL(static_cast<uint32_t>(conn), t.get()));
}

void JVM_CONN_transact(VmAdapter&, int32_t conn, int32_t commit) {
  // Java passes a plain int; anything but 0 counts as commit and reaches the core as 1.
  CAPI_ConnTransact(static_cast<uint32_t>(conn), commit ? 1 : 0);
}

void JVM_CONN_setOpt(VmAdapter&, int32_t conn, int32_t option, int32_t value) {
  CAPI_ConnSetOpt(static_cast<uint32_t>(conn), option, value);
}

int32_t JVM_CONN_getOpt(VmAdapter& vm, int32_t conn, int32_t option) {
  int32_t r = CAPI_ConnGetOpt(static_cast<uint32_t>(conn), option);
  // The core may answer a normal-looking number although an allocation failed on the way, so a
  // pending exception outweighs r.
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_execimm(VmAdapter& vm, int32_t stmt, VmObj sql) {
  VTR_TEXT(t, sql, "STMT_execimm", -1);
  int32_t r = CAPI_StmtExecimm(static_cast<uint32_t>(stmt), t.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_prepare(VmAdapter& vm, int32_t stmt, VmObj sql) {
  VTR_TEXT(t, sql, "STMT_prepare", -1);
  int32_t r = CAPI_StmtPrepare(static_cast<uint32_t>(stmt), t.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_execute(VmAdapter& vm, int32_t stmt, VmObj params) {
  ParamArg p;
  if (!ReadParams(vm, params, "STMT_execute", kExecuteMessages, &p)) return 0;
  // p keeps the records alive during the call and frees them when the native returns. Null slots
  // in records_ stand for parameters left unbound.
  int32_t r = CAPI_StmtExecute(static_cast<uint32_t>(stmt), p.count_, p.records_);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_fetch(VmAdapter& vm, int32_t stmt) {
  int32_t r = CAPI_StmtFetch(static_cast<uint32_t>(stmt));
  return vm.Pending() ? -1 : r;
}

VmObj JVM_STMT_fetchPar(VmAdapter& vm, int32_t stmt) {
  CoreTexts core;
  // The result goes straight into its owner, so it is released even if the test below finds an
  // exception.
  core.texts = CAPI_StmtFetchPar(static_cast<uint32_t>(stmt), &core.count);
  if (vm.Pending()) return nullptr;
  return MakeTextArray(vm, core);
}

void JVM_STMT_close(VmAdapter&, int32_t stmt) {
  CAPI_StmtClose(static_cast<uint32_t>(stmt));
}

VmObj JVM_STMT_getColNames(VmAdapter& vm, int32_t stmt) {
  CoreTexts core;
  core.texts = CAPI_StmtGetColNames(static_cast<uint32_t>(stmt), &core.count);
  if (vm.Pending()) return nullptr;
  return MakeTextArray(vm, core);
}

VmObj JVM_STMT_getColDesc(VmAdapter& vm, int32_t stmt) {
  // Tested before the core is asked, so a missing class ends the native without touching the
  // statement.
  if (!vm.HaveClass(VmClass::ColDesc)) {
    if (!vm.Pending()) vm.Signal(kClassNotFound, "vantorel/jdbc/ColDesc");
    return nullptr;
  }
  CoreDescs core;
  core.descs = CAPI_StmtGetColDesc(static_cast<uint32_t>(stmt), &core.count);
  if (vm.Pending()) return nullptr;
  return MakeColDescArray(vm, core);
}

int32_t JVM_STMT_getInteger(VmAdapter& vm, int32_t stmt, int32_t option) {
  int32_t r = CAPI_StmtGetInteger(static_cast<uint32_t>(stmt), option);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_setInteger(VmAdapter& vm, int32_t stmt, int32_t option, int32_t value) {
  int32_t r = CAPI_StmtSetInteger(static_cast<uint32_t>(stmt), option, value);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_cancel(VmAdapter& vm, int32_t stmt) {
  int32_t r = CAPI_StmtCancel(static_cast<uint32_t>(stmt));
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_rowcount(VmAdapter& vm, int32_t stmt) {
  int32_t r = CAPI_StmtRowcount(static_cast<uint32_t>(stmt));
  return vm.Pending() ? -1 : r;
}

VmObj JVM_INFO_getString(VmAdapter& vm, int32_t conn, int32_t type) {
  return TextResult(vm, CAPI_InfoGetString(static_cast<uint32_t>(conn), type));
}

int32_t JVM_INFO_getInteger(VmAdapter& vm, int32_t conn, int32_t type) {
  int32_t r = CAPI_InfoGetInteger(static_cast<uint32_t>(conn), type);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getTables(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                          VmObj table, VmObj types) {
  constexpr const char* native = "CAT_getTables";
  // Each text has its own owner: if the schema cannot be read, the return inside VTR_TEXT still
  // frees the catalog. A null and an empty String look the same to the core.
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(t, table, native, -1);
  // The type names: a null array is no types; null elements are empty texts.
  struct Names {
    char** names = nullptr;
    int32_t n = 0;
    ~Names() {
      // n becomes non-zero only together with names; names not yet read are null in the zeroed
      // array.
      if (!names) return;
      for (int32_t i = 0; i < n; ++i) JVM_Free(names[i]);
      JVM_Free(names);
    }
  } list;
  if (types) {
    int32_t n = vm.ArrayLength(types);
    if (vm.Pending()) return -1;
    if (n > 0) {
      list.names = static_cast<char**>(JVM_TryAlloc(static_cast<size_t>(n), sizeof(char*)));
      if (!list.names) {
        vm.Signal(kOutOfMemory, ":vantorel_jdbc_CApi_CAT_getTables()");
        return -1;
      }
      // Set before the loop, so that a return from within it frees the names read so far.
      list.n = n;
      for (int32_t i = 0; i < n; ++i) {
        Frame frame(vm, 2);
        if (!frame.ok()) return -1;
        VmObj element = vm.GetElement(types, i);
        if (vm.Pending()) return -1;
        TextArg name;
        if (!ReadText(vm, element, native, &name)) return -1;
        // A null element hands over a null pointer here; the view below replaces it.
        list.names[i] = name.release();
      }
    }
  }
  // A null element is the empty text.
  const char* empty = "";
  // A second array is needed because Names frees its entries, and the shared empty literal must
  // not be freed. For the types {"TABLE", null}, names holds {"TABLE", null} and view holds
  // {"TABLE", ""}.
  const char** view = nullptr;
  struct View {
    const char** v = nullptr;
    ~View() { JVM_Free(v); }
  } viewOwner;
  // With no types, view stays null and the core gets a count of 0.
  if (list.n > 0) {
    view = static_cast<const char**>(JVM_TryAlloc(static_cast<size_t>(list.n), sizeof(char*)));
    if (!view) {
      vm.Signal(kOutOfMemory, ":vantorel_jdbc_CApi_CAT_getTables()");
      return -1;
    }
    viewOwner.v = view;
    for (int32_t i = 0; i < list.n; ++i) view[i] = list.names[i] ? list.names[i] : empty;
  }
  // view only borrows the texts, so list and viewOwner have to live until the call is over.
  int32_t r = CAPI_CatGetTables(static_cast<uint32_t>(stmt), c.get(), s.get(), t.get(), list.n,
                                view);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getTablePrivileges(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                                   VmObj table) {
  constexpr const char* native = "CAT_getTablePrivileges";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(t, table, native, -1);
  int32_t r = CAPI_CatGetTablePrivileges(static_cast<uint32_t>(stmt), c.get(), s.get(), t.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getProcedures(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                              VmObj procedure) {
  constexpr const char* native = "CAT_getProcedures";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(p, procedure, native, -1);
  int32_t r = CAPI_CatGetProcedures(static_cast<uint32_t>(stmt), c.get(), s.get(), p.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getProcedureColumns(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                                    VmObj procedure, VmObj column) {
  constexpr const char* native = "CAT_getProcedureColumns";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(p, procedure, native, -1);
  VTR_TEXT(k, column, native, -1);
  int32_t r = CAPI_CatGetProcedureColumns(static_cast<uint32_t>(stmt), c.get(), s.get(), p.get(),
                                          k.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getColumns(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                           VmObj table, VmObj column) {
  constexpr const char* native = "CAT_getColumns";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(t, table, native, -1);
  VTR_TEXT(k, column, native, -1);
  int32_t r =
      CAPI_CatGetColumns(static_cast<uint32_t>(stmt), c.get(), s.get(), t.get(), k.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getColumnPrivileges(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                                    VmObj table, VmObj column) {
  constexpr const char* native = "CAT_getColumnPrivileges";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(t, table, native, -1);
  VTR_TEXT(k, column, native, -1);
  int32_t r = CAPI_CatGetColumnPrivileges(static_cast<uint32_t>(stmt), c.get(), s.get(), t.get(),
                                          k.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getTypeInfo(VmAdapter& vm, int32_t stmt, int32_t type) {
  int32_t r = CAPI_CatGetTypeInfo(static_cast<uint32_t>(stmt), type);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getSpecialColumns(VmAdapter& vm, int32_t stmt, int32_t identifierType,
                                  VmObj catalog, VmObj schema, VmObj table, int32_t scope,
                                  int32_t nullable) {
  constexpr const char* native = "CAT_getSpecialColumns";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(t, table, native, -1);
  // nullable is reduced to 0 or 1, while identifierType and scope go through unchanged.
  int32_t r = CAPI_CatGetSpecialColumns(static_cast<uint32_t>(stmt), identifierType, c.get(),
                                        s.get(), t.get(), scope, nullable ? 1 : 0);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getPrimaryKeys(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                               VmObj table) {
  constexpr const char* native = "CAT_getPrimaryKeys";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(t, table, native, -1);
  int32_t r = CAPI_CatGetPrimaryKeys(static_cast<uint32_t>(stmt), c.get(), s.get(), t.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getCrossReference(VmAdapter& vm, int32_t stmt, VmObj pkCatalog, VmObj pkSchema,
                                  VmObj pkTable, VmObj fkCatalog, VmObj fkSchema,
                                  VmObj fkTable) {
  constexpr const char* native = "CAT_getCrossReference";
  VTR_TEXT(a, pkCatalog, native, -1);
  VTR_TEXT(b, pkSchema, native, -1);
  VTR_TEXT(c, pkTable, native, -1);
  VTR_TEXT(d, fkCatalog, native, -1);
  VTR_TEXT(e, fkSchema, native, -1);
  VTR_TEXT(f, fkTable, native, -1);
  // Six texts of the same type are told apart by position alone: first the three of the primary
  // key, then the three of the foreign key. Swapped arguments would still compile.
  int32_t r = CAPI_CatGetCrossReference(static_cast<uint32_t>(stmt), a.get(), b.get(), c.get(),
                                        d.get(), e.get(), f.get());
  return vm.Pending() ? -1 : r;
}

int32_t JVM_CAT_getIndexInfo(VmAdapter& vm, int32_t stmt, VmObj catalog, VmObj schema,
                             VmObj table, int32_t unique, int32_t approximate) {
  constexpr const char* native = "CAT_getIndexInfo";
  VTR_TEXT(c, catalog, native, -1);
  VTR_TEXT(s, schema, native, -1);
  VTR_TEXT(t, table, native, -1);
  // Both flags are reduced to 0 or 1, whatever non-zero int Java passes.
  int32_t r = CAPI_CatGetIndexInfo(static_cast<uint32_t>(stmt), c.get(), s.get(), t.get(),
                                   unique ? 1 : 0, approximate ? 1 : 0);
  return vm.Pending() ? -1 : r;
}

VmObj JVM_ERROR_getErrors(VmAdapter& vm, int32_t conn, int32_t stmt) {
  return TextResult(vm,
                    CAPI_ErrorGetErrors(static_cast<uint32_t>(conn), static_cast<uint32_t>(stmt)));
}

void JVM_STMT_setCursorName(VmAdapter& vm, int32_t stmt, VmObj name) {
  // The last macro argument is empty on purpose: it makes the early exit a plain return, as this
  // native answers nothing.
  VTR_TEXT(t, name, "STMT_setCursorName", );
  CAPI_StmtSetCursorName(static_cast<uint32_t>(stmt), t.get());
}

VmObj JVM_STMT_getCursorName(VmAdapter& vm, int32_t stmt) {
  return TextResult(vm, CAPI_StmtGetCursorName(static_cast<uint32_t>(stmt)));
}

int32_t JVM_STMT_getMoreResults(VmAdapter& vm, int32_t stmt) {
  int32_t r = CAPI_StmtGetMoreResults(static_cast<uint32_t>(stmt));
  return vm.Pending() ? -1 : r;
}

VmObj JVM_STMT_getData(VmAdapter& vm, int32_t stmt, int32_t column, int32_t length) {
  // A null from the core with nothing pending reaches Java as "{NULL}"; a failed allocation gives
  // a null String with its exception instead.
  return TextResult(vm, CAPI_StmtGetData(static_cast<uint32_t>(stmt), column, length));
}

int32_t JVM_STMT_extendedFetch(VmAdapter& vm, int32_t stmt, int32_t type, int32_t row) {
  int32_t r = CAPI_StmtExtendedFetch(static_cast<uint32_t>(stmt), type, row);
  return vm.Pending() ? -1 : r;
}

int32_t JVM_STMT_setPos(VmAdapter& vm, int32_t stmt, int32_t row, int32_t option, int32_t lock) {
  int32_t r = CAPI_StmtSetPos(static_cast<uint32_t>(stmt), row, option, lock);
  // The failure value is 0 here and in STMT_addUpdate, not the -1 of STMT_extendedFetch.
  return vm.Pending() ? 0 : r;
}

int32_t JVM_STMT_addUpdate(VmAdapter& vm, int32_t stmt, int32_t row, int32_t option,
                           int32_t lock, VmObj values) {
  ParamArg p;
  // Reads the records just as STMT_execute does; only the native's name and the exception texts
  // differ.
  if (!ReadParams(vm, values, "STMT_addUpdate", kAddUpdateMessages, &p)) return 0;
  int32_t r =
      CAPI_StmtAddUpdate(static_cast<uint32_t>(stmt), row, option, lock, p.count_, p.records_);
  return vm.Pending() ? 0 : r;
}

}  // namespace vtr::jvm
