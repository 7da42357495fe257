// sqlanalysis.h - SQL analysis for the cursor layer: statements parsed into a tree of nodes,
// classified, their tables and clauses found, and their texts rebuilt after rewriting
// (prefixes SCR_ for the analyser, SNL_ for name lists).
//
// SCR_AnalyseSQL scans and parses one statement (sqlscan.l, sqlgram.y) into a tree of
// SqlNodes. Every grammar rule builds one node of a fixed kind (SQLK_*) with a text template;
// rebuilding the tree (SCR_RebuildText) yields the statement in a normalised form. The
// rewriting steps put a marker leaf where the keyset builders add their own SQL; the rebuild
// records where the first marker lands, and SCR_SpliceMarker puts a piece there. Client text
// is never read as a template, and never searched for the marker bytes.
//
// Invariants:
// - Every node of a tree belongs to its analysis (an arena freed with it); walks over the tree
//   (rebuild, find, table collection) are iterative, so a tree as deep as the statement is long
//   (left-recursive lists) costs no thread stack.
// - A leaf's text is the token as written; a string literal keeps every byte, 0xFF and 0x01
//   included. Templates are the grammar's own constant texts.
// - A zero-filled SqlAnalysis is a valid empty analysis (kind 0 until SCR_InitAnalysis sets
//   -1), so records allocated zero-filled may hold analyses without construction.
// - The analyser state (scanner, symbol table, text read so far) lives in a SqlAnalyser; each
//   thread has a default one, so several agents in one test binary do not share state. Every
//   analysis starts in the scanner's initial state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/sqlstate.h"

