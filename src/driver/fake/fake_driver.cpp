// fake_driver.cpp - the recording fake driver (prefix fake_). In-memory environment,
// connection and cursor records in three handle tables; every slot records its call,
// consults the scripted answers after the handle check, then does its work.
#include "driver/fake/fake_driver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "driver/skeleton.h"
#include "platform/sync.h"
#include "util/alloc.h"

namespace vtr {
namespace {

// The process has one of these at a time, shared by its clients. uses goes up with each AllocEnv
// that succeeds, connections goes up in Connect and down in Disconnect. FreeEnv reads both to
// decide whether the record may go.
struct FakeEnv {
  ErrorList errors{};
  int uses = 0;
  int connections = 0;
};

// env is a borrowed pointer, there so that Disconnect can lower the connection count of the
// environment. The two option maps hold what SetOption stored, and GetInfo prefers them to the
// values set by fake_SetInfo and fake_SetInfoText.
struct FakeConn {
  ErrorList errors{};
  FakeEnv* env = nullptr;
  bool readOnly = false;
  std::map<InfoId, int32_t> intOptions;
  std::map<InfoId, std::string> textOptions;
};

// The cursor name, parameter values and descriptions live in skel, where the skeleton's
// slots find them; the fake's wrappers record and script each call around those slots.
struct FakeCursor {
  ErrorList errors{};
  // Borrowed: Disconnect gets rid of a connection's cursors before it deletes the connection, so
  // the pointer does not outlive its target.
  FakeConn* conn = nullptr;
  SkelCursor skel{};
  std::string sql;
  bool prepared = false;
  // Tells Execute whether there is a result to open. It is true for a select, and also for other
  // text whose scripted result has columns.
  bool query = false;
  uint16_t markers = 0;
  std::vector<ParamBinding> bindings;
  FakeResult result;
  bool open = false;
  // Index in result.rows of the first row the next Fetch hands out. It stays at or below
  // result.rows.size(), which Fetch relies on when it subtracts the two.
  size_t next = 0;
  // The answer to INFO_ROW_COUNT. Execute sets it for the whole statement, then each Fetch that
  // returns rows overwrites it with the size of its batch.
  int32_t rowCount = 0;
  std::map<InfoId, int32_t> options;
};

// One entry in a slot's queue of answers. The front entry is the one in force until its times runs
// down to 0; an entry with -1 does not run down, so entries queued behind it are not reached
// before a reset.
struct Scripted {
  ErrorCode code;
  std::string message;
  int32_t native;
  int times;  // -1: always
};

// Every field is read and written with lock held (a slot calls back into the fake, so the
// lock is taken again by the same thread).
struct State {
  RecursiveLock lock;
  HandleTable envs{}, conns{}, cursors{};
  EnvHandle env = 0;  // the one environment of the process
  std::vector<FakeCall> calls;
  // Keyed by the slot's number, each value a first-in first-out queue that fake_ScriptAnswer fills
  // and Scripted_ drains.
  std::map<int, std::vector<Scripted>> answers;
  // Keyed by the exact statement text for Prepare, and by the slot's name from DRV_SlotName for
  // the catalog slots.
  std::map<std::string, FakeResult> results;
  std::optional<FakeResult> defaultResult;
  std::map<InfoId, int32_t> infoInts;
  std::map<InfoId, std::string> infoTexts;
  // One entry per slot, used up by the next call of that slot: Call's constructor arms the
  // allocator and erases the entry.
  std::map<int, long> allocFaults;
  std::optional<FakeConnectInfo> lastConnect;
  ErrorCode initFailure = 0;
  DbEngine* engine = nullptr;  // the engine fake_InitEngine was given
  unsigned cursorNumber = 0;
};

State& S() {
  static State* state = new State;  // lives for the process: no destruction-order issues
  return *state;
}

using Lock = RecursiveLock::Guard;

const OpTableEntry kOpEntries[] = {
    {1, 0, 0x0FFE},  // SQL_C_CHAR from every SQL type 1..12 (bits 1..11)
    {4, 0, 0x0010},  // SQL_C_LONG
    {8, 0, 0x0100},  // SQL_C_DOUBLE
};

// object must come from the table that belongs to kind, since the cast is unchecked. An unlisted
// kind gives nullptr.
ErrorList* ListOf(HandleKind kind, void* object) {
  switch (kind) {
    case HandleKind::Environment:
      return &static_cast<FakeEnv*>(object)->errors;
    case HandleKind::Connection:
      return &static_cast<FakeConn*>(object)->errors;
    case HandleKind::Cursor:
      return &static_cast<FakeCursor*>(object)->errors;
  }
  return nullptr;
}

// Bundles the three tables with ListOf so that the shared DRV_GetErrors can get from a bare handle
// to the error list of its record.
DriverErrorSource Source() {
  State& s = S();
  return DriverErrorSource{kFakeProduct, &s.cursors, &s.conns, &s.envs, &ListOf};
}

// One recorded call; answer is filled in by Done.
struct Call {
  // An index and not a pointer: a slot can run inside another one, and the inner push_back may
  // move the elements of calls.
  size_t index;
  // The entry is appended before any check, so refused calls show up in the recording too, with
  // answer 0 until Done. Every slot builds its Call after taking the lock, because this touches
  // the shared state.
  explicit Call(DriverSlot slot, Handle handle, std::string text = {}, int64_t value = 0) {
    State& s = S();
    index = s.calls.size();
    s.calls.push_back(FakeCall{slot, handle, std::move(text), value, 0});
    auto fault = s.allocFaults.find(static_cast<int>(slot));
    if (fault != s.allocFaults.end()) {
      ut_FailAllocAfter(fault->second);
      s.allocFaults.erase(fault);
      armed = true;
    }
  }
  // The Call is declared after the Lock in each slot and so is destroyed before it: the allocator
  // is reset while the lock is still held, and the injected fault does not leak into calls made
  // after the slot returns.
  ~Call() {
    if (armed) ut_FailAllocAfter(0);
  }
  // Hands the code back so that each exit can read "return call.Done(code)". An exit that left it
  // out would be recorded with answer 0, as if it had succeeded.
  ErrorCode Done(ErrorCode code) {
    S().calls[index].answer = code;
    return code;
  }
  bool armed = false;
};

// Pops the scripted answer of a slot, if any, posting its message on list.
std::optional<ErrorCode> Scripted_(DriverSlot slot, ErrorList* list) {
  // What a scripted ERR_SUCCESS means is up to the caller. GetInfo, SetOption, NativeSql,
  // CloseCursor and others return any scripted answer at once, while Connect, Cursor, Prepare,
  // Fetch, Catalog and others stop just on a failure and otherwise go on to do their work.
  State& s = S();
  auto it = s.answers.find(static_cast<int>(slot));
  if (it == s.answers.end() || it->second.empty()) return std::nullopt;
  Scripted& a = it->second.front();
  // Copied out because the erase below may destroy the entry that a refers to.
  ErrorCode code = a.code;
  // A message is posted even beside ERR_SUCCESS, which lets a test script a success that carries a
  // message. A failure without a message gets the standard text for its code.
  if (!a.message.empty())
    ERR_PostText(list, code, a.native, a.message.c_str());
  else if (code != ERR_SUCCESS)
    ERR_Post(list, code);
  // With times 2 the first call leaves 1 and keeps the entry, the second reaches 0 and removes it,
  // and the third call sees the next entry. A times of -1 fails the first test and stays.
  if (a.times > 0 && --a.times == 0) it->second.erase(it->second.begin());
  return code;
}

// An allocation gate, so that ut_FailAllocAfter reaches the fake's own records.
bool MayAllocate() {
  void* probe = ut_TryCalloc(1, 1);
  if (!probe) return false;
  ut_Free(probe);
  return true;
}

// Env, Conn and Cur return null for a handle their table does not know, which the slots turn into
// ERR_S1009. Each table holds records of a single type, and that is what makes the casts valid.
// Callers hold the lock.
FakeEnv* Env(Handle h) {
  return static_cast<FakeEnv*>(HT_Lookup(&S().envs, h));
}
FakeConn* Conn(Handle h) {
  return static_cast<FakeConn*>(HT_Lookup(&S().conns, h));
}
FakeCursor* Cur(Handle h) {
  return static_cast<FakeCursor*>(HT_Lookup(&S().cursors, h));
}

// Keeps a null argument apart from an empty one in the recorded text.
std::string OrNull(const char* text) {
  return text ? text : "(null)";
}

// Skips leading blanks and opening parentheses, then compares six letters without regard to case:
// " (SELECT 1)" is a query, "update t" is not, and a text that ends before the sixth letter is not
// either.
bool StartsWithSelect(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  static const char kSelect[] = "select";
  for (size_t k = 0; k < 6; ++k, ++i) {
    if (i >= sql.size() || std::tolower(static_cast<unsigned char>(sql[i])) != kSelect[k])
      return false;
  }
  return true;
}

// Counts question marks outside single and double quotes. A doubled quote needs no special case,
// as it closes and reopens the literal: in a = ? and b = '?''?' the first mark counts, the other
// two are skipped, and the result is 1. The count stops at 65535 so that it fits the return type.
uint16_t CountMarkers(const std::string& sql) {
  uint32_t n = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '?') {
      ++n;
    }
  }
  return static_cast<uint16_t>(n > 65535 ? 65535 : n);
}

