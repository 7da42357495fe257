// ora_plsql.cpp - the PL/SQL the face runs: procedure and function calls
// ("BEGIN [:r :=] name[(args)]; END;"), the DBMS_DESCRIBE.DESCRIBE_PROCEDURE block, and
// "BEGIN stmt; ... END;" lists. Procedures are declarative: their body is a list of SQL
// statements with :ARGNAME markers (the loader makes one), run in order; a query fills the
// function result and the OUT and IN OUT arguments, in that order, from its first row; DML
// just runs. Binds are read and written here too.
#include <algorithm>
#include <cstring>

#include "engine/lexer.h"
#include "engine/root.h"
#include "oci/ora_convert.h"
#include "oci/ora_errors.h"
#include "oci/ora_internal.h"

namespace vtr::sim::ora {

namespace {

// Element row of a bind, bounds checked in size_t.
bool Element(const BindSlot& b, size_t row, uint8_t*& p) {
  // Only an array bind has a known number of elements. A scalar bind is stepped through by row as
  // well, at a stride of its element length: with len 20, row 3 starts at byte 60.
  if (b.array && row >= b.maxsiz) return false;
  size_t len = static_cast<size_t>(b.len);
  if (len && row > SIZE_MAX / len) return false;
  // A bind without a buffer still succeeds, with p null; ReadBind takes that as NULL, WriteBind as
  // an error unless the value is NULL.
  p = b.buf ? b.buf + row * len : nullptr;
  return true;
}

constexpr size_t kMaxDescribeRows = 320;

}  // namespace

int ReadBind(const BindSlot& b, size_t row, Value& out) {
  uint8_t* p = nullptr;
  if (!Element(b, row, p)) return 1009;
  // The indicator is looked at before the data, so a negative one gives NULL whatever the buffer
  // holds.
  if (b.ind && b.ind[row] < 0) {
    out = Value::Null();
    return 0;
  }
  size_t len = static_cast<size_t>(b.len);
  // The caller's actual length counts only for character and raw types; other types are read at
  // the declared element length. The minimum keeps a read inside its own element: with len 10 and
  // an alen of 25, 10 bytes are read.
  if (b.alen && (b.ftype == kExtVarchar2 || b.ftype == kExtChar || b.ftype == kExtRaw ||
                 b.ftype == kExtLong || b.ftype == kExtLongRaw)) {
    len = std::min<size_t>(len, b.alen[row]);
  }
  if (!p) {
    out = Value::Null();
    return 0;
  }
  return ReadExternal(p, len, b.ftype, out);
}

int WriteBind(const BindSlot& b, size_t row, const Value& v) {
  uint8_t* p = nullptr;
  if (!Element(b, row, p)) return 6513;
  if (v.IsNull()) {
    // A NULL can be reported only through an indicator; without one the write fails with
    // ORA-01405. This comes before the buffer test, so a NULL needs no buffer, and the buffer's
    // old bytes stay.
    if (!b.ind) return 1405;
    b.ind[row] = -1;
    if (b.alen) b.alen[row] = 0;
    return 0;
  }
  if (!p) return 1009;
  size_t rlen = 0, full = 0;
  int code = 0;
  int rc = WriteExternal(p, static_cast<size_t>(b.len), b.ftype, v, rlen, full, code);
  if (rc) return rc;
  if (code) return 6502;  // an output that does not fit is a value error in PL/SQL
  if (b.ind) b.ind[row] = 0;
  // The length array holds 16-bit values, so a longer length is clamped: 70000 is stored as 65535
  // instead of wrapping to 4464.
  if (b.alen) b.alen[row] = static_cast<uint16_t>(std::min<size_t>(rlen, 65535));
  if (b.arcode) b.arcode[row] = 0;
  return 0;
}

// The name is split at its first dot only, so SYS.PKG.FN is owner SYS and name PKG.FN. A miss
// moves on to the next owner, while a load error ends the search at once. RunDescribe relies on
// the code 6550 set here to recognise an unknown name.
bool LoadProc(OraSession& s, const std::string& name, ProcDef& out, Error& err) {
  std::string owner, n = name;
  auto dot = name.find('.');
  if (dot != std::string::npos) {
    owner = name.substr(0, dot);
    n = name.substr(dot + 1);
  }
  // An unqualified name is the login user's procedure, else SYS's.
  std::vector<std::string> owners;
  if (!owner.empty()) owners = {owner};
  else owners = {s.user, "SYS"};
  // The login user's own schema goes by the name main, as in the statement rewrite, so SYS has to
  // be addressed as main when it is the login user.
  std::string sys = s.user == "SYS" ? "main" : "SYS";
  for (const auto& o : owners) {
    bool found = false;
    if (!Procedures().Load(*s.db, sys, o, n, out, found, err)) return false;
    if (found) return true;
  }
  err = Error::FaceCode(6550, "identifier '" + name + "' must be declared");
  return false;
}

namespace {

bool PlsqlIsName(const Token& t) { return t.type == TokType::Word || t.type == TokType::QuotedName; }

void AddMarker(Block& b, const std::string& m) {
  if (std::find(b.markers.begin(), b.markers.end(), m) == b.markers.end()) b.markers.push_back(m);
}

// Top-level arguments of a call (plain positional, no nesting beyond parentheses).
std::vector<ArgRow> CallArgs(const ProcDef& p) {
  std::vector<ArgRow> v;
  for (const auto& a : p.args) {
    // Position 0 is a function's result, which is not passed as an argument. Datatype 0 marks the
    // row of a procedure without arguments, and deeper levels are parts of another argument.
    if (a.level == 0 && a.position >= 1 && a.datatype != 0) v.push_back(a);
  }
  std::sort(v.begin(), v.end(), [](const ArgRow& x, const ArgRow& y) { return x.position < y.position; });
  return v;
}

// Reads tokens [b, e), the closing semicolon excluded, as an optional result marker, a name and
// its arguments. The procedure is loaded here and kept in the step, so RunCall works from the
// definition as it stood at parse time.
int ParseCall(OraSession& s, const std::vector<Token>& t, size_t b, size_t e, Block& blk,
              BlockStep& step, std::string& detail) {
  size_t i = b;
  if (i + 1 < e && t[i].type == TokType::Marker && t[i + 1].IsPunct(":=")) {
    // Markers are put in upper case with their colon because that is the key of Binds: :r is
    // looked up as ":R".
    step.resultMarker = ":" + UpperAscii(t[i].text.substr(1));
    AddMarker(blk, step.resultMarker);
    i += 2;
  }
  std::string name;
  while (i < e && PlsqlIsName(t[i])) {
    if (!name.empty()) name += ".";
    name += NameOf(t[i]);
    ++i;
    if (i < e && t[i].IsPunct(".")) ++i;
    else break;
  }
  // This also catches an empty statement, such as the second semicolon of ";;".
  if (name.empty()) return 6550;
  step.call = true;
  if (name == "SYS.DBMS_DESCRIBE.DESCRIBE_PROCEDURE" || name == "DBMS_DESCRIBE.DESCRIBE_PROCEDURE") {
    step.describe = true;
  }
  if (i < e && t[i].IsPunct("(")) {
    ++i;
    while (i < e && !t[i].IsPunct(")")) {
      BlockStep::Actual a;
      if (t[i].type == TokType::Marker) {
        a.marker = true;
        a.name = ":" + UpperAscii(t[i].text.substr(1));
        AddMarker(blk, a.name);
      } else if (t[i].type == TokType::String) {
        std::string v = StringValue(t[i]);
        // Oracle treats an empty string literal as NULL.
        a.literal = v.empty() ? Value::Null() : Value::Text(v);
      } else if (t[i].type == TokType::Number) {
        ParseNumber(t[i].text, a.literal);
      } else if (t[i].Is("NULL")) {
        a.literal = Value::Null();
      } else {
        // Expressions and nested calls end up here, and so does a signed number such as -5, which
        // the lexer gives as two tokens.
        detail = "an argument must be a marker or a literal";
        return 6550;
      }
      step.args.push_back(std::move(a));
      ++i;
      if (i < e && t[i].IsPunct(",")) ++i;
      else if (i < e && !t[i].IsPunct(")")) return 6550;
    }
    if (i >= e) return 6550;
    ++i;
  }
  if (i != e) return 6550;
  // The describe call is built in and has no stored definition to load. Its count must be exact
  // because RunDescribe finds its arguments by index.
  if (step.describe) {
    if (step.args.size() != 15) return 6550;
    return 0;
  }
  Error err;
  if (!LoadProc(s, name, step.proc, err)) {
    detail = err.message;
    return MapError(err);
  }
  bool function = step.proc.kind == "FUNCTION";
  // The reverse is accepted: a function may be called without a result marker, and RunCall then
  // drops the result.
  if (!step.resultMarker.empty() && !function) {
    detail = "a procedure has no result";
    return 6550;
  }
  // RunCall pairs formal and actual arguments by index and depends on this equality. Arguments
  // that have a default must be passed too.
  if (step.args.size() != CallArgs(step.proc).size()) {
    detail = "wrong number or types of arguments in call to '" + step.proc.name + "'";
    return 6550;
  }
  return 0;
}

// Loads the procedure named by argument 0 and turns its argument rows into columns, one output
// array per attribute. Arguments 1 and 2 are not read.
int RunDescribe(OraSession& s, const BlockStep& st, Binds& binds, size_t row) {
  // Arguments: objnam, '', '', ovrld, pos, level, argnam, dtype, defsup, mode, dtsiz, prec,
  // scale, radix, spare.
  auto slot = [&](size_t k) -> BindSlot* {
    // A literal and an unbound marker both give null, which the callers below report as ORA-01008.
    if (k >= st.args.size() || !st.args[k].marker) return nullptr;
    auto it = binds.find(st.args[k].name);
    return it == binds.end() ? nullptr : &it->second;
  };
  BindSlot* obj = slot(0);
  if (!obj) return 1008;
  Value name;
  int rc = ReadBind(*obj, row, name);
  if (rc) return rc;
  ProcDef p;
  Error err;
  if (name.IsNull() || !LoadProc(s, UpperAscii(LongBytes(name)), p, err)) {
    // An undeclared name and a NULL name both become ORA-04043, object does not exist; other load
    // errors keep their own number.
    return err.kind == ErrorKind::Face && err.code == 6550 ? 4043 : name.IsNull() ? 4043 : MapError(err);
  }
  std::vector<ArgRow> rows = p.args;
  // A procedure without arguments is still described by one row, at position 1 with datatype 0.
  if (rows.empty()) rows.push_back(ArgRow{0, 1, 0, "", 0, 0, 0, 0, 0, 0, 0});
  uint32_t limit = UINT32_MAX;
  for (size_t k = 3; k < 15; ++k) {
    BindSlot* b = slot(k);
    if (!b) return 1008;
    if (!b->array) return 6513;
    // The smallest array sets the limit, and it is tested before the first write: with arrays of
    // 30 and 20 elements, 25 rows are refused and no array is touched.
    limit = std::min(limit, b->maxsiz);
  }
  if (rows.size() > limit || rows.size() > kMaxDescribeRows) return 6513;
  for (size_t r = 0; r < rows.size(); ++r) {
    const ArgRow& a = rows[r];
    Value cells[12] = {Value::Int(a.overload), Value::Int(a.position), Value::Int(a.level),
                       Value::Text(a.name),    Value::Int(a.datatype), Value::Int(a.defsup),
                       Value::Int(a.mode),     Value::Int(a.length),   Value::Int(a.precision),
                       Value::Int(a.scale),    Value::Int(a.radix),    Value::Int(0)};
    for (size_t k = 0; k < 12; ++k) {
      // The order of cells must follow the argument list from ovrld on: cells[4], the datatype,
      // goes to argument 7, dtype.
      BindSlot* b = slot(k + 3);
      const Value& v = cells[k];
      if (v.type == ValueType::Text && v.s.empty()) {
        // An unnamed row (a result, or no arguments): an empty name, not NULL.
        uint8_t* p0 = nullptr;
        if (!Element(*b, r, p0)) return 6513;
        if (b->ind) b->ind[r] = 0;
        if (b->alen) b->alen[r] = 0;
        continue;
      }
      rc = WriteBind(*b, r, v);
      if (rc) return rc;
    }
  }
  // The counts are set last, so a failed write leaves them as they were. The slots were checked
  // above and cannot be null here.
  for (size_t k = 3; k < 15; ++k) {
    BindSlot* b = slot(k);
    if (b->cursiz) *b->cursiz = static_cast<uint32_t>(rows.size());
  }
  return 0;
}

// Works in three passes: read the IN values, run the body, write the results. Index k means the
// same argument in args, st.args and in, which ParseCall's count check guarantees.
int RunCall(OraSession& s, const BlockStep& st, Binds& binds, size_t row) {
  if (st.describe) return RunDescribe(s, st, binds, row);
  std::vector<ArgRow> args = CallArgs(st.proc);
  std::vector<Value> in(args.size());
  for (size_t k = 0; k < args.size(); ++k) {
    const auto& actual = st.args[k];
    // Modes are 0 for IN and 1 for OUT; others are read and written. An OUT marker is first looked
    // up after the body has run.
    if (args[k].mode == 1) continue;  // OUT
    if (actual.marker) {
      auto it = binds.find(actual.name);
      if (it == binds.end()) return 1008;
      int rc = ReadBind(it->second, row, in[k]);
      if (rc) return rc;
    } else {
      in[k] = actual.literal;
    }
  }
  std::vector<Value> results;
  for (const auto& body : st.proc.steps) {  // every step is of kind kSqlStep
    Rewritten rw;
    Statement q;
    size_t peo = 0;
    int rc = PrepareClient(s, body.text, rw, q, peo);
    if (rc) return rc;
    for (int i = 1; i <= q.ParamCount(); ++i) {
      std::string pn = q.ParamName(i);
      Value v;
      for (size_t k = 0; k < args.size(); ++k) {
        // Values are matched by name, so a body may use its arguments in any order; the rewrite
        // has already put the markers in upper case.
        if (":" + UpperAscii(args[k].name) == pn) v = in[k];
      }
      Error err;
      if (!q.Bind(i, v, err)) return MapError(err);
    }
    Error err;
    if (!q.Run(err)) return MapError(err);
    if (rw.kind == StmtKind::Query) {
      if (q.rows().empty()) return 1403;
      // Each query replaces the row of the one before, so with two queries the outputs come from
      // the second. DML in between leaves the row alone, but an empty query ends the call with
      // ORA-01403.
      results = q.rows()[0];
    }
  }
  size_t next = 0;
  // Hands out the row's columns from left to right, then NULL once they run out. For a function
  // with one OUT argument, column 0 is the result and column 1 the argument.
  auto take = [&]() { return next < results.size() ? results[next++] : Value::Null(); };
  if (st.proc.kind == "FUNCTION") {
    Value r = take();
    if (!st.resultMarker.empty()) {
      auto it = binds.find(st.resultMarker);
      if (it == binds.end()) return 1008;
      int rc = WriteBind(it->second, row, r);
      if (rc) return rc;
    }
  }
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k].mode == 0) continue;
    // The column is taken even when the actual is a literal; otherwise the outputs after it would
    // shift by one.
    Value v = take();
    const auto& actual = st.args[k];
    if (!actual.marker) continue;
    auto it = binds.find(actual.name);
    if (it == binds.end()) return 1008;
    int rc = WriteBind(it->second, row, v);
    if (rc) return rc;
  }
  return 0;
}

}  // namespace

