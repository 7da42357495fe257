// statement.cpp - single-statement prepare, binding, results read whole or a row at a time.
#include "engine/statement.h"

#include "engine/decimal.h"
#include "engine/keys.h"
#include "engine/lexer.h"
#include "engine/root.h"

namespace vtr::sim {

Statement::~Statement() { Finalize(); }

// Releases the statement and the rows Run collected. st_ becomes null, so a second call, such as
// the destructor's after a failed Prepare, does nothing more.
void Statement::Finalize() {
  if (st_) sqlite3_finalize(st_);
  st_ = nullptr;
  rows_.clear();
}

namespace {

// Client text refused before SQLite sees it: VACUUM (it writes whole files) and DDL that would
// store the core's own collation (a file naming it is unreadable to SQLite's tools).
bool RefusedClientText(const std::string& sql, Error& err) {
  std::vector<Token> toks;
  Error lexErr;
  if (!Lex(sql, {}, toks, lexErr) || toks.empty()) return false;  // SQLite reports it
  if (toks[0].Is("VACUUM")) {
    err = Error::Of(ErrorKind::Denied, "VACUUM is not allowed");
    return true;
  }
  // Only definitions are searched, because they are what the file stores. A query that names the
  // collation passes.
  if (toks[0].Is("CREATE") || toks[0].Is("ALTER")) {
    for (const Token& t : toks) {
      // SQLite also takes a string literal in places where a name is expected, so all three
      // spellings are looked at. Its collation names ignore case, hence the comparison in upper
      // case.
      bool named = t.type == TokType::Word || t.type == TokType::QuotedName;
      if ((named && UpperAscii(NameOf(t)) == kRtrimNocase) ||
          (t.type == TokType::String && UpperAscii(StringValue(t)) == kRtrimNocase)) {
        err = Error::Of(ErrorKind::Denied, "collation not allowed in a stored definition");
        return true;
      }
    }
  }
  return false;
}

Error Dead() { return Error::Of(ErrorKind::Dead, "the session is closed"); }

}  // namespace

bool Statement::Prepare(Session& s, const std::string& sql, bool client, Error& err) {
  // Whatever was prepared before goes first, so a refusal below leaves no statement at all and not
  // the former one.
  Finalize();
  s_ = &s;
  client_ = client;
  if (s.dead()) {
    err = Dead();
    return false;
  }
  if (client && RefusedClientText(sql, err)) return false;
  // A client's table keeps no NULL and no number of SQLite's own in its key.
  const KeyedTable keyed = client ? KeyColumnsNotNull(sql) : KeyedTable{};
  // An empty keyed.sql means that nothing was rewritten. From here on offsets count in text, and
  // keyed.Source turns them back into offsets in the caller's sql.
  const std::string& text = keyed.sql.empty() ? sql : keyed.sql;
  const char* tail = nullptr;
  // A double bound into an exact decimal column keeps every digit; should the wrapped text
  // not prepare whole, the text as written does and answers its own error.
  const std::string exact = WrapExactMarkers(s.db(), text);
  // The session's mode is switched for the prepare calls only, and every way out from here puts
  // the former one back.
  bool was = s.clientMode();
  s.SetClientMode(client);
  if (!exact.empty()) {
    int rc = sqlite3_prepare_v2(s.db(), exact.c_str(), static_cast<int>(exact.size()), &st_, &tail);
    if (rc == SQLITE_OK && st_ && OnlyBlanks(exact, static_cast<size_t>(tail - exact.c_str()))) {
      s.SetClientMode(was);
      return true;
    }
    // A wrapped text that prepared but left something over has set st_. It is released before the
    // second prepare overwrites the pointer.
    Finalize();
  }
  int rc = sqlite3_prepare_v2(s.db(), text.c_str(), static_cast<int>(text.size()), &st_, &tail);
  s.SetClientMode(was);
  if (rc != SQLITE_OK) {
    // The error is taken before Finalize makes another SQLite call.
    err = s.ErrorOf(rc);
    err.offset = keyed.Source(err.offset);
    Finalize();
    return false;
  }
  size_t used = tail ? static_cast<size_t>(tail - text.c_str()) : text.size();
  // SQLite reports success without a statement when the text is empty or only blanks and comments.
  if (!st_) {
    err = Error::Of(ErrorKind::Incomplete, "empty statement");
    return false;
  }
  // SQLite compiles the first statement and stops after it. "SELECT 1; SELECT 2" stops at offset
  // 9, and the rest is refused here instead of being ignored.
  if (!OnlyBlanks(text, used)) {
    err = Error::Of(ErrorKind::Tail, "text after the end of the statement");
    err.offset = keyed.Source(static_cast<int>(used));
    Finalize();
    return false;
  }
  return true;
}

// This is the largest marker number, not how many markers there are: a lone ?5 gives 5.
int Statement::ParamCount() const { return st_ ? sqlite3_bind_parameter_count(st_) : 0; }

// The name comes with its leading sign, as in ":A". A plain ? has none and gives an empty string.
std::string Statement::ParamName(int index) const {
  const char* n = st_ ? sqlite3_bind_parameter_name(st_, index) : nullptr;
  return n ? n : "";
}

// Wants the name with its leading sign. Zero means not found, and Bind refuses it because markers
// count from 1.
int Statement::ParamIndex(const std::string& name) const {
  return st_ ? sqlite3_bind_parameter_index(st_, name.c_str()) : 0;
}

// SQLite refuses to bind while a statement is between rows, so after a Step that gave a row, Start
// has to come first. Texts and blobs are copied (SQLITE_TRANSIENT), so v need not outlive the
// call.
bool Statement::Bind(int index, const Value& v, Error& err) {
  if (!st_ || index < 1 || index > ParamCount()) {
    err = Error::Of(ErrorKind::BindName, "no such marker");
    return false;
  }
  int rc = SQLITE_OK;
  switch (v.type) {
    case ValueType::Null: rc = sqlite3_bind_null(st_, index); break;
    case ValueType::Integer: rc = sqlite3_bind_int64(st_, index, v.i); break;
    case ValueType::Real: rc = sqlite3_bind_double(st_, index, v.r); break;
    case ValueType::Text:
      rc = sqlite3_bind_text64(st_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case ValueType::Blob:
      rc = sqlite3_bind_blob64(st_, index, v.s.data(), v.s.size(), SQLITE_TRANSIENT);
      break;
  }
  if (rc != SQLITE_OK) {
    err = s_->ErrorOf(rc);
    return false;
  }
  return true;
}

// A reset keeps the bound values, so running again without this reuses them.
void Statement::ClearBindings() {
  if (st_) sqlite3_clear_bindings(st_);
}

int Statement::ColumnCount() const { return st_ ? sqlite3_column_count(st_) : 0; }

ColumnInfo Statement::Column(int i) const {
  ColumnInfo c;
  if (!st_ || i < 0 || i >= ColumnCount()) return c;
  auto str = [](const char* p) { return p ? std::string(p) : std::string(); };
  c.name = str(sqlite3_column_name(st_, i));
  c.declType = str(sqlite3_column_decltype(st_, i));
  c.database = str(sqlite3_column_database_name(st_, i));
  c.table = str(sqlite3_column_table_name(st_, i));
  c.origin = str(sqlite3_column_origin_name(st_, i));
  // A computed column has no table or origin to look up, so its notNull keeps the default.
  if (!c.table.empty() && !c.origin.empty() && !s_->dead()) {
    int notNull = 0, pk = 0, autoinc = 0;
    const char* type = nullptr;
    const char* coll = nullptr;
    if (sqlite3_table_column_metadata(s_->db(), c.database.c_str(), c.table.c_str(),
                                      c.origin.c_str(), &type, &coll, &notNull, &pk,
                                      &autoinc) == SQLITE_OK) {
      c.notNull = notNull != 0;
    }
  }
  return c;
}

bool Statement::ReadOnly() const { return st_ && sqlite3_stmt_readonly(st_); }

// Rewinds for reading with Step. Bound values stay.
void Statement::Start() {
  rows_.clear();
  changes_ = 0;
  if (st_) sqlite3_reset(st_);
}

// There are three outcomes: true with a row, false with done set at the end, and false with done
// unset and err filled on failure. The row is emptied in the last two.
bool Statement::Step(std::vector<Value>& row, bool& done, Error& err) {
  done = false;
  auto none = [&] {
    row.clear();
    return false;
  };
  if (!st_) {
    err = Error::Of(ErrorKind::Invalid, "no statement");
    return none();
  }
  if (s_->dead()) {
    err = Dead();
    return none();
  }
  // The scope covers this one step with the mode given to Prepare, and ends on return.
  Session::RunScope scope(*s_, client_);
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_DONE) {
    done = true;
    // After this reset another Step would run the statement again from its start.
    sqlite3_reset(st_);
    return none();
  }
  if (rc != SQLITE_ROW) {
    err = s_->ErrorOf(rc);
    sqlite3_reset(st_);
    return none();
  }
  ReadRow(row);
  return true;
}

void Statement::ReadRow(std::vector<Value>& row) const {
  // The values are refilled where they are: a text keeps its storage for the next row's.
  int n = sqlite3_column_count(st_);
  row.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Value& v = row[static_cast<size_t>(i)];
    v.i = 0;
    v.r = 0;
    switch (sqlite3_column_type(st_, i)) {
      case SQLITE_INTEGER:
        v.type = ValueType::Integer;
        v.i = sqlite3_column_int64(st_, i);
        v.s.clear();
        break;
      case SQLITE_FLOAT:
        v.type = ValueType::Real;
        v.r = sqlite3_column_double(st_, i);
        v.s.clear();
        break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
        v.type = ValueType::Text;
        // The length is asked for after the text, since fetching the text may convert the value.
        // Zero bytes inside it are kept.
        v.s.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, i)));
        break;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st_, i));
        v.type = ValueType::Blob;
        // SQLite gives a null pointer for a blob of no length, which assign must not be handed.
        v.s.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, i)));
        break;
      }
      default:
        v.type = ValueType::Null;
        v.s.clear();
    }
  }
}

