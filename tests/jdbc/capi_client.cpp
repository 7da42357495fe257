// capi_client.cpp - the test client of program 300273 (see capi_client.h).
#include "capi_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "broker_harness.h"
#include "rpc/clnt.h"
#include "rpc/xdr.h"

namespace vtr {
namespace capi_test {

namespace {
constexpr uint32_t kProgram = 300273;
// Working modulo 255 and then adding 1 keeps each scrambled byte in 1..255, so the wire form never
// holds a zero byte.
constexpr uint32_t kModulus = 255;
}  // namespace

// Adds a running key to each byte and writes the result back to front. "AB" starts with sum 2: 'A'
// (65) gives (64 + 2) % 255 + 1 = 67 in the last place, the sum grows to 67, and 'B' (66) gives
// (65 + 67 * 2) % 255 + 1 = 200 in front. The plain text must hold no zero byte: 0 and 255
// scramble alike, and Unscramble answers 255 for both.
std::string Scramble(const std::string& plain) {
  const size_t n = plain.size();
  std::string out(n, '\0');
  uint32_t sum = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(plain[i]);
    const uint32_t product = sum * static_cast<uint32_t>(i + 1);
    out[n - 1 - i] = static_cast<char>((b - 1 + product % kModulus) % kModulus + 1);
    // The plain byte is added sign-extended, so 0xE9 adds -23 and not 233. The sum wraps at 32
    // bits; Unscramble has to repeat both details or every later byte may differ.
    sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b)));
  }
  return out;
}

// Reads from the back, so that each plain byte is known before the sum needs it for the next one.
// The bytes 200, 67 give 67 - 1 - 2 = 64, so 'A', then with sum 67 they give 200 - 1 - 134 = 65,
// so 'B'.
std::string Unscramble(const std::string& scrambled) {
  const size_t n = scrambled.size();
  std::string out(n, '\0');
  uint32_t sum = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const int c = static_cast<unsigned char>(scrambled[n - 1 - i]);
    const uint32_t product = sum * static_cast<uint32_t>(i + 1);
    int v = c - 1 - static_cast<int>(product % kModulus);
    // The difference is never below -255, so one addition brings it back into 0..254. With key
    // 100, byte 200 was sent as 45: 45 - 1 - 100 = -56, plus 255 is 199, and the byte is 200
    // again.
    if (v < 0) v += static_cast<int>(kModulus);
    out[i] = static_cast<char>(v + 1);
    sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(out[i])));
  }
  return out;
}

// kind selects the one member EncodeArgs reads; the others stay at their defaults. The helpers and
// the 'P' and 'T' callers fill this by position, so the order of the members matters.
struct CapiClient::Arg {
  char kind;  // 'l' long, 'b' bool, 's' string, 'T' string array, 'P' Parameter array
  int32_t v = 0;
  Text s;
  std::vector<Text> texts;
  std::vector<std::optional<Param>> params;
};

// The caller sets kind before the call, because the reply carries no type of its own and
// DecodeResult has to know what to read.
struct CapiClient::Res {
  char kind = 'n';  // 'n' none, 'l' long, 's' string, 'T' string array, 'D' ColDesc array
  int32_t v = 0;
  Text s;
  std::vector<Text> texts;
  std::vector<std::optional<Desc>> descs;
};