// A new statement forgets the old one's parameter values too (the fake's own rule).
void DropStatement(FakeCursor* c) {
  // The sql text, rowCount and the cursor's options are left alone; the rest of the statement's
  // state goes back to that of a new cursor.
  c->open = false;
  c->next = 0;
  c->result = FakeResult{};
  c->prepared = false;
  c->query = false;
  c->markers = 0;
  // DescribeStatement stores new arrays over the old pointers without freeing them, so the old
  // descriptions have to go here first.
  SKL_FreeDescriptions(&c->skel);
  RS_Destroy(c->skel.params);
  // Nulled because skel lives on: Execute tests this pointer, and DestroyCursor passes skel to
  // SKL_FreeCursorState right after this function.
  c->skel.params = nullptr;
  c->bindings.clear();
}

// The descriptions of the statement just opened: its result's columns, and one text
// parameter "P1", "P2", ... per marker. 16 when memory runs out.
ErrorCode DescribeStatement(FakeCursor* c) {
  std::vector<ColumnDescriptor> params;
  for (uint16_t i = 0; i < c->markers; ++i) {
    // Large enough for the longest name, "P65535", with its terminator.
    char name[16];
    std::snprintf(name, sizeof name, "P%u", i + 1);
    params.push_back(fake_Column(name, CT_CSTRING, 254, 12));
  }
  SkelCursor& s = c->skel;
  const auto& columns = c->result.columns;
  if (!columns.empty()) {
    s.results = RS_CopyColDescs(columns.data(), static_cast<uint16_t>(columns.size()));
    // A failure can leave the work half done, with the columns described and the parameters not.
    // Prepare and Catalog call DropStatement on that path, which frees the finished half. Each
    // count is set after its array exists, so a count does not stand beside a null array.
    if (!s.results) return ERR_S1001;
    s.resultCount = static_cast<uint16_t>(columns.size());
  }
  if (!params.empty()) {
    s.paramDescs = RS_CopyColDescs(params.data(), c->markers);
    if (!s.paramDescs) return ERR_S1001;
    s.paramDescCount = c->markers;
  }
  return ERR_SUCCESS;
}

// CursorState and CursorMessages are how the shared skeleton reaches into a cursor record whose
// type it does not know. Both return addresses inside the record, valid as long as the record is.
SkelCursor* CursorState(void* record) {
  return &static_cast<FakeCursor*>(record)->skel;
}
ErrorList* CursorMessages(void* record) {
  return &static_cast<FakeCursor*>(record)->errors;
}

// Built once, on first use. It keeps addresses of the tables in State, which stay good because
// State is never destroyed.
const DriverTraits& Traits() {
  static const DriverTraits traits = [] {
    State& s = S();
    DriverTraits t{};
    t.product = kFakeProduct;
    t.environments = &s.envs;
    t.connections = &s.conns;
    t.cursors = &s.cursors;
    t.cursorState = &CursorState;
    t.cursorMessages = &CursorMessages;
    return t;
  }();
  return traits;
}

// Frees the record and what it owns but does not touch the handle table. The caller takes the
// handle out itself: FreeCursor does so just before, fake_Reset empties the whole table
// afterwards.
void DestroyCursor(void* record) {
  auto* c = static_cast<FakeCursor*>(record);
  DropStatement(c);
  SKL_FreeCursorState(&c->skel);
  ERR_Clear(&c->errors);
  delete c;
}

// --- the slots ---