namespace vtr {

// Node kinds. The statement kinds are also the analysis' kinds.
enum SqlKind : int32_t {
  SQLK_OTHER_STATEMENT = 0,
  SQLK_AGGREGATE_NAME = 1,
  SQLK_ANY_ALL = 2,
  SQLK_ARGUMENTS = 3,
  SQLK_ASSIGNMENT = 4,
  SQLK_ASSIGNMENTS = 5,
  SQLK_BETWEEN = 6,
  SQLK_NUMBER = 7,  // an integer literal (the child of a literal node)
  SQLK_CHAR01 = 8,
  SQLK_COLUMN_ALIAS = 9,
  SQLK_COLUMN_NAME = 10,
  SQLK_COLUMN_REF = 11,
  SQLK_COLUMN_LIST = 12,
  SQLK_COMPARISON_OP = 13,
  SQLK_COMPARISON = 14,
  SQLK_CORRELATION = 15,
  SQLK_CURSOR_NAME = 16,
  SQLK_DATE_LITERAL = 17,
  SQLK_POSITIONED_DELETE = 18,
  SQLK_DELETE = 19,
  SQLK_PARAMETER = 20,
  SQLK_ESCAPE_LITERAL = 21,
  SQLK_EXISTS = 22,
  SQLK_EXPRESSION = 23,
  SQLK_FACTOR = 24,
  SQLK_FUNCTION_NAME = 25,
  SQLK_IN = 26,
  SQLK_LIKE = 27,
  SQLK_LITERAL = 28,
  SQLK_NULL_TEST = 29,
  SQLK_DATE_ESCAPE = 30,
  SQLK_DATETIME_ESCAPE = 31,
  SQLK_ESCAPE_OPEN = 32,
  SQLK_ESCAPE_CLOSE = 33,
  SQLK_OJ_ESCAPE = 34,
  SQLK_FN_ESCAPE = 35,
  SQLK_TIME_ESCAPE = 36,
  SQLK_TIMESTAMP_ESCAPE = 37,
  SQLK_QUANTIFIER = 38,
  SQLK_AS_OPTION = 39,
  SQLK_DIRECTION = 40,
  SQLK_JOINED_TABLE = 41,
  SQLK_GROUP_OPTION = 42,
  SQLK_HAVING_OPTION = 43,
  SQLK_ESCAPE_OPTION = 44,
  SQLK_ORDER_OPTION = 45,
  SQLK_UNION_OPTION = 46,
  SQLK_WHERE_OPTION = 47,
  SQLK_ORDER_BY = 48,
  SQLK_OUTER_JOIN = 49,
  SQLK_OWNER_NAME = 50,
  SQLK_PATTERN = 51,
  SQLK_PREDICATE = 52,
  SQLK_PRIMARY = 53,
  SQLK_QUALIFIER_NAME = 54,
  SQLK_SEPARATOR = 55,
  SQLK_QUANTIFIED = 56,
  SQLK_SCALAR_FUNCTION = 57,
  SQLK_SEARCH_CONDITION = 58,
  SQLK_QUERY = 59,
  SQLK_SELECT_LIST = 60,
  SQLK_SELECT = 61,
  SQLK_SELECT_ITEM = 62,
  SQLK_SET_FUNCTION = 63,
  SQLK_ORDERING = 64,
  SQLK_ORDERING_LIST = 65,
  SQLK_SUBQUERY = 68,
  SQLK_TABLE_EXPRESSION = 69,
  SQLK_TABLE_LAST_NAME = 70,
  SQLK_TABLE_NAME = 71,
  SQLK_TABLE_REF = 72,
  SQLK_TABLE_LIST = 73,
  SQLK_TERM = 74,
  SQLK_TIME_LITERAL = 75,
  SQLK_TIMESTAMP_LITERAL = 76,
  SQLK_UNION = 77,
  SQLK_COLUMN_NUMBER = 78,
  SQLK_POSITIONED_UPDATE = 79,
  SQLK_UPDATE = 80,
  SQLK_VALUE = 81,
  SQLK_VALUE_LIST = 82,
  SQLK_WHERE_CLAUSE = 83,
  SQLK_MARKER = 84,  // a marker leaf added by a rewriting step
};

// SqlAnalysis::flags.
enum : uint16_t {
  SCR_HAS_WHERE = 0x2,       // set by SCR_MarkWhere
  SCR_HAS_ORDER_BY = 0x4,
  SCR_HAS_GROUP_BY = 0x8,
  SCR_HAS_UNION = 0x10,
  SCR_SEVERAL_TABLES = 0x20,
  SCR_DISTINCT = 0x40,       // DISTINCT quantifier on the statement's query
  SCR_SET_FUNCTION = 0x80,   // set function in the select list, or HAVING, without GROUP BY
  SCR_OUTER_JOIN = 0x100,    // outer join escape in the FROM clause
  SCR_ORDER_BY_SELECT = 0x200,  // an ORDER BY item names a select item (number or alias)
};

// SqlNode::nodeFlags.
enum : uint16_t { SQLN_MARKER = 1 };

// The marker: a rewriting step puts it where new text is to go.
inline constexpr std::string_view kSqlMarker{"\x01\x01\x01", 3};

// Limits of one analysis.
inline constexpr size_t kScrMaxSymbols = 1000;   // distinct names, numbers and strings
inline constexpr int kScrMaxChildren = 10;       // no grammar rule builds more than 6
// Nodes of one tree (about 64 bytes each): a statement needing more fails with 68
// ("statement too complex") rather than holding the agent's memory. A condition of 100,000
// OR terms takes 1.7 million.
inline constexpr size_t kScrMaxNodes = 4000000;

// One node of a parse tree. The children of a node are its first child and that child's chain
// of siblings. A leaf's text is its own; an inner node's text is its part of the last rebuild
// (empty before); read either with SCR_NodeText.
struct SqlNode {
  SqlNode* child;
  SqlNode* next;
  int32_t kind;         // SqlKind
  int32_t childCount;
  int32_t counter;      // work counter of the rebuild
  uint16_t nodeFlags;   // SQLN_*
  std::string_view text;  // owned by the tree's arena (or constant)
  std::string_view tmpl;  // inner node: its template (constant, or owned by the arena)
};

struct SqlArena;  // owner of a tree's nodes and texts

// The analysis of one statement. Strings come from the non-exiting allocator (ut_TryStrDup)
// and are null when absent.
struct SqlAnalysis {
  char* source;    // the statement from its first non-blank character
  char* text;      // rewritten text (set by the keyset builders, SCR_SetText); after a failed
                   // analysis, the text read up to the error followed by "^"
  char* error;     // the analyser's message after a failure
  SqlNode* tree;   // root of the parse tree
  int32_t kind;    // statement kind (SQLK_OTHER_STATEMENT, ..._DELETE, _SELECT, _UPDATE); -1
  uint16_t flags;  // SCR_HAS_* and the refusal flags
  SqlArena* arena;     // owns the tree
  uint32_t markerCount;  // markers in the last rebuilt text
  size_t markerAt;       // byte offset of the first marker in the last rebuilt text
};

// An entry of the table list of a SELECT (SCR_TablesGet). Each name as written (quotes kept,
// for generated SQL) and, for owner and table, unquoted (quotes stripped, "" read as ", for
// catalog calls). Strings from ut_TryStrDup; empty strings when a part is absent. Free with
// SCR_FreeTableEntry.
struct TableEntry {
  char* qualifier;    // the catalog of a three-part name q.o.t or q..t; else empty
  char* owner;        // o of o.t or q.o.t
  char* table;
  char* correlation;  // the correlation name, or empty
  char* ownerName;    // owner, unquoted
  char* tableName;    // table, unquoted
};
void SCR_FreeTableEntry(void* entry);

// A growable array of fixed-size entries; an append copies one entry's bytes.
struct SqlNameList {
  int32_t count;
  int32_t capacity;
  void* entries;
  int32_t entrySize;
};
inline constexpr int32_t kSnlGrowth = 10;
// Entry size 0 or no memory: null.
SqlNameList* SNL_New(int32_t entrySize);
// 0; 15 for a missing list or entry; 16 when memory runs out (the list unchanged).
ErrorCode SNL_Append(SqlNameList* list, const void* entry);
// Calls freeEntry (when given) on every entry, then frees the list. Null list: nothing.
void SNL_Free(SqlNameList* list, void (*freeEntry)(void* entry));
template <class T>
T* SNL_At(const SqlNameList* list, int32_t i) {
  return static_cast<T*>(list->entries) + i;
}

// The analyser state: scanner, symbol table, text read so far. Null when memory runs out.
struct SqlAnalyser;
SqlAnalyser* SCR_NewAnalyser();
void SCR_DeleteAnalyser(SqlAnalyser* analyser);

void SCR_InitAnalysis(SqlAnalysis* analysis);
// Frees strings and tree; kind -1, flags 0.
void SCR_FreeAnalysis(SqlAnalysis* analysis);

// Analyses sql (leading white space skipped) into analysis with the thread's analyser (or the
// given one). Answers 0; 68 when the statement does not parse, the scanner refuses it or its
// tree would pass kScrMaxNodes
// (error holds the message, text the text read up to the failure and "^"); 16 when memory
// runs out; 15 when a parsed SELECT lacks the expected nodes or sql is null.
ErrorCode SCR_AnalyseSQL(SqlAnalysis* analysis, const char* sql);
ErrorCode SCR_AnalyseSQL(SqlAnalyser* analyser, SqlAnalysis* analysis, const char* sql);

// Appends a TableEntry for each table of an analysed SELECT's FROM clause (an outer join
// escape counts as its first table). 0; 15 when the tree lacks the expected nodes or no table
// is found; 16 when memory runs out.
ErrorCode SCR_TablesGet(const SqlAnalysis* analysis, SqlNameList* list);

// Rewriting steps; each ends by rebuilding the tree. 0, 15 when the analysis has no tree or
// the tree lacks the expected nodes, 16 when memory runs out.
// The select list becomes the marker.
ErrorCode SCR_ReplaceSelectList(SqlAnalysis* analysis);
// With a WHERE clause: flags gain SCR_HAS_WHERE and the clause reads WHERE <marker> AND
// ( condition ) (WHERE <marker> for an empty condition); without: flags lose it and the
// marker stands where the clause would be.
ErrorCode SCR_MarkWhere(SqlAnalysis* analysis);
// With an ORDER BY clause the list ends with the marker; without, the marker stands where the
// clause would be.
ErrorCode SCR_MarkOrderBy(SqlAnalysis* analysis);

// Rebuilds the texts of every inner node of the analysis' tree; records the first marker.
// 0, 15 without a tree, 16 when memory runs out (texts unchanged).
ErrorCode SCR_RebuildText(SqlAnalysis* analysis);
// The text of the last rebuild (the root's text); empty without a tree.
std::string_view SCR_TreeText(const SqlAnalysis* analysis);
// The last rebuilt text with its first marker replaced by piece. 0; 15 when the last rebuild
// holds no marker; 16 when memory runs out.
ErrorCode SCR_SpliceMarker(const SqlAnalysis* analysis, std::string_view piece,
                           std::string* out);
// Makes text the analysis' text (a copy). 0 or 16.
ErrorCode SCR_SetText(SqlAnalysis* analysis, std::string_view text);

// The first node of a kind in pre-order (node, its children, then its following siblings).
SqlNode* SCR_FindNode(SqlNode* tree, int32_t kind);
// The first child of node with the kind, or null.
SqlNode* SCR_ChildOfKind(const SqlNode* node, int32_t kind);
// The n-th child (from 1), or null.
SqlNode* SCR_Child(const SqlNode* node, int n);
// A node's text (see SqlNode).
inline std::string_view SCR_NodeText(const SqlNode* node) { return node ? node->text : ""; }

// The select items of an analysed SELECT's own query in order (none for a "*" list).
// 0 or 15 (not a SELECT, or missing nodes).
ErrorCode SCR_SelectItems(const SqlAnalysis* analysis, std::vector<const SqlNode*>* items);
// The expression node of a select item (its first child).
inline const SqlNode* SCR_SelectItemExpression(const SqlNode* item) {
  return item ? item->child : nullptr;
}
// For each ORDER BY item of an analysed SELECT, in order: the select item it refers to, by
// column number or by a single name equal to a select item's alias (1-based index into
// SCR_SelectItems), 0 when it names no select item, -1 when it is a number out of range or
// a number over a "*" list.
struct SqlOrderItem {
  const SqlNode* ordering;  // SQLK_ORDERING
  int32_t selectItem;
};
ErrorCode SCR_OrderItems(const SqlAnalysis* analysis, std::vector<SqlOrderItem>* items);
// Replaces every ORDER BY item that refers to a select item by that item's expression text.
// 0; 68 when an item cannot be resolved (a "*" list, a number out of range); 15, 16.
ErrorCode SCR_ResolveOrderBy(SqlAnalysis* analysis);

}  // namespace vtr