namespace {

using Arg = CapiClient::Arg;
using Res = CapiClient::Res;

// The length word counts one more than the bytes that follow: "AB" goes out as 3, two scrambled
// bytes and the padding of xdr_opaque. An absent and an empty text both go out as a lone 0, so the
// server cannot tell them apart.
bool PutText(XDR* x, const Text& t) {
  if (!t || t->empty()) {
    uint32_t zero = 0;
    return xdr_u_int(x, &zero);
  }
  std::string wire = Scramble(*t);
  uint32_t n = static_cast<uint32_t>(wire.size()) + 1;
  return xdr_u_int(x, &n) && xdr_opaque(x, wire.data(), static_cast<uint32_t>(wire.size()));
}

bool GetText(XDR* x, Text* t) {
  uint32_t n = 0;
  // The bound is checked before any memory is taken for the text; the longest text accepted is
  // 65534 bytes.
  if (!xdr_u_int(x, &n) || n > 65535) return false;
  // Lengths 0 and 1 both mean no bytes follow, so an empty text comes back as an absent one.
  if (n <= 1) {
    t->reset();
    return true;
  }
  std::string wire(n - 1, '\0');
  if (!xdr_opaque(x, wire.data(), n - 1)) return false;
  *t = Unscramble(wire);
  return true;
}

// A leading flag says whether a record follows; an absent parameter is that flag alone, and still
// keeps its position in the list.
bool PutParam(XDR* x, const std::optional<Param>& p) {
  bool_t present = p.has_value();
  if (!xdr_bool(x, &present)) return false;
  if (!present) return true;
  // The XDR routines take pointers to non-const values, hence the copy.
  Param q = *p;
  return PutText(x, q.value) && xdr_int(x, &q.sqlType) && xdr_int(x, &q.scale) &&
         xdr_int(x, &q.isOutput);
}

// Writes the arguments back to back in vector order, without any type marks, so order and kinds
// must match what the procedure expects. Returning 0 makes the RPC fail.
bool_t EncodeArgs(XDR* x, void* object) {
  if (x->x_op != XDR_ENCODE) return 1;
  for (Arg& a : *static_cast<std::vector<Arg>*>(object)) {
    // Stays false for a kind the switch does not know, which fails the encoding instead of
    // silently leaving an argument out.
    bool ok = false;
    switch (a.kind) {
      case 'l': ok = xdr_int(x, &a.v); break;
      case 'b': ok = xdr_bool(x, &a.v); break;
      case 's': ok = PutText(x, a.s); break;
      case 'T': {
        uint32_t n = static_cast<uint32_t>(a.texts.size());
        ok = xdr_u_int(x, &n);
        // Once one element fails, the short circuit stops further writes.
        for (const Text& t : a.texts) ok = ok && PutText(x, t);
        break;
      }
      case 'P': {
        uint32_t n = static_cast<uint32_t>(a.params.size());
        ok = xdr_u_int(x, &n);
        for (const auto& p : a.params) ok = ok && PutParam(x, p);
        break;
      }
    }
    if (!ok) return 0;
  }
  return 1;
}

// The order of this chain is the wire layout. Each xdr_short still takes a full four-byte word,
// and the first failure ends the reading.
bool GetDesc(XDR* x, Desc* d) {
  return GetText(x, &d->label) && GetText(x, &d->catalogName) && GetText(x, &d->schemaName) &&
         GetText(x, &d->tableName) && GetText(x, &d->columnName) && GetText(x, &d->typeName) &&
         xdr_short(x, &d->sqlType) && xdr_int(x, &d->precision) && xdr_short(x, &d->scale) &&
         xdr_int(x, &d->displaySize) && xdr_short(x, &d->reserved1) &&
         xdr_int(x, &d->reserved2) && xdr_short(x, &d->nullable) &&
         xdr_short(x, &d->updatable) && xdr_bool(x, &d->autoIncrement) &&
         xdr_bool(x, &d->caseSensitive) && xdr_bool(x, &d->searchable) &&
         xdr_bool(x, &d->currency) && xdr_bool(x, &d->isSigned);
}

bool_t DecodeResult(XDR* x, void* object) {
  // Other operations, such as freeing, have nothing to do: the result lives in standard containers
  // that clean up after themselves.
  if (x->x_op != XDR_DECODE) return 1;
  Res* r = static_cast<Res*>(object);
  switch (r->kind) {
    case 'n': return 1;
    case 'l': return xdr_int(x, &r->v);
    case 's': return GetText(x, &r->s);
    case 'T': {
      uint32_t n = 0;
      if (!xdr_u_int(x, &n) || n > 65535) return 0;
      r->texts.resize(n);
      for (Text& t : r->texts)
        if (!GetText(x, &t)) return 0;
      return 1;
    }
    case 'D': {
      uint32_t n = 0;
      // An announced count is limited before the resize, so a bad reply cannot ask for billions of
      // entries.
      if (!xdr_u_int(x, &n) || n > 65535) return 0;
      r->descs.resize(n);
      for (auto& d : r->descs) {
        bool_t present = 0;
        if (!xdr_bool(x, &present)) return 0;
        // An absent description stays as an empty entry, so index i still belongs to the i-th
        // column.
        if (!present) continue;
        d.emplace();
        if (!GetDesc(x, &*d)) return 0;
      }
      return 1;
    }
  }
  return 0;
}

Arg L(int32_t v) { return Arg{'l', v, {}, {}, {}}; }
// Handles are unsigned but travel as a signed long with the same 32 bits; DriverConnect and
// CreateStatement cast them back.
Arg H(uint32_t v) { return Arg{'l', static_cast<int32_t>(v), {}, {}, {}}; }
Arg B(bool v) { return Arg{'b', v ? 1 : 0, {}, {}, {}}; }
Arg S(const Text& s) { return Arg{'s', 0, s, {}, {}}; }

}  // namespace

