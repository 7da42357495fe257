// routines.h - helpers for a face's SQL functions over SQLite (namespace vtr::sim).
//
// RoutineArg reads an argument as a Value, RoutineResult answers one (a face whose product
// has no empty text asks for '' to be answered as NULL), and AddRoutine registers a function
// and puts it on the session's allow-list in one call, so no function a face registers is
// callable from client statements without being allowed, nor allowed without existing.
#pragma once
#include <span>

#include "engine/error.h"
#include "engine/session.h"
#include "engine/value.h"

struct sqlite3_context;
struct sqlite3_value;

namespace vtr::sim {

Value RoutineArg(sqlite3_value* v);
void RoutineResult(sqlite3_context* c, const Value& v, bool emptyTextIsNull = false);

using RoutineFn = void (*)(sqlite3_context*, int, sqlite3_value**);

struct Routine {
  const char* name;  // upper case, as client statements name it
  int args;          // -1: any number
  RoutineFn fn;
  bool deterministic;
};

// Registers r on s (UTF-8, innocuous; deterministic when r says so) with data as its user
// data (destroy frees it, also when the registration fails) and allows it.
bool AddRoutine(Session& s, const Routine& r, Error& err, void* data = nullptr,
                void (*destroy)(void*) = nullptr);
bool AddRoutines(Session& s, std::span<const Routine> routines, Error& err);

}  // namespace vtr::sim
