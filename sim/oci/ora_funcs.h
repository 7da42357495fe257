// ora_funcs.h - SQL functions of the Oracle face (namespace vtr::sim::ora).
//
// Registered on every session, deterministic and innocuous where they are, and put on the
// session's allow-list: NVL DECODE TO_NUMBER TO_CHAR TO_DATE TRANSLATE SUBSTR NLS_UPPER
// NLS_LOWER MOD (MOD(m, 0) = m) TRUNC CHR ASCII CONCAT GREATEST LEAST LPAD RPAD INITCAP,
// SYSDATE and USER (as ORA_SYSDATE() and ORA_USER()), and the eight DIZIZO7 package
// functions (DIZIZO7_COT, _DEGREES, _INSERT_STRING, _LEFT, _LOCATE, _RADIANS, _REPEAT,
// _RIGHT). TO_CHAR and TO_DATE take the format elements YYYY YY MM MON MONTH DD DDD D DAY DY
// HH HH12 HH24 MI SS Q WW AM PM, punctuation and "quoted text".
#pragma once
#include <string>

#include "engine/session.h"
#include "engine/value.h"

namespace vtr::sim::ora {

bool RegisterFunctions(Session& s, const std::string& user, Error& err);
// A number as Oracle prints it: ".5", "-.25", "12".
std::string OraNumberText(const Value& v);

}  // namespace vtr::sim::ora
