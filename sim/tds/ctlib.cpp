// ctlib.cpp - the Client-Library and CS-Library calls over the T-SQL core: contexts,
// connections carrying several commands, language, RPC, dynamic and cursor commands, results,
// binding, ct_get_data, cs_convert and cs_dt_crack, the message callbacks, the call trace (the
// command log) and faults.
//
// Invariants: every call runs under the face lock; contexts, connections and commands are
// tokens looked up in handle tables, never dereferenced; caller buffers are written only
// inside the lengths they gave (per row and for count rows, checked in size_t); no id, cursor
// name or parameter value is ever put into SQL text.
#include "tds/ctlib.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/calls.h"
#include "engine/digest.h"
#include "engine/facelock.h"
#include "engine/handles.h"
#include "engine/trace.h"
#include "tds/tds_conn.h"
#include "tds/tds_face.h"

namespace vtr::sim::tds {

namespace {

// The longest short name TextArg lets through for a login, a procedure, a dynamic id or a cursor:
// 255 bytes pass, 256 are refused. Statement texts are measured against kMaxBatchBytes instead.
constexpr size_t kMaxNameBytes = 255;  // login, host, application, procedure, id and cursor names

// What a CS_CONTEXT token stands for. Its client and server callbacks are the fallback for
// connections that set none of their own, while cslib serves CsMsg alone. ctInit ties the two
// libraries together: ct_con_alloc needs it set, and cs_ctx_drop refuses the context until ct_exit
// has cleared it.
struct Ctx {
  bool ctInit = false;
  std::vector<uint8_t> userdata;
  CS_CLIENTMSG_FUNC client = nullptr;
  CS_SERVERMSG_FUNC server = nullptr;
  CS_CSLIBMSG_FUNC cslib = nullptr;
  // Whole seconds as ct_config takes them. ct_config passes a change on to connections already
  // open, and ct_connect reads it for later ones.
  CS_INT timeoutSec = 0;
};

// A cursor declared on a connection. It keeps its own copy of the statement text, so a cursor
// declared from a dynamic statement still opens after that statement is deallocated.
struct CursorRec {
  std::string text;
  bool open = false;
};

// What a CS_CONNECTION token stands for. The record outlives its session: conn is empty before
// ct_connect and after ct_close, while the login fields, callbacks and user data stay, so the same
// token can connect again. The statements and cursors go with the session and are cleared by
// ct_close.
struct Con {
  // Held as a handle and looked up at each use, so a context that is gone is found to be null
  // instead of being reached through a stale pointer.
  Handle ctx;
  std::string user, password, app, host;
  std::vector<uint8_t> userdata;
  CS_CLIENTMSG_FUNC client = nullptr;
  CS_SERVERMSG_FUNC server = nullptr;
  std::unique_ptr<Connection> conn;
  // Set by CtKill or an armed fault and cleared by a successful ct_connect. Live tests it beside
  // conn, because a kill can hit a connection that has no session yet.
  bool killed = false;
  std::map<std::string, std::string> dynamics;  // id -> text
  std::map<std::string, CursorRec> cursors;     // name -> declared text
  // Holds the command's handle id, 0 for none. Cursor commands never set it, which is what lets
  // other commands be sent while a cursor's rows are still being fetched.
  uint32_t busy = 0;                            // the command whose results are pending
  CS_INT rowcount = 0;
  ~Con() { WipeString(password); }
};

// One column's binding. The format is a copy, but the three pointers are the caller's own memory:
// it must stay valid until the column is unbound or the next ct_results drops the bindings. With a
// count above 1 each pointer is the start of an array with that many entries. A null buf marks a
// column that is not bound.
struct Bind {
  CS_DATAFMT fmt{};
  uint8_t* buf = nullptr;
  CS_INT* copied = nullptr;
  CS_SMALLINT* ind = nullptr;
};

// One answer ct_results will give: the result type and the index into Cmd::results it speaks of.
// One Result can yield several events. Type 0 is kept for the time-out.
struct Event {
  CS_INT type;
  size_t result;
};

enum class CmdKind { None, Lang, Rpc, Dynamic, Cursor };

// What a CS_COMMAND token stands for. A command goes through three stages: ct_command, ct_dynamic
// or ct_cursor fills the first group of fields and sets initiated; ct_send runs it and fills
// results and events; ct_results walks the events while pending is true. ClearResults resets the
// second group without touching the first.
struct Cmd {
  Handle con;
  std::vector<uint8_t> userdata;
  CmdKind kind = CmdKind::None;
  CS_INT op = 0;         // the dynamic or cursor operation
  std::string text;      // language text, dynamic text
  std::string name;      // procedure name, dynamic id, cursor name
  std::string cursorOf;  // a dynamic cursor declare: the statement id
  bool more = false;     // the language text goes on (CS_MORE)
  bool initiated = false;
  std::vector<RpcParam> params;
  // results
  std::vector<Result> results;
  std::vector<bool> delivered;
  std::vector<Event> events;
  size_t next = 0;
  bool pending = false;
  // Points into results or at synthetic, never at memory of its own. It must be null whenever
  // results is cleared, and results must not grow while it is set, or it would dangle.
  const Result* cur = nullptr;  // the fetchable or described result now
  // Lives in the command because cur points at it after ct_results has returned, through the
  // fetches that follow.
  Result synthetic;             // a status or description result
  size_t row = 0;               // rows of cur read
  bool haveRow = false;
  std::vector<Bind> binds;
  std::vector<size_t> got;  // ct_get_data offsets of the current row
  // Set when ct_results reports CS_CMD_DONE and kept after that, so ct_res_info gives the count of
  // the last command that finished; -1 until there is one.
  CS_INT rowCount = -1;
  std::string cursor;  // the cursor this command declared or opened
};

// All state the calls share. Every entry point takes mu before it touches a table. A call made
// from inside a callback takes it again on the same thread, so FaceLock has to admit the thread
// that already holds it.
struct Registry {
  FaceLock mu;
  HandleTable<Ctx> ctxs{0x5c01};
  HandleTable<Con> cons{0x5c02};
  HandleTable<Cmd> cmds{0x5c03};
  std::string rootForTests;
  // A count and not a flag, since callbacks can nest: a ct_con_props call with a wrong length made
  // inside a callback raises a message of its own, and when that inner one ends the outer is still
  // running.
  int inCallback = 0;  // callbacks running now: calls that change or free state are refused
};

Registry& Reg() {
  static Registry* r = new Registry();  // lives as long as the process: callbacks may run late
  return *r;
}

// Inside a callback only inquiries are taken: a call that changes or frees what the causing
// call is working on answers CS_FAIL.
bool InCallback() {
  return Reg().inCallback > 0;
}

// Turns a caller's token into a record: null for a null token or one the table does not hold. The
// raw pointer may be kept across a message callback because the calls that erase records are
// refused while one runs.
Ctx* FindCtx(CS_CONTEXT* c) {
  return c ? Reg().ctxs.Find(UnpackHandle(c)) : nullptr;
}
Con* FindCon(CS_CONNECTION* c) {
  return c ? Reg().cons.Find(UnpackHandle(c)) : nullptr;
}
Cmd* FindCmd(CS_COMMAND* c) {
  return c ? Reg().cmds.Find(UnpackHandle(c)) : nullptr;
}

std::string N(int64_t v) {
  return IntegerText(v);
}
std::string QS(const std::string& s) {
  return "\"" + Trace::Quote(s) + "\"";
}

// A text argument of buflen bytes (CS_NULLTERM: terminated); false when it is not one or is
// longer than max.
bool TextArg(const CS_CHAR* buf, CS_INT buflen, size_t max, std::string& out) {
  if (!buf) {
    out.clear();
    return buflen == 0 || buflen == CS_NULLTERM || buflen == CS_UNUSED;
  }
  if (buflen == CS_NULLTERM) {
    // Looking one byte past max tells a text of exactly max bytes from a longer one without
    // reading on through an unterminated buffer. With max 255, a result of 256 means too long.
    size_t n = strnlen(buf, max + 1);
    if (n > max) return false;
    out.assign(buf, n);
    return true;
  }
  if (buflen < 0 || static_cast<size_t>(buflen) > max) return false;
  out.assign(buf, static_cast<size_t>(buflen));
  return true;
}

// Zeroes the whole structure first, so the operating system and SQL state fields reach the
// callback as empty and not as stack contents.
void FillClient(CS_CLIENTMSG& m, CS_INT severity, CS_INT number, const std::string& text) {
  std::memset(&m, 0, sizeof m);
  m.severity = severity;
  m.msgnumber = number;
  m.msgstringlen = static_cast<CS_INT>(CopyOut(text, m.msgstring, sizeof m.msgstring));
}

CS_CONNECTION* ConToken(const Handle& h) {
  return HandleToken<CS_CONNECTION>(h);
}
CS_CONTEXT* CtxToken(const Handle& h) {
  return HandleToken<CS_CONTEXT>(h);
}

// A client message on a connection (its callback, else the context's) or on a context.
void ClientMsg(const Handle& ctxH, const Handle* conH, CS_INT severity, CS_INT number,
               const std::string& text) {
  Ctx* ctx = Reg().ctxs.Find(ctxH);
  Con* con = conH ? Reg().cons.Find(*conH) : nullptr;
  // The connection's callback wins and the context's is the fallback. With neither set the message
  // is dropped, and the caller learns of the failure from the return code alone.
  CS_CLIENTMSG_FUNC f = con && con->client ? con->client : ctx ? ctx->client : nullptr;
  if (!f) return;
  CS_CLIENTMSG m;
  FillClient(m, severity, number, text);
  // Raised just around the callback, so InCallback can refuse calls that would free the records in
  // use here. The message is on this stack frame, so a callback that wants to keep it must copy
  // it.
  ++Reg().inCallback;
  f(CtxToken(ctxH), con ? ConToken(*conH) : nullptr, &m);
  --Reg().inCallback;
}

// Shorthand for a message about a connection, which supplies its own context. If the connection is
// gone, nothing is sent.
void ConMsg(const Handle& conH, CS_INT severity, CS_INT number, const std::string& text) {
  Con* con = Reg().cons.Find(conH);
  if (con) ClientMsg(con->ctx, &conH, severity, number, text);
}

// A CS-Library message: the context's CS_MESSAGE_CB.
void CsMsg(CS_CONTEXT* ctxTok, CS_INT number, const std::string& text) {
  Ctx* ctx = FindCtx(ctxTok);
  if (!ctx || !ctx->cslib) return;
  CS_CLIENTMSG m;
  FillClient(m, CS_SV_API_FAIL, number, text);
  ++Reg().inCallback;
  ctx->cslib(ctxTok, &m);
  --Reg().inCallback;
}

// Passes a message of the core on to the server callback, chosen as in ClientMsg. Texts go through
// CopyOut with the size of their field, and the length fields take what it returns.
void ServerMsg(const Handle& ctxH, const Handle* conH, const Message& msg,
               const std::string& server) {
  Ctx* ctx = Reg().ctxs.Find(ctxH);
  Con* con = conH ? Reg().cons.Find(*conH) : nullptr;
  CS_SERVERMSG_FUNC f = con && con->server ? con->server : ctx ? ctx->server : nullptr;
  if (!f) return;
  CS_SERVERMSG m;
  std::memset(&m, 0, sizeof m);
  m.msgnumber = msg.number;
  m.state = msg.state;
  m.severity = msg.severity;
  m.textlen = static_cast<CS_INT>(CopyOut(msg.text, m.text, sizeof m.text));
  m.svrnlen = static_cast<CS_INT>(CopyOut(server, m.svrname, sizeof m.svrname));
  m.proclen = static_cast<CS_INT>(CopyOut(msg.proc, m.proc, sizeof m.proc));
  m.line = msg.line;
  ++Reg().inCallback;
  f(CtxToken(ctxH), con ? ConToken(*conH) : nullptr, &m);
  --Reg().inCallback;
}

// A live connection: connected, not killed, its session alive; else a client message.
Con* Live(CS_CONNECTION* c) {
  Con* con = FindCon(c);
  if (!con) return nullptr;
  if (con->killed || !con->conn || con->conn->dead()) {
    ConMsg(UnpackHandle(c), CS_SV_COMM_FAIL, CS_MSG_DEAD,
           con->conn || con->killed ? "The connection is dead." : "The connection is not open.");
    return nullptr;
  }
  return con;
}

// The fault armed for call: answers true when the call must fail (after its messages).
bool Fault(const Handle& conH, Con* con, const char* call) {
  CallFault f = FaultFor(call);
  if (f.kill && con) {
    con->killed = true;
    if (con->conn) con->conn->MarkDead();
    ConMsg(conH, CS_SV_COMM_FAIL, CS_MSG_DEAD, "The connection is dead.");
    return true;
  }
  if (f.fail == 0) return false;
  if (con && (f.severity > 0 || !f.text.empty())) {
    Message m = MakeMessage(f.fail);
    m.severity = f.severity;
    if (!f.text.empty()) m.text = f.text;
    ServerMsg(con->ctx, &conH, m, con->conn ? con->conn->server() : std::string());
    // A server message fails the call above severity 10 and not otherwise: one of severity 10 is
    // delivered and the call goes on, one of severity 16 is delivered and the call fails.
    return f.severity > 10;
  }
  if (con) {
    ConMsg(conH, CS_SV_API_FAIL, CS_MSG_INJECTED, "Injected failure " + N(f.fail) + ".");
  }
  return true;
}

// User data: exactly a pointer's bytes.
CS_RETCODE UserData(CS_INT action, std::vector<uint8_t>& store, CS_VOID* buf, CS_INT buflen,
                    CS_INT* outlen, bool& wrongLength) {
  wrongLength = false;
  // Tested before the action, so CS_CLEAR needs a buffer and the right length too. Where pointers
  // have 8 bytes, a buflen of 4 is refused.
  if (!buf || buflen != static_cast<CS_INT>(sizeof(void*))) {
    wrongLength = true;
    return CS_FAIL;
  }
  if (action == CS_SET) {
    store.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + sizeof(void*));
    return CS_SUCCEED;
  }
  if (action == CS_GET) {
    // A copy is filled up with zero bytes, so CS_GET before any CS_SET gives a pointer's worth of
    // zeros instead of reading past an empty vector.
    std::vector<uint8_t> v = store;
    v.resize(sizeof(void*), 0);
    std::memcpy(buf, v.data(), sizeof(void*));
    if (outlen) *outlen = static_cast<CS_INT>(sizeof(void*));
    return CS_SUCCEED;
  }
  if (action == CS_CLEAR) {
    store.clear();
    return CS_SUCCEED;
  }
  return CS_FAIL;
}

// The core's type code of a datatype, or 0.
int CodeOf(CS_INT datatype) {
  switch (datatype) {
    case CS_CHAR_TYPE:
    case CS_LONGCHAR_TYPE:
      return kVarChar;
    case CS_BINARY_TYPE:
    case CS_LONGBINARY_TYPE:
      return kVarBinary;
    case CS_TEXT_TYPE:
      return kText;
    case CS_IMAGE_TYPE:
      return kImage;
    case CS_TINYINT_TYPE:
      return kTinyInt;
    case CS_SMALLINT_TYPE:
      return kSmallInt;
    case CS_INT_TYPE:
      return kInt;
    case CS_REAL_TYPE:
      return kReal;
    case CS_FLOAT_TYPE:
      return kFloat;
    case CS_BIT_TYPE:
      return kBit;
    case CS_DATETIME_TYPE:
      return kDateTime;
    case CS_DATETIME4_TYPE:
      return kSmallDateTime;
    case CS_MONEY_TYPE:
      return kMoney;
    case CS_MONEY4_TYPE:
      return kSmallMoney;
    case CS_NUMERIC_TYPE:
      return kNumeric;
    case CS_DECIMAL_TYPE:
      return kDecimal;
    default:
      return 0;
  }
}

// The way back from core codes for ct_describe and ct_data_info. It is not an exact inverse of
// CodeOf: a CS_LONGCHAR_TYPE goes in as kVarChar and comes back as CS_CHAR_TYPE. A code not listed
// is described as character data.
CS_INT DatatypeOf(int code) {
  switch (code) {
    case kChar:
    case kVarChar:
      return CS_CHAR_TYPE;
    case kBinary:
    case kVarBinary:
      return CS_BINARY_TYPE;
    case kText:
      return CS_TEXT_TYPE;
    case kImage:
      return CS_IMAGE_TYPE;
    case kTinyInt:
      return CS_TINYINT_TYPE;
    case kSmallInt:
      return CS_SMALLINT_TYPE;
    case kInt:
    case kIntN:
      return CS_INT_TYPE;
    case kReal:
      return CS_REAL_TYPE;
    case kFloat:
      return CS_FLOAT_TYPE;
    case kBit:
      return CS_BIT_TYPE;
    case kDateTime:
      return CS_DATETIME_TYPE;
    case kSmallDateTime:
      return CS_DATETIME4_TYPE;
    case kMoney:
      return CS_MONEY_TYPE;
    case kSmallMoney:
      return CS_MONEY4_TYPE;
    case kNumeric:
      return CS_NUMERIC_TYPE;
    case kDecimal:
      return CS_DECIMAL_TYPE;
    default:
      return CS_CHAR_TYPE;
  }
}

// The size of a fixed-size datatype's native form; 0 for the variable ones.
size_t FixedSize(CS_INT datatype) {
  switch (datatype) {
    case CS_TINYINT_TYPE:
    case CS_BIT_TYPE:
      return 1;
    case CS_SMALLINT_TYPE:
      return 2;
    case CS_INT_TYPE:
    case CS_REAL_TYPE:
    case CS_DATETIME4_TYPE:
    case CS_MONEY4_TYPE:
      return 4;
    case CS_FLOAT_TYPE:
    case CS_DATETIME_TYPE:
    case CS_MONEY_TYPE:
      return 8;
    case CS_NUMERIC_TYPE:
    case CS_DECIMAL_TYPE:
      return sizeof(CS_NUMERIC);
    default:
      return 0;
  }
}

bool Chars(CS_INT d) {
  return d == CS_CHAR_TYPE || d == CS_LONGCHAR_TYPE || d == CS_TEXT_TYPE;
}
bool Bytes(CS_INT d) {
  return d == CS_BINARY_TYPE || d == CS_LONGBINARY_TYPE || d == CS_IMAGE_TYPE;
}
bool BinaryCode(int code) {
  return code == kBinary || code == kVarBinary || code == kImage;
}
bool CharCode(int code) {
  return code == kChar || code == kVarChar || code == kText;
}

// The target type of a fixed-size datatype in fmt (numeric: its precision and scale, else the
// source column's).
TdsType TargetType(const CS_DATAFMT& fmt, const TdsType& source) {
  TdsType t;
  t.code = CodeOf(fmt.datatype);
  t.length = static_cast<int32_t>(FixedSize(fmt.datatype));
  if (t.code == kNumeric || t.code == kDecimal) {
    bool given =
        fmt.precision >= 1 && fmt.precision <= 38 && fmt.scale >= 0 && fmt.scale <= fmt.precision;
    bool numericSource = source.code == kNumeric || source.code == kDecimal;
    t.precision = given ? fmt.precision : numericSource ? source.precision : 38;
    t.scale = given ? fmt.scale : numericSource ? source.scale : 0;
  }
  return t;
}

// Native bytes of type src into the datatype of fmt: 0 done (out holds the bytes), 1 the
// target cannot hold it (a conversion failure or an overflow).
int Convert(const TdsType& src, const Cell& cell, const CS_DATAFMT& fmt, std::string& out) {
  out.clear();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(cell->data());
  if (Chars(fmt.datatype)) {
    if (CharCode(src.code)) {
      out = *cell;
      return 0;
    }
    return NativeToText(src.code, data, cell->size(), src.scale, out) ? 0 : 1;
  }
  if (Bytes(fmt.datatype)) {
    // Binary targets take binary sources and nothing else. ct_bind makes the same test up front,
    // so there the refusal comes at binding time and not row by row.
    if (!BinaryCode(src.code)) return 1;
    out = *cell;
    return 0;
  }
  if (!FixedSize(fmt.datatype)) return 1;
  return NativeToNative(src.code, data, cell->size(), TargetType(fmt, src), out) ? 0 : 1;
}

// Writes one cell into row j of a binding: 0 written, 1 cut (CS_ROW_FAIL), -1 no conversion.
int WriteCell(const Bind& b, size_t j, const TdsType& src, const Cell& cell) {
  size_t fixed = FixedSize(b.fmt.datatype);
  size_t stride = fixed ? fixed : static_cast<size_t>(b.fmt.maxlength);
  uint8_t* at = b.buf + j * stride;
  CS_INT* copied = b.copied ? b.copied + j : nullptr;
  CS_SMALLINT* ind = b.ind ? b.ind + j : nullptr;
  // A NULL shows as indicator -1 and length 0. Fixed targets are zeroed and terminated strings
  // made empty, so a client that ignores the indicator does not read the previous row's value;
  // other variable buffers are left as they were.
  if (!cell) {
    if (fixed) std::memset(at, 0, fixed);
    if (!fixed && (b.fmt.format & CS_FMT_NULLTERM) && stride > 0) at[0] = 0;
    if (copied) *copied = 0;
    if (ind) *ind = -1;
    return 0;
  }
  std::string bytes;
  // A failed conversion leaves the buffer untouched and sets length 0 with indicator 0. The caller
  // has to go by CS_ROW_FAIL, as the indicator alone looks like that of a good value.
  if (Convert(src, cell, b.fmt, bytes) != 0) {
    if (copied) *copied = 0;
    if (ind) *ind = 0;
    return -1;
  }
  if (fixed) {
    if (bytes.size() != fixed) return -1;
    std::memcpy(at, bytes.data(), fixed);
    if (copied) *copied = static_cast<CS_INT>(fixed);
    if (ind) *ind = 0;
    return 0;
  }
  bool term = Chars(b.fmt.datatype) && (b.fmt.format & CS_FMT_NULLTERM);
  // The terminator takes its byte out of the stride, which ct_bind guarantees to be at least 1.
  // Example: maxlength 5 with CS_FMT_NULLTERM and the value "abcdef" leaves room for 4, so "abcd"
  // and a zero byte are written, copied is 4, the indicator is 6 and the answer is 1.
  size_t room = stride - (term ? 1 : 0);
  size_t n = std::min(bytes.size(), room);
  std::memcpy(at, bytes.data(), n);
  size_t written = n;
  if (term) at[n] = 0;
  // Blank padding fills the rest of the stride and then counts as written, so copied is the whole
  // maxlength. A terminator takes precedence: with both format bits set there is no padding.
  if (Chars(b.fmt.datatype) && (b.fmt.format & CS_FMT_PADBLANK) && !term) {
    std::memset(at + n, ' ', stride - n);
    written = stride;
  }
  if (copied) *copied = static_cast<CS_INT>(written);
  bool cut = bytes.size() > room;
  // For a cut value the indicator gives the full length, so the client can tell how much it
  // missed. The field has 16 bits, so a value of 40,000 bytes reports 32,767.
  if (ind) *ind = cut ? static_cast<CS_SMALLINT>(std::min<size_t>(bytes.size(), INT16_MAX)) : 0;
  return cut ? 1 : 0;
}

// Drops what the last send produced and leaves text, name, parameters and initiated alone, so a
// command can be set up before its old results go. It does not touch the connection: the caller
// must also call Release, or reset busy itself, if the command held the connection.
void ClearResults(Cmd& c) {
  c.results.clear();
  c.delivered.clear();
  c.events.clear();
  c.next = 0;
  c.pending = false;
  c.cur = nullptr;
  c.row = 0;
  c.haveRow = false;
  c.binds.clear();
  c.got.clear();
}

// Frees the connection only if this very command holds it. Called for a cursor command, which
// never takes it, this leaves another command's claim in place.
void Release(Con& con, uint32_t cmdId) {
  if (con.busy == cmdId) con.busy = 0;
}

// The events of a command's results; rowsType is how a result with columns comes.
void MakeEvents(Cmd& c, CS_INT rowsType) {
  c.events.clear();
  c.delivered.assign(c.results.size(), false);
  for (size_t i = 0; i < c.results.size(); ++i) {
    const Result& r = c.results[i];
    if (r.libError) {
      c.events.push_back({0, i});  // the time-out: ct_results fails here
      // Whatever the core returned after a time-out is not reported, because ct_results clears
      // everything when it reaches this event.
      break;
    }
    // A description is reported even with no columns, so describing the input of a statement
    // without markers gives a CS_DESCRIBE_RESULT of 0 items instead of a plain CS_CMD_SUCCEED.
    if (!r.cols.empty() || rowsType == CS_DESCRIBE_RESULT) {
      c.events.push_back({r.params ? CS_PARAM_RESULT : rowsType, i});
    } else if (r.failed) {
      c.events.push_back({CS_CMD_FAIL, i});
    } else if (!r.hasStatus) {
      c.events.push_back({CS_CMD_SUCCEED, i});
    }
    if (r.hasStatus) c.events.push_back({CS_STATUS_RESULT, i});
    if (!r.params) c.events.push_back({CS_CMD_DONE, i});
  }
  c.next = 0;
  c.pending = !c.events.empty();
}

// The result types that have rows to bind and fetch. A CS_DESCRIBE_RESULT also sets cur, but it
// has columns alone, so ct_describe takes it while ct_bind and ct_fetch refuse it.
bool Fetchable(CS_INT type) {
  return type == CS_ROW_RESULT || type == CS_CURSOR_RESULT || type == CS_PARAM_RESULT ||
         type == CS_STATUS_RESULT;
}

// ct_results moves next on before it returns, so the event the client is looking at is the one
// before it. 0 stands for none and is not Fetchable.
CS_INT CurrentType(const Cmd& c) {
  return c.next > 0 && c.next <= c.events.size() ? c.events[c.next - 1].type : 0;
}

// For the trace. Binary values show as their byte count, so the log stays readable and does not
// carry their contents; texts are quoted and integers stand bare, as in: @id=7, @name="x" output.
std::string ParamsText(const std::vector<RpcParam>& ps) {
  std::string s;
  for (const auto& p : ps) {
    if (!s.empty()) s += ", ";
    if (!p.name.empty()) s += p.name + "=";
    s += p.value.IsNull()                  ? "NULL"
         : p.value.type == ValueType::Text ? QS(p.value.s)
         : p.value.type == ValueType::Blob
             ? "<" + N(static_cast<int64_t>(p.value.s.size())) + " bytes>"
         : p.value.type == ValueType::Integer ? N(p.value.i)
                                              : QS(p.value.s);
    if (p.output) s += " output";
  }
  return s;
}

// The values in the order ct_param added them. Dynamic statements and cursors match them to their
// markers by position, so the parameter names play no part there; an RPC gets the full list with
// names instead.
std::vector<Value> Values(const std::vector<RpcParam>& ps) {
  std::vector<Value> v;
  for (const auto& p : ps) v.push_back(p.value);
  return v;
}

// A dynamic or cursor text: split (and so checked) by the core; false with its message.
bool CheckText(Connection& conn, const std::string& text, Result& r, size_t& markers) {
  std::vector<Piece> pieces;
  TsqlError err;
  markers = 0;
  if (!SplitBatch(text, conn.quotedIdentifier(), pieces, err, true)) {
    Message m = MakeMessage(err.number);
    m.text = err.text;
    m.line = err.line;
    r.messages.push_back(m);
    r.failed = true;
    return false;
  }
  for (const auto& p : pieces) markers += MarkerCount(p);
  return true;
}

// The column a marker at token i of p is compared with ("col = ?", "? = col", with its
// qualifier), as written in text; empty when it is compared with none.
std::string ComparedColumn(const std::string& text, const Piece& p, size_t i) {
  const auto& t = p.toks;
  auto comparison = [&](size_t k) {
    return k < t.size() && t[k].type == TokType::Punct &&
           (t[k].text == "=" || t[k].text == "<>" || t[k].text == "!=" || t[k].text == "<" ||
            t[k].text == ">" || t[k].text == "<=" || t[k].text == ">=");
  };
  auto name = [&](size_t k) {
    return k < t.size() && ((t[k].type == TokType::Word && t[k].text[0] != '@') ||
                            t[k].type == TokType::QuotedName);
  };
  size_t first, last;
  // i is unsigned, so the test for at least 2 must come before i - 1 and i - 2 are formed. The
  // lambdas check the upper end themselves, which lets the other branch ask for i + 1 and i + 2
  // freely.
  if (i >= 2 && comparison(i - 1) && name(i - 2)) {
    first = last = i - 2;
    if (first >= 2 && t[first - 1].IsPunct(".") && name(first - 2)) first -= 2;
  } else if (comparison(i + 1) && name(i + 2)) {
    first = last = i + 2;
    if (t.size() > last + 2 && t[last + 1].IsPunct(".") && name(last + 2)) last += 2;
  } else {
    return {};
  }
  return text.substr(t[first].pos, t[last].pos + t[last].len - t[first].pos);
}

// The types of a SELECT's markers as the server describes its input: the type of the column
// a marker is compared with (read by running the columns over the query's FROM with NULL
// values: nothing is changed), else varchar(255).
std::vector<TdsType> MarkerTypes(Connection& conn, const std::string& text, size_t markers) {
  std::vector<TdsType> types(markers, TdsType{kVarChar, 255});
  std::vector<Piece> pieces;
  TsqlError err;
  if (!SplitBatch(text, conn.quotedIdentifier(), pieces, err, true) || pieces.size() != 1 ||
      pieces[0].kind != Kind::Select)
    return types;
  const Piece& p = pieces[0];
  const auto& t = p.toks;
  size_t from = t.size();
  int depth = 0;
  // Looks for the FROM of the outer query: one inside parentheses belongs to a subquery and is
  // passed over by the depth count. The loop stops at the first match.
  for (size_t k = 0; k < t.size() && from == t.size(); ++k) {
    if (t[k].IsPunct("(")) ++depth;
    if (t[k].IsPunct(")")) --depth;
    if (depth == 0 && t[k].Is("FROM")) from = k;
  }
  if (from == t.size()) return types;
  std::string items;
  std::vector<size_t> typed;  // the markers whose column is read, in order
  size_t marker = 0, after = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    if (t[k].type != TokType::Marker) continue;
    // The probe drops the original select list, so markers that stood there are gone from it. The
    // number of NULL values has to match the markers after FROM and not all of them.
    if (k > from) ++after;
    const std::string column = ComparedColumn(text, p, k);
    if (!column.empty()) {
      items += (items.empty() ? "select " : ", ") + column;
      typed.push_back(marker);
    }
    ++marker;
  }
  // If the tokens hold a different number of markers than the caller counted, the positions in
  // typed could not be trusted as indexes into types, so the defaults are kept.
  if (typed.empty() || marker != markers) return types;
  const std::string probe = items + " " + text.substr(t[from].pos, p.end - t[from].pos);
  std::vector<Value> nulls(after);
  std::vector<Result> out;
  conn.Describe(probe, out, &nulls);
  for (const auto& r : out) {
    // A result fits only if it has exactly one column per probed marker. Messages or failures of
    // the probe are not passed on, so a bad guess costs the client nothing but the default type.
    if (r.failed || r.cols.size() != typed.size()) continue;
    for (size_t j = 0; j < typed.size(); ++j) types[typed[j]] = r.cols[j].type;
    break;
  }
  return types;
}