CapiClient::~CapiClient() {
  Close();
}

// Drops an earlier connection first, even if the new one then fails. The host must be a dotted
// IPv4 address, as inet_pton looks up no names. A failure here does not touch status_, so
// LastError() says nothing about it.
bool CapiClient::Open(const std::string& host, uint16_t port, uint32_t version, int timeoutMs) {
  Close();
  timeoutMs_ = timeoutMs;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &sin.sin_addr) != 1) return false;
  // A negative socket asks clnttcp_create to make and connect one itself.
  int sock = -1;
  RpcClient* cl = clnttcp_create(&sin, kProgram, version, &sock, 0, 0);
  if (!cl) return false;
  cl_ = cl;  // the socket is the client's own
  return true;
}

// May be called repeatedly: clearing cl_ prevents a second destroy. The last status stays
// readable.
void CapiClient::Close() {
  if (cl_) clnt_destroy(static_cast<RpcClient*>(cl_));
  cl_ = nullptr;
}

std::string CapiClient::LastError() const {
  return clnt_sperrno(status_);
}

// The single path to the server for the typed calls. It overwrites status_ each time, so a caller
// must read LastStatus() before its next call.
bool CapiClient::Call(uint32_t proc, std::vector<Arg>& args, Res* res) {
  if (!cl_) {
    status_ = 3;  // cannot send
    return false;
  }
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
  timeval wait{timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000};
  status_ = clnt_call(static_cast<RpcClient*>(cl_), proc, EncodeArgs, &args, DecodeResult, res,
                      wait);
  return status_ == 0;
}

// Answers the RPC status itself, not a result value; the default kind 'n' reads nothing from the
// reply.
int32_t CapiClient::CallEmpty(uint32_t proc) {
  std::vector<Arg> none;
  Res r;
  Call(proc, none, &r);
  return status_;
}

// Expands to a whole function body that declares args and r, so it fits once per function and its
// arguments must not use those names. The failure value can also be a genuine answer of the
// server; LastStatus() tells the two apart.
#define CALL_LONG(proc, failure, ...)            \
  std::vector<Arg> args{__VA_ARGS__};            \
  Res r;                                         \
  r.kind = 'l';                                  \
  return Call(proc, args, &r) ? r.v : (failure)
// Drops the outcome of the call; a failure shows only in LastStatus().
#define CALL_NONE(proc, ...)                     \
  std::vector<Arg> args{__VA_ARGS__};            \
  Res r;                                         \
  Call(proc, args, &r)
// An absent text can mean a failed call or a null or empty answer, so LastStatus() is needed to
// decide.
#define CALL_TEXT(proc, ...)                     \
  std::vector<Arg> args{__VA_ARGS__};            \
  Res r;                                         \
  r.kind = 's';                                  \
  return Call(proc, args, &r) ? r.s : Text{}