// Checks the BEGIN and END frame, then cuts the tokens between them at semicolons outside
// parentheses. out may be partly filled on failure, so it is usable only when 0 is returned.
int ParseBlock(OraSession& s, const std::string& text, Block& out, std::string& detail) {
  out = Block();
  std::vector<Token> t;
  Error err;
  if (!Lex(text, LexOptions{}, t, err)) return 6550;
  if (t.empty() || !t[0].Is("BEGIN")) return 6550;  // declarations are not offered
  size_t n = t.size();
  // The size test comes first so that both end tokens exist. "BEGIN END;" has exactly three tokens
  // and yields a block without steps.
  if (n < 3 || !t[n - 1].IsPunct(";") || !t[n - 2].Is("END")) return 6550;
  size_t i = 1, end = n - 2;
  while (i < end) {
    size_t b = i;
    int depth = 0;
    while (i < end && !(depth == 0 && t[i].IsPunct(";"))) {
      if (t[i].IsPunct("(")) ++depth;
      if (t[i].IsPunct(")")) --depth;
      ++i;
    }
    if (i >= end) return 6550;  // every statement ends with ";"
    BlockStep step;
    const Token& f = t[b];
    bool sql = f.Is("SELECT") || f.Is("INSERT") || f.Is("UPDATE") || f.Is("DELETE") ||
               f.Is("COMMIT") || f.Is("ROLLBACK") || f.Is("CREATE") || f.Is("DROP") ||
               f.Is("ALTER");
    // A bare NULL statement does nothing and leaves no step.
    if (f.Is("NULL") && i == b + 1) {
      ++i;
      continue;
    }
    if (sql) {
      if (f.Is("SELECT")) return 6550;  // a SELECT needs INTO, which is not offered
      // The text is cut from the source, from the first token to the end of the last. It stops
      // before the semicolon, which Rewrite would refuse with ORA-00911.
      step.sql = text.substr(t[b].pos, t[i - 1].pos + t[i - 1].len - t[b].pos);
      for (size_t k = b; k < i; ++k) {
        if (t[k].type == TokType::Marker) AddMarker(out, ":" + UpperAscii(t[k].text.substr(1)));
      }
    } else {
      int rc = ParseCall(s, t, b, i, out, step, detail);
      if (rc) return rc;
    }
    out.steps.push_back(std::move(step));
    ++i;
  }
  return 0;
}