// Makes r a failed result with one message. It travels like a server error: ct_send succeeds, and
// ct_results delivers the message and then answers CS_CMD_FAIL.
void Refuse(Result& r, int number, const std::string& a1 = {}) {
  r.messages.push_back(MakeMessage(number, a1));
  r.failed = true;
}

}  // namespace

// Answers -1 for an unknown token or a connection that is not open, which sets it apart from 0, an
// open connection outside any transaction.
int CtTrancount(CS_CONNECTION* c) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Con* con = FindCon(c);
  return con && con->conn ? con->conn->trancount() : -1;
}

// Reads the names from the session and not from the login fields, so it answers false and leaves
// the three strings alone when no session is open.
bool CtLoginRecord(CS_CONNECTION* c, std::string& server, std::string& user,
                   std::string& database) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Con* con = FindCon(c);
  if (!con || !con->conn) return false;
  server = con->conn->server();
  user = con->conn->user();
  database = con->conn->database();
  return true;
}

// Marks the session dead but keeps it. Later calls that need it fail in Live with CS_MSG_DEAD, and
// the client still has to call ct_close before ct_con_drop accepts the connection.
void CtKill(CS_CONNECTION* c) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Con* con = FindCon(c);
  if (!con) return;
  con->killed = true;
  if (con->conn) con->conn->MarkDead();
}

