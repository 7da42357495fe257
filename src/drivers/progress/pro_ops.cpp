// pro_ops.cpp - the Progress driver's DriverOps table (pro_Ops), its traits for the skeleton,
// its process-wide state, the runtime's messages as error records and the registration.
#include <cstring>
#include <string>

#include "drivers/progress/pro_internal.h"
#include "engine/root.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {
namespace {

ProState gState;

SkelCursor* CursorState(void* record) {
  return &static_cast<ProCursor*>(record)->skel;
}

ErrorCode GetErrors(Handle handle, MessageList* out) {
  DriverErrorSource source{"Progress", &gState.cursors, &gState.conns, &gState.envs, nullptr};
  return DRV_GetErrors(source, handle, out);
}

}  // namespace

const DriverTraits kProTraits{
    "Progress",
    &gState.envs,
    &gState.conns,
    &gState.cursors,
    &gState.skeletonEnv,
    pro_CloseResult,
    pro_ResetStatement,
    pro_Prepare,
    pro_Execute,
    CursorState,
    kProTypeInfo,
    kProOpTable,
    kProOptionMap,
    pro_RewriteEscapes,
    kProScalarFunctions,
    kProConversions,
    SkelDescribe::ResultsOnly,
    nullptr,
    pro_Classify,
    &gState.engine,
};

ProState& pro_State() {
  return gState;
}
const DriverTraits& pro_Traits() {
  return kProTraits;
}
ProConn* pro_LookupConn(Handle h) {
  return static_cast<ProConn*>(HT_Lookup(&gState.conns, h));
}
ProCursor* pro_LookupCursor(Handle h) {
  return static_cast<ProCursor*>(HT_Lookup(&gState.cursors, h));
}

namespace {
// The classes of the runtime's message numbers (the number in parentheses at the end of its
// text); any other is S1000. 132 is a duplicate value, of a key or of a name.
constexpr NativeState kProStates[] = {
    {247, ERR_37000},   // unable to understand
    {962, ERR_S0002},   // table not found
    {960, ERR_S0022},   // column not found
    {132, ERR_23000},   // duplicate value
    {275, ERR_23000},   // mandatory field without a value
    {223, ERR_22005},   // incompatible types or value out of range
    {4003, ERR_22001},  // value longer than the field
    {4004, ERR_22003},  // value out of range for the field
    {6006, ERR_08S01},  // the connection to the database is lost
    {85, ERR_22008},    // not a date
    {710, ERR_28000},   // user id or password incorrect
    {1205, ERR_40001},  // record locked: the wait ended
    {6007, ERR_40001},  // the database rolled the transaction back
    {963, ERR_21S01},   // values do not match the columns
    {1217, ERR_S0011},  // index exists
    {1986, ERR_S0012},  // index not found
};
}  // namespace

ErrorCode pro_SqlState(int32_t native) {
  if (native == 0) return ERR_SUCCESS;
  return ERR_StateOf(kProStates, native, ERR_S1000);
}

int32_t pro_NativeOf(const std::string& text) {
  size_t open = text.rfind('(');
  if (open == std::string::npos) return 0;
  int64_t v = 0;
  for (const char* p = text.c_str() + open + 1; *p >= '0' && *p <= '9' && v < 1000000000; ++p)
    v = v * 10 + (*p - '0');
  return static_cast<int32_t>(v);
}

ErrorRecord* pro_NewError(int32_t code, void*) {
  std::string text;
  sim::pro::NextMessage(text);
  if (text.size() > kProMessageMax) text.resize(kProMessageMax);
  int32_t native = code == 1205 ? 1205 : pro_NativeOf(text);
  // 132 is also the runtime's answer to a name defined twice ("** Already exists: ...").
  const bool nameExists = native == 132 && text.find("Already exists") != std::string::npos;
  // 223 is also a number too large for its DECIMAL column: out of range, not a type mismatch.
  const bool tooLarge = native == 223 && text.find("Value too large") != std::string::npos;
  ErrorRecord* r = ERR_New(nameExists ? ERR_S0001 : tooLarge ? ERR_22003 : pro_SqlState(native));
  if (r == nullptr) return nullptr;
  r->nativeCode = native;
  ERR_SetText(r, text.c_str());
  return r;
}

void pro_PostStatus(ErrorList* list, int32_t status) {
  ERR_PostNative(list, status, pro_NewError, nullptr);
}

void pro_DrainMessages() {
  std::string ignored;
  while (sim::pro::NextMessage(ignored)) {
  }
}

ErrorCode pro_Post(ErrorList* list, ErrorCode code) {
  ERR_Post(list, code);
  return code;
}

ErrorCode pro_PostText(ErrorList* list, ErrorCode code, const char* text) {
  ERR_PostText(list, code, 0, text);
  return code;
}

namespace {

DriverOps MakeOps() {
  DriverOps ops{};
  SkeletonOps<kProTraits>::Fill(&ops);
  ops.GetInfo = pro_GetInfo;
  ops.SetOption = pro_SetOption;
  ops.GetErrors = GetErrors;
  ops.AllocEnv = pro_AllocEnv;
  ops.FreeEnv = pro_FreeEnv;
  ops.Connect = pro_Connect;
  ops.Disconnect = pro_Disconnect;
  ops.Cursor = pro_Cursor;
  ops.FreeCursor = pro_FreeCursor;
  ops.Prepare = [](CursorHandle c, const char* sql) { return pro_Prepare(c, sql, 0); };
  ops.Execute = pro_Execute;
  ops.Fetch = pro_Fetch;
  ops.Commit = pro_Commit;
  ops.Rollback = pro_Rollback;
  pro_FillCatalog(&ops);
  return ops;
}

}  // namespace

const DriverOps* pro_Ops() {
  static const DriverOps ops = MakeOps();
  return &ops;
}

ErrorCode pro_InitEngine(DbEngine* engine) {
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  ErrorCode rc = DRV_InitEngine(engine, pro_Ops(), &pro_State().cursors);
  if (rc == ERR_SUCCESS) pro_State().engine = engine;
  return rc;
}

void pro_SetSettings(const EngineSettings& settings) {
  gState.settings = settings;
}
EngineSettings& pro_Settings() {
  return gState.settings;
}

void pro_Reset() {
  uint32_t index = 0;
  Handle handle = 0;
  void* object = nullptr;
  while (HT_Next(&gState.cursors, &index, &handle, &object)) pro_FreeCursor(handle);
  index = 0;
  while (HT_Next(&gState.conns, &index, &handle, &object)) pro_Disconnect(handle);
  HT_Reset(&gState.cursors);
  HT_Reset(&gState.conns);
  SKL_ResetEnv(kProTraits);
  HT_Reset(&gState.envs);
  if (gState.runtimeStarted) {
    sim::pro::Stop();
    pro_DrainMessages();
  }
  gState.runtimeStarted = false;
  gState.cursorSerial = 0;
  gState.waited = 0;
  gState.lockTimeout = kProLockTimeoutDefault;
  gState.settings = EngineSettings{};
  pro_ResetSwitches();
  gState.engine = nullptr;
}

uint32_t pro_LiveObjects() {
  return uint32_t{HT_LiveCount(&gState.envs)} + HT_LiveCount(&gState.conns) +
         HT_LiveCount(&gState.cursors);
}

}  // namespace vtr
