// sybc_fetch.cpp - Sybase results: the description of a result by the library's datatypes,
// the binding of its columns and the fetch of blocks (sybc_DescribeResult, sybc_FetchRows,
// sybc_Fetch).
//
// A block is read with array binding: one ct_fetch delivers every row of it (through the
// server cursor, or from a directly executed command). Results with text or image columns
// are read row by row, their long values with ct_get_data up to what a long cell holds (a
// longer value answers 19); their other columns stay bound, so the library converts them.
// The row limit (agent option maxrows and the statement's own) is counted here: the
// server's limit would stop changes too.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_driver.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {

constexpr uint32_t kMoneyTextWidth = 31;  // a money value as text, with room to spare

bool sybc_DescribeColumn(const CS_DATAFMT& f, uint16_t expr, ColumnDescriptor* d) {
  if (f.namelen <= 0 || f.name[0] == '\0') {
    char name[24];
    std::snprintf(name, sizeof name, "EXPR_%u", expr);
    RS_SetColumnName(d, name);
  } else {
    RS_SetColumnName(d, std::string(f.name, static_cast<size_t>(f.namelen)).c_str());
  }
  const uint32_t n = f.maxlength < 0 ? 0 : static_cast<uint32_t>(f.maxlength);
  d->nativeType = static_cast<int16_t>(f.datatype);
  d->nullable = (f.status & CS_CANBENULL) != 0 ? 1 : 0;
  const uint32_t p = f.precision < 0 ? 0 : static_cast<uint32_t>(f.precision);
  const uint16_t s = static_cast<uint16_t>(f.scale < 0 ? 0 : f.scale);
  switch (f.datatype) {
    case CS_IMAGE_TYPE: RS_SetColumnType(d, -4, n, 0, 2 * n, CT_LONGBINARY, n); break;
    case CS_TEXT_TYPE: RS_SetColumnType(d, -1, n, 0, n, CT_LONGTEXT, n); break;
    case CS_BINARY_TYPE:
    case CS_LONGBINARY_TYPE: RS_SetColumnType(d, -3, n, 0, 2 * n, CT_VARBIN2, n); break;
    case CS_CHAR_TYPE:
    case CS_LONGCHAR_TYPE: RS_SetColumnType(d, 12, n, 0, n, CT_VARCHAR2, n); break;
    // tinyint is 0-255: an unsigned byte, never the signed one.
    case CS_TINYINT_TYPE: RS_SetColumnType(d, -6, 3, 0, 3, CT_BIT, 1); break;
    case CS_BIT_TYPE:
      RS_SetColumnType(d, -7, 1, 0, 1, CT_UTINYINT, 1);
      d->nullable = 0;
      break;
    case CS_SMALLINT_TYPE: RS_SetColumnType(d, 5, 5, 0, 6, CT_SMALLINT, 2); break;
    case CS_INT_TYPE: RS_SetColumnType(d, 4, 10, 0, 11, CT_INTEGER, 4); break;
    case CS_REAL_TYPE: RS_SetColumnType(d, 7, 7, 0, 13, CT_REAL, 4); break;
    case CS_FLOAT_TYPE: RS_SetColumnType(d, 6, 15, 0, 22, CT_DOUBLE, 8); break;
    case CS_DATETIME4_TYPE: RS_SetColumnType(d, 11, 16, 0, 16, CT_TIMESTAMP, 0); break;
    case CS_DATETIME_TYPE: RS_SetColumnType(d, 11, 23, 3, 23, CT_TIMESTAMP, 0); break;
    case CS_MONEY_TYPE: RS_SetColumnType(d, 3, 19, 4, 21, CT_CSTRING, kMoneyTextWidth); break;
    case CS_MONEY4_TYPE: RS_SetColumnType(d, 3, 10, 4, 12, CT_CSTRING, kMoneyTextWidth); break;
    // Numeric text: sign, digits and point (precision + 2).
    case CS_NUMERIC_TYPE: RS_SetColumnType(d, 2, p, s, p + 2, CT_VARCHAR2, p + 2); break;
    case CS_DECIMAL_TYPE: RS_SetColumnType(d, 3, p, s, p + 2, CT_VARCHAR2, p + 2); break;
    default:
      LOGMSG(LOG_ERROR, "unsupported database type %d", static_cast<int>(f.datatype));
      return false;
  }
  return true;
}

ErrorCode sybc_DescribeResult(SybcCursor* c) {
  SkelCursor& s = c->skel;
  if (s.results != nullptr) RS_FreeColDescs(s.results, s.resultCount);
  s.results = nullptr;
  s.resultCount = 0;
  CS_INT n = 0;
  if (ct_res_info(c->cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr) != CS_SUCCEED) return ERR_S1000;
  if (n <= 0) return ERR_SUCCESS;
  if (n > UINT16_MAX) return ERR_S1000;
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(n));
  if (d == nullptr) return ERR_S1001;
  for (CS_INT k = 0; k < n; ++k) {
    CS_DATAFMT f{};
    if (ct_describe(c->cmd, k + 1, &f) != CS_SUCCEED ||
        !sybc_DescribeColumn(f, static_cast<uint16_t>(k + 1), &d[k])) {
      RS_FreeColDescs(d, static_cast<uint16_t>(n));
      return ERR_S1000;
    }
  }
  s.results = d;
  s.resultCount = static_cast<uint16_t>(n);
  return ERR_SUCCESS;
}