// ct_connect hands this directory to FaceRoot each time it runs, so it must be set before the
// connection is opened.
void CtSetRootForTests(const std::string& dir) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Reg().rootForTests = dir;
}

}  // namespace vtr::sim::tds

using namespace vtr::sim;
using namespace vtr::sim::tds;

extern "C" {

// ---- CS-Library ----

CS_RETCODE cs_ctx_alloc(CS_INT version, CS_CONTEXT** ctx) {
  // The pattern of all the calls below: take the lock, build the trace text, and leave through
  // Answer, which gets the call's name, its arguments and its code. A new exit that returns a bare
  // code would be absent from the trace.
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(version);
  if (!ctx) return Answer("cs_ctx_alloc", args, CS_FAIL);
  *ctx = nullptr;
  if (version != CS_VERSION_100) return Answer("cs_ctx_alloc", args, CS_FAIL);
  Handle h = Reg().ctxs.Add(std::make_unique<Ctx>());
  // Id 0 means the table took no new record. The caller's token was set to null beforehand, so
  // after any failure it holds a value that every lookup rejects.
  if (!h.id) return Answer("cs_ctx_alloc", args, CS_MEM_ERROR);
  *ctx = CtxToken(h);
  return Answer("cs_ctx_alloc", args, CS_SUCCEED);
}

CS_RETCODE cs_ctx_drop(CS_CONTEXT* c) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("cs_ctx_drop", "inside a callback", CS_FAIL);
  Ctx* ctx = FindCtx(c);
  // A context that still has ct_init in force may have connections that refer to it. ct_exit
  // removes them before it clears the flag.
  if (!ctx || ctx->ctInit) return Answer("cs_ctx_drop", "", CS_FAIL);  // ct_exit comes first
  Handle h = UnpackHandle(c);
  Reg().ctxs.Erase(h.id, h.serial);
  return Answer("cs_ctx_drop", "", CS_SUCCEED);
}

CS_RETCODE cs_config(CS_CONTEXT* c, CS_INT action, CS_INT property, CS_VOID* buf, CS_INT buflen,
                     CS_INT* outlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(action) + ", " + N(property) + ", " + N(buflen);
  Ctx* ctx = FindCtx(c);
  if (!ctx) return Answer("cs_config", args, CS_FAIL);
  // Tested after the context is known, since the message for it goes through that context's
  // callback.
  if (FaultFor("cs_config").fail != 0) {
    CsMsg(c, CS_MSG_INJECTED, "cs_config(): injected failure.");
    return Answer("cs_config", args, CS_FAIL);
  }
  // For the callback property buf is the function pointer itself on CS_SET, and the address of a
  // variable to receive it on CS_GET. Setting a null buf removes the callback, as CS_CLEAR does.
  // buflen is not looked at.
  if (property == CS_MESSAGE_CB) {
    if (action == CS_SET) {
      ctx->cslib = reinterpret_cast<CS_CSLIBMSG_FUNC>(buf);
    } else if (action == CS_GET && buf) {
      *static_cast<CS_CSLIBMSG_FUNC*>(buf) = ctx->cslib;
    } else if (action == CS_CLEAR) {
      ctx->cslib = nullptr;
    } else {
      return Answer("cs_config", args, CS_FAIL);
    }
    return Answer("cs_config", args, CS_SUCCEED);
  }
  if (property == CS_USERDATA) {
    bool wrong;
    // The message about a wrong length belongs here because UserData does not know its owner; an
    // unknown action fails without a message.
    CS_RETCODE rc = UserData(action, ctx->userdata, buf, buflen, outlen, wrong);
    if (wrong) {
      CsMsg(c, CS_MSG_CS_USERDATA,
            "cs_config(): user data must be given with the length of a pointer (" +
                N(sizeof(void*)) + ").");
    }
    return Answer("cs_config", args, rc);
  }
  CsMsg(c, CS_MSG_CS_BADARG, "cs_config(): unknown property " + N(property) + ".");
  return Answer("cs_config", args, CS_FAIL);
}

