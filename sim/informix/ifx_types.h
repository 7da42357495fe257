// ifx_types.h - column types, qualifiers, dates and date-times of the runtime face
// (namespace vtr::sim::ifx).
//
// A column's type lives in its declared type text, as the face's DDL rewriter stores it
// ("CHAR(10)", "DECIMAL(10,2)", "DATETIME_YEAR_TO_FRACTION(5)" (one name: TO is a keyword to
// SQLite), "VARCHAR(20,4)", "SERIAL").
// TypeFromDecl reads it back as the catalog's coltype and collength; the describe and the
// fetch work from the same record. Dates are stored as 'YYYY-MM-DD', date-times as the text
// of their literal form, both sorting as text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vtr::sim::ifx {

struct IfxType {
  int coltype = 0;       // IFX_SQL*; IFX_NOTNULL is added by the caller from the column
  int32_t collength = 0; // n; p*256+s (p*256+255 floating); min*256+max; a qualifier
};

// The type of a declared type text; false for a text the face never stores (then CHAR(255)).
bool TypeFromDecl(std::string_view decl, IfxType& t);
// Display width of a column type and length, as rtypwidth answers it.
int TypeWidth(int coltype, int32_t collength);

// Qualifier parts: digits, first unit, last unit (units as IFX_TU_*).
int QualDigits(int q);
int QualFirst(int q);
int QualLast(int q);
int MakeQualifier(int first, int last);
// "YEAR TO FRACTION(5)" (also "HOUR TO SECOND", "YEAR TO DAY"); 0 when not one.
int QualifierFromText(std::string_view text);

// Day number (day 0 = 1899-12-31) of a valid date; false when the date is not a calendar day.
bool DayNumber(int year, int month, int day, int32_t& out);
void FromDayNumber(int32_t n, int& year, int& month, int& day);

// A date-time's fields (fraction in units of 10^-5 s).
struct DtFields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, fraction = 0;
};
// Reads the fields of qualifier q from text in the literal form ("1997-02-01 10:11:12.5" for
// YEAR TO FRACTION, "10:11:12" for HOUR TO SECOND); 0 or a negative error number (a field out
// of range, a missing digit, extra characters).
int ParseDateTime(std::string_view text, int q, DtFields& f);
// The text of f in the literal form of q (fraction with the qualifier's digits).
std::string FormatDateTime(const DtFields& f, int q);

}  // namespace vtr::sim::ifx