bool sybc_HasLongColumns(const SybcCursor* c) {
  for (uint16_t k = 0; k < c->skel.resultCount; ++k)
    if (RS_IsLongType(c->skel.results[k].storageType)) return true;
  return false;
}

namespace {

// The library's datatype a cell of type is bound with, and the bytes per row.
bool BindFormat(const RowSetColumn& col, CS_DATAFMT* f) {
  *f = CS_DATAFMT{};
  switch (col.type) {
    case CT_INTEGER: f->datatype = CS_INT_TYPE; f->maxlength = 4; break;
    case CT_SMALLINT: f->datatype = CS_SMALLINT_TYPE; f->maxlength = 2; break;
    case CT_BIT: f->datatype = CS_TINYINT_TYPE; f->maxlength = 1; break;
    case CT_UTINYINT: f->datatype = CS_BIT_TYPE; f->maxlength = 1; break;
    case CT_REAL: f->datatype = CS_REAL_TYPE; f->maxlength = 4; break;
    case CT_DOUBLE: f->datatype = CS_FLOAT_TYPE; f->maxlength = 8; break;
    case CT_TIMESTAMP: f->datatype = CS_DATETIME_TYPE; f->maxlength = sizeof(CS_DATETIME); break;
    case CT_VARCHAR2:
    case CT_CSTRING:
      f->datatype = CS_CHAR_TYPE;
      f->maxlength = static_cast<CS_INT>(col.width);  // at least the text and one more
      break;
    case CT_VARBIN2: f->datatype = CS_BINARY_TYPE; f->maxlength = static_cast<CS_INT>(col.width); break;
    default: return false;
  }
  return true;
}

struct Scratch {
  std::vector<uint8_t> bytes;
  std::vector<CS_INT> lengths;
  std::vector<CS_SMALLINT> indicators;
  CS_DATAFMT fmt{};
  bool bound = false;
};

// Copies row j of the scratch buffers into row i of the cells.
ErrorCode CopyCell(RowSet* rows, uint16_t i, uint16_t k, const Scratch& s, size_t j) {
  RowSetColumn& col = rows->columns[k];
  if (s.indicators[j] == -1) return RS_SetNull(rows, i, k);
  const uint8_t* at = s.bytes.data() + j * static_cast<size_t>(s.fmt.maxlength);
  const size_t n = s.lengths[j] < 0 ? 0 : static_cast<size_t>(s.lengths[j]);
  uint8_t* cell = RS_Cell(rows, i, k);
  switch (col.type) {
    case CT_TIMESTAMP: {
      CS_DATETIME dt{};
      std::memcpy(&dt, at, sizeof dt);
      CS_DATEREC d{};
      if (cs_dt_crack(sybc_State().context, CS_DATETIME_TYPE, &dt, &d) != CS_SUCCEED)
        return ERR_S1000;
      RsTimestamp t{static_cast<int16_t>(d.dateyear), static_cast<uint16_t>(d.datemonth + 1),
                    static_cast<uint16_t>(d.datedmonth), static_cast<uint16_t>(d.datehour),
                    static_cast<uint16_t>(d.dateminute), static_cast<uint16_t>(d.datesecond),
                    static_cast<uint32_t>(d.datemsecond) * 1000000u};
      std::memcpy(cell, &t, sizeof t);
      break;
    }
    case CT_VARCHAR2:
    case CT_VARBIN2:
      return RS_SetBytes(rows, i, k, at, n);
    case CT_CSTRING: {
      std::string text(reinterpret_cast<const char*>(at), n);
      return RS_SetString(rows, i, k, text.c_str());
    }
    default:
      std::memcpy(cell, at, static_cast<size_t>(s.fmt.maxlength));
      break;
  }
  col.indicators[i] = 0;
  return ERR_SUCCESS;
}

// Reads a long column of the current row whole: 0, 19 when longer than a long cell holds
// (stored cut), 15 on failure.
ErrorCode ReadLong(SybcCursor* c, RowSet* rows, uint16_t i, uint16_t k) {
  std::string value;
  char piece[8192];
  bool any = false;
  for (;;) {
    CS_INT got = 0;
    CS_RETCODE r = ct_get_data(c->cmd, k + 1, piece, sizeof piece, &got);
    if (r != CS_SUCCEED && r != CS_END_ITEM && r != CS_END_DATA) return ERR_S1000;
    if (got > 0) {
      any = true;
      if (value.size() <= kRsLongCellMax)
        value.append(piece, static_cast<size_t>(got));  // never more than one piece past it
    }
    if (r != CS_SUCCEED) break;
  }
  if (!any) return RS_SetNull(rows, i, k);  // an empty text or image reads as NULL
  ErrorCode note = syb_CheckLongValue(value.size());
  if (note != ERR_SUCCESS) value.resize(kRsLongCellMax);
  if (RS_SetBytes(rows, i, k, value.data(), value.size()) != ERR_SUCCESS) return ERR_S1001;
  return note;
}

}  // namespace