// Runs from the start and keeps the whole result in rows_. On failure no rows are left, not even
// those already read.
bool Statement::Run(Error& err, size_t limitBytes) {
  rows_.clear();
  changes_ = 0;
  if (!st_) {
    err = Error::Of(ErrorKind::Invalid, "no statement");
    return false;
  }
  if (s_->dead()) {
    err = Dead();
    return false;
  }
  sqlite3_reset(st_);
  sqlite3* db = s_->db();
  Session::RunScope scope(*s_, client_);
  size_t bytes = 0;
  for (;;) {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      err = s_->ErrorOf(rc);
      sqlite3_reset(st_);
      rows_.clear();
      return false;
    }
    std::vector<Value> row;
    ReadRow(row);
    for (const Value& v : row) bytes += v.Bytes();
    // The total over all rows is checked before the row is kept, and reaching the bound exactly is
    // allowed: with a limit of 100, rows of 60 and 40 pass, and one more byte fails.
    if (bytes > limitBytes) {
      err = Error::Of(ErrorKind::NoMemory, "result larger than the bound");
      sqlite3_reset(st_);
      rows_.clear();
      return false;
    }
    rows_.push_back(std::move(row));
  }
  // SQLite's count stays at the last INSERT, UPDATE or DELETE of the connection, so a query would
  // otherwise report the changes of an earlier statement.
  changes_ = sqlite3_stmt_readonly(st_) ? 0 : sqlite3_changes64(db);
  // This belongs to the connection too: after a statement that inserts nothing it still holds the
  // rowid of an earlier insert.
  lastRowid_ = sqlite3_last_insert_rowid(db);
  sqlite3_reset(st_);
  return true;
}

}  // namespace vtr::sim