ErrorCode GetInfo(Handle handle, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  Lock lock(S().lock);
  Call call(DriverSlot::GetInfo, handle, {}, id);
  State& s = S();
  ErrorList* list = nullptr;
  FakeConn* conn = nullptr;
  FakeCursor* cur = nullptr;
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV: {
      FakeEnv* env = Env(handle);
      if (!env) return call.Done(ERR_S1009);
      list = &env->errors;
      break;
    }
    case INFO_LEVEL_CONN:
      conn = Conn(handle);
      if (!conn) return call.Done(ERR_S1009);
      list = &conn->errors;
      break;
    case INFO_LEVEL_STMT:
      cur = Cur(handle);
      if (!cur) return call.Done(ERR_S1009);
      list = &cur->errors;
      break;
    default:
      // With a level that has no table, a handle of any kind will do: a live one gets ERR_IM001,
      // an unknown one ERR_S1009.
      if (!Env(handle) && !Conn(handle) && !Cur(handle)) return call.Done(ERR_S1009);
      return call.Done(ERR_IM001);
  }
  // Comes after the lookup because the scripted message needs the record's list to land on. It
  // comes before the buffer check, so a scripted answer is given even when buffer is null.
  if (auto scripted = Scripted_(DriverSlot::GetInfo, list)) return call.Done(*scripted);
  if (!buffer) return call.Done(ERR_S1009);

  std::optional<int32_t> integer;
  std::optional<std::string> text;
  if (auto it = s.infoInts.find(id); it != s.infoInts.end()) integer = it->second;
  if (auto it = s.infoTexts.find(id); it != s.infoTexts.end()) text = it->second;
  if (conn) {
    // Overwrites what fake_SetInfo supplied, so an option set on this connection wins over the
    // value shared by all connections.
    if (auto it = conn->intOptions.find(id); it != conn->intOptions.end()) integer = it->second;
    if (auto it = conn->textOptions.find(id); it != conn->textOptions.end()) text = it->second;
    // Built-in values apply just when nobody set one. Autocommit starts as 1, and the access mode
    // follows the readOnly flag given at connect: 1 for read-only, 0 otherwise.
    if (!integer && !text) {
      if (id >= INFO_ATTR_DRIVER && id <= INFO_ATTR_LOCK_BY_UPDATE)
        integer = 0;
      else if (id == INFO_OPT_AUTOCOMMIT)
        integer = 1;
      else if (id == INFO_OPT_ACCESS_MODE)
        integer = conn->readOnly ? 1 : 0;
    }
  }
  if (cur) {
    // The row count is taken from the cursor even when fake_SetInfo holds a value for the same id.
    if (id == INFO_ROW_COUNT)
      integer = cur->rowCount;
    else if (auto it = cur->options.find(id); it != cur->options.end())
      integer = it->second;
  }
  // The kind of the id decides which value is returned. An integer stored under a text id, or the
  // reverse, is passed over and the call ends in ERR_IM001.
  if (INFO_Kind(id) == INFO_KIND_INT && integer) {
    if (length < 4) return call.Done(ERR_S1009);
    INFO_PutInt(buffer, *integer);
    if (outLength) *outLength = 4;
    return call.Done(ERR_SUCCESS);
  }
  if (INFO_Kind(id) == INFO_KIND_TEXT && text) {
    if (ut_StrCopyOut(text->c_str(), static_cast<char*>(buffer), length, outLength) != 0) {
      ERR_Post(list, ERR_S1004);
      return call.Done(ERR_S1004);
    }
    return call.Done(ERR_SUCCESS);
  }
  return call.Done(ERR_IM001);
}

// Exactly one of conn and cur is set once the level has been resolved, and the code below relies
// on that when it picks the map to write. Ids of other levels are refused with ERR_S1C00 if the
// handle is live.
ErrorCode SetOption(Handle handle, InfoId id, const void* value) {
  Lock lock(S().lock);
  Call call(DriverSlot::SetOption, handle, {}, id);
  FakeConn* conn = nullptr;
  FakeCursor* cur = nullptr;
  ErrorList* list = nullptr;
  if (INFO_Level(id) == INFO_LEVEL_CONN) {
    conn = Conn(handle);
    if (!conn) return call.Done(ERR_S1009);
    list = &conn->errors;
  } else if (INFO_Level(id) == INFO_LEVEL_STMT) {
    cur = Cur(handle);
    if (!cur) return call.Done(ERR_S1009);
    list = &cur->errors;
  } else {
    if (!Env(handle) && !Conn(handle) && !Cur(handle)) return call.Done(ERR_S1009);
    return call.Done(ERR_S1C00);
  }
  if (auto scripted = Scripted_(DriverSlot::SetOption, list)) return call.Done(*scripted);
  if (!value) return call.Done(ERR_S1009);
  if (INFO_Kind(id) == INFO_KIND_INT) {
    int32_t v = INFO_GetInt(value);
    // Added to the recording afterwards, since how value is to be read is known just once its null
    // check and the kind of the id have been passed.
    S().calls[call.index].text = std::to_string(v);
    if (conn)
      conn->intOptions[id] = v;
    else
      cur->options[id] = v;
    return call.Done(ERR_SUCCESS);
  }
  // Text options are kept for connections alone; for a cursor the call falls through to ERR_S1C00.
  if (INFO_Kind(id) == INFO_KIND_TEXT && conn) {
    conn->textOptions[id] = static_cast<const char*>(value);
    S().calls[call.index].text = static_cast<const char*>(value);
    return call.Done(ERR_SUCCESS);
  }
  return call.Done(ERR_S1C00);
}

// Does not consult the scripted answers, so reading messages uses up no entry and returns what the
// other slots posted.
ErrorCode GetErrors(Handle handle, MessageList* out) {
  Lock lock(S().lock);
  Call call(DriverSlot::GetErrors, handle);
  return call.Done(DRV_GetErrors(Source(), handle, out));
}

// The first call creates the environment, later ones return the same handle and raise its use
// count. Each success therefore needs its own FreeEnv.
ErrorCode AllocEnv(const AllocEnvArgs* args, EnvHandle* out) {
  Lock lock(S().lock);
  State& s = S();
  Call call(DriverSlot::AllocEnv, 0,
            args ? OrNull(args->serverOptions) + "|" + OrNull(args->serverType) : "");
  if (!out) return call.Done(ERR_S1009);
  *out = 0;
  FakeEnv* env = Env(s.env);
  if (auto scripted = Scripted_(DriverSlot::AllocEnv, env ? &env->errors : nullptr))
    return call.Done(*scripted);
  if (!env) {
    // The record itself comes from plain new, so this gate is where an injected allocation failure
    // takes effect.
    if (!MayAllocate()) return call.Done(ERR_S1001);
    env = new FakeEnv;
    ErrorCode rc = HT_Alloc(&s.envs, &s.env, env);
    if (rc != ERR_SUCCESS) {
      delete env;
      return call.Done(rc);
    }
  }
  env->uses++;
  *out = s.env;
  // The call was recorded with handle 0, because the handle was not known yet.
  S().calls[call.index].handle = s.env;
  return call.Done(ERR_SUCCESS);
}

