// typed.h - what a typed column of a face takes (namespace vtr::sim).
//
// A face stores only what it can read back: its DDL rewriter adds to each numeric column a
// CHECK that refuses anything but a number (text that SQLite's affinity could not turn into
// one, a blob), optionally within the type's range, and to each text column of a size one that
// refuses a longer text (never cut), named by CheckName so that the face's error map answers
// its product's own error. Columns whose written form differs
// from the stored one (dates written in a product's own forms) get a write normaliser: after
// each INSERT or UPDATE of the column the face's SQL function rewrites the value to its
// stored form, or fails, which fails the statement and leaves nothing of it stored.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace vtr::sim {

class Session;

// " CONSTRAINT <prefix><number> CHECK (...)" for column (unquoted name): NULL, or a number
// (an integer when integral).
std::string NumberColumnCheck(std::string_view prefix, int number, std::string_view column,
                              bool integral);
// NumberColumnCheck's integral form for a column RangeColumnCheck bounds: a number past 64 bits
// (which SQLite keeps as a double) passes it, so that the range check answers for it.
std::string IntegerColumnCheck(std::string_view prefix, int number, std::string_view column);
// The same for a number from low to high; put after NumberColumnCheck, which refuses a text
// first.
std::string RangeColumnCheck(std::string_view prefix, int number, std::string_view column,
                             double low, double high);

// The same for a text or blob of at most bytes bytes.
std::string LengthColumnCheck(std::string_view prefix, int number, std::string_view column,
                              int64_t bytes);

// Creates the triggers that pass every non-NULL value written into column of table through
// function(value) (a one-argument SQL function of the face, registered on every session that
// writes) and store its answer. schema names an attached database ("" for main). moreArgs,
// when given, follow the value in the call ("20, 2": function(value, 20, 2)).
bool AddWriteNormaliser(Session& s, std::string_view schema, std::string_view table,
                        std::string_view column, std::string_view function, Error& err,
                        std::string_view moreArgs = {});
// The statements AddWriteNormaliser runs, for a face that runs them in steps of its own.
std::vector<std::string> WriteNormaliserSql(std::string_view schema, std::string_view table,
                                            std::string_view column, std::string_view function,
                                            std::string_view moreArgs = {});
// The statements that drop them again (nothing when there are none), to run before the column
// is dropped: SQLite refuses to drop a column that a trigger names.
std::vector<std::string> DropWriteNormaliserSql(std::string_view schema, std::string_view table,
                                                std::string_view column);

}  // namespace vtr::sim
