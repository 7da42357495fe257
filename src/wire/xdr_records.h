// xdr_records.h - XDR routines of every record of the agent program, version 2 (prefix
// xdr_).
//
// One routine per record, each (stream, record) -> 1 or 0, serving the three directions of
// the stream: encoding writes the record, decoding fills a value-initialised record and
// allocates what it points to (with the non-exiting allocator), freeing releases exactly
// what decoding allocated and nulls the pointers. A routine stops at the first field that
// fails and answers 0; what was decoded before stays owned by the record, so one free pass
// with the same routine releases everything.
//
// Wire rules (RFC 1014 words, most significant byte first):
// - 8- and 16-bit integers travel as one word; decoding keeps the low bits.
// - xdr_cstring: a word n = 0 for a null text, else length + 1, then the characters
//   padded to a word. Encoding a text of more than AGENT_MAX_CSTRING characters fails, and
//   so does decoding a count above 65535.
// - Bounds checked in 64-bit arithmetic before anything is allocated: AGENT_MAX_TEXT per
//   text or long cell, AGENT_MAX_ARRAY elements per array and rows per fetch block,
//   kRowSetMaxBytes per decoded row set (cells and long values together), 10 texts per
//   MessageList. A bigger count or size fails the decode (the call is then answered
//   "garbage arguments").
// - RowSet: u16 columns in use, u16 rows filled; nothing more when either is 0; then per
//   column its type, its width and per row an i16 indicator followed by the value when the
//   indicator is 0. Types 17-20 go out as 15, 21-23 as 16; the width word of a long
//   column (15, 16) is 8. A receiver refuses types above 16 and negative ones, a negative
//   width, and a width that disagrees with a fixed-width type; it sets the width of a long
//   column to kLongCellWidth. A non-zero indicator arrives as -1 (NULL).
// - FetchBlock: u32 row count (at most 65535); when non-zero the RowSet (at most that many
//   rows) and one u16 status per row.
// - ColumnDescriptor name: an XDR string of at most 65535 bytes; the receiver keeps the
//   first kColumnNameSize - 1 characters in the name field and skips the rest.
// - InfoValue kinds 0, 1, 2 and OpTable kind 1 only; any other kind fails both ways.
//
// xdr_cstring and xdr_Handle are in an object file of their own, so programs that still
// carry an equivalent stand-in of them link either one.
#pragma once
#include <cstdint>

#include "rpc/xdr.h"
#include "wire/agent_records.h"