// Undoes one AllocEnv. After three of them, two calls lower uses from 3 to 1 and the third frees
// the record. That last call is refused with ERR_S1010 while connections remain; uses stays 1, so
// it can be repeated after the disconnects.
ErrorCode FreeEnv(EnvHandle handle) {
  Lock lock(S().lock);
  Call call(DriverSlot::FreeEnv, handle);
  FakeEnv* env = Env(handle);
  if (!env) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::FreeEnv, &env->errors)) return call.Done(*scripted);
  if (env->uses > 1) {
    env->uses--;
    return call.Done(ERR_SUCCESS);
  }
  if (env->connections > 0) return call.Done(ERR_S1010);  // still in use
  ERR_Clear(&env->errors);
  HT_Free(&S().envs, handle);
  delete env;
  // Lets the next AllocEnv find no environment and build a new one.
  S().env = 0;
  return call.Done(ERR_SUCCESS);
}

ErrorCode Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  Lock lock(S().lock);
  State& s = S();
  // Taken before the default database is filled in: a null database is recorded as "(null)", not
  // as "fakedb".
  std::string who = params ? OrNull(params->user) + "@" + OrNull(params->database) : "";
  Call call(DriverSlot::Connect, envHandle, who);
  // Cleared ahead of every check, so a refused connect leaves 0 and not an old handle.
  if (out) *out = 0;
  FakeEnv* env = Env(envHandle);
  if (!env) return call.Done(ERR_S1009);
  if (!out || !params) return call.Done(ERR_S1009);
  FakeConnectInfo info;
  auto str = [](const char* t) { return std::string(t ? t : ""); };
  info.host = str(params->host);
  info.serverOptions = str(params->serverOptions);
  info.serverType = str(params->serverType);
  info.database = str(params->database);
  info.dataSource = str(params->dataSource);
  info.options = str(params->options);
  info.user = str(params->user);
  info.protocol = str(params->protocol);
  info.readOnly = params->readOnly != 0;
  // The password is noted just as given or not; its text is not stored.
  info.passwordGiven = params->password && params->password[0];
  info.loginTimeout = params->loginTimeout;
  // Saved before the scripted answer, so fake_LastConnect also shows the parameters of a refused
  // connect. The database in it is the caller's own, empty if none was given.
  s.lastConnect = info;
  // A connection failure's messages go to the environment (there is no connection yet).
  if (auto scripted = Scripted_(DriverSlot::Connect, &env->errors)) {
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  // Defaults are filled in the way every driver must: a fresh text of the record allocator.
  if (!params->database || !params->database[0]) {
    if (DRV_ReplaceText(&params->database, "fakedb") != ERR_SUCCESS) {
      ERR_Post(&env->errors, ERR_S1001);
      return call.Done(ERR_S1001);
    }
  }
  if (!MayAllocate()) {
    ERR_Post(&env->errors, ERR_S1001);
    return call.Done(ERR_S1001);
  }
  auto* conn = new FakeConn;
  conn->env = env;
  conn->readOnly = params->readOnly != 0;
  ErrorCode rc = HT_Alloc(&s.conns, out, conn);
  if (rc != ERR_SUCCESS) {
    delete conn;
    *out = 0;
    ERR_Post(&env->errors, rc);
    return call.Done(rc);
  }
  // Raised last, when nothing can fail any more. Disconnect lowers it once per connection, and
  // FreeEnv depends on the two being balanced.
  env->connections++;
  return call.Done(ERR_SUCCESS);
}

// The test that DRV_FreeConnectionCursors uses to pick this connection's cursors; it compares
// record addresses, not handles.
bool CursorOfConn(const void* cursor, const void* conn) {
  return static_cast<const FakeCursor*>(cursor)->conn == conn;
}

ErrorCode FreeCursor(CursorHandle handle);

ErrorCode Disconnect(ConnHandle handle) {
  Lock lock(S().lock);
  Call call(DriverSlot::Disconnect, handle);
  FakeConn* conn = Conn(handle);
  if (!conn) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::Disconnect, &conn->errors)) {
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  // Cursors the client left behind go first, through the engine's slot 8.
  DRV_FreeConnectionCursors(S().engine, &S().cursors, conn, &CursorOfConn, &FreeCursor,
                            &DestroyCursor);
  // Follows the removal of the cursors, whose conn pointers lead to this record. env is still
  // alive here, since FreeEnv refuses its last use while a connection is counted.
  conn->env->connections--;
  ERR_Clear(&conn->errors);
  HT_Free(&S().conns, handle);
  delete conn;
  return call.Done(ERR_SUCCESS);
}

ErrorCode Cursor(ConnHandle connHandle, CursorHandle* out) {
  Lock lock(S().lock);
  State& s = S();
  Call call(DriverSlot::Cursor, connHandle);
  if (out) *out = 0;
  FakeConn* conn = Conn(connHandle);
  if (!conn || !out) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::Cursor, &conn->errors)) {
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  // The name is the cursor's one allocation from the checked allocator, so an injected
  // failure reaches it first.
  char name[32];
  // Uses the next number without taking it yet. The counter moves after the copy has succeeded, so
  // when the first attempt runs out of memory the next one is still named SQL_CUR1.
  std::snprintf(name, sizeof name, "SQL_CUR%u", s.cursorNumber + 1);
  char* copy = ut_TryStrDup(name);
  if (!copy) {
    ERR_Post(&conn->errors, ERR_S1001);
    return call.Done(ERR_S1001);
  }
  ++s.cursorNumber;
  auto* cur = new FakeCursor;
  cur->conn = conn;
  // skel owns the copy from here on, which is why the failure path below goes through
  // SKL_FreeCursorState and not just delete.
  cur->skel.cursorName = copy;
  ErrorCode rc = HT_Alloc(&s.cursors, out, cur);
  if (rc != ERR_SUCCESS) {
    SKL_FreeCursorState(&cur->skel);
    delete cur;
    *out = 0;
    ERR_Post(&conn->errors, rc);
    return call.Done(rc);
  }
  return call.Done(ERR_SUCCESS);
}

ErrorCode FreeCursor(CursorHandle handle) {
  Lock lock(S().lock);
  Call call(DriverSlot::FreeCursor, handle);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::FreeCursor, &cur->errors)) {
    // A scripted failure leaves the cursor and its handle alive, so the caller can free it again.
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  // The handle goes first so that the table no longer leads to the record when it is destroyed;
  // cur was fetched above and is still good.
  HT_Free(&S().cursors, handle);
  DestroyCursor(cur);
  return call.Done(ERR_SUCCESS);
}

ErrorCode GetCursorName(CursorHandle handle, char* buffer, uint16_t length, uint16_t* outLength) {
  Lock lock(S().lock);
  Call call(DriverSlot::GetCursorName, handle, {}, length);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::GetCursorName, &cur->errors))
    return call.Done(*scripted);
  // The handle check and script are the fake's own; the name itself is handled by the shared
  // skeleton, which finds it through Traits. SetCursorName is split the same way.
  return call.Done(DRV_GetCursorName(Traits(), handle, buffer, length, outLength));
}

