// params.h - statement parameters: SQLSetParam, SQLBindParameter, SQLParamOptions,
// SQLNumParams, SQLDescribeParam, SQLParamData and SQLPutData, and what execute needs of
// them: the data-at-execution scan, the parameter RowSet sent with DRV_SetParams and the
// output values read back (prefix Param*).
//
// Parameter values travel as one RowSet per execute: one column per input or input-output
// parameter in parameter order, one row per parameter row (SQLParamOptions). Output values
// come back as the first row of a block of DRV_Fetch for 0 rows and are converted into the
// bound buffers with GetColumn.
//
// Invariants:
// - Length indicators: -1 NULL; -2 and -100 or below (SQL_LEN_DATA_AT_EXEC) data at
//   execution; -3 a zero-terminated text; 0 and above the length. Per-row indicators step
//   by sizeof(SQLLEN).
// - Parameter rows are at most 65535 (the RowSet's 16-bit rows): more answer 39 (S1107).
//   Every size is computed in 64 bits; a value above kMaxParamValueBytes answers 22001 (too
//   long to travel) and a RowSet above kRowSetMaxBytes 16 (S1001), before anything is sent.
// - Pieces of SQLPutData are collected per parameter row in the binding's own buffers and
//   freed with it; a NULL put through SQLPutData(-1) stays NULL.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "client/objects.h"

namespace vtr {

inline constexpr int64_t kMaxParamValueBytes = int64_t{16} << 20;  // 16 MiB per value
inline constexpr SQLULEN kMaxParamRows = 65535;
// Marks "no parameter handed out yet" in Stmt::dataAtExecLast.
inline constexpr uint16_t kNoParamHandedOut = 0xFFFF;

// The value size of a parameter C type (-3 for character and binary), 0 when the C type
// is not one this library converts.
int32_t ParamValueSize(int16_t cType);
// Wire kind and fixed width of a C type for a row set of `rows` rows (width 0: computed from
// the values): binary as CT_BINARY (CT_VARBIN4 for several rows), text as CT_CHAR; an unsigned
// C type in the unsigned cell that holds its every value (an unsigned byte in CT_USMALLINT).
void ParamKindOf(int16_t cType, uint32_t rows, int32_t* kind, uint32_t* width);
// Writes a bound value of length bytes into its cell of width bytes: an unsigned byte widened
// to its CT_USMALLINT cell, anything else its bytes, at most width of them.
void ParamCopyCell(int16_t cType, uint8_t* cell, uint32_t width, const void* data, int64_t length);
// Whether a character value holds a NUL byte anywhere in its given length: a text cell ends
// at its first NUL on every agent, so such a value would arrive cut (or lose its last byte)
// and is refused (22005) instead; a zero-terminated value's length stops before its NUL.
bool ParamTextHoldsNul(const void* data, int64_t length);
// Whether an indicator value asks for the value at execution time.
constexpr bool ParamIsDataAtExec(SQLLEN indicator) {
  return indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

int16_t SetParamHandler(Stmt* stmt, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType,
                        SQLULEN precision, SQLSMALLINT scale, SQLPOINTER value, SQLLEN* indicator);
int16_t BindParameterHandler(Stmt* stmt, SQLUSMALLINT number, SQLSMALLINT direction,
                             SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN precision,
                             SQLSMALLINT scale, SQLPOINTER value, SQLLEN bufferLength,
                             SQLLEN* indicator);
int16_t ParamOptionsHandler(Stmt* stmt, SQLULEN rows, SQLULEN* processed);
int16_t NumParamsHandler(Stmt* stmt, SQLSMALLINT* count);
int16_t DescribeParamHandler(Stmt* stmt, SQLUSMALLINT number, SQLSMALLINT* sqlType,
                             SQLULEN* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
int16_t ParamDataHandler(Stmt* stmt, SQLPOINTER* token);
int16_t PutDataHandler(Stmt* stmt, const void* data, SQLLEN length);

// --- used by execute ---
// The input, output and input-output counts from the parameter descriptors' names ("*O",
// "*B", "*U"); withBindings: unknown directions are decided by the bindings, else the
// count stops at the first unknown one and the unknown-direction flag is set.
void ParamCountDirections(Stmt* stmt, bool withBindings);
// Begin-execute: 22 while values are pending, the per-row piece buffers, and the scan:
// 99 (state 1) when a value comes at execution time, else 0.
int16_t ParamBeginExecute(Stmt* stmt);
// The parameter RowSet of the input and input-output parameters into *out (null when
// there are none); 0 or the error code (16, 21).
ErrorCode ParamBuildRowSet(Stmt* stmt, RowSet** out);
// Reads the output values into the bound buffers (DRV_Fetch for 0 rows); the answer.
int16_t ParamReadOutputs(Stmt* stmt);

}  // namespace vtr