CS_RETCODE cs_convert(CS_CONTEXT* c, CS_DATAFMT* srcfmt, CS_VOID* srcdata, CS_DATAFMT* destfmt,
                      CS_VOID* destdata, CS_INT* resultlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = srcfmt && destfmt ? N(srcfmt->datatype) + ", " + N(srcfmt->maxlength) + ", " +
                                             N(destfmt->datatype) + ", " + N(destfmt->maxlength)
                                       : std::string("null");
  // Cleared before any test, so a failed call leaves 0 here. The target buffer is written after
  // the last test has passed, so on failure it keeps its old contents.
  if (resultlen) *resultlen = 0;
  auto fail = [&](const std::string& why) {
    CsMsg(c, CS_MSG_CS_CONVERT, "cs_convert(): " + why);
    return Answer("cs_convert", args, CS_FAIL);
  };
  if (!FindCtx(c)) return Answer("cs_convert", args, CS_FAIL);
  if (!srcfmt || !destfmt || !srcdata || !destdata) return fail("a format or a buffer is null.");
  int srcCode = CodeOf(srcfmt->datatype);
  if (!srcCode || !CodeOf(destfmt->datatype)) return fail("the datatype is not known.");
  // For a fixed type the source length comes from the type and maxlength is ignored. A length of
  // CS_NULLTERM is accepted for character types alone, since a zero byte is ordinary data in a
  // binary value.
  size_t srcLen = FixedSize(srcfmt->datatype);
  if (!srcLen) {
    std::string t;
    if (srcfmt->maxlength == CS_NULLTERM && Chars(srcfmt->datatype)) {
      srcLen = strnlen(static_cast<const char*>(srcdata), kMaxBatchBytes + 1);
    } else if (srcfmt->maxlength >= 0) {
      srcLen = static_cast<size_t>(srcfmt->maxlength);
    } else {
      return fail("the source length is not valid.");
    }
  }
  TdsType src{srcCode, static_cast<int32_t>(srcLen), 38, 0};
  // A numeric carries its own precision and scale in its first two bytes, and these replace the 38
  // and 0 set above. Without the scale the digits 1250 could not be told from 12.50.
  if (srcCode == kNumeric || srcCode == kDecimal) {
    const CS_NUMERIC* n = static_cast<const CS_NUMERIC*>(srcdata);
    src.precision = n->precision;
    src.scale = n->scale;
  }
  Cell cell = std::string(static_cast<const char*>(srcdata), srcLen);
  std::string out;
  if (Convert(src, cell, *destfmt, out) != 0)
    return fail("the value does not convert to the target type or is out of its range.");
  size_t fixed = FixedSize(destfmt->datatype);
  bool term = Chars(destfmt->datatype) && (destfmt->format & CS_FMT_NULLTERM);
  // The terminator has to fit as well but is not reported: "abc" with CS_FMT_NULLTERM needs a
  // maxlength of 4 and gives a resultlen of 3. Unlike a fetch, which cuts and warns, this call
  // refuses.
  if (!fixed) {
    if (destfmt->maxlength < 0 ||
        out.size() + (term ? 1 : 0) > static_cast<size_t>(destfmt->maxlength))
      return fail("the value does not fit in the target's length.");
  }
  std::memcpy(destdata, out.data(), out.size());
  if (term) static_cast<char*>(destdata)[out.size()] = 0;
  if (resultlen) *resultlen = static_cast<CS_INT>(out.size());
  return Answer("cs_convert", args, CS_SUCCEED);
}

CS_RETCODE cs_dt_crack(CS_CONTEXT* c, CS_INT datetype, CS_VOID* dateval, CS_DATEREC* rec) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(datetype);
  if (!FindCtx(c) || !dateval || !rec) return Answer("cs_dt_crack", args, CS_FAIL);
  DateTime8 d;
  if (datetype == CS_DATETIME_TYPE) {
    const CS_DATETIME* v = static_cast<const CS_DATETIME*>(dateval);
    d = DateTime8{v->dtdays, v->dttime};
  } else if (datetype == CS_DATETIME4_TYPE) {
    const CS_DATETIME4* v = static_cast<const CS_DATETIME4*>(dateval);
    // 24 * 60 is 1,440 minutes, so 1,439 is 23:59 and the last valid value. It is checked before
    // DateTimeFromSmall, so a larger count does not spill over into the next day.
    if (v->minutes >= 24 * 60 || !DateTimeFromSmall(DateTime4{v->days, v->minutes}, d))
      return Answer("cs_dt_crack", args, CS_FAIL);
  } else {
    return Answer("cs_dt_crack", args, CS_FAIL);
  }
  // A day has 300 * 86400 = 25,920,000 ticks, numbered from 0. A time outside that range is
  // refused before Crack sees it.
  if (d.ticks < 0 || d.ticks >= 300 * 86400) return Answer("cs_dt_crack", args, CS_FAIL);
  // Crack counts months and weekdays from 1 and CS_DATEREC from 0, so both are lowered by one:
  // January goes from 1 to 0 and December from 12 to 11. The time zone field is set to 0.
  DateParts p = Crack(d);
  *rec = CS_DATEREC{p.year, p.month - 1, p.day,    p.dayofyear,   p.weekday - 1,
                    p.hour, p.minute,    p.second, p.millisecond, 0};
  return Answer("cs_dt_crack", args, CS_SUCCEED);
}

// ---- Client-Library: context ----

CS_RETCODE ct_init(CS_CONTEXT* c, CS_INT version) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Ctx* ctx = FindCtx(c);
  if (!ctx || version != CS_VERSION_100) return Answer("ct_init", N(version), CS_FAIL);
  // This flag is all that ct_init changes, so calling it again does no harm. ct_exit clears it,
  // and ct_init must then run again before new connections can be allocated.
  ctx->ctInit = true;
  return Answer("ct_init", N(version), CS_SUCCEED);
}

CS_RETCODE ct_exit(CS_CONTEXT* c, CS_INT option) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_exit", "inside a callback", CS_FAIL);
  Ctx* ctx = FindCtx(c);
  if (!ctx) return Answer("ct_exit", N(option), CS_FAIL);
  Handle ch = UnpackHandle(c);
  std::vector<Handle> mine;
  bool open = false;
  // Handles are collected first and erased after the walk, so the table does not change under
  // ForEach. Id and serial are both compared, because an id by itself does not identify a record.
  Reg().cons.ForEach([&](Handle h, Con& con) {
    if (con.ctx.id == ch.id && con.ctx.serial == ch.serial) {
      mine.push_back(h);
      open = open || con.conn;
    }
  });
  // Only connections with a session hold up the exit. Those allocated and never opened, or already
  // closed, are dropped without CS_FORCE_EXIT.
  if (open && option != CS_FORCE_EXIT) {
    ClientMsg(ch, nullptr, CS_SV_API_FAIL, CS_MSG_SEQUENCE,
              "ct_exit(): connections are open; close them or exit with CS_FORCE_EXIT.");
    return Answer("ct_exit", N(option), CS_FAIL);
  }
  // Commands go before the connection they name, so no command is left whose connection cannot be
  // found. Erasing a connection also destroys its session and wipes its password.
  for (const auto& h : mine) {
    std::vector<Handle> cmds;
    Reg().cmds.ForEach([&](Handle k, Cmd& cmd) {
      if (cmd.con.id == h.id && cmd.con.serial == h.serial) cmds.push_back(k);
    });
    for (const auto& k : cmds) Reg().cmds.Erase(k.id, k.serial);
    Reg().cons.Erase(h.id, h.serial);
  }
  ctx->ctInit = false;
  return Answer("ct_exit", N(option), CS_SUCCEED);
}

CS_RETCODE ct_config(CS_CONTEXT* c, CS_INT action, CS_INT property, CS_VOID* buf, CS_INT,
                     CS_INT* outlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(action) + ", " + N(property);
  Ctx* ctx = FindCtx(c);
  if (!ctx || property != CS_TIMEOUT || !buf) return Answer("ct_config", args, CS_FAIL);
  if (action == CS_GET) {
    *static_cast<CS_INT*>(buf) = ctx->timeoutSec;
    if (outlen) *outlen = sizeof(CS_INT);
    return Answer("ct_config", args, CS_SUCCEED);
  }
  CS_INT secs = *static_cast<CS_INT*>(buf);
  if (action != CS_SET || secs < 0) return Answer("ct_config", args, CS_FAIL);
  ctx->timeoutSec = secs;
  Handle ch = UnpackHandle(c);
  // The core wants milliseconds. INT32_MAX / 1000 is 2,147,483, so 30 gives 30,000, while
  // 2,147,484 seconds would overflow the product and is held at INT32_MAX.
  int ms = secs > INT32_MAX / 1000 ? INT32_MAX : secs * 1000;
  Reg().cons.ForEach([&](Handle, Con& con) {
    if (con.ctx.id == ch.id && con.ctx.serial == ch.serial && con.conn) con.conn->SetTimeoutMs(ms);
  });
  return Answer("ct_config", args + ", " + N(secs), CS_SUCCEED);
}

CS_RETCODE ct_callback(CS_CONTEXT* c, CS_CONNECTION* k, CS_INT action, CS_INT type, CS_VOID* func) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(action) + ", " + N(type);
  Ctx* ctx = FindCtx(c);
  Con* con = k ? FindCon(k) : nullptr;
  // A connection token that is given but not found is refused even with a good context. Falling
  // back would change the callback of the whole context when the caller meant a single connection.
  if ((!ctx && !con) || (k && !con) || (type != CS_CLIENTMSG_CB && type != CS_SERVERMSG_CB))
    return Answer("ct_callback", args, CS_FAIL);
  // From here a valid connection takes precedence, and ctx is read only without one, so it may be
  // null when k is given. CS_GET shows the connection's own callback, null if it has none, and not
  // the one inherited from the context.
  CS_CLIENTMSG_FUNC& client = con ? con->client : ctx->client;
  CS_SERVERMSG_FUNC& server = con ? con->server : ctx->server;
  if (action == CS_SET) {
    if (type == CS_CLIENTMSG_CB)
      client = reinterpret_cast<CS_CLIENTMSG_FUNC>(func);
    else
      server = reinterpret_cast<CS_SERVERMSG_FUNC>(func);
  } else if (action == CS_GET && func) {
    if (type == CS_CLIENTMSG_CB)
      *static_cast<CS_CLIENTMSG_FUNC*>(func) = client;
    else
      *static_cast<CS_SERVERMSG_FUNC*>(func) = server;
  } else {
    return Answer("ct_callback", args, CS_FAIL);
  }
  return Answer("ct_callback", args, CS_SUCCEED);
}

// ---- connections ----

CS_RETCODE ct_con_alloc(CS_CONTEXT* c, CS_CONNECTION** out) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (!out) return Answer("ct_con_alloc", "", CS_FAIL);
  *out = nullptr;
  Ctx* ctx = FindCtx(c);
  if (!ctx || !ctx->ctInit) return Answer("ct_con_alloc", "", CS_FAIL);
  auto con = std::make_unique<Con>();
  con->ctx = UnpackHandle(c);
  Handle h = Reg().cons.Add(std::move(con));
  if (!h.id) return Answer("ct_con_alloc", "", CS_MEM_ERROR);
  *out = ConToken(h);
  return Answer("ct_con_alloc", "", CS_SUCCEED);
}