ErrorCode sybc_FetchRows(SybcCursor* c, uint16_t n, bool longMode, RowSet* rows) {
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, n, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return rc;
  }
  const uint16_t columns = rows->columnCount;
  const size_t block = longMode ? 1 : n;
  std::vector<Scratch> scratch(columns);
  for (uint16_t k = 0; k < columns; ++k) {
    Scratch& s = scratch[k];
    if (RS_IsLongType(rows->columns[k].type)) {
      ct_bind(c->cmd, k + 1, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (!BindFormat(rows->columns[k], &s.fmt)) {
      RS_Free(rows);
      LOGMSG(LOG_WARNING, "Fetch: illegal fetch type encountered");
      return ERR_S1000;
    }
    s.fmt.count = static_cast<CS_INT>(block);
    s.bytes.assign(block * static_cast<size_t>(s.fmt.maxlength), 0);
    s.lengths.assign(block, 0);
    s.indicators.assign(block, 0);
    if (ct_bind(c->cmd, k + 1, &s.fmt, s.bytes.data(), s.lengths.data(), s.indicators.data()) !=
        CS_SUCCEED) {
      RS_Free(rows);
      return ERR_S1000;
    }
    s.bound = true;
  }
  ErrorCode note = ERR_SUCCESS;
  uint16_t filled = 0;
  while (filled < n) {
    CS_INT got = 0;
    const CS_RETCODE r = ct_fetch(c->cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &got);
    if (r == CS_END_DATA) {
      c->flags |= SYBC_END;
      break;
    }
    if (r != CS_SUCCEED) {
      ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
      c->flags |= SYBC_END;
      RS_Free(rows);
      return ERR_S1000;
    }
    for (CS_INT j = 0; j < got && filled < n; ++j, ++filled) {
      for (uint16_t k = 0; k < columns; ++k) {
        ErrorCode cell = scratch[k].bound
                             ? CopyCell(rows, filled, k, scratch[k], static_cast<size_t>(j))
                             : ReadLong(c, rows, filled, k);
        if (cell == ERR_S1004) {
          note = cell;
        } else if (cell != ERR_SUCCESS) {
          RS_Free(rows);
          return cell;
        }
      }
      rows->rowCount = static_cast<uint16_t>(filled + 1);
    }
    if (!longMode) break;  // one block per fetch
  }
  return note;
}

ErrorCode sybc_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  SybcActive active(c);
  *rows = RowSet{};
  if (c->skel.typeInfo.active)
    return syb_FetchTypeInfo(sybc_Traits().typeInfo, &c->skel.typeInfo, maximum, rows);
  if ((c->flags & SYBC_EXECUTED) == 0) return sybc_Post(c, ERR_S1010);
  if (maximum == 0 && c->outputs != nullptr) {
    // The output values of a call: handed over whole, once.
    *rows = *c->outputs;
    ut_Free(c->outputs);
    c->outputs = nullptr;
    c->flags &= ~SYBC_OUTPUTS;
    return ERR_SUCCESS;
  }
  // No result ready is out of order; a statement at its end (no rows, or the last result
  // passed) answers an empty block instead, as after the end of data.
  if ((c->flags & (SYBC_ROWS | SYBC_END | SYBC_OUTPUTS)) == 0) return sybc_Post(c, ERR_S1010);
  if ((c->flags & SYBC_ROWS) == 0 || (c->flags & SYBC_OUTPUTS) != 0 ||
      (c->flags & SYBC_END) != 0 || maximum == 0)
    return ERR_SUCCESS;
  const bool longMode = sybc_HasLongColumns(c);
  if (longMode && c->prefix.scroll.rowsetSize < 2) maximum = 1;
  const uint32_t limit = OPT_RowLimit(sybc_State().settings.maxRows, c->maxRows);
  const uint16_t n = syb_RowsAllowed(limit, c->delivered, maximum);
  if (n == 0 || c->skel.resultCount == 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT);
    c->flags |= SYBC_END;
    return ERR_SUCCESS;
  }
  const ErrorCode rc = sybc_FetchRows(c, n, longMode, rows);
  if (rc != ERR_SUCCESS && rc != ERR_S1004) return sybc_Fail(c, rc);
  c->delivered += rows->rowCount;
  if (limit != 0 && c->delivered >= limit && (c->flags & SYBC_END) == 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT);  // the rest of the result is not read
    c->flags |= SYBC_END;
  }
  if (c->hook != nullptr) c->hook(c, rows);
  return rc == ERR_SUCCESS ? ERR_SUCCESS : sybc_Post(c, rc);
}

}  // namespace vtr