namespace vtr {

// --- scalars (exactly 1 or 0) -------------------------------------------------------------
bool_t xdr_Int32(XDR* xdrs, int32_t* value);
bool_t xdr_Long32(XDR* xdrs, int32_t* value);
bool_t xdr_UInt32(XDR* xdrs, uint32_t* value);
bool_t xdr_Int16(XDR* xdrs, int16_t* value);
bool_t xdr_UInt16(XDR* xdrs, uint16_t* value);
bool_t xdr_Int8(XDR* xdrs, int8_t* value);
bool_t xdr_UInt8(XDR* xdrs, uint8_t* value);
bool_t xdr_Int64(XDR* xdrs, int64_t* value);

// --- texts and handles --------------------------------------------------------------------
bool_t xdr_cstring(XDR* xdrs, char** text);
bool_t xdr_secret(XDR* xdrs, char** text);  // xdr_cstring whose free pass wipes the text
bool_t xdr_Handle(XDR* xdrs, uint32_t* handle);

// --- inner records ------------------------------------------------------------------------
bool_t xdr_InfoValue(XDR* xdrs, InfoValue* value);
bool_t xdr_AllocEnvArgs(XDR* xdrs, AllocEnvArgs* args);
bool_t xdr_ConnectParams(XDR* xdrs, ConnectParams* params);
bool_t xdr_CatalogArgs3(XDR* xdrs, CatalogArgs3* args);
bool_t xdr_CatalogArgs4(XDR* xdrs, CatalogArgs4* args);
bool_t xdr_CatalogArgs6(XDR* xdrs, CatalogArgs6* args);
bool_t xdr_SpecialColumnsArgs(XDR* xdrs, SpecialColumnsArgs* args);
bool_t xdr_StatisticsArgs(XDR* xdrs, StatisticsArgs* args);
bool_t xdr_MessageList(XDR* xdrs, MessageList* messages);
bool_t xdr_OpTableEntry(XDR* xdrs, OpTableEntry* entry);
// Decoding allocates the entries; free it only where it was decoded (an agent's table
// points to the driver's static entries).
bool_t xdr_OpTable(XDR* xdrs, OpTable* table);
bool_t xdr_ColumnDescriptor(XDR* xdrs, ColumnDescriptor* descriptor);
bool_t xdr_ParamBinding(XDR* xdrs, ParamBinding* binding);
// Decoding expects an empty (value-initialised) RowSet.
bool_t xdr_RowSet(XDR* xdrs, RowSet* rows);
// One column of rows rows: type, width, indicators and values. Decoding allocates the
// column (its type and width checked first) within its own kRowSetMaxBytes budget.
bool_t xdr_RowSetColumn(XDR* xdrs, RowSetColumn* column, uint16_t rows);
// Decoding expects an empty block; freeing clears it (FB_Clear).
bool_t xdr_FetchBlock(XDR* xdrs, FetchBlock* block);

// --- argument records ---------------------------------------------------------------------
bool_t xdr_HandleArg(XDR* xdrs, HandleArg* args);
bool_t xdr_HandleLong(XDR* xdrs, HandleLong* args);
bool_t xdr_HandleShort(XDR* xdrs, HandleShort* args);
bool_t xdr_HandleShorts(XDR* xdrs, HandleShorts* args);
bool_t xdr_HandleText(XDR* xdrs, HandleText* args);
bool_t xdr_SetOptionArgs(XDR* xdrs, SetOptionArgs* args);
bool_t xdr_ConnectArgs(XDR* xdrs, ConnectArgs* args);
bool_t xdr_ParamsArgs(XDR* xdrs, ParamsArgs* args);
bool_t xdr_BindParamsArgs(XDR* xdrs, BindParamsArgs* args);
bool_t xdr_Catalog3Args(XDR* xdrs, Catalog3Args* args);
bool_t xdr_Catalog4Args(XDR* xdrs, Catalog4Args* args);
bool_t xdr_Catalog6Args(XDR* xdrs, Catalog6Args* args);
bool_t xdr_SpecialColumnsArgsPtr(XDR* xdrs, SpecialColumnsArgsPtr* args);
bool_t xdr_StatisticsArgsPtr(XDR* xdrs, StatisticsArgsPtr* args);
bool_t xdr_TypeInfoArgs(XDR* xdrs, TypeInfoArgs* args);
bool_t xdr_SetPosArgs(XDR* xdrs, SetPosArgs* args);

inline bool_t xdr_ColumnPrivilegesArgs(XDR* x, Catalog4Args* a) {
  return xdr_Catalog4Args(x, a);
}
inline bool_t xdr_ColumnsArgs(XDR* x, Catalog4Args* a) {
  return xdr_Catalog4Args(x, a);
}
inline bool_t xdr_ProcedureColumnsArgs(XDR* x, Catalog4Args* a) {
  return xdr_Catalog4Args(x, a);
}
inline bool_t xdr_TablesArgs(XDR* x, Catalog4Args* a) {
  return xdr_Catalog4Args(x, a);
}
inline bool_t xdr_ForeignKeysArgs(XDR* x, Catalog6Args* a) {
  return xdr_Catalog6Args(x, a);
}
inline bool_t xdr_PrimaryKeysArgs(XDR* x, Catalog3Args* a) {
  return xdr_Catalog3Args(x, a);
}
inline bool_t xdr_ProceduresArgs(XDR* x, Catalog3Args* a) {
  return xdr_Catalog3Args(x, a);
}
inline bool_t xdr_TablePrivilegesArgs(XDR* x, Catalog3Args* a) {
  return xdr_Catalog3Args(x, a);
}

// --- result records -----------------------------------------------------------------------
bool_t xdr_Int32Result(XDR* xdrs, Int32Result* result);
bool_t xdr_HandleResult(XDR* xdrs, HandleResult* result);
bool_t xdr_ConnectResult(XDR* xdrs, ConnectResult* result);
bool_t xdr_InfoResult(XDR* xdrs, InfoResult* result);
bool_t xdr_TextResult(XDR* xdrs, TextResult* result);
bool_t xdr_MessagesResult(XDR* xdrs, MessagesResult* result);
bool_t xdr_ShortResult(XDR* xdrs, ShortResult* result);
bool_t xdr_DescribeResult(XDR* xdrs, DescribeResult* result);
bool_t xdr_FetchResult(XDR* xdrs, FetchResult* result);
// The same record, decoded for a block that is read once and freed: text and byte values
// come in cells of a length-prefixed type (20 or 23) of the column's longest value where
// those take at most twice the memory of long cells, so that a block costs no allocation
// per value. Its values and the encoding are those of xdr_FetchResult.
bool_t xdr_FetchResultToRead(XDR* xdrs, FetchResult* result);
bool_t xdr_OpTableResult(XDR* xdrs, OpTableResult* result);
bool_t xdr_ExtFetchResult(XDR* xdrs, ExtFetchResult* result);
bool_t xdr_RowStatusResult(XDR* xdrs, RowStatusResult* result);

}  // namespace vtr
