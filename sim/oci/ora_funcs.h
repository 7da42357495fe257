// ora_funcs.h - SQL functions of the Oracle face (namespace vtr::sim::ora).
//
// Registered on every session, deterministic and innocuous where they are, and put on the
// session's allow-list: NVL DECODE TO_NUMBER TO_CHAR TO_DATE TRANSLATE SUBSTR NLS_UPPER
// NLS_LOWER MOD (MOD(m, 0) = m) TRUNC CHR ASCII CONCAT GREATEST LEAST LPAD RPAD INITCAP,
// SYSDATE and USER (as ORA_SYSDATE() and ORA_USER()), and the eight DIZIZO7 package
// functions (DIZIZO7_COT, _DEGREES, _INSERT_STRING, _LEFT, _LOCATE, _RADIANS, _REPEAT,
// _RIGHT). TO_CHAR and TO_DATE take the format elements YYYY YY MM MON MONTH DD DDD D DAY DY
// HH HH12 HH24 MI SS Q WW AM PM, punctuation and "quoted text". ORA_STORE_NUMBER(value,
// scale) is the write normaliser of the number columns (StoreNumber), ORA_STORE_DATE(value)
// that of the DATE columns (a date's text, stored form or 15-MAR-1998, else ORA-01861).
#pragma once
#include <cstdint>
#include <string>

#include "engine/session.h"
#include "engine/value.h"

namespace vtr::sim::ora {

bool RegisterFunctions(Session& s, const std::string& user, Error& err);
// What a NUMBER column keeps of a number v: rounded half away from zero to scale decimals
// (null: every digit; below zero: to tens, hundreds...), 0 for a magnitude below 1e-130;
// false (ORA-01426, numeric overflow) for one of 1e126 or more. Anything but a number is
// left as it is (the column's CHECK refuses it).
bool StoreNumber(const Value& v, const int64_t* scale, Value& out);
// A number as Oracle prints it: ".5", "-.25", "12".
std::string OraNumberText(const Value& v);

}  // namespace vtr::sim::ora