CS_RETCODE ct_con_props(CS_CONNECTION* k, CS_INT action, CS_INT property, CS_VOID* buf,
                        CS_INT buflen, CS_INT* outlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Con* con = FindCon(k);
  // The trace text depends on the property: a password is masked, user data shows its length
  // alone, and other values are shown when they are set. The read is bounded by buflen, or by
  // kMaxNameBytes for a negative length, and stops at a zero byte.
  std::string shown =
      property == CS_PASSWORD ? std::string("***")
      : action == CS_SET && buf && property != CS_USERDATA
          ? TraceArg(std::string(
                         static_cast<const char*>(buf),
                         buflen >= 0
                             ? strnlen(static_cast<const char*>(buf), static_cast<size_t>(buflen))
                             : strnlen(static_cast<const char*>(buf), kMaxNameBytes))
                         .c_str())
          : N(buflen);
  std::string args = N(action) + ", " + N(property) + ", " + shown;
  if (!con) return Answer("ct_con_props", args, CS_FAIL);
  Handle kh = UnpackHandle(k);
  if (property == CS_USERDATA) {
    bool wrong;
    CS_RETCODE rc = UserData(action, con->userdata, buf, buflen, outlen, wrong);
    if (wrong) {
      ConMsg(kh, CS_SV_API_FAIL, CS_MSG_USERDATA,
             "ct_con_props(): user data must be given with the length of a pointer (" +
                 N(sizeof(void*)) + ").");
    }
    return Answer("ct_con_props", args, rc);
  }
  // Maps the property to the login field it stands for, so that setting, reading and clearing are
  // written once. These values are used by the next ct_connect; changing them does not affect a
  // session already open.
  std::string* field = property == CS_USERNAME   ? &con->user
                       : property == CS_PASSWORD ? &con->password
                       : property == CS_APPNAME  ? &con->app
                       : property == CS_HOSTNAME ? &con->host
                                                 : nullptr;
  auto bad = [&](const std::string& why) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_BADARG, "ct_con_props(): " + why);
    return Answer("ct_con_props", args, CS_FAIL);
  };
  if (!field) return bad("unknown property " + N(property) + ".");
  if (action == CS_SET) {
    // Read into a local first, so a value with a bad length leaves the old one in place. The local
    // is wiped as well, because it may have held a password. A null buffer with length 0 sets an
    // empty value.
    std::string v;
    if (!TextArg(static_cast<const CS_CHAR*>(buf), buflen, kMaxNameBytes, v))
      return bad("the value's length is not valid.");
    WipeString(*field);  // a new password leaves nothing of the old one
    *field = v;
    WipeString(v);
    return Answer("ct_con_props", args, CS_SUCCEED);
  }
  if (action == CS_GET) {
    if (property == CS_PASSWORD) return bad("the password is never handed back.");
    if (!buf || buflen < 0) return bad("no buffer.");
    // The length is given before the size test, so a caller whose buffer is too small learns how
    // much it needs: "scott" with a buffer of 4 gives outlen 5 and CS_FAIL. No terminator is
    // added, so the caller must go by outlen.
    if (outlen) *outlen = static_cast<CS_INT>(field->size());
    if (field->size() > static_cast<size_t>(buflen)) return bad("the buffer is too small.");
    std::memcpy(buf, field->data(), field->size());
    return Answer("ct_con_props", args, CS_SUCCEED);
  }
  if (action == CS_CLEAR) {
    WipeString(*field);
    return Answer("ct_con_props", args, CS_SUCCEED);
  }
  return bad("unknown action.");
}

CS_RETCODE ct_connect(CS_CONNECTION* k, CS_CHAR* server, CS_INT len) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_connect", "inside a callback", CS_FAIL);
  Con* con = FindCon(k);
  std::string srv;
  // A null server name is read as an empty one. A bad name is not answered here but further down,
  // after the connection and its state are checked, and then looks the same as an unknown server.
  bool okName = TextArg(server, server ? len : 0, kMaxNameBytes, srv);
  std::string args =
      (server ? QS(srv) : std::string("null")) + ", " + (con ? QS(con->user) : std::string("null"));
  if (!con) return Answer("ct_connect", args, CS_FAIL);
  Handle kh = UnpackHandle(k);
  if (con->conn) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_SEQUENCE, "ct_connect(): the connection is already open.");
    return Answer("ct_connect", args, CS_FAIL);
  }
  // An armed fault is used up before anything is opened, so a failed attempt leaves no session
  // behind and ct_connect can be tried again.
  if (Fault(kh, con, "ct_connect")) return Answer("ct_connect", args, CS_FAIL);
  Root root;
  Error rootErr;
  if (!okName || !FaceRoot(Reg().rootForTests, root, rootErr)) {
    // A directory that cannot be accessed is reported in the server's own terms through MapError.
    // Any other trouble, and a name that was too long, is reported as a server that does not
    // exist.
    if (okName && rootErr.kind == ErrorKind::NoAccess) {
      ServerMsg(con->ctx, &kh, MapError(rootErr), srv);
    } else {
      ConMsg(kh, CS_SV_COMM_FAIL, CS_MSG_NOSERVER,
             "ct_connect(): unable to connect: the server is unavailable or does not exist.");
    }
    return Answer("ct_connect", args, CS_FAIL);
  }
  std::unique_ptr<Connection> c;
  std::vector<Message> msgs;
  Dialect dialect;
  dialect.sybase = true;
  int rc = Connection::Open(root, srv, con->user, &con->password, "", dialect, c, msgs);
  // A negative answer means that no server was found and adds a client message of that kind. A
  // positive one means that the server refused the login, and its messages alone tell why.
  if (rc != 0) {
    if (rc < 0) {
      ConMsg(kh, CS_SV_COMM_FAIL, CS_MSG_NOSERVER,
             "ct_connect(): unable to connect: the server is unavailable or does not exist.");
    }
    for (const auto& m : msgs) ServerMsg(con->ctx, &kh, m, srv);
    return Answer("ct_connect", args, CS_FAIL);
  }
  Ctx* ctx = Reg().ctxs.Find(con->ctx);
  if (ctx && ctx->timeoutSec > 0)
    c->SetTimeoutMs(ctx->timeoutSec > INT32_MAX / 1000 ? INT32_MAX : ctx->timeoutSec * 1000);
  // Stored after everything has succeeded, so Live never sees a session that is half set up.
  // Clearing killed makes a connection usable again that was killed, closed and reopened.
  con->conn = std::move(c);
  con->killed = false;
  return Answer("ct_connect", args, CS_SUCCEED);
}

CS_RETCODE ct_options(CS_CONNECTION* k, CS_INT action, CS_INT option, CS_VOID* param, CS_INT,
                      CS_INT* outlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(action) + ", " + N(option);
  if (action == CS_SET && param) args += ", " + N(*static_cast<CS_INT*>(param));
  Con* con = Live(k);
  if (!con) return Answer("ct_options", args, CS_FAIL);
  Handle kh = UnpackHandle(k);
  auto bad = [&](const std::string& why) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_BADARG, "ct_options(): " + why);
    return Answer("ct_options", args, CS_FAIL);
  };
  // The value is an integer passed by pointer both ways: read on CS_SET, written on CS_GET.
  if (!param) return bad("no value.");
  CS_INT* v = static_cast<CS_INT*>(param);
  if (action == CS_GET) {
    *v = option == CS_OPT_ROWCOUNT       ? con->rowcount
         : option == CS_OPT_QUOTED_IDENT ? (con->conn->quotedIdentifier() ? CS_TRUE : CS_FALSE)
         : option == CS_OPT_TEXTSIZE     ? con->conn->textSize()
                                         : -1;
    if (*v < 0) return bad("unknown option " + N(option) + ".");
    if (outlen) *outlen = sizeof(CS_INT);
    return Answer("ct_options", args, CS_SUCCEED);
  }
  // Reading an option changes nothing and is allowed inside a callback, so the test for one stands
  // here, after CS_GET has been answered.
  if (action != CS_SET || InCallback()) return bad("unknown action, or inside a callback.");
  std::vector<Result> out;
  if (option == CS_OPT_ROWCOUNT) {
    // the row limit of SELECT, UPDATE and DELETE, as "set rowcount" (the smaller one holds)
    if (*v < 0) return bad("the row count is negative.");
    // Kept here as well as in the core, because CS_GET answers from this copy. The other two
    // options are read back from the session.
    con->rowcount = *v;
    con->conn->SetRowLimit(*v);
  } else if (option == CS_OPT_QUOTED_IDENT) {
    con->conn->Run(*v ? "set quoted_identifier on" : "set quoted_identifier off", out);
  } else if (option == CS_OPT_TEXTSIZE) {
    if (*v <= 0) return bad("the text size is not positive.");
    con->conn->Run("set textsize " + N(*v), out);
  } else {
    return bad("unknown option " + N(option) + ".");
  }
  // The options set by running a SET statement can fail in the core, and their results are
  // searched for that. For the row count out is empty and the loop passes over it.
  for (const auto& r : out) {
    if (r.failed) return bad("the server refused the option.");
  }
  return Answer("ct_options", args, CS_SUCCEED);
}

CS_RETCODE ct_close(CS_CONNECTION* k, CS_INT option) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_close", "inside a callback", CS_FAIL);
  Con* con = FindCon(k);
  if (!con) return Answer("ct_close", N(option), CS_FAIL);
  Handle kh = UnpackHandle(k);
  // Cursor commands never set busy, so open cursors with unread rows do not hold up a close;
  // pending results of any other command do, unless the close is forced.
  if (con->busy && option != CS_FORCE_CLOSE) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_PENDING,
           "ct_close(): results are pending; cancel them or close with CS_FORCE_CLOSE.");
    return Answer("ct_close", N(option), CS_FAIL);
  }
  // Ends the pending state of every command on this connection. Without it they would still offer
  // rows of a closed session, and ct_cmd_drop would refuse them.
  Reg().cmds.ForEach([&](Handle, Cmd& cmd) {
    if (cmd.con.id == kh.id && cmd.con.serial == kh.serial) ClearResults(cmd);
  });
  con->conn.reset();  // an open transaction is rolled back
  con->dynamics.clear();
  con->cursors.clear();
  con->busy = 0;
  return Answer("ct_close", N(option), CS_SUCCEED);
}

CS_RETCODE ct_con_drop(CS_CONNECTION* k) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_con_drop", "inside a callback", CS_FAIL);
  Con* con = FindCon(k);
  // A dead session still counts as one, so even a killed connection must go through ct_close
  // before it can be dropped.
  if (!con || con->conn) return Answer("ct_con_drop", "", CS_FAIL);  // ct_close comes first
  Handle kh = UnpackHandle(k);
  std::vector<Handle> cmds;
  Reg().cmds.ForEach([&](Handle h, Cmd& cmd) {
    if (cmd.con.id == kh.id && cmd.con.serial == kh.serial) cmds.push_back(h);
  });
  // Drops the commands along with their connection, so their tokens stop working too and the
  // caller need not drop them one by one beforehand.
  for (const auto& h : cmds) Reg().cmds.Erase(h.id, h.serial);
  Reg().cons.Erase(kh.id, kh.serial);
  return Answer("ct_con_drop", "", CS_SUCCEED);
}

// ---- commands ----

CS_RETCODE ct_cmd_alloc(CS_CONNECTION* k, CS_COMMAND** out) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (!out) return Answer("ct_cmd_alloc", "", CS_FAIL);
  *out = nullptr;
  if (!FindCon(k)) return Answer("ct_cmd_alloc", "", CS_FAIL);
  // Needs the connection to be known but not open: commands may be allocated ahead of ct_connect,
  // and they survive a ct_close.
  auto cmd = std::make_unique<Cmd>();
  cmd->con = UnpackHandle(k);
  Handle h = Reg().cmds.Add(std::move(cmd));
  if (!h.id) return Answer("ct_cmd_alloc", "", CS_MEM_ERROR);
  *out = HandleToken<CS_COMMAND>(h);
  return Answer("ct_cmd_alloc", "", CS_SUCCEED);
}

CS_RETCODE ct_cmd_props(CS_COMMAND* c, CS_INT action, CS_INT property, CS_VOID* buf, CS_INT buflen,
                        CS_INT* outlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(action) + ", " + N(property) + ", " + N(buflen);
  Cmd* cmd = FindCmd(c);
  if (!cmd || property != CS_USERDATA) return Answer("ct_cmd_props", args, CS_FAIL);
  bool wrong;
  CS_RETCODE rc = UserData(action, cmd->userdata, buf, buflen, outlen, wrong);
  if (wrong) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_USERDATA,
           "ct_cmd_props(): user data must be given with the length of a pointer (" +
               N(sizeof(void*)) + ").");
  }
  return Answer("ct_cmd_props", args, rc);
}

CS_RETCODE ct_cmd_drop(CS_COMMAND* c) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_cmd_drop", "inside a callback", CS_FAIL);
  Cmd* cmd = FindCmd(c);
  if (!cmd) return Answer("ct_cmd_drop", "", CS_FAIL);
  // Refused so that busy on the connection cannot name a command that no longer exists, which
  // would block every later ct_send on it. The client reads the results to the end or cancels them
  // first.
  if (cmd->pending) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_PENDING, "ct_cmd_drop(): results are pending.");
    return Answer("ct_cmd_drop", "", CS_FAIL);
  }
  Handle h = UnpackHandle(c);
  Reg().cmds.Erase(h.id, h.serial);
  return Answer("ct_cmd_drop", "", CS_SUCCEED);
}

