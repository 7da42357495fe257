// ora_convert.h - values to and from the caller's buffers by Oracle external type
// (namespace vtr::sim::ora).
//
// Every read and write stays inside the element the caller gave: cap bytes. Answers are
// Oracle numbers: 0, or the error that fails the call (3115 unsupported type, 1722, 1861,
// 1426 an unsigned value a number does not hold exactly, the DATE checks
// 1839/1841/1843/1847/1850/1851/1852). Truncation and number overflow are reported through
// code (1406, 1455) and do not fail the call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/value.h"

namespace vtr::sim::ora {

// External type codes.
enum : int {
  kExtVarchar2 = 1, kExtNumber = 2, kExtInteger = 3, kExtFloat = 4, kExtString = 5,
  kExtLong = 8, kExtVarchar = 9, kExtRowid = 11, kExtDate = 12, kExtVarraw = 15, kExtRaw = 23,
  kExtLongRaw = 24, kExtUnsigned = 68, kExtLongVarchar = 94, kExtLongVarraw = 95, kExtChar = 96,
};

bool KnownExternalType(int ftype);
// Reads one element of len bytes.
int ReadExternal(const uint8_t* p, size_t len, int ftype, Value& out);
// Writes a non-NULL value into one element of cap bytes. rlen: bytes of data written;
// full: the value's whole length in this type; code: 0, 1406 or 1455.
int WriteExternal(uint8_t* p, size_t cap, int ftype, const Value& v, size_t& rlen, size_t& full,
                  int& code);
// The bytes of a value as a LONG or RAW column delivers them.
std::string LongBytes(const Value& v);
// 7-byte DATE <-> stored date text.
int DecodeDate(const uint8_t* b, std::string& text);
bool EncodeDate(const std::string& text, uint8_t* b);

}  // namespace vtr::sim::ora
