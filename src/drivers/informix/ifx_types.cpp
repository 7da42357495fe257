// ifx_types.cpp - the Informix column types in ODBC terms: how a described result column
// travels (inf_DescribeColumn) and how the system catalog's type codes read
// (inf_ColumnType, for the catalog's row hooks).
#include <cstdio>
#include <cstring>

#include "drivers/informix/ifx_internal.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// rtypwidth can return zero or less; the floor of 1 keeps every width taken from here usable as a
// column size.
uint32_t Width(int16_t type, int16_t length) {
  int32_t w = rtypwidth(type, length);
  return w > 0 ? static_cast<uint32_t>(w) : 1;
}

}  // namespace

// Works in a fixed order: the name is settled first, then the flag bits come off the type, then
// the base type picks exactly one RS_SetColumnType call. nativeType keeps the type as passed in,
// flags included.
void inf_DescribeColumn(ColumnDescriptor* d, int16_t type, int16_t length, uint32_t maxLength,
                        uint16_t index) {
  // Only the first 12 characters are compared, ignoring case. Index 3 gives "Expr:3", so several
  // unnamed expressions in one result stay distinguishable.
  if (ut_StrNCaseCmp(d->name, "(expression)", 12) == 0) {
    char name[24];
    std::snprintf(name, sizeof name, "Expr:%u", unsigned{index});
    RS_SetColumnName(d, name);
  }
  d->nullable = 2;
  d->nativeType = type;
  int16_t base = static_cast<int16_t>(type & ~0x700);
  // Folding must come before Width and the switch, which has no national cases: without it such a
  // column ends in the default branch as CT_NONE.
  if (inf_Build().nationalTypes) {
    if (base == IFX_SQLNCHAR) base = IFX_SQLCHAR;
    if (base == IFX_SQLNVCHAR) base = IFX_SQLVCHAR;
  }
  uint32_t width = Width(base, length);
  // Applies to BYTE and TEXT only. A maxLength of 0 means no limit was given, and a larger one is
  // capped at kInfLongLength.
  uint32_t longLength = maxLength != 0 && maxLength < kInfLongLength ? maxLength : kInfLongLength;
  switch (base) {
    case IFX_SQLCHAR:
      RS_SetColumnType(d, 1, width, 0, width, CT_CSTRING, width);
      return;
    case IFX_SQLSMINT:
      RS_SetColumnType(d, 5, 5, 0, 6, CT_SMALLINT, 2);
      return;
    case IFX_SQLINT:
    case IFX_SQLSERIAL:
      RS_SetColumnType(d, 4, 10, 0, 11, CT_INTEGER, 4);
      return;
    case IFX_SQLFLOAT:
      RS_SetColumnType(d, 8, 15, 0, 15, CT_DOUBLE, 8);
      return;
    case IFX_SQLSMFLOAT:
      RS_SetColumnType(d, 7, 7, 0, 13, CT_REAL, 4);
      return;
    case IFX_SQLDECIMAL:
    case IFX_SQLMONEY: {
      // The length packs precision in the high byte and scale in the low byte: 0x0802 gives
      // precision 8, scale 2 and display size 10, the extra 2 leaving room for sign and point. A
      // low byte of 255 makes the scale equal the precision.
      uint16_t p = static_cast<uint16_t>((length >> 8) & 0xFF);
      uint16_t s = static_cast<uint16_t>(length & 0xFF);
      if (s == 255) s = p;
      // A count arrives typed as a decimal but is fetched as a 4-byte integer, not as a string.
      if (ut_StrNCaseCmp(d->name, "(count(", 7) == 0) {
        RS_SetColumnType(d, 4, 10, 0, p + 2u, CT_INTEGER, 4);
      } else {
        RS_SetColumnType(d, 3, p, s, p + 2u, CT_CSTRING, width);
      }
      return;
    }
    case IFX_SQLDATE:
      RS_SetColumnType(d, 9, 10, 0, 10, CT_DATE, 6);
      return;
    case IFX_SQLDTIME: {
      // A date-time from YEAR is a timestamp of its own width and fraction digits (YEAR TO
      // SECOND: 19, none); a shorter qualifier keeps the widest form.
      const int start = (length >> 4) & 0xF, end = length & 0xF;
      if (start == IFX_TU_YEAR && end >= IFX_TU_SECOND && end <= IFX_TU_F5) {
        // The end codes run consecutively from IFX_TU_SECOND, so one three above it means 3
        // fraction digits.
        const uint16_t fraction = static_cast<uint16_t>(end - IFX_TU_SECOND);
        RS_SetColumnType(d, 11, width, fraction, width, CT_TIMESTAMP, 16);
      } else {
        RS_SetColumnType(d, 11, 25, 5, 25, CT_TIMESTAMP, 16);
      }
      return;
    }
    case IFX_SQLBYTES:
      RS_SetColumnType(d, -4, longLength, 0, 0, CT_LONGBINARY, longLength);
      return;
    case IFX_SQLTEXT:
      RS_SetColumnType(d, -1, longLength, 0, 0, CT_LONGTEXT, longLength);
      return;
    case IFX_SQLVCHAR:
      RS_SetColumnType(d, 12, width, 0, width, CT_CSTRING, width);
      return;
    case IFX_SQLINTERVAL:
      RS_SetColumnType(d, 1, width, 0, width, CT_CSTRING, width);
      return;
    default:
      RS_SetColumnType(d, 0, 0, 0, 0, CT_NONE, 0);
      return;
  }
}