CS_RETCODE ct_command(CS_COMMAND* c, CS_INT type, CS_CHAR* buf, CS_INT buflen, CS_INT option) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_command", "inside a callback", CS_FAIL);
  Cmd* cmd = FindCmd(c);
  std::string text;
  // For an RPC the buffer holds the procedure's name and is limited like a name; for a language
  // command it holds the statement text.
  bool okText = TextArg(buf, buflen, type == CS_RPC_CMD ? kMaxNameBytes : kMaxBatchBytes, text);
  std::string args = N(type) + ", " + QS(text) + ", " + N(option);
  if (!cmd) return Answer("ct_command", args, CS_FAIL);
  auto bad = [&](const std::string& why) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_BADARG, "ct_command(): " + why);
    return Answer("ct_command", args, CS_FAIL);
  };
  if (cmd->pending) return bad("the command's results are pending.");
  if (!okText || (type == CS_RPC_CMD && text.empty())) return bad("the text is not valid.");
  if (type == CS_LANG_CMD) {
    // Continues a text whose last piece came with CS_MORE: "select 1," and then " 2" give "select
    // 1, 2". ct_send clears initiated, so the first piece after a send begins a new text. TextArg
    // limits each piece, so the sum needs the separate test below.
    bool append = cmd->kind == CmdKind::Lang && cmd->initiated && cmd->more;
    if (append && cmd->text.size() + text.size() > kMaxBatchBytes)
      return bad("the text is too long.");
    if (!append) {
      cmd->params.clear();
      cmd->text.clear();
    }
    cmd->kind = CmdKind::Lang;
    cmd->text += text;
    cmd->more = option == CS_MORE;
  } else if (type == CS_RPC_CMD) {
    cmd->kind = CmdKind::Rpc;
    cmd->name = text;
    cmd->params.clear();
  } else {
    return bad("unknown command type " + N(type) + ".");
  }
  cmd->initiated = true;
  return Answer("ct_command", args, CS_SUCCEED);
}

CS_RETCODE ct_dynamic(CS_COMMAND* c, CS_INT type, CS_CHAR* id, CS_INT idlen, CS_CHAR* buf,
                      CS_INT buflen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_dynamic", "inside a callback", CS_FAIL);
  Cmd* cmd = FindCmd(c);
  std::string name, text;
  // For CS_CURSOR_DECLARE the second text is the new cursor's name, not a statement, and gets the
  // shorter limit.
  bool ok = TextArg(id, idlen, kMaxNameBytes, name) &&
            TextArg(buf, buf ? buflen : 0,
                    type == CS_CURSOR_DECLARE ? kMaxNameBytes : kMaxBatchBytes, text);
  std::string args = N(type) + ", " + QS(name) + ", " + QS(text);
  if (!cmd) return Answer("ct_dynamic", args, CS_FAIL);
  auto bad = [&](const std::string& why) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_BADARG, "ct_dynamic(): " + why);
    return Answer("ct_dynamic", args, CS_FAIL);
  };
  if (cmd->pending) return bad("the command's results are pending.");
  if (!ok || name.empty()) return bad("the id or the text is not valid.");
  // Checks the form of the request alone. Whether the id is known is found out in SendDynamic, so
  // several commands can be prepared ahead and sent in order.
  switch (type) {
    case CS_PREPARE:
      if (text.empty()) return bad("no statement text.");
      break;
    case CS_CURSOR_DECLARE:
      if (text.empty()) return bad("no cursor name.");
      break;
    case CS_EXECUTE:
    case CS_DESCRIBE_INPUT:
    case CS_DESCRIBE_OUTPUT:
    case CS_DEALLOC:
      break;
    default:
      return bad("unknown operation " + N(type) + ".");
  }
  // Setting up a new operation drops the parameters of the one before, so ct_param must come after
  // this call and before ct_send.
  cmd->kind = CmdKind::Dynamic;
  cmd->op = type;
  cmd->name = name;
  cmd->text = text;
  cmd->params.clear();
  cmd->initiated = true;
  return Answer("ct_dynamic", args, CS_SUCCEED);
}

CS_RETCODE ct_cursor(CS_COMMAND* c, CS_INT type, CS_CHAR* name, CS_INT namelen, CS_CHAR* text,
                     CS_INT textlen, CS_INT option) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_cursor", "inside a callback", CS_FAIL);
  Cmd* cmd = FindCmd(c);
  std::string n, t;
  bool ok = TextArg(name, name ? namelen : 0, kMaxNameBytes, n) &&
            TextArg(text, text ? textlen : 0, kMaxBatchBytes, t);
  std::string args = N(type) + ", " + QS(n) + ", " + QS(t) + ", " + N(option);
  if (!cmd) return Answer("ct_cursor", args, CS_FAIL);
  auto bad = [&](const std::string& why) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_BADARG, "ct_cursor(): " + why);
    return Answer("ct_cursor", args, CS_FAIL);
  };
  if (!ok) return bad("the name or the text is not valid.");
  if (type == CS_CURSOR_DECLARE) {
    if (n.empty() || t.empty()) return bad("a cursor needs a name and a text.");
    // The command remembers the cursor, so a later open, close or deallocation on the same command
    // needs no name; one given there is traced but not used. The cursor itself comes into being
    // when the declaration is sent.
    cmd->cursor = n;
    cmd->text = t;
  } else if (type == CS_CURSOR_OPEN || type == CS_CURSOR_CLOSE || type == CS_CURSOR_DEALLOC) {
    // The name is set either by a declaration above or by SendDynamic, once a CS_CURSOR_DECLARE on
    // a dynamic statement has been sent.
    if (cmd->cursor.empty()) return bad("no cursor was declared on this command.");
    if (type == CS_CURSOR_OPEN && cmd->pending) return bad("the command's results are pending.");
  } else {
    return bad("unknown operation " + N(type) + ".");
  }
  cmd->kind = CmdKind::Cursor;
  cmd->op = type;
  cmd->params.clear();
  cmd->initiated = true;
  return Answer("ct_cursor", args, CS_SUCCEED);
}

namespace {

// A numeric or decimal parameter is a number to the statement that reads it, so that
// "where a = ?" and "a > ?" compare numbers, wherever a double gives its digits back (at most
// 15 significant digits with a fraction, 18 without). One of more digits stays its exact text,
// which a numeric column it is stored into takes whole. The parameter used to be its text
// always, which a comparison with a number never finds equal.
void NumericAsNumber(Value& v) {
  if (v.type != ValueType::Text) return;
  size_t digits = 0;
  bool fraction = false, leading = true;
  for (char ch : v.s) {
    if (ch == '.') fraction = true;
    if (ch < '0' || ch > '9') continue;
    if (leading && ch == '0') continue;
    leading = false;
    ++digits;
  }
  Value n;
  if (digits <= (fraction ? 15u : 18u) && ParseNumber(v.s, n)) v = n;
}

}  // namespace

CS_RETCODE ct_param(CS_COMMAND* c, CS_DATAFMT* fmt, CS_VOID* data, CS_INT datalen,
                    CS_SMALLINT indicator) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_param", "inside a callback", CS_FAIL);
  Cmd* cmd = FindCmd(c);
  std::string args = fmt ? N(fmt->datatype) + ", " + N(datalen) + ", " + N(indicator) : "null";
  if (!cmd) return Answer("ct_param", args, CS_FAIL);
  auto bad = [&](const std::string& why) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_BADARG, "ct_param(): " + why);
    return Answer("ct_param", args, CS_FAIL);
  };
  // Parameters go with an RPC, the execution of a dynamic statement or the opening of a cursor. A
  // language text takes none, and initiated must be set, so after a send they cannot be added
  // until the command is set up again.
  bool takes = cmd->initiated && (cmd->kind == CmdKind::Rpc ||
                                  (cmd->kind == CmdKind::Dynamic && cmd->op == CS_EXECUTE) ||
                                  (cmd->kind == CmdKind::Cursor && cmd->op == CS_CURSOR_OPEN));
  if (!takes) return bad("the command takes no parameters.");
  if (!fmt) return bad("no data format.");
  RpcParam p;
  // A length of 0 or CS_UNUSED means a parameter without a name, which is matched by its position.
  if (fmt->namelen != 0 && fmt->namelen != CS_UNUSED) {
    CS_INT len = fmt->namelen == CS_NULLTERM ? CS_NULLTERM : fmt->namelen;
    if (len != CS_NULLTERM && (len < 0 || len >= CS_MAX_NAME)) return bad("the name is too long.");
    std::string nm;
    if (len == CS_NULLTERM) {
      // The name field has 132 bytes, and the search stops there. A result of 132 means that no
      // zero byte was found, so the longest terminated name has 131 bytes.
      size_t n = strnlen(fmt->name, CS_MAX_NAME);
      if (n == CS_MAX_NAME) return bad("the name is not terminated.");
      nm.assign(fmt->name, n);
    } else {
      nm.assign(fmt->name, static_cast<size_t>(len));
    }
    p.name = nm;
  }
  p.output = (fmt->status & CS_RETURN) != 0;
  int code = CodeOf(fmt->datatype);
  if (!code) return bad("the datatype is not known.");
  // The indicator wins over the data. The datatype was checked before, so an unknown type is
  // refused even for a NULL.
  if (indicator == -1 || !data) {
    p.value = Value::Null();
  } else {
    size_t fixed = FixedSize(fmt->datatype);
    size_t len = fixed;
    if (!fixed) {
      if (datalen == CS_NULLTERM && Chars(fmt->datatype))
        len = strnlen(static_cast<const char*>(data), kMaxBatchBytes + 1);
      else if (datalen >= 0)
        len = static_cast<size_t>(datalen);
      else
        return bad("the length is not valid.");
      if (len > kMaxBatchBytes) return bad("the value is too long.");
    } else if (datalen != CS_UNUSED && datalen >= 0 && static_cast<size_t>(datalen) < fixed &&
               datalen != 0) {
      return bad("the length is shorter than the type.");
    }
    if (!ValueOfNative(code, static_cast<const uint8_t*>(data), len, p.value))
      return bad("the value is not one of its type.");
    // Done after the value has been checked as a numeric, and for these two types alone: a
    // character parameter that looks like a number stays text.
    if (code == kNumeric || code == kDecimal) NumericAsNumber(p.value);
  }
  cmd->params.push_back(std::move(p));
  return Answer("ct_param", args, CS_SUCCEED);
}