// 0 stands for failure, be it the RPC's or the server's refusal; in the second case LastStatus()
// is 0 as well.
uint32_t CapiClient::DriverConnect(const Text& text) {
  std::vector<Arg> args{S(text)};
  Res r;
  r.kind = 'l';
  return Call(1, args, &r) ? static_cast<uint32_t>(r.v) : 0;
}
void CapiClient::ConnClose(uint32_t conn) { CALL_NONE(2, H(conn)); }
uint32_t CapiClient::CreateStatement(uint32_t conn) {
  std::vector<Arg> args{H(conn)};
  Res r;
  r.kind = 'l';
  return Call(3, args, &r) ? static_cast<uint32_t>(r.v) : 0;
}
Text CapiClient::NativeSql(uint32_t conn, const Text& sql) { CALL_TEXT(4, H(conn), S(sql)); }
void CapiClient::Transact(uint32_t conn, bool commit) { CALL_NONE(5, H(conn), B(commit)); }
void CapiClient::SetOpt(uint32_t conn, int32_t option, int32_t value) {
  CALL_NONE(6, H(conn), L(option), L(value));
}
int32_t CapiClient::GetOpt(uint32_t conn, int32_t option) { CALL_LONG(7, -1, H(conn), L(option)); }
int32_t CapiClient::Execimm(uint32_t stmt, const Text& sql) { CALL_LONG(8, -1, H(stmt), S(sql)); }
int32_t CapiClient::Prepare(uint32_t stmt, const Text& sql) { CALL_LONG(9, -1, H(stmt), S(sql)); }
// Sends the handle, a count and then one record per position. One parameter followed by an absent
// one gives count 2, a full record and a lone false flag.
int32_t CapiClient::Execute(uint32_t stmt, const std::vector<std::optional<Param>>& params) {
  Arg p{'P', 0, {}, {}, params};
  CALL_LONG(10, -1, H(stmt), p);
}
int32_t CapiClient::Fetch(uint32_t stmt) { CALL_LONG(11, -1, H(stmt)); }
// The outcome of Call is not looked at here: without a reply the list is empty, just as for an
// empty answer, so check LastStatus().
std::vector<Text> CapiClient::FetchPar(uint32_t stmt) {
  std::vector<Arg> args{H(stmt)};
  Res r;
  r.kind = 'T';
  Call(12, args, &r);
  return r.texts;
}
void CapiClient::StmtClose(uint32_t stmt) { CALL_NONE(13, H(stmt)); }
std::vector<Text> CapiClient::GetColNames(uint32_t stmt) {
  std::vector<Arg> args{H(stmt)};
  Res r;
  r.kind = 'T';
  Call(14, args, &r);
  return r.texts;
}
std::vector<std::optional<Desc>> CapiClient::GetColDesc(uint32_t stmt) {
  std::vector<Arg> args{H(stmt)};
  Res r;
  r.kind = 'D';
  Call(15, args, &r);
  return r.descs;
}
int32_t CapiClient::GetInteger(uint32_t stmt, int32_t option) {
  CALL_LONG(16, -1, H(stmt), L(option));
}
int32_t CapiClient::SetInteger(uint32_t stmt, int32_t option, int32_t value) {
  CALL_LONG(17, -1, H(stmt), L(option), L(value));
}
int32_t CapiClient::Cancel(uint32_t stmt) { CALL_LONG(18, -1, H(stmt)); }
int32_t CapiClient::Rowcount(uint32_t stmt) { CALL_LONG(19, -1, H(stmt)); }
Text CapiClient::InfoString(uint32_t conn, int32_t type) { CALL_TEXT(20, H(conn), L(type)); }
int32_t CapiClient::InfoInteger(uint32_t conn, int32_t type) {
  CALL_LONG(21, -1, H(conn), L(type));
}
// The types go last as a counted array; an empty vector sends count 0. An absent catalog or schema
// looks the same on the wire as an empty one.
int32_t CapiClient::Tables(uint32_t stmt, const Text& cat, const Text& schema, const Text& table,
                           const std::vector<Text>& types) {
  Arg t{'T', 0, {}, types, {}};
  CALL_LONG(22, -1, H(stmt), S(cat), S(schema), S(table), t);
}
int32_t CapiClient::TablePrivileges(uint32_t stmt, const Text& cat, const Text& schema,
                                    const Text& table) {
  CALL_LONG(23, -1, H(stmt), S(cat), S(schema), S(table));
}
int32_t CapiClient::Procedures(uint32_t stmt, const Text& cat, const Text& schema,
                               const Text& proc) {
  CALL_LONG(24, -1, H(stmt), S(cat), S(schema), S(proc));
}
int32_t CapiClient::ProcedureColumns(uint32_t stmt, const Text& cat, const Text& schema,
                                     const Text& proc, const Text& column) {
  CALL_LONG(25, -1, H(stmt), S(cat), S(schema), S(proc), S(column));
}
int32_t CapiClient::Columns(uint32_t stmt, const Text& cat, const Text& schema, const Text& table,
                            const Text& column) {
  CALL_LONG(26, -1, H(stmt), S(cat), S(schema), S(table), S(column));
}
int32_t CapiClient::ColumnPrivileges(uint32_t stmt, const Text& cat, const Text& schema,
                                     const Text& table, const Text& column) {
  CALL_LONG(27, -1, H(stmt), S(cat), S(schema), S(table), S(column));
}
int32_t CapiClient::TypeInfo(uint32_t stmt, int32_t type) { CALL_LONG(28, -1, H(stmt), L(type)); }
int32_t CapiClient::SpecialColumns(uint32_t stmt, int32_t idType, const Text& cat,
                                   const Text& schema, const Text& table, int32_t scope,
                                   bool nullable) {
  CALL_LONG(29, -1, H(stmt), L(idType), S(cat), S(schema), S(table), L(scope), B(nullable));
}
int32_t CapiClient::PrimaryKeys(uint32_t stmt, const Text& cat, const Text& schema,
                                const Text& table) {
  CALL_LONG(30, -1, H(stmt), S(cat), S(schema), S(table));
}
int32_t CapiClient::CrossReference(uint32_t stmt, const Text& pkCat, const Text& pkSchema,
                                   const Text& pkTable, const Text& fkCat, const Text& fkSchema,
                                   const Text& fkTable) {
  CALL_LONG(31, -1, H(stmt), S(pkCat), S(pkSchema), S(pkTable), S(fkCat), S(fkSchema),
            S(fkTable));
}
int32_t CapiClient::IndexInfo(uint32_t stmt, const Text& cat, const Text& schema,
                              const Text& table, bool unique, bool approximate) {
  CALL_LONG(32, -1, H(stmt), S(cat), S(schema), S(table), B(unique), B(approximate));
}
Text CapiClient::GetErrors(uint32_t conn, uint32_t stmt) { CALL_TEXT(33, H(conn), H(stmt)); }
void CapiClient::SetCursorName(uint32_t stmt, const Text& name) { CALL_NONE(34, H(stmt), S(name)); }
Text CapiClient::GetCursorName(uint32_t stmt) { CALL_TEXT(35, H(stmt)); }
int32_t CapiClient::MoreResults(uint32_t stmt) { CALL_LONG(36, -1, H(stmt)); }
Text CapiClient::GetData(uint32_t stmt, int32_t column, int32_t length) {
  CALL_TEXT(37, H(stmt), L(column), L(length));
}
int32_t CapiClient::ExtendedFetch(uint32_t stmt, int32_t type, int32_t row) {
  CALL_LONG(38, -1, H(stmt), L(type), L(row));
}
// Failure is 0 here and in AddUpdate, not the -1 of the other calls that return a signed number.
int32_t CapiClient::SetPos(uint32_t stmt, int32_t row, int32_t option, int32_t lock) {
  CALL_LONG(39, 0, H(stmt), L(row), L(option), L(lock));
}
int32_t CapiClient::AddUpdate(uint32_t stmt, int32_t row, int32_t option, int32_t lock,
                              const std::vector<std::optional<Param>>& params) {
  Arg p{'P', 0, {}, {}, params};
  CALL_LONG(40, 0, H(stmt), L(row), L(option), L(lock), p);
}