// Check known before using the result: for an unlisted code only nullable and known are assigned.
// Nullability is read from the unmasked coltype, since the flag is not part of the base code.
InfCatalogType inf_ColumnType(int32_t coltype, int32_t collength) {
  InfCatalogType t;
  t.nullable = (coltype & IFX_NOTNULL) == 0;
  int32_t base = coltype & inf_Build().typeMask;
  int32_t b = collength & 0xFF;
  int32_t high = (collength >> 8) & 0xFF;
  t.known = true;
  auto set = [&t](const char* name, int16_t sql, int32_t precision, int32_t length, int16_t radix) {
    t.name = name;
    t.sqlType = sql;
    t.precision = precision;
    t.length = length;
    t.radix = radix;
  };
  switch (base) {
    case 0: set("CHAR", 1, collength, collength, -1); break;
    case 1: set("SMALLINT", 5, 5, 2, 10); break;
    case 2: set("INTEGER", 4, 10, 4, 10); break;
    case 3: set("FLOAT", 8, 15, 8, 10); break;
    case 4: set("SMALLFLOAT", 7, 7, 4, 10); break;
    case 5:
    case 8:
      set(base == 5 ? "DECIMAL" : "MONEY", 3, high, rtypwidth(base, collength), 10);
      // Same packing as in a described column: collength 2050 is 0x0802, so precision 8 and scale
      // 2.
      t.scale = static_cast<int16_t>(b == 255 ? high : b);
      break;
    case 6: set("SERIAL", 4, 10, 4, 10); break;
    case 7: set("DATE", 9, 10, 6, -1); break;
    case 10:
      set("DATETIME YEAR TO FRACTION(5)", 11, 25, 16, -1);
      t.scale = 5;
      break;
    case 11: set("BYTE", -4, kInfLongLength, kInfLongLength, -1); break;
    case 12: set("TEXT", -1, kInfLongLength, kInfLongLength, -1); break;
    // Only the low byte is the maximum size; the high byte holds the reserved minimum. A collength
    // of 2580 (0x0A14) reports 20.
    case 13: set("VARCHAR", 12, b, b, -1); break;
    case 14: {
      int32_t w = rtypwidth(base, collength);
      set("INTERVAL", 12, w, w, -1);
      break;
    }
    case 15: set("NCHAR", 1, collength, collength, -1); break;
    case 16: set("NVARCHAR", 12, b, b, -1); break;
    default: t.known = false; break;
  }
  return t;
}

}  // namespace vtr
