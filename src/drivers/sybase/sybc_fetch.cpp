// sybc_fetch.cpp - Sybase results: the description of a result by the library's datatypes,
// the binding of its columns and the fetch of blocks (sybc_DescribeResult, sybc_FetchRows,
// sybc_Fetch).
//
// A block is read with array binding: one ct_fetch delivers every row of it (through the
// server cursor, or from a directly executed command). Fixed-size numbers are bound straight
// into the block's cells; texts, bytes and dates pass through buffers of their own and are
// finished into the cells after the fetch. Results with text or image columns are read row
// by row, their long values with ct_get_data up to what a long cell holds (a longer value
// answers 19); their other columns stay bound (the cells again at each row), so the library
// converts them.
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
constexpr uint32_t kLongSize = 0x7FFFFFFF;  // precision and display of a text or image

// Columns are described by the library's datatype, one row each. Nullable is 2 (unknown)
// but for bit, which holds no NULL. Values travel in these storage types: money, numeric and
// decimal as text with its 2-byte length, dates as timestamps, text and image as long cells.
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
  d->nullable = 2;
  const uint32_t p = f.precision < 0 ? 0 : static_cast<uint32_t>(f.precision);
  const uint16_t s = static_cast<uint16_t>(f.scale < 0 ? 0 : f.scale);
  switch (f.datatype) {
    // The long character and binary forms travel as char and binary: refusing them would
    // refuse every query of such a column.
    case CS_CHAR_TYPE:
    case CS_LONGCHAR_TYPE: RS_SetColumnType(d, 12, n, 0, n, CT_VARCHAR2, n + 1); break;
    case CS_BINARY_TYPE:
    case CS_LONGBINARY_TYPE: RS_SetColumnType(d, -3, n, 0, 2 * n, CT_VARBIN2, n); break;
    case CS_TEXT_TYPE: RS_SetColumnType(d, -1, kLongSize, 0, kLongSize, CT_LONGTEXT, 0); break;
    case CS_IMAGE_TYPE:
      RS_SetColumnType(d, -4, kLongSize, 0, 2u * kLongSize, CT_LONGBINARY, 0);
      break;
    // tinyint is 0-255: an unsigned byte, never the signed one (which turns 200 into -56).
    case CS_TINYINT_TYPE: RS_SetColumnType(d, -6, 3, 0, 4, CT_BIT, n); break;
    case CS_SMALLINT_TYPE: RS_SetColumnType(d, 5, 5, 0, 6, CT_SMALLINT, n); break;
    case CS_INT_TYPE: RS_SetColumnType(d, 4, 10, 0, 11, CT_INTEGER, n); break;
    case CS_REAL_TYPE: RS_SetColumnType(d, 7, 7, 0, 13, CT_REAL, n); break;
    case CS_FLOAT_TYPE: RS_SetColumnType(d, 6, 15, 0, 22, CT_DOUBLE, n); break;
    case CS_BIT_TYPE:
      RS_SetColumnType(d, -7, 1, 0, 1, CT_UTINYINT, n);
      d->nullable = 0;
      break;
    case CS_DATETIME_TYPE:
    case CS_DATETIME4_TYPE: syb_DescribeDateTime(f.datatype == CS_DATETIME4_TYPE, d); break;
    case CS_MONEY_TYPE: RS_SetColumnType(d, 3, 19, 4, 22, CT_VARCHAR2, kMoneyTextWidth); break;
    case CS_MONEY4_TYPE: RS_SetColumnType(d, 3, 10, 4, 13, CT_VARCHAR2, kMoneyTextWidth); break;
    // The text of a number: sign, a zero before the point when every digit is a decimal,
    // the point. The width used to be the library's maximum length (the bytes of its own
    // numeric form, 35), which cuts the text of a numeric(38).
    case CS_NUMERIC_TYPE: RS_SetColumnType(d, 2, p, s, p + 2, CT_VARCHAR2, p + 3); break;
    case CS_DECIMAL_TYPE: RS_SetColumnType(d, 3, p, s, p + 2, CT_VARCHAR2, p + 3); break;
    default:
      LOGMSG(LOG_ERROR, "unsupported database type %d", static_cast<int>(f.datatype));
      return false;
  }
  return true;
}