// Asks for one message after another until none comes, relying on the server to move on with each
// request. A failed call also yields no text and ends the loop.
std::vector<std::string> CapiClient::AllErrors(uint32_t conn, uint32_t stmt) {
  std::vector<std::string> all;
  // The cap of 50 ends the loop even if the server keeps answering with a text; messages beyond it
  // are not fetched.
  for (int i = 0; i < 50; ++i) {
    Text t = GetErrors(conn, stmt);
    if (!t) break;
    all.push_back(*t);
  }
  return all;
}

// Defined here so that the header need not know bt::Client. The connection id counts only while
// connected is true.
struct BrokerRoad::State {
  bt::Client client;
  uint32_t connectionId = 0;
  bool connected = false;
};

BrokerRoad::BrokerRoad() : state_(new State) {}
// Sends no release of its own; destroying the state just lets the broker client go.
BrokerRoad::~BrokerRoad() {
  delete state_;
}

// why must not be null, as both failure paths write through it. The broker client stays open in
// state_ after success, because the connection depends on it.
uint16_t BrokerRoad::Connect(uint16_t brokerUdpPort, const std::string& domain,
                             std::string* why) {
  if (!state_->client.Open(brokerUdpPort)) {
    *why = "broker not reached";
    return 0;
  }
  bt::ConnectRequest rq;
  rq.domain = domain;
  rq.database = "java";
  rq.application = "capi_client";
  bt::ConnectOutcome out = state_->client.Connect(rq);
  if (!out.called || out.status != 0) {
    *why = "connect: status " + std::to_string(out.status) + " " + out.message;
    return 0;
  }
  state_->connectionId = out.connectionId;
  state_->connected = true;
  return out.port;
}

bool BrokerRoad::Release() {
  if (!state_->connected) return false;
  // Cleared before the request, so a second Release() answers false without asking the broker
  // again, even when the first one failed.
  state_->connected = false;
  int32_t status = -1;
  return state_->client.Release(state_->connectionId, &status) && status == 0;
}

}  // namespace capi_test
}  // namespace vtr