namespace {

// The trace text of a command sent.
std::string SendArgs(const Cmd& cmd) {
  switch (cmd.kind) {
    case CmdKind::Lang: return "language " + QS(cmd.text);
    case CmdKind::Rpc: return "rpc " + QS(cmd.name) + " (" + ParamsText(cmd.params) + ")";
    case CmdKind::Dynamic:
      return "dynamic " + N(cmd.op) + " " + QS(cmd.name) +
             (cmd.text.empty() ? "" : " " + QS(cmd.text)) +
             (cmd.params.empty() ? "" : " (" + ParamsText(cmd.params) + ")");
    case CmdKind::Cursor:
      return "cursor " + N(cmd.op) + " " + QS(cmd.cursor) +
             (cmd.op == CS_CURSOR_DECLARE ? " " + QS(cmd.text) : "") +
             (cmd.params.empty() ? "" : " (" + ParamsText(cmd.params) + ")");
    case CmdKind::None: break;
  }
  return {};
}

// What sending a dynamic-statement or cursor command found.
enum class Sent { Ok, UnknownDynamic, UnknownCursor, CursorOpen };

// The columns of a query, read by running it with NULL values until its columns are typed:
// nothing is changed.
void DescribeOutput(Connection& conn, const std::string& text, Result& r) {
  std::vector<Piece> pieces;
  TsqlError err;
  size_t markers = 0;
  bool selects = SplitBatch(text, conn.quotedIdentifier(), pieces, err, true);
  for (const auto& p : pieces) selects = selects && p.kind == Kind::Select;
  if (!selects) return;
  CheckText(conn, text, r, markers);
  std::vector<Value> nulls(markers);
  std::vector<Result> tmp;
  conn.DescribeColumns(text, tmp, &nulls);
  for (auto& t : tmp) {
    if (!t.cols.empty()) {
      r.cols = t.cols;
      break;
    }
  }
  // A description that finds nothing is an answer with no columns and not a failure, so what
  // CheckText may have put into r is removed.
  r.messages.clear();
  r.failed = false;
}

// A dynamic statement's prepare, execute, deallocation, cursor declaration or description.
Sent SendDynamic(Con& con, Connection& conn, Cmd& cmd, const std::vector<Value>& values,
                 CS_INT& rowsType) {
  Result r;
  size_t markers = 0;
  auto it = con.dynamics.find(cmd.name);
  if (cmd.op == CS_PREPARE) {
    // Preparing an id again replaces its text. If the new text is faulty the old one stays, and
    // the failed result tells the client.
    if (CheckText(conn, cmd.text, r, markers)) con.dynamics[cmd.name] = cmd.text;
    cmd.results.push_back(std::move(r));
    return Sent::Ok;
  }
  if (it == con.dynamics.end()) return Sent::UnknownDynamic;
  if (cmd.op == CS_EXECUTE) {
    // Runs the stored text with the values handed over beside it, so a parameter is never written
    // into the statement.
    conn.Run(it->second, cmd.results, &values);
    return Sent::Ok;
  }
  if (cmd.op == CS_DEALLOC) {
    con.dynamics.erase(it);
  } else if (cmd.op == CS_CURSOR_DECLARE) {
    // A name in use is refused and the first cursor stays as it is. On success the command
    // remembers the new cursor, so ct_cursor can open it from this same command.
    if (con.cursors.count(cmd.text)) {
      Refuse(r, 16916, cmd.text);
    } else {
      con.cursors[cmd.text] = CursorRec{it->second, false};
      cmd.cursor = cmd.text;
    }
  } else if (cmd.op == CS_DESCRIBE_INPUT) {
    CheckText(conn, it->second, r, markers);
    r.messages.clear();
    r.failed = false;
    // One unnamed, nullable column per marker, in the order of the markers, which ct_describe then
    // reads by item number. The messages were cleared because CheckText is wanted here for its
    // count.
    for (const TdsType& type : MarkerTypes(conn, it->second, markers))
      r.cols.push_back({"", type, true});
    rowsType = CS_DESCRIBE_RESULT;
  } else if (cmd.op == CS_DESCRIBE_OUTPUT) {
    DescribeOutput(conn, it->second, r);
    rowsType = CS_DESCRIBE_RESULT;
  }
  cmd.results.push_back(std::move(r));
  return Sent::Ok;
}

// A cursor's declaration, open, close or deallocation.
Sent SendCursor(Con& con, Connection& conn, Cmd& cmd, const std::vector<Value>& values,
                CS_INT& rowsType) {
  Result r;
  size_t markers = 0;
  auto it = con.cursors.find(cmd.cursor);
  if (cmd.op == CS_CURSOR_DECLARE) {
    if (it != con.cursors.end()) {
      Refuse(r, 16916, cmd.cursor);
    } else if (CheckText(conn, cmd.text, r, markers)) {
      con.cursors[cmd.cursor] = CursorRec{cmd.text, false};
    }
    cmd.results.push_back(std::move(r));
    return Sent::Ok;
  }
  if (it == con.cursors.end()) return Sent::UnknownCursor;
  if (cmd.op == CS_CURSOR_OPEN && it->second.open) return Sent::CursorOpen;
  if (cmd.op == CS_CURSOR_OPEN) {
    // the rows are read now: the cursor stays open across the connection's other commands
    conn.Run(it->second.text, cmd.results, &values);
    it->second.open = true;
    // Makes MakeEvents report the rows as CS_CURSOR_RESULT where a plain SELECT would give
    // CS_ROW_RESULT.
    rowsType = CS_CURSOR_RESULT;
    return Sent::Ok;
  }
  if (cmd.op == CS_CURSOR_CLOSE) {
    // The declaration stays after a close, so the cursor can be opened again and then runs its
    // text anew with new parameters. A deallocation removes it, and its name can be declared
    // again.
    it->second.open = false;
  } else {
    con.cursors.erase(it);
  }
  cmd.results.push_back(std::move(r));
  return Sent::Ok;
}

}  // namespace

// Runs the command to its end: the core has produced all results when this returns, and ct_results
// and ct_fetch hand them out from memory. Errors of the statement itself do not fail this call but
// arrive with the results.
CS_RETCODE ct_send(CS_COMMAND* c) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_send", "inside a callback", CS_FAIL);
  Cmd* cmd = FindCmd(c);
  if (!cmd) return Answer("ct_send", "", CS_FAIL);
  Handle self = UnpackHandle(c);
  Handle kh = cmd->con;
  CS_CONNECTION* ktok = ConToken(kh);
  const std::string args = SendArgs(*cmd);
  Con* con = Live(ktok);
  if (!con) return Answer("ct_send", args, CS_FAIL);
  if (!cmd->initiated || cmd->pending) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_SEQUENCE,
           cmd->pending ? "ct_send(): the command's results are pending."
                        : "ct_send(): no command was initiated.");
    return Answer("ct_send", args, CS_FAIL);
  }
  // One command at a time may have unread results on a connection. The second command is refused
  // and not queued, and it stays initiated, so it can be sent again once the first is read or
  // cancelled.
  if (con->busy && con->busy != self.id) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_PENDING,
           "ct_send(): another command's results are pending on this connection.");
    return Answer("ct_send", args, CS_FAIL);
  }
  if (Fault(kh, con, "ct_send")) return Answer("ct_send", args, CS_FAIL);
  // Comes after all the refusals and before the core runs, since the core adds to results and
  // anything left over would be reported a second time.
  ClearResults(*cmd);
  Connection& conn = *con->conn;
  CS_INT rowsType = CS_ROW_RESULT;
  std::vector<Value> values = Values(cmd->params);
  Sent sent = Sent::Ok;
  switch (cmd->kind) {
    case CmdKind::Lang: conn.Run(cmd->text, cmd->results); break;
    case CmdKind::Rpc: conn.Rpc(cmd->name, cmd->params, cmd->results); break;
    case CmdKind::Dynamic: sent = SendDynamic(*con, conn, *cmd, values, rowsType); break;
    case CmdKind::Cursor: sent = SendCursor(*con, conn, *cmd, values, rowsType); break;
    case CmdKind::None: break;
  }
  if (sent == Sent::CursorOpen) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_SEQUENCE, "ct_send(): the cursor is open already.");
    return Answer("ct_send", args, CS_FAIL);
  }
  // initiated is still set on this path, so the client can prepare the missing statement or
  // declare the cursor on another command and send this one again as it is.
  if (sent != Sent::Ok) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_NOOBJECT,
           sent == Sent::UnknownDynamic ? "ct_send(): unknown dynamic statement id."
                                        : "ct_send(): unknown cursor name.");
    return Answer("ct_send", args, CS_FAIL);
  }
  MakeEvents(*cmd, rowsType);
  cmd->initiated = false;
  // A cursor's rows are already in its own command, so they leave the connection free for others.
  // ct_results, ct_cancel or ct_close gives the claim back.
  if (cmd->pending && cmd->kind != CmdKind::Cursor) con->busy = self.id;
  return Answer("ct_send", args, CS_SUCCEED);
}

// Each call moves on by one event. For a single SELECT the answers are CS_ROW_RESULT, CS_CMD_DONE
// and then CS_END_RESULTS. Rows that were not fetched are passed over without complaint.
CS_RETCODE ct_results(CS_COMMAND* c, CS_INT* type) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_results", "inside a callback", CS_FAIL);
  Cmd* cmd = FindCmd(c);
  if (!cmd || !type) return Answer("ct_results", "", CS_FAIL);
  Handle self = UnpackHandle(c);
  Handle kh = cmd->con;
  Con* con = Live(ConToken(kh));
  if (!con) return Answer("ct_results", "", CS_FAIL);
  if (!cmd->pending) return Answer("ct_results", "", CS_END_RESULTS);
  if (Fault(kh, con, "ct_results")) return Answer("ct_results", "", CS_FAIL);
  // Bindings hold for one result: the next may have other columns, so the client binds again after
  // each call that brings rows.
  cmd->binds.clear();
  cmd->got.clear();
  cmd->row = 0;
  cmd->haveRow = false;
  cmd->cur = nullptr;
  // The claim on the connection ends here and not with the last event, so a client has to call
  // until it gets CS_END_RESULTS before another command can be sent.
  if (cmd->next >= cmd->events.size()) {
    ClearResults(*cmd);
    Release(*con, self.id);
    return Answer("ct_results", "", CS_END_RESULTS);
  }
  Event ev = cmd->events[cmd->next++];
  const Result& r = cmd->results[ev.result];
  // A result can have several events, but its messages are delivered with the first of them,
  // before the call returns. Callbacks cannot cancel or send, so r stays valid through the loop.
  if (!cmd->delivered[ev.result]) {
    cmd->delivered[ev.result] = true;
    for (const auto& m : r.messages) ServerMsg(con->ctx, &kh, m, con->conn->server());
  }
  if (ev.type == 0) {
    ConMsg(kh, CS_SV_RETRY_FAIL, CS_MSG_TIMEOUT,
           "ct_results(): the read timed out: a lock wait outlasted the time-out.");
    // A time-out ends the whole command: the rest is dropped and the connection is free for the
    // next send.
    ClearResults(*cmd);
    Release(*con, self.id);
    return Answer("ct_results", "", CS_FAIL);
  }
  if (ev.type == CS_STATUS_RESULT) {
    // The return status is stored as a number, while clients bind and fetch it like a row. So a
    // result of one int column and one row is made up, and the usual ct_bind and ct_fetch read it.
    cmd->synthetic = Result{};
    cmd->synthetic.cols.push_back({"", TdsType{kInt, 4}, false});
    std::string native;
    NativeOfValue(Value::Int(r.status), TdsType{kInt, 4}, native);
    cmd->synthetic.rows.push_back({Cell(native)});
    cmd->cur = &cmd->synthetic;
  } else if (Fetchable(ev.type) || ev.type == CS_DESCRIBE_RESULT) {
    cmd->cur = &r;
  } else if (ev.type == CS_CMD_DONE) {
    // The count is published with CS_CMD_DONE, so ct_res_info gives the right one if it is asked
    // after that answer and not while the rows are being read.
    cmd->rowCount = r.count;
  }
  *type = ev.type;
  return Answer("ct_results", N(ev.type), CS_SUCCEED);
}

CS_RETCODE ct_res_info(CS_COMMAND* c, CS_INT type, CS_VOID* buf, CS_INT, CS_INT* outlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Cmd* cmd = FindCmd(c);
  if (!cmd || !buf) return Answer("ct_res_info", N(type), CS_FAIL);
  CS_INT v;
  // Without a current result the number of columns is 0 and not an error. Like ct_describe, this
  // call is an inquiry and may be used inside a callback.
  if (type == CS_NUMDATA) {
    v = cmd->cur ? static_cast<CS_INT>(cmd->cur->cols.size()) : 0;
  } else if (type == CS_ROW_COUNT) {
    v = cmd->rowCount;
  } else {
    return Answer("ct_res_info", N(type), CS_FAIL);
  }
  *static_cast<CS_INT*>(buf) = v;
  if (outlen) *outlen = sizeof(CS_INT);
  return Answer("ct_res_info", N(type) + ", " + N(v), CS_SUCCEED);
}

CS_RETCODE ct_describe(CS_COMMAND* c, CS_INT item, CS_DATAFMT* fmt) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  Cmd* cmd = FindCmd(c);
  // Items count from 1. Any result that set cur can be described, including a CS_DESCRIBE_RESULT,
  // which has no rows.
  if (!cmd || !fmt || !cmd->cur || item < 1 || static_cast<size_t>(item) > cmd->cur->cols.size())
    return Answer("ct_describe", N(item), CS_FAIL);
  const Column& col = cmd->cur->cols[static_cast<size_t>(item - 1)];
  std::memset(fmt, 0, sizeof *fmt);
  fmt->namelen = static_cast<CS_INT>(CopyOut(col.name, fmt->name, sizeof fmt->name));
  fmt->datatype = DatatypeOf(col.type.code);
  size_t fixed = FixedSize(fmt->datatype);
  Con* con = Reg().cons.Find(cmd->con);
  // Fixed types report their size, text and image the session's text size, since their columns
  // have no useful length, and the rest the declared length. If the session is gone, the default
  // text size stands in.
  fmt->maxlength = fixed ? static_cast<CS_INT>(fixed)
                   : col.type.code == kText || col.type.code == kImage
                       ? (con && con->conn ? con->conn->textSize() : kDefaultTextSize)
                       : col.type.length;
  if (col.type.code == kNumeric || col.type.code == kDecimal) {
    fmt->precision = col.type.precision;
    fmt->scale = col.type.scale;
  } else if (col.type.code == kMoney || col.type.code == kSmallMoney) {
    fmt->precision = col.type.code == kMoney ? 19 : 10;
    fmt->scale = 4;
  }
  fmt->status =
      (col.nullable ? CS_CANBENULL : 0) | (CurrentType(*cmd) == CS_PARAM_RESULT ? CS_RETURN : 0);
  fmt->count = 1;
  return Answer("ct_describe", N(item), CS_SUCCEED);
}