ErrorCode SetCursorName(CursorHandle handle, const char* name) {
  Lock lock(S().lock);
  Call call(DriverSlot::SetCursorName, handle, OrNull(name));
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::SetCursorName, &cur->errors))
    return call.Done(*scripted);
  return call.Done(DRV_SetCursorName(Traits(), handle, name));
}

// Chooses the result but does not open it; Execute and Catalog set open. A result scripted under
// key wins, the default result serves queries alone, and any other statement is left with an empty
// one. The cursor gets its own copy, so scripting the key again does not disturb it.
void OpenResultFor(FakeCursor* cur, const std::string& key, bool query) {
  State& s = S();
  cur->result = FakeResult{};
  if (auto it = s.results.find(key); it != s.results.end())
    cur->result = it->second;
  else if (query && s.defaultResult)
    cur->result = *s.defaultResult;
  cur->query = query || !cur->result.columns.empty();
}

ErrorCode Prepare(CursorHandle handle, const char* sql) {
  Lock lock(S().lock);
  Call call(DriverSlot::Prepare, handle, OrNull(sql));
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  // Done ahead of the null check and the script, so a refused prepare also costs the cursor its
  // former statement.
  DropStatement(cur);
  if (!sql) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::Prepare, &cur->errors)) {
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  cur->sql = sql;
  bool query = StartsWithSelect(cur->sql);
  // On a read-only connection everything that does not start with select is refused with
  // ERR_IM916.
  if (!query && cur->conn->readOnly) {
    ERR_Post(&cur->errors, ERR_IM916);
    return call.Done(ERR_IM916);
  }
  OpenResultFor(cur, cur->sql, query);
  cur->markers = CountMarkers(cur->sql);
  if (ErrorCode rc = DescribeStatement(cur); rc != ERR_SUCCESS) {
    DropStatement(cur);
    ERR_Post(&cur->errors, rc);
    return call.Done(rc);
  }
  // Set last: Execute accepts a statement whose result, markers and descriptions are all in place.
  cur->prepared = true;
  return call.Done(ERR_SUCCESS);
}

ErrorCode SetParams(CursorHandle handle, RowSet* values) {
  Lock lock(S().lock);
  // What is worth recording is read from values now, because the set may be gone once the call
  // below has taken it over. A null set is recorded with -1 rows.
  Call call(DriverSlot::SetParams, handle,
            values ? "cols=" + std::to_string(values->columnCount) : "(null)",
            values ? values->rowCount : -1);
  // The callee owns values on every path: a scripted refusal frees them here, every other
  // path is the skeleton's slot.
  FakeCursor* cur = Cur(handle);
  // An unknown handle is not answered here but passed on to DRV_SetParams, since values still has
  // to be dealt with.
  if (cur) {
    if (auto scripted = Scripted_(DriverSlot::SetParams, &cur->errors)) {
      if (*scripted != ERR_SUCCESS) {
        RS_Destroy(values);
        return call.Done(*scripted);
      }
    }
  }
  return call.Done(DRV_SetParams(Traits(), handle, values));
}

ErrorCode Execute(CursorHandle handle) {
  Lock lock(S().lock);
  Call call(DriverSlot::Execute, handle);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  // This check and the parameter check come before the script, so a call made out of order does
  // not use up a scripted answer.
  if (!cur->prepared) {
    ERR_Post(&cur->errors, ERR_S1010);
    return call.Done(ERR_S1010);
  }
  // Every marker needs a column; extra columns are accepted. Two markers with a one-column set end
  // in ERR_07001.
  if (cur->markers > 0 && (!cur->skel.params || cur->skel.params->columnCount < cur->markers)) {
    ERR_Post(&cur->errors, ERR_07001);
    return call.Done(ERR_07001);
  }
  if (auto scripted = Scripted_(DriverSlot::Execute, &cur->errors)) {
    // ERR_IM902 opens the result just as success does and is still returned to the caller. Other
    // codes leave the cursor as it was.
    if (*scripted != ERR_SUCCESS && *scripted != ERR_IM902) return call.Done(*scripted);
    cur->open = cur->query;
    cur->next = 0;
    return call.Done(*scripted);
  }
  cur->open = cur->query;
  // Executing again starts over at the first row of the same result.
  cur->next = 0;
  // A scripted rowCount of 0 or more is taken as it stands, so a statement without rows can
  // report, say, 5 changed ones. A negative value means the number of scripted rows.
  cur->rowCount = cur->result.rowCount >= 0 ? cur->result.rowCount
                                            : static_cast<int32_t>(cur->result.rows.size());
  return call.Done(ERR_SUCCESS);
}

// Records both numbers in one value, first in the upper part: first 2 and second 3 give 2 * 65536
// + 3 = 131075. A live cursor gets ERR_S1C00.
ErrorCode Reserved(CursorHandle handle, uint16_t first, uint16_t second, uint16_t* value) {
  Lock lock(S().lock);
  Call call(DriverSlot::Reserved, handle, {}, (static_cast<int64_t>(first) << 16) | second);
  (void)value;
  if (!Cur(handle)) return call.Done(ERR_S1009);
  return call.Done(ERR_S1C00);
}

// Shared body of the two describe slots; slot selects the recording, the script queue and the
// skeleton function. Both outputs are cleared before the handle check, so a failure there leaves a
// count of 0 and a null pointer.
ErrorCode Describe(DriverSlot slot, CursorHandle handle, uint16_t* count,
                   ColumnDescriptor** descriptors) {
  Lock lock(S().lock);
  Call call(slot, handle);
  if (count) *count = 0;
  if (descriptors) *descriptors = nullptr;
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(slot, &cur->errors)) {
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  return call.Done(slot == DriverSlot::DescribeColumns
                       ? DRV_DescribeColumns(Traits(), handle, count, descriptors)
                       : DRV_DescribeParams(Traits(), handle, count, descriptors));
}

ErrorCode DescribeColumns(CursorHandle h, uint16_t* count, ColumnDescriptor** d) {
  return Describe(DriverSlot::DescribeColumns, h, count, d);
}
ErrorCode DescribeParams(CursorHandle h, uint16_t* count, ColumnDescriptor** d) {
  return Describe(DriverSlot::DescribeParams, h, count, d);
}