// Runs all steps for one bind row before going to the next and stops at the first error. rows
// counts completed rows only: a failure in row 2 of [0, 5) leaves it at 2. Work already done is
// not rolled back here.
int RunBlock(OraSession& s, const Block& b, Binds& binds, size_t from, size_t to, uint32_t& rows,
             std::string& detail) {
  (void)detail;
  rows = 0;
  for (size_t r = from; r < to; ++r) {
    for (const auto& st : b.steps) {
      int rc = 0;
      if (st.call) {
        rc = RunCall(s, st, binds, r);
      } else {
        Rewritten rw;
        Statement q;
        size_t peo = 0;
        SqlError serr;
        if (!Rewrite(st.sql, s.user, rw, serr)) rc = serr.number;
        // COMMIT and ROLLBACK come out of the rewrite with no SQL text, so they are carried out on
        // the session and not prepared.
        bool tx = rw.kind == StmtKind::Commit || rw.kind == StmtKind::Rollback;
        if (!rc && !tx) rc = PrepareRewritten(s, rw, q, peo);
        if (!rc && tx) {
          Error err;
          bool ok = rw.kind == StmtKind::Commit ? s.db->Commit(err) : s.db->Rollback(err);
          if (!ok) rc = MapError(err);
        } else if (!rc) {
          for (int i = 1; i <= q.ParamCount() && !rc; ++i) {
            auto it = binds.find(q.ParamName(i));
            Value v;
            if (it == binds.end()) rc = 1008;
            else rc = ReadBind(it->second, r, v);
            Error err;
            if (!rc && !q.Bind(i, v, err)) rc = MapError(err);
          }
          Error err;
          if (!rc && !q.Run(err)) rc = MapError(err);
        }
      }
      if (rc) return rc;
    }
    ++rows;
  }
  return 0;
}

}  // namespace vtr::sim::ora