CS_RETCODE ct_bind(CS_COMMAND* c, CS_INT item, CS_DATAFMT* fmt, CS_VOID* buffer, CS_INT* copied,
                   CS_SMALLINT* indicator) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_bind", "inside a callback", CS_FAIL);
  std::string args =
      N(item) + (fmt ? ", " + N(fmt->datatype) + ", " + N(fmt->maxlength) + ", " + N(fmt->count)
                     : std::string(", null"));
  Cmd* cmd = FindCmd(c);
  if (!cmd) return Answer("ct_bind", args, CS_FAIL);
  auto bad = [&](const std::string& why) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_BADARG, "ct_bind(): " + why);
    return Answer("ct_bind", args, CS_FAIL);
  };
  if (!cmd->cur || !Fetchable(CurrentType(*cmd))) return bad("no result with rows.");
  if (item < 1 || static_cast<size_t>(item) > cmd->cur->cols.size())
    return bad("the column number is out of range.");
  if (!fmt) return bad("no data format.");
  // Grows to the full number of columns at the first binding, so ct_fetch can go by position;
  // columns that are not bound keep a null buf and are skipped.
  if (cmd->binds.size() < cmd->cur->cols.size()) cmd->binds.resize(cmd->cur->cols.size());
  Bind& slot = cmd->binds[static_cast<size_t>(item - 1)];
  // A null buffer removes the column's binding and is accepted with any format, as the tests of
  // datatype and length come later.
  if (!buffer) {
    slot = Bind{};
    return Answer("ct_bind", args, CS_SUCCEED);
  }
  if (!CodeOf(fmt->datatype)) return bad("the datatype is not known.");
  const TdsType& src = cmd->cur->cols[static_cast<size_t>(item - 1)].type;
  if (Bytes(fmt->datatype) && !BinaryCode(src.code)) {
    ConMsg(cmd->con, CS_SV_API_FAIL, CS_MSG_CONVERT,
           "ct_bind(): the column does not convert to the datatype.");
    return Answer("ct_bind", args, CS_FAIL);
  }
  size_t fixed = FixedSize(fmt->datatype);
  if (!fixed && fmt->maxlength < 1) return bad("the maximum length is not valid.");
  // Both 0 and CS_UNUSED mean one row, so a format that was merely zeroed works. The corrected
  // count is what gets stored below.
  CS_INT count = fmt->count == 0 || fmt->count == CS_UNUSED ? 1 : fmt->count;
  if (count < 1) return bad("the count is not valid.");
  size_t stride = fixed ? fixed : static_cast<size_t>(fmt->maxlength);
  // The division comes first, so the product in the second test cannot wrap. Example: maxlength
  // 65,536 with count 32,767 gives 2,147,418,112 and passes; with count 32,768 it is one over
  // INT32_MAX and is refused.
  if (static_cast<size_t>(count) > SIZE_MAX / stride ||
      stride * static_cast<size_t>(count) > static_cast<size_t>(INT32_MAX))
    return bad("maxlength times count is too large.");
  slot.fmt = *fmt;
  slot.fmt.count = count;
  slot.buf = static_cast<uint8_t*>(buffer);
  slot.copied = copied;
  slot.ind = indicator;
  return Answer("ct_bind", args, CS_SUCCEED);
}

CS_RETCODE ct_fetch(CS_COMMAND* c, CS_INT, CS_INT, CS_INT, CS_INT* rows_read) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_fetch", "inside a callback", CS_FAIL);
  if (rows_read) *rows_read = 0;
  Cmd* cmd = FindCmd(c);
  if (!cmd) return Answer("ct_fetch", "", CS_FAIL);
  Handle kh = cmd->con;
  Con* con = Live(ConToken(kh));
  if (!con) return Answer("ct_fetch", "", CS_FAIL);
  if (!cmd->cur || !Fetchable(CurrentType(*cmd))) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_SEQUENCE, "ct_fetch(): no result with rows.");
    return Answer("ct_fetch", "", CS_FAIL);
  }
  if (Fault(kh, con, "ct_fetch")) return Answer("ct_fetch", "", CS_FAIL);
  const Result& r = *cmd->cur;
  // The same answer comes on every further call. With haveRow cleared, ct_get_data no longer hands
  // out the last row.
  if (cmd->row >= r.rows.size()) {
    cmd->haveRow = false;
    return Answer("ct_fetch", "", CS_END_DATA);
  }
  // As many rows as the smallest count of the bindings (one without any).
  size_t n = 0;
  // Every bound array must have room for each row of the fetch, so the smallest count decides:
  // with 10 and 5, five rows are read. For 12 rows the calls then give 5, 5 and 2, and after that
  // CS_END_DATA.
  for (const auto& b : cmd->binds) {
    if (b.buf) n = n ? std::min(n, static_cast<size_t>(b.fmt.count)) : b.fmt.count;
  }
  n = std::max<size_t>(n, 1);
  bool cut = false, failed = false;
  size_t j = 0;
  // A value that is cut or does not convert does not stop the loop. The other cells are still
  // written and the row counts as read, so it cannot be fetched a second time.
  for (; j < n && cmd->row < r.rows.size(); ++j, ++cmd->row) {
    const auto& row = r.rows[cmd->row];
    for (size_t k = 0; k < cmd->binds.size() && k < row.size(); ++k) {
      if (!cmd->binds[k].buf) continue;
      int w = WriteCell(cmd->binds[k], j, r.cols[k].type, row[k]);
      cut = cut || w == 1;
      failed = failed || w < 0;
    }
  }
  // The current row is now the last one read, which matters after an array fetch: ct_get_data and
  // ct_data_info see that row alone. The read offsets start again at 0 for each column.
  cmd->haveRow = true;
  cmd->got.assign(r.cols.size(), 0);
  if (rows_read) *rows_read = static_cast<CS_INT>(j);
  // One message per kind for the whole fetch, however many cells were affected. The indicators
  // tell which values were cut.
  if (cut) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_TRUNCATED,
           "ct_fetch(): a value was cut to its binding's length.");
  }
  if (failed) {
    ConMsg(kh, CS_SV_API_FAIL, CS_MSG_CONVERT,
           "ct_fetch(): a value does not convert to its binding's datatype.");
  }
  return Answer("ct_fetch", N(static_cast<int64_t>(j)), cut || failed ? CS_ROW_FAIL : CS_SUCCEED);
}

// Reads a column in pieces, continuing where the last call for that column stopped. A value of 10
// bytes with a buflen of 4 gives 4 and 4 with CS_SUCCEED, then 2 with CS_END_ITEM, or CS_END_DATA
// if it is the last column. A NULL gives 0 bytes and ends at once.
CS_RETCODE ct_get_data(CS_COMMAND* c, CS_INT item, CS_VOID* buffer, CS_INT buflen, CS_INT* outlen) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(item) + ", " + N(buflen);
  if (outlen) *outlen = 0;
  Cmd* cmd = FindCmd(c);
  if (!cmd || !cmd->cur || !cmd->haveRow || cmd->row == 0 || item < 1 ||
      static_cast<size_t>(item) > cmd->cur->cols.size() || buflen < 0 || (buflen > 0 && !buffer))
    return Answer("ct_get_data", args, CS_FAIL);
  // row already points at the next row to fetch, so the current one is row - 1. The test above for
  // row 0 keeps this from wrapping.
  const Cell& cell = cmd->cur->rows[cmd->row - 1][static_cast<size_t>(item - 1)];
  size_t size = cell ? cell->size() : 0;
  size_t& at = cmd->got[static_cast<size_t>(item - 1)];
  // at never exceeds size, as it grows by at most what was left, so the subtraction cannot wrap.
  // Once the end is reached, further calls give 0 bytes and the same end answer.
  size_t n = std::min(size - at, static_cast<size_t>(buflen));
  if (n) std::memcpy(buffer, cell->data() + at, n);  // the native bytes, unconverted
  at += n;
  if (outlen) *outlen = static_cast<CS_INT>(n);
  if (at < size) return Answer("ct_get_data", args, CS_SUCCEED);
  bool last = static_cast<size_t>(item) == cmd->cur->cols.size();
  return Answer("ct_get_data", args, last ? CS_END_DATA : CS_END_ITEM);
}

CS_RETCODE ct_data_info(CS_COMMAND* c, CS_INT action, CS_INT colnum, CS_IODESC* io) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  std::string args = N(action) + ", " + N(colnum);
  Cmd* cmd = FindCmd(c);
  if (!cmd || !io || action != CS_GET || !cmd->cur || !cmd->haveRow || cmd->row == 0 ||
      colnum < 1 || static_cast<size_t>(colnum) > cmd->cur->cols.size())
    return Answer("ct_data_info", args, CS_FAIL);
  const Column& col = cmd->cur->cols[static_cast<size_t>(colnum - 1)];
  const Cell& cell = cmd->cur->rows[cmd->row - 1][static_cast<size_t>(colnum - 1)];
  std::memset(io, 0, sizeof *io);
  io->datatype = DatatypeOf(col.type.code);
  // The full length in bytes, whatever ct_get_data has read so far, so a client can size its
  // buffer before reading.
  io->total_txtlen = cell ? static_cast<CS_INT>(cell->size()) : 0;
  // A value, empty or not, has a text pointer; a NULL has none.
  if (cell) {
    // The text pointer is made from the row and the column number, so it differs between the
    // values of one result. It names a place and is no address. The field must not be larger than
    // these 16 bytes, or the copy would read past them.
    const uint64_t place[2] = {cmd->row, static_cast<uint64_t>(colnum)};
    std::memcpy(io->textptr, place, sizeof io->textptr);
    io->textptrlen = sizeof io->textptr;
  }
  io->namelen = static_cast<CS_INT>(CopyOut(col.name, io->name, sizeof io->name));
  return Answer("ct_data_info", args, CS_SUCCEED);
}

CS_RETCODE ct_cancel(CS_CONNECTION* k, CS_COMMAND* c, CS_INT type) {
  std::lock_guard<FaceLock> lock(Reg().mu);
  if (InCallback()) return Answer("ct_cancel", "inside a callback", CS_FAIL);
  if (type != CS_CANCEL_ALL && type != CS_CANCEL_CURRENT)
    return Answer("ct_cancel", N(type), CS_FAIL);
  // CS_CANCEL_CURRENT skips the rest of the current rows: the next ct_fetch gives CS_END_DATA, and
  // ct_results goes on with the events that remain. CS_CANCEL_ALL drops all results and frees the
  // connection. Neither touches a command that was set up and not yet sent.
  auto cancel = [&](Handle h, Cmd& cmd) {
    Con* con = Reg().cons.Find(cmd.con);
    if (type == CS_CANCEL_CURRENT) {
      if (cmd.cur) cmd.row = cmd.cur->rows.size();
      cmd.haveRow = false;
      return;
    }
    ClearResults(cmd);
    if (con) Release(*con, h.id);
  };
  // A command token takes precedence over the connection. Live is not used on either path, so
  // results can also be cancelled on a dead connection, after which the command can be dropped.
  if (c) {
    Cmd* cmd = FindCmd(c);
    if (!cmd) return Answer("ct_cancel", N(type), CS_FAIL);
    if (Fault(cmd->con, Reg().cons.Find(cmd->con), "ct_cancel"))
      return Answer("ct_cancel", N(type), CS_FAIL);
    cancel(UnpackHandle(c), *cmd);
    return Answer("ct_cancel", N(type), CS_SUCCEED);
  }
  if (!FindCon(k)) return Answer("ct_cancel", N(type), CS_FAIL);
  Handle kh = UnpackHandle(k);
  // Applied to every command of the connection, cursor commands included. Their cursors stay
  // marked open and still need a close before they can be opened again.
  Reg().cmds.ForEach([&](Handle h, Cmd& cmd) {
    if (cmd.con.id == kh.id && cmd.con.serial == kh.serial) cancel(h, cmd);
  });
  return Answer("ct_cancel", N(type), CS_SUCCEED);
}

}  // extern "C"