// The native text is the statement itself, unchanged. The recorded value is the size of the
// caller's buffer.
ErrorCode NativeSql(ConnHandle handle, const char* sql, char* buffer, uint16_t length,
                    uint16_t* outLength) {
  Lock lock(S().lock);
  Call call(DriverSlot::NativeSql, handle, OrNull(sql), length);
  FakeConn* conn = Conn(handle);
  if (!conn) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::NativeSql, &conn->errors)) return call.Done(*scripted);
  if (!sql || !buffer) return call.Done(ERR_S1009);
  if (ut_StrCopyOut(sql, buffer, length, outLength) != 0) {
    ERR_Post(&conn->errors, ERR_S1004);
    return call.Done(ERR_S1004);
  }
  return call.Done(ERR_SUCCESS);
}

ErrorCode BindParams(CursorHandle handle, uint16_t count, const ParamBinding* bindings) {
  Lock lock(S().lock);
  Call call(DriverSlot::BindParams, handle, {}, count);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::BindParams, &cur->errors)) return call.Done(*scripted);
  // A null array is accepted with count 0; the assign below then empties the list. Otherwise the
  // new bindings replace the old ones as a whole.
  if (count && !bindings) return call.Done(ERR_S1009);
  cur->bindings.assign(bindings, bindings + count);
  return call.Done(ERR_SUCCESS);
}

// Stores one scripted text into a cell by the column's storage type.
ErrorCode FillCell(RowSet* rows, uint16_t r, uint16_t c, const std::string& text) {
  RowSetColumn& col = rows->columns[c];
  uint8_t* cell = RS_Cell(rows, r, c);
  if (!cell) return ERR_S1009;
  // Parses in 64 bits and lets each case narrow the result, so the top of the unsigned 32-bit
  // range, 4294967295, comes through. Text without a leading number gives 0.
  auto asInt = [&] { return std::strtoll(text.c_str(), nullptr, 10); };
  switch (col.type) {
    case CT_SMALLINT:
    case CT_INTEGER:
      col.indicators[r] = 0;
      if (col.type == CT_SMALLINT) {
        int16_t v = static_cast<int16_t>(asInt());
        // The value cases copy bytes with memcpy because the cell is raw storage and need not be
        // aligned for the type.
        std::memcpy(cell, &v, 2);
      } else {
        int32_t v = static_cast<int32_t>(asInt());
        std::memcpy(cell, &v, 4);
      }
      return ERR_SUCCESS;
    case CT_UTINYINT:
    case CT_TINYINT:
    case CT_BIT:
      cell[0] = static_cast<uint8_t>(asInt());
      break;
    case CT_USMALLINT: {
      uint16_t v = static_cast<uint16_t>(asInt());
      std::memcpy(cell, &v, 2);
      break;
    }
    case CT_UINTEGER: {
      uint32_t v = static_cast<uint32_t>(asInt());
      std::memcpy(cell, &v, 4);
      break;
    }
    case CT_REAL: {
      float v = std::strtof(text.c_str(), nullptr);
      std::memcpy(cell, &v, 4);
      break;
    }
    case CT_DOUBLE: {
      double v = std::strtod(text.c_str(), nullptr);
      std::memcpy(cell, &v, 8);
      break;
    }
    case CT_DATE: {
      int y = 0;
      unsigned m = 0, d = 0;
      // Parts missing from the text keep their 0: "2020-05" gives year 2020, month 5 and day 0.
      std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d);
      RsDate v{static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d)};
      std::memcpy(cell, &v, sizeof v);
      break;
    }
    case CT_TIME: {
      unsigned h = 0, mi = 0, se = 0;
      std::sscanf(text.c_str(), "%u:%u:%u", &h, &mi, &se);
      RsTime v{static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(se)};
      std::memcpy(cell, &v, sizeof v);
      break;
    }
    case CT_TIMESTAMP: {
      int y = 0;
      unsigned m = 0, d = 0, h = 0, mi = 0, se = 0, f = 0;
      // The digits after the point are taken as a plain integer and not scaled: ".5" stores 5 and
      // ".500" stores 500. A script has to write the fraction in the unit the reader of the row
      // set expects.
      std::sscanf(text.c_str(), "%d-%u-%u %u:%u:%u.%u", &y, &m, &d, &h, &mi, &se, &f);
      RsTimestamp v{static_cast<int16_t>(y),
                    static_cast<uint16_t>(m),
                    static_cast<uint16_t>(d),
                    static_cast<uint16_t>(h),
                    static_cast<uint16_t>(mi),
                    static_cast<uint16_t>(se),
                    f};
      std::memcpy(cell, &v, sizeof v);
      break;
    }
    default:
      // The remaining types are stored as text, and the code from RS_SetString is passed on to
      // Fetch.
      return RS_SetString(rows, r, c, text.c_str());
  }
  // Marks the cell as holding a value; the cases that end in break meet here.
  col.indicators[r] = 0;
  return ERR_SUCCESS;
}

ErrorCode Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  Lock lock(S().lock);
  Call call(DriverSlot::Fetch, handle, {}, maximum);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (!rows) return call.Done(ERR_S1009);
  *rows = RowSet{};
  if (auto scripted = Scripted_(DriverSlot::Fetch, &cur->errors)) {
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  if (!cur->open) {
    ERR_Post(&cur->errors, ERR_S1010);
    return call.Done(ERR_S1010);
  }
  // Cannot wrap around, as next grows by at most the rows left and goes back to 0 with each new
  // statement.
  size_t left = cur->result.rows.size() - cur->next;
  if (maximum == 0 || left == 0) return call.Done(ERR_SUCCESS);  // empty row set: the end
  // The smaller of the two. Five rows fetched with a maximum of 2 come as 2, 2 and 1, and the
  // fourth call returns the empty set.
  uint16_t n = static_cast<uint16_t>(left < maximum ? left : maximum);
  const auto& cols = cur->result.columns;
  ErrorCode rc = RS_FromColDescs(cols.data(), static_cast<uint16_t>(cols.size()), n, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    ERR_Post(&cur->errors, rc);
    return call.Done(rc);
  }
  for (uint16_t r = 0; r < n; ++r) {
    const auto& row = cur->result.rows[cur->next + r];
    // A scripted row may be shorter than the column list; the columns it lacks stay NULL.
    for (uint16_t c = 0; c < rows->columnCount && c < row.size(); ++c) {
      if (!row[c]) continue;  // stays NULL
      rc = FillCell(rows, r, c, *row[c]);
      // Running out of memory gives up the batch. Other codes from FillCell are ignored, and the
      // rest of the row is still filled.
      if (rc == ERR_S1001) {
        RS_Free(rows);
        ERR_Post(&cur->errors, rc);
        return call.Done(rc);
      }
    }
  }
  rows->rowCount = n;
  // Moved on just when the whole batch was built, so a Fetch that failed can be repeated and
  // returns the same rows.
  cur->next += n;
  cur->rowCount = n;
  return call.Done(ERR_SUCCESS);
}