ErrorCode sybc_DescribeResult(SybcCursor* c) {
  CS_INT n = 0;
  if (ct_res_info(c->cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr) != CS_SUCCEED) {
    syb_FreeResults(&c->skel);
    return ERR_S1000;
  }
  auto describe = [](void* context, uint16_t k, ColumnDescriptor* d) {
    auto* cmd = static_cast<CS_COMMAND*>(context);
    CS_DATAFMT f{};
    const auto column = static_cast<uint16_t>(k + 1);
    return ct_describe(cmd, column, &f) == CS_SUCCEED && sybc_DescribeColumn(f, column, d);
  };
  return syb_DescribeResult(&c->skel, n, describe, c->cmd);
}

bool sybc_HasLongColumns(const SybcCursor* c) {
  for (uint16_t k = 0; k < c->skel.resultCount; ++k)
    if (RS_IsLongType(c->skel.results[k].storageType)) return true;
  return false;
}

namespace {

// How a column of a block is read: its long value with ct_get_data, bound straight into
// its cells (the fixed-size numbers, whose cells have the library's own layout), or bound
// to a buffer of its own that finishing the block copies from (texts, bytes and dates).
enum class Via : uint8_t { Long, Cells, Buffer };

struct ColumnBind {
  Via via = Via::Long;
  CS_DATAFMT fmt{};
  std::vector<uint8_t> bytes;  // Via::Buffer: one row after the other, fmt.maxlength each
  std::vector<CS_INT> lengths;
  std::vector<CS_SMALLINT> indicators;
};

// The library's datatype a cell of the column is bound with, the bytes per row, and how it
// is read.
bool BindFormat(const RowSetColumn& col, ColumnBind* b) {
  CS_DATAFMT& f = b->fmt;
  f = CS_DATAFMT{};
  b->via = Via::Cells;
  switch (col.type) {
    case CT_INTEGER: f.datatype = CS_INT_TYPE; break;
    case CT_SMALLINT: f.datatype = CS_SMALLINT_TYPE; break;
    case CT_BIT: f.datatype = CS_TINYINT_TYPE; break;
    case CT_UTINYINT: f.datatype = CS_BIT_TYPE; break;
    case CT_REAL: f.datatype = CS_REAL_TYPE; break;
    case CT_DOUBLE: f.datatype = CS_FLOAT_TYPE; break;
    case CT_TIMESTAMP:
      f.datatype = CS_DATETIME_TYPE;
      f.maxlength = sizeof(CS_DATETIME);
      b->via = Via::Buffer;
      return true;
    case CT_VARCHAR2:
    case CT_VARBIN2:
      f.datatype = col.type == CT_VARCHAR2 ? CS_CHAR_TYPE : CS_BINARY_TYPE;
      f.maxlength = static_cast<CS_INT>(col.width);  // at least the value and its prefix
      b->via = Via::Buffer;
      return true;
    default: return false;
  }
  f.maxlength = static_cast<CS_INT>(col.width);  // the cell: the library's own size
  return true;
}

// Binds column k for fmt.count rows: straight into the cells from row `row` on, or to the
// start of its own buffer.
bool BindColumn(CS_COMMAND* cmd, RowSet* rows, uint16_t k, ColumnBind& b, uint16_t row) {
  void* at = b.via == Via::Cells ? static_cast<void*>(RS_Cell(rows, row, k))
                                 : static_cast<void*>(b.bytes.data());
  return ct_bind(cmd, k + 1, &b.fmt, at, b.lengths.data(), b.indicators.data()) == CS_SUCCEED;
}

// Finishes row i of column k from entry j of its binding: the NULL indicator, and for a
// column with its own buffer the value.
ErrorCode FinishCell(RowSet* rows, uint16_t i, uint16_t k, const ColumnBind& b, size_t j) {
  RowSetColumn& col = rows->columns[k];
  if (b.indicators[j] == -1) return RS_SetNull(rows, i, k);
  if (b.via == Via::Cells) {
    col.indicators[i] = 0;  // the value is in its cell already
    return ERR_SUCCESS;
  }
  const uint8_t* at = b.bytes.data() + j * static_cast<size_t>(b.fmt.maxlength);
  const size_t n = b.lengths[j] < 0 ? 0 : static_cast<size_t>(b.lengths[j]);
  if (col.type != CT_TIMESTAMP) return RS_SetBytes(rows, i, k, at, n);
  CS_DATETIME dt{};
  std::memcpy(&dt, at, sizeof dt);
  CS_DATEREC d{};
  if (cs_dt_crack(sybc_State().context, CS_DATETIME_TYPE, &dt, &d) != CS_SUCCEED)
    return ERR_S1000;
  RsTimestamp t{static_cast<int16_t>(d.dateyear), static_cast<uint16_t>(d.datemonth + 1),
                static_cast<uint16_t>(d.datedmonth), static_cast<uint16_t>(d.datehour),
                static_cast<uint16_t>(d.dateminute), static_cast<uint16_t>(d.datesecond),
                static_cast<uint32_t>(d.datemsecond) * 1000000u};
  std::memcpy(RS_Cell(rows, i, k), &t, sizeof t);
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
  if (!any) {
    // An empty text or image has a text pointer, a NULL none.
    CS_IODESC io;
    if (ct_data_info(c->cmd, CS_GET, k + 1, &io) != CS_SUCCEED || io.textptrlen == 0)
      return RS_SetNull(rows, i, k);
  }
  ErrorCode note = syb_CheckLongValue(value.size());
  if (note != ERR_SUCCESS) value.resize(kRsLongCellMax);
  if (RS_SetBytes(rows, i, k, value.data(), value.size()) != ERR_SUCCESS) return ERR_S1001;
  return note;
}

// Binds every column of rows for a block of `block` rows: 0, or 15 (rows freed).
ErrorCode BindColumns(SybcCursor* c, RowSet* rows, size_t block, std::vector<ColumnBind>* binds) {
  for (uint16_t k = 0; k < rows->columnCount; ++k) {
    ColumnBind& b = (*binds)[k];
    if (RS_IsLongType(rows->columns[k].type)) {
      ct_bind(c->cmd, k + 1, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (!BindFormat(rows->columns[k], &b)) {
      RS_Free(rows);
      LOGMSG(LOG_WARNING, "Fetch: illegal fetch type encountered");
      return ERR_S1000;
    }
    b.fmt.count = static_cast<CS_INT>(block);
    if (b.via == Via::Buffer) b.bytes.assign(block * static_cast<size_t>(b.fmt.maxlength), 0);
    b.lengths.assign(block, 0);
    b.indicators.assign(block, 0);
    if (!BindColumn(c->cmd, rows, k, b, 0)) {
      RS_Free(rows);
      return ERR_S1000;
    }
  }
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode sybc_FetchRows(SybcCursor* c, uint16_t n, bool longMode, RowSet* rows) {
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, n, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return rc;
  }
  const uint16_t columns = rows->columnCount;
  std::vector<ColumnBind> binds(columns);
  // Row by row in long mode: the cells are bound again to each next row.
  if ((rc = BindColumns(c, rows, longMode ? 1 : n, &binds)) != ERR_SUCCESS) return rc;
  ErrorCode note = ERR_SUCCESS;
  uint16_t filled = 0;
  while (filled < n) {
    if (filled > 0) {
      for (uint16_t k = 0; k < columns; ++k) {
        if (binds[k].via == Via::Cells && !BindColumn(c->cmd, rows, k, binds[k], filled)) {
          RS_Free(rows);
          return ERR_S1000;
        }
      }
    }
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
        ErrorCode cell = binds[k].via == Via::Long
                             ? ReadLong(c, rows, filled, k)
                             : FinishCell(rows, filled, k, binds[k], static_cast<size_t>(j));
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
