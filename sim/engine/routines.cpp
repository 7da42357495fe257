// routines.cpp - SQL function arguments, results and registration.
#include "engine/routines.h"

#include <sqlite3.h>

#include <string>

namespace vtr::sim {

// Moves values between SQLite's C interface and the engine's Value, and registers SQL functions on
// a Session. Arguments and results are copied in both directions, so neither side keeps pointers
// into the other's memory. Registration comes before the allow-list entry, so a failed one leaves
// the list unchanged.
Value RoutineArg(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return Value::Int(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return Value::Real(sqlite3_value_double(v));
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, so the count belongs to the UTF-8 form and zero
      // bytes inside it survive.
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return Value::Text(std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      // SQLite gives a null pointer for a zero-length BLOB, so x'' becomes an empty Blob, not
      // Null.
      return Value::Blob(std::string(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v))));
    }
    default: return Value::Null();
  }
}

void RoutineResult(sqlite3_context* c, const Value& v, bool emptyTextIsNull) {
  switch (v.type) {
    case ValueType::Null: sqlite3_result_null(c); break;
    case ValueType::Integer: sqlite3_result_int64(c, v.i); break;
    case ValueType::Real: sqlite3_result_double(c, v.r); break;
    case ValueType::Text:
      if (v.s.empty() && emptyTextIsNull) sqlite3_result_null(c);
      else sqlite3_result_text64(c, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case ValueType::Blob: sqlite3_result_blob64(c, v.s.data(), v.s.size(), SQLITE_TRANSIENT); break;
  }
}

bool AddRoutine(Session& s, const Routine& r, Error& err, void* data, void (*destroy)(void*)) {
  // Setup turns trusted schema off, so without SQLITE_INNOCUOUS views and CHECK constraints could
  // not call the function.
  int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS | (r.deterministic ? SQLITE_DETERMINISTIC : 0);
  if (sqlite3_create_function_v2(s.db(), r.name, r.args, flags, data, r.fn, nullptr, nullptr,
                                 destroy) != SQLITE_OK) {
    err = Error::Of(ErrorKind::Internal, std::string("cannot register ") + r.name);
    return false;
  }
  s.AllowFunction(r.name);
  return true;
}

// Stops at the first failure; routines registered before it stay registered and allowed.
bool AddRoutines(Session& s, std::span<const Routine> routines, Error& err) {
  for (const auto& r : routines) {
    if (!AddRoutine(s, r, err)) return false;
  }
  return true;
}

}  // namespace vtr::sim