ErrorCode CloseCursor(CursorHandle handle) {
  Lock lock(S().lock);
  Call call(DriverSlot::CloseCursor, handle);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::CloseCursor, &cur->errors)) return call.Done(*scripted);
  // The statement stays prepared and keeps its result and parameter values, so Execute can open it
  // again.
  cur->open = false;
  cur->next = 0;
  return call.Done(ERR_SUCCESS);
}

// Shared body of Commit and Rollback. The fake has no transaction to end, so a live connection
// without a scripted answer gets success.
ErrorCode Transact(DriverSlot slot, ConnHandle handle) {
  Lock lock(S().lock);
  Call call(slot, handle);
  FakeConn* conn = Conn(handle);
  if (!conn) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(slot, &conn->errors)) return call.Done(*scripted);
  return call.Done(ERR_SUCCESS);
}
ErrorCode Commit(ConnHandle h) {
  return Transact(DriverSlot::Commit, h);
}
ErrorCode Rollback(ConnHandle h) {
  return Transact(DriverSlot::Rollback, h);
}

ErrorCode GetOpTable(ConnHandle handle, OpTable* table) {
  Lock lock(S().lock);
  Call call(DriverSlot::GetOpTable, handle, {}, table ? table->kind : -1);
  FakeConn* conn = Conn(handle);
  if (!conn || !table) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::GetOpTable, &conn->errors)) return call.Done(*scripted);
  if (table->kind != kOpTableKindConversions) return call.Done(ERR_S1C00);
  table->count = sizeof kOpEntries / sizeof kOpEntries[0];
  // Points at the constant array, which the caller must not free or change.
  table->entries = kOpEntries;
  return call.Done(ERR_SUCCESS);
}

ErrorCode MoreResults(CursorHandle handle) {
  Lock lock(S().lock);
  Call call(DriverSlot::MoreResults, handle);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  if (auto scripted = Scripted_(DriverSlot::MoreResults, &cur->errors)) return call.Done(*scripted);
  // The fake holds one result per cursor, so this is the answer unless a script says otherwise.
  return call.Done(ERR_IM901);
}

// A catalog slot: records its arguments and makes the scripted result the cursor's, ready
// to describe and fetch without an execute.
ErrorCode Catalog(DriverSlot slot, CursorHandle handle, std::string args, int64_t value = 0) {
  Lock lock(S().lock);
  Call call(slot, handle, std::move(args), value);
  FakeCursor* cur = Cur(handle);
  if (!cur) return call.Done(ERR_S1009);
  // Drops the old statement before the script is asked, as Prepare does. It also resets the marker
  // count to 0, so a catalog result describes no parameters.
  DropStatement(cur);
  if (auto scripted = Scripted_(slot, &cur->errors)) {
    if (*scripted != ERR_SUCCESS) return call.Done(*scripted);
  }
  // A test scripts this result under the slot's name. Passing true makes the default result apply
  // when there is none.
  OpenResultFor(cur, DRV_SlotName(static_cast<int>(slot)), true);
  if (ErrorCode rc = DescribeStatement(cur); rc != ERR_SUCCESS) {
    DropStatement(cur);
    ERR_Post(&cur->errors, rc);
    return call.Done(rc);
  }
  cur->open = true;
  // Lets a later Execute open the same result again.
  cur->prepared = true;
  cur->rowCount = static_cast<int32_t>(cur->result.rows.size());
  return call.Done(ERR_SUCCESS);
}

// Makes one text of the arguments, with nulls visible: "q", null and "t" become "q|(null)|t".
std::string Join(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* p : parts) {
    if (!out.empty()) out += '|';
    out += OrNull(p);
  }
  return out;
}
std::string Args3(const CatalogArgs3* a) {
  return a ? Join({a->qualifier, a->owner, a->name}) : "(none)";
}
std::string Args4(const CatalogArgs4* a) {
  return a ? Join({a->qualifier, a->owner, a->name, a->pattern}) : "(none)";
}

ErrorCode DDColumnPrivileges(CursorHandle h, CatalogArgs4* a) {
  return Catalog(DriverSlot::DDColumnPrivileges, h, Args4(a));
}
ErrorCode DDColumns(CursorHandle h, CatalogArgs4* a) {
  return Catalog(DriverSlot::DDColumns, h, Args4(a));
}
ErrorCode DDForeignKeys(CursorHandle h, CatalogArgs6* a) {
  return Catalog(
      DriverSlot::DDForeignKeys, h,
      a ? Join({a->pkQualifier, a->pkOwner, a->pkTable, a->fkQualifier, a->fkOwner, a->fkTable})
        : "(none)");
}
ErrorCode DDPrimaryKeys(CursorHandle h, CatalogArgs3* a) {
  return Catalog(DriverSlot::DDPrimaryKeys, h, Args3(a));
}
ErrorCode DDProcedureColumns(CursorHandle h, CatalogArgs4* a) {
  return Catalog(DriverSlot::DDProcedureColumns, h, Args4(a));
}
ErrorCode DDProcedures(CursorHandle h, CatalogArgs3* a) {
  return Catalog(DriverSlot::DDProcedures, h, Args3(a));
}
// Packs the three numbers into the recorded value: identifierType from bit 32 up, scope from bit
// 16, nullable at the bottom. Type 1, scope 2 and nullable 1 give 4294967296 + 131072 + 1 =
// 4295098369.
ErrorCode DDSpecialColumns(CursorHandle h, SpecialColumnsArgs* a) {
  return Catalog(DriverSlot::DDSpecialColumns, h,
                 a ? Join({a->qualifier, a->owner, a->table}) : "(none)",
                 a ? (int64_t{a->identifierType} << 32) | (a->scope << 16) | a->nullable : 0);
}
// unique goes in from bit 16 up and accuracy below it, so unique 1 with accuracy 0 is recorded as
// 65536.
ErrorCode DDStatistics(CursorHandle h, StatisticsArgs* a) {
  return Catalog(DriverSlot::DDStatistics, h,
                 a ? Join({a->qualifier, a->owner, a->table}) : "(none)",
                 a ? (a->unique << 16) | a->accuracy : 0);
}
ErrorCode DDTablePrivileges(CursorHandle h, CatalogArgs3* a) {
  return Catalog(DriverSlot::DDTablePrivileges, h, Args3(a));
}
ErrorCode DDTables(CursorHandle h, CatalogArgs4* a) {
  return Catalog(DriverSlot::DDTables, h, Args4(a));
}
ErrorCode DDTypeInfo(CursorHandle h, int16_t sqlType) {
  return Catalog(DriverSlot::DDTypeInfo, h, {}, sqlType);
}

