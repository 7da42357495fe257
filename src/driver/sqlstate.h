// sqlstate.h - the SQLSTATE table and the error-code constants (prefix ERR_).
//
// ErrorCode is the index of a row of SqlStateTable; 0 is success. The same 97 rows are
// compiled into every agent, the client library, the JDBC agent and the native bridges.
// Row 0 (success) and row 78 (reserved; no operation answers it) are empty texts, never
// null. The client library numbers its rows from code 1: ClientSqlStateView[n - 1] is
// row n, a view into this one table (there is no second copy of the texts).
// Constants are named after the SQLSTATE of their row (ERR_S1000 = 15, ...).
#pragma once
#include <cstdint>

namespace vtr {

using ErrorCode = int32_t;

// A row does not own its strings. SqlStateTable fills both pointers with string literals, which
// live as long as the program, so a caller can keep either pointer and must not free it.
struct SqlStateRow {
  // The first two characters are the SQLSTATE class. Class 01 marks a warning, so row 75 ("01S02")
  // is one, while row 50 ("08001") is an error. A caller's buffer needs six bytes to hold a state
  // with its terminator.
  const char* sqlState;  // five characters, "" for rows 0 and 78
  // The wording is fixed and has no placeholders, so details such as a column name cannot be
  // filled in here.
  const char* text;      // message text, "" for rows 0 and 78
};

// Valid codes run from 0 to 96. The count is also the declared size of SqlStateTable: one row too
// many fails to compile, but one row too few compiles and leaves a last row of null pointers,
// which breaks the rule that texts are never null. Change the count and the rows together.
inline constexpr int kSqlStateRows = 97;

// The texts stand exactly as this system has always shown them, spelling included.
inline constexpr SqlStateRow SqlStateTable[kSqlStateRows] = {
    /*  0 */ {"", ""},
    /*  1 */ {"IM001", "Driver does not support this function"},
    /*  2 */ {"IM002", "Data source not found and no default driver specified"},
    /*  3 */ {"IM003", "Driver specified by data source could not be loaded"},
    /*  4 */ {"IM004", "Driver's SQLAllocEnv failed"},
    /*  5 */ {"IM005", "Driver's SQLAllocConnect failed"},
    /*  6 */ {"IM006", "Driver's SQLSetConnectOption failed"},
    /*  7 */ {"IM007", "No data source specified"},
    /*  8 */ {"IM009", "Unable to load translation DLL"},
    /*  9 */ {"S0001", "Base table or view already exists"},
    /* 10 */ {"S0002", "Table or view not found"},
    /* 11 */ {"S0011", "Index already exists"},
    /* 12 */ {"S0012", "Index not found"},
    /* 13 */ {"S0021", "Column already exists"},
    /* 14 */ {"S0022", "Column not found"},
    /* 15 */ {"S1000", "General error"},
    /* 16 */ {"S1001", "Memory allocation failure"},
    /* 17 */ {"S1002", "Invalid column number"},
    /* 18 */ {"S1003", "Program type out of range"},
    /* 19 */ {"01004", "Data was truncated"},
    /* 20 */ {"S1008", "Operation cancelled"},
    /* 21 */ {"S1009", "Invalid argument value"},
    /* 22 */ {"S1010", "Function sequence error"},
    /* 23 */ {"S1012", "Invalid transaction operation code"},
    /* 24 */ {"S1015", "No cursor name available"},
    /* 25 */ {"S1090", "Invalid string or buffer length"},
    /* 26 */ {"S1091", "Descriptor type out of range"},
    /* 27 */ {"S1092", "Option type out of range"},
    /* 28 */ {"S1093", "Invalid parameter number"},
    /* 29 */ {"S1094", "Invalid scale value"},
    /* 30 */ {"S1095", "Function type out of range"},
    /* 31 */ {"S1096", "Information type out of range"},
    /* 32 */ {"S1098", "Scope type out of range"},
    /* 33 */ {"S1099", "Nullable type out of range"},
    /* 34 */ {"S1100", "Uniqueness option type out of range"},
    /* 35 */ {"S1101", "Accuracy option type out of range"},
    /* 36 */ {"S1102", "Table type out of range"},
    /* 37 */ {"S1103", "Direction option out of range"},
    /* 38 */ {"S1106", "Fetch type out of range"},
    /* 39 */ {"S1107", "Row value out of range"},
    /* 40 */ {"S1108", "Concurrency option out of range"},
    /* 41 */ {"S1109", "Invalid cursor position"},
    /* 42 */ {"S1110", "Invalid driver completion"},
    /* 43 */ {"S1C00", "Driver not capable"},
    /* 44 */ {"S1DE0", "No data at execution values pending"},
    /* 45 */ {"S1T00", "Timeout expired"},
    /* 46 */ {"01006", "Privilige not revoked"},
    /* 47 */ {"01S00", "Invalid connection string attribute"},
    /* 48 */ {"07001", "Wrong number of parameters"},
    /* 49 */ {"07006", "Restricted datatype attribute violation"},
    /* 50 */ {"08001", "Unable to connect to data source"},
    /* 51 */ {"08002", "Connection in use"},
    /* 52 */ {"08003", "Connection not open"},
    /* 53 */ {"08004", "Connection rejected by data source"},
    /* 54 */ {"08S01", "Communication link failure"},
    /* 55 */ {"21S01", "Insert value list does not match column list"},
    /* 56 */ {"21S02", "Degree of derived table does not match colummn list"},
    /* 57 */ {"22001", "String data right truncation"},
    /* 58 */ {"22003", "Numeric value out of range"},
    /* 59 */ {"22005", "Error in assignment"},
    /* 60 */ {"22008", "Date overflow"},
    /* 61 */ {"22012", "Division by zero"},
    /* 62 */ {"22026", "String length mismatch"},
    /* 63 */ {"23000", "Integrity violation"},
    /* 64 */ {"24000", "Invalid cursor state"},
    /* 65 */ {"25000", "Invalid transaction state"},
    /* 66 */ {"28000", "Invalid authorization specification"},
    /* 67 */ {"34000", "Invalid cursor name"},
    /* 68 */ {"37000", "Syntax error or access"},
    /* 69 */ {"3C000", "Duplicate cursor name"},
    /* 70 */ {"40001", "Serialization failure"},
    /* 71 */ {"42000", "Access violation"},
    /* 72 */ {"70100", "Operation aborted"},
    /* 73 */ {"IM901", "No more results"},
    /* 74 */ {"IM902", "Datasource completed operation with warning"},
    /* 75 */ {"01S02", "Option Value Changed"},
    /* 76 */ {"IM903", "Client Installation Problem Detected. ReInstall."},
    /* 77 */ {"IM904", "Specified Dynamic Interface Library Unavailable"},
    /* 78 */ {"", ""},
    /* 79 */ {"01S05", "SQLCancel closed the statement"},
    /* 80 */ {"IM906", "Agent has output parameter values"},
    /* 81 */ {"01S01", "Error in row"},
    /* 82 */ {"IM907", "No data found"},
    /* 83 */ {"IM908", "Invalid keyset size"},
    /* 84 */ {"IM909", "No key columns found for table referenced by keyset driven cursor."},
    /* 85 */ {"IM910", "Attempt to fetch before start of result set."},
    /* 86 */ {"IM911", "Attempt to fetch beyond end of result set."},
    /* 87 */ {"IM912", "Result set was created by a join condition."},
    /* 88 */ {"IM913", "SELECT statement contains a GROUP BY clause."},
    /* 89 */ {"IM914", "SELECT statement contains a UNION clause."},
    /* 90 */ {"IM915", "Result set was not generated by a SELECT statement."},
    /* 91 */ {"01S03", "No rows updated or deleted."},
    /* 92 */ {"01S04", "More than one row updated or deleted."},
    /* 93 */ {"S1011", "Operation invalid at this time."},
    /* 94 */ {"S1111", "Invalid bookmark value."},
    /* 95 */ {"IM916", "Only SELECT statements are allowed during a read-only connection."},
    /* 96 */ {"IM917", "Parameter arrays are not supported with positioned requests."},
};

// The client library's numbering: row n of SqlStateTable is ClientSqlStateView[n - 1].
inline constexpr const SqlStateRow* ClientSqlStateView = SqlStateTable + 1;
// One less than the table, because success has no entry in the client's numbering. Valid indexes
// are 0 to 95: code 1 is index 0 and code 96 is index 95. Code 0 would give index -1, so a caller
// must handle success before subtracting.
inline constexpr int kClientSqlStateRows = kSqlStateRows - 1;

// Zero is the one code that means the call worked. Callers such as TPL_Expand compare with it and
// pass any other value on unchanged.
inline constexpr ErrorCode ERR_SUCCESS = 0;
// ErrorCode is a plain int32_t alias, so the compiler accepts any integer where a code is
// expected. Using these names is what keeps a value tied to its row.
inline constexpr ErrorCode ERR_IM001 = 1;
inline constexpr ErrorCode ERR_IM002 = 2;
inline constexpr ErrorCode ERR_IM003 = 3;
inline constexpr ErrorCode ERR_IM004 = 4;
inline constexpr ErrorCode ERR_IM005 = 5;
inline constexpr ErrorCode ERR_IM006 = 6;
inline constexpr ErrorCode ERR_IM007 = 7;
// The table has no IM008 row, so from here the digits in a name no longer match its code: IM007 is
// 7, but IM009 is 8.
inline constexpr ErrorCode ERR_IM009 = 8;
inline constexpr ErrorCode ERR_S0001 = 9;
inline constexpr ErrorCode ERR_S0002 = 10;
inline constexpr ErrorCode ERR_S0011 = 11;
inline constexpr ErrorCode ERR_S0012 = 12;
inline constexpr ErrorCode ERR_S0021 = 13;
inline constexpr ErrorCode ERR_S0022 = 14;
// ERR_Row falls back to this row through the literal 15, not through this constant. If the row
// ever moved, both places would have to change.
inline constexpr ErrorCode ERR_S1000 = 15;
// TPL_Expand returns this when the memory pool gives back no finished string.
inline constexpr ErrorCode ERR_S1001 = 16;
inline constexpr ErrorCode ERR_S1002 = 17;
inline constexpr ErrorCode ERR_S1003 = 18;
// Row 19 is data truncation: the state an application reads is 01004 (a warning); in ODBC 2
// S1004 is "SQL data type out of range". The constant keeps its historic name.
inline constexpr ErrorCode ERR_S1004 = 19;
// An alias spelled like the state that is reported. Both names equal 19, so they compare equal and
// cannot both be case labels in one switch.
inline constexpr ErrorCode ERR_01004 = ERR_S1004;
inline constexpr ErrorCode ERR_S1008 = 20;
// The template expander returns this for a null output or pool, for an argument containing a zero
// byte, and for an argument outside a literal that the driver did not build itself.
inline constexpr ErrorCode ERR_S1009 = 21;
inline constexpr ErrorCode ERR_S1010 = 22;
inline constexpr ErrorCode ERR_S1012 = 23;
inline constexpr ErrorCode ERR_S1015 = 24;
inline constexpr ErrorCode ERR_S1090 = 25;
inline constexpr ErrorCode ERR_S1091 = 26;
inline constexpr ErrorCode ERR_S1092 = 27;
inline constexpr ErrorCode ERR_S1093 = 28;
inline constexpr ErrorCode ERR_S1094 = 29;
inline constexpr ErrorCode ERR_S1095 = 30;
inline constexpr ErrorCode ERR_S1096 = 31;
inline constexpr ErrorCode ERR_S1098 = 32;
inline constexpr ErrorCode ERR_S1099 = 33;
inline constexpr ErrorCode ERR_S1100 = 34;
inline constexpr ErrorCode ERR_S1101 = 35;
inline constexpr ErrorCode ERR_S1102 = 36;
inline constexpr ErrorCode ERR_S1103 = 37;
inline constexpr ErrorCode ERR_S1106 = 38;
inline constexpr ErrorCode ERR_S1107 = 39;
inline constexpr ErrorCode ERR_S1108 = 40;
inline constexpr ErrorCode ERR_S1109 = 41;
inline constexpr ErrorCode ERR_S1110 = 42;
// Differs from ERR_IM001: there the whole function is unsupported, here the function exists but
// the driver cannot do what was asked of it.
inline constexpr ErrorCode ERR_S1C00 = 43;
inline constexpr ErrorCode ERR_S1DE0 = 44;
inline constexpr ErrorCode ERR_S1T00 = 45;
inline constexpr ErrorCode ERR_01006 = 46;
inline constexpr ErrorCode ERR_01S00 = 47;
inline constexpr ErrorCode ERR_07001 = 48;
inline constexpr ErrorCode ERR_07006 = 49;
inline constexpr ErrorCode ERR_08001 = 50;
inline constexpr ErrorCode ERR_08002 = 51;
inline constexpr ErrorCode ERR_08003 = 52;
inline constexpr ErrorCode ERR_08004 = 53;
inline constexpr ErrorCode ERR_08S01 = 54;
inline constexpr ErrorCode ERR_21S01 = 55;
inline constexpr ErrorCode ERR_21S02 = 56;
// An error, unlike ERR_01004, which reports truncation as a warning. The two are separate rows (57
// and 19) and must not be swapped.
inline constexpr ErrorCode ERR_22001 = 57;
inline constexpr ErrorCode ERR_22003 = 58;
inline constexpr ErrorCode ERR_22005 = 59;
inline constexpr ErrorCode ERR_22008 = 60;
inline constexpr ErrorCode ERR_22012 = 61;
inline constexpr ErrorCode ERR_22026 = 62;
inline constexpr ErrorCode ERR_23000 = 63;
inline constexpr ErrorCode ERR_24000 = 64;
inline constexpr ErrorCode ERR_25000 = 65;
inline constexpr ErrorCode ERR_28000 = 66;
inline constexpr ErrorCode ERR_34000 = 67;
inline constexpr ErrorCode ERR_37000 = 68;
inline constexpr ErrorCode ERR_3C000 = 69;
inline constexpr ErrorCode ERR_40001 = 70;
inline constexpr ErrorCode ERR_42000 = 71;
inline constexpr ErrorCode ERR_70100 = 72;
// Separate from ERR_IM907 (82): this one reports that no further results follow, the other that no
// data was found.
inline constexpr ErrorCode ERR_IM901 = 73;
inline constexpr ErrorCode ERR_IM902 = 74;
inline constexpr ErrorCode ERR_01S02 = 75;
inline constexpr ErrorCode ERR_IM903 = 76;
inline constexpr ErrorCode ERR_IM904 = 77;
// The sequence jumps from 77 to 79 because row 78 has no state to be named after. Closing the gap
// would shift every later code by one.
inline constexpr ErrorCode ERR_01S05 = 79;
inline constexpr ErrorCode ERR_IM906 = 80;
inline constexpr ErrorCode ERR_01S01 = 81;
inline constexpr ErrorCode ERR_IM907 = 82;
inline constexpr ErrorCode ERR_IM908 = 83;
inline constexpr ErrorCode ERR_IM909 = 84;
inline constexpr ErrorCode ERR_IM910 = 85;
inline constexpr ErrorCode ERR_IM911 = 86;
inline constexpr ErrorCode ERR_IM912 = 87;
inline constexpr ErrorCode ERR_IM913 = 88;
inline constexpr ErrorCode ERR_IM914 = 89;
inline constexpr ErrorCode ERR_IM915 = 90;
inline constexpr ErrorCode ERR_01S03 = 91;
inline constexpr ErrorCode ERR_01S04 = 92;
// Codes follow table position, not the order of the states, so S1011 is 93 although S1010 is 22
// and S1012 is 23. Moving it into sorted order would renumber the rows between and break programs
// built with the old numbers.
inline constexpr ErrorCode ERR_S1011 = 93;
inline constexpr ErrorCode ERR_S1111 = 94;
inline constexpr ErrorCode ERR_IM916 = 95;
// The highest code. A new one would be 97 and needs three changes together: a row at the end of
// SqlStateTable, a larger kSqlStateRows and a constant. With the constant alone, ERR_Row(97) would
// answer "S1000".
inline constexpr ErrorCode ERR_IM917 = 96;
// Named by number because its row has no state. The code is within range, so ERR_Row returns the
// empty row 78 and not the general error.
inline constexpr ErrorCode ERR_RESERVED_78 = 78;

// The row of a code; a code outside 0..96 reads as row 15 ("S1000", "General error").
constexpr const SqlStateRow& ERR_Row(ErrorCode code) {
  // ErrorCode is signed, so both ends are checked before indexing: -1 and 97 both give row 15,
  // while 0 and 96 give their own rows. The result refers into the static table, so it stays valid
  // after the call.
  return (code >= 0 && code < kSqlStateRows) ? SqlStateTable[code] : SqlStateTable[15];
}
// Goes through ERR_Row, so it takes any integer and never returns null. ERR_S1004 gives "01004",
// -1 gives "S1000", and 0 gives an empty string, which callers must be ready for.
constexpr const char* ERR_SqlState(ErrorCode code) {
  return ERR_Row(code).sqlState;
}
// Uses the same lookup as ERR_SqlState, so for one code the state and the text come from the same
// row, also when the code is out of range.
constexpr const char* ERR_Text(ErrorCode code) {
  return ERR_Row(code).text;
}

}  // namespace vtr