// Filled by position, so the order has to follow the members of DriverOps. The compiler does not
// notice a swap between slots of the same signature, such as Commit and Rollback.
const DriverOps kFakeOps = {
    GetInfo,        SetOption,
    GetErrors,      AllocEnv,
    FreeEnv,        Connect,
    Disconnect,     Cursor,
    FreeCursor,     GetCursorName,
    SetCursorName,  Prepare,
    SetParams,      Execute,
    Reserved,       DescribeColumns,
    DescribeParams, NativeSql,
    BindParams,     Fetch,
    CloseCursor,    Commit,
    Rollback,       GetOpTable,
    MoreResults,    DDColumnPrivileges,
    DDColumns,      DDForeignKeys,
    DDPrimaryKeys,  DDProcedureColumns,
    DDProcedures,   DDSpecialColumns,
    DDStatistics,   DDTablePrivileges,
    DDTables,       DDTypeInfo,
    nullptr,        nullptr,
};

}  // namespace

// Makes a nullable column whose width serves as storage width, precision and display size alike.
// DescribeStatement uses it for the parameter columns.
ColumnDescriptor fake_Column(const char* name, int32_t storageType, uint32_t width,
                             int32_t sqlType) {
  ColumnDescriptor d{};
  RS_SetColumnName(&d, name);
  d.nativeType = -9999;
  d.storageType = storageType;
  d.storageWidth = width;
  d.sqlType = sqlType;
  d.nullable = 1;
  d.precision = width;
  d.displaySize = width;
  return d;
}

const DriverOps* fake_Ops() {
  return &kFakeOps;
}

ErrorCode fake_InitEngine(DbEngine* engine) {
  {
    // Held for this block alone, so DRV_InitEngine runs without the fake's lock.
    Lock lock(S().lock);
    ErrorCode failure = S().initFailure;
    if (failure != ERR_SUCCESS) {
      // The failure set by fake_FailInitEngine is good for one call; the next one goes through.
      S().initFailure = ERR_SUCCESS;
      return failure;
    }
  }
  ErrorCode rc = DRV_InitEngine(engine, &kFakeOps);
  if (rc == ERR_SUCCESS) {
    Lock lock(S().lock);
    // Remembered for Disconnect, which needs the engine to free leftover cursors. A failed start
    // leaves the former value.
    S().engine = engine;
  }
  return rc;
}

void fake_FailInitEngine(ErrorCode code) {
  Lock lock(S().lock);
  S().initFailure = code;
}

// Must not run inside a slot: it empties calls, which an unfinished Call still indexes. Every
// handle given out before becomes invalid, and cursor names start again at SQL_CUR1.
void fake_Reset() {
  Lock lock(S().lock);
  State& s = S();
  uint32_t index = 0;
  void* object = nullptr;
  while (HT_Next(&s.cursors, &index, nullptr, &object)) DestroyCursor(object);
  // Each walk has to begin at 0 again, since HT_Next moves index along.
  index = 0;
  while (HT_Next(&s.conns, &index, nullptr, &object)) {
    auto* conn = static_cast<FakeConn*>(object);
    ERR_Clear(&conn->errors);
    delete conn;
  }
  index = 0;
  while (HT_Next(&s.envs, &index, nullptr, &object)) {
    auto* env = static_cast<FakeEnv*>(object);
    ERR_Clear(&env->errors);
    delete env;
  }
  // Until here the tables still point at deleted records; no handle is looked up between the
  // deletions and these resets.
  HT_Reset(&s.cursors);
  HT_Reset(&s.conns);
  HT_Reset(&s.envs);
  s.env = 0;
  s.calls.clear();
  s.answers.clear();
  s.results.clear();
  s.defaultResult.reset();
  s.infoInts.clear();
  s.infoTexts.clear();
  s.allocFaults.clear();
  s.lastConnect.reset();
  s.initFailure = ERR_SUCCESS;
  s.cursorNumber = 0;
  s.engine = nullptr;
}

void fake_ScriptAnswer(DriverSlot slot, ErrorCode code, const std::string& message, int32_t native,
                       int times) {
  Lock lock(S().lock);
  // An entry with 0 must not be queued: Scripted_ retires an entry when its count drops from 1 to
  // 0, so this one would stay in front for good.
  if (times == 0) return;
  S().answers[static_cast<int>(slot)].push_back(Scripted{code, message, native, times});
}

// Replaces an earlier result for key. Cursors that have already prepared the statement keep the
// copy they took.
void fake_ScriptResult(const std::string& key, FakeResult result) {
  Lock lock(S().lock);
  S().results[key] = std::move(result);
}

void fake_DefaultResult(FakeResult result) {
  Lock lock(S().lock);
  S().defaultResult = std::move(result);
}

void fake_SetInfo(InfoId id, int32_t value) {
  Lock lock(S().lock);
  S().infoInts[id] = value;
}

void fake_SetInfoText(InfoId id, const std::string& text) {
  Lock lock(S().lock);
  S().infoTexts[id] = text;
}

// Takes effect at the next call of slot and then is gone. A second request before that call
// replaces the first.
void fake_FailAllocIn(DriverSlot slot, long nth) {
  Lock lock(S().lock);
  S().allocFaults[static_cast<int>(slot)] = nth;
}

std::vector<FakeCall> fake_Calls() {
  Lock lock(S().lock);
  return S().calls;
}

size_t fake_CallCount(DriverSlot slot) {
  Lock lock(S().lock);
  size_t n = 0;
  for (const FakeCall& c : S().calls) n += c.slot == slot;
  return n;
}

void fake_ClearCalls() {
  Lock lock(S().lock);
  S().calls.clear();
}

std::optional<FakeConnectInfo> fake_LastConnect() {
  Lock lock(S().lock);
  return S().lastConnect;
}

// Counts the handles in all three tables, so a test can check for 0 after it has freed everything.
size_t fake_LiveObjects() {
  Lock lock(S().lock);
  State& s = S();
  return size_t{HT_LiveCount(&s.envs)} + HT_LiveCount(&s.conns) + HT_LiveCount(&s.cursors);
}

// Borrowed from the cursor and good until its statement is dropped, its parameters are replaced or
// it is freed. Null for an unknown handle as well as for a cursor without values.
const RowSet* fake_CursorParams(CursorHandle cursor) {
  Lock lock(S().lock);
  FakeCursor* cur = Cur(cursor);
  return cur ? cur->skel.params : nullptr;
}

std::vector<ParamBinding> fake_CursorBindings(CursorHandle cursor) {
  Lock lock(S().lock);
  FakeCursor* cur = Cur(cursor);
  return cur ? cur->bindings : std::vector<ParamBinding>{};
}

// Works without the lock because it just hands out a fixed address. Reading the table through it
// is not covered by the lock.
const HandleTable* fake_CursorTable() {
  return &S().cursors;
}

const DriverTraits& fake_Traits() {
  return Traits();
}

}  // namespace vtr
