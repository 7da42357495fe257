// sqlanalysis.cpp - analysing a statement: the analyser state, SCR_AnalyseSQL and the
// classification of a SELECT, its tables, the rewriting steps and the ORDER BY lookup
// (see sqlanalysis.h).
//
// The analyser keeps its scanner between analyses; anything that may have left the scanner
// in a broken state (a scanner fault, no memory) recreates it, and every analysis begins in
// the scanner's initial state. Walks over a tree never recurse.
#include "scroll/sqlanalysis.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "driver/template.h"
#include "scroll/sqlparse_internal.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

constexpr size_t kKeepTextSoFar = 64 * 1024;  // larger buffers are released after use

// The analyser is built with placement new in ut_TryCalloc memory, so the default deleter's plain
// delete would hand it to the wrong allocator.
struct AnalyserDeleter {
  void operator()(SqlAnalyser* a) const { SCR_DeleteAnalyser(a); }
};
// One analyser per thread, made by the first SCR_AnalyseSQL call that names none. Its mutable
// state (scanner, symbols, arena) therefore needs no lock.
thread_local std::unique_ptr<SqlAnalyser, AnalyserDeleter> t_analyser;

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The extra zeroed byte terminates the copy. An empty view gives an allocated "" rather than null,
// so callers can read null as no memory and nothing else.
char* DupView(std::string_view text) {
  char* copy = static_cast<char*>(ut_TryCalloc(text.size() + 1, 1));
  if (copy && !text.empty()) std::memcpy(copy, text.data(), text.size());
  return copy;
}

// Takes over value and frees the old text first, so value must not be the text the field already
// holds.
void SetString(char** field, char* value) {
  ut_Free(*field);
  *field = value;
}

// Forgets the analysis in progress (and the memory a long statement made the state hold).
void EndAnalysis(SqlAnalyser* a) {
  // After a successful parse SCR_AnalyseSQL has already moved the arena into the analysis and set
  // this pointer to null, so the tree survives. On a failed parse the half-built tree goes with
  // the arena here.
  SCR_FreeArena(a->arena);
  a->arena = nullptr;
  a->root = nullptr;
  SCR_ClearSymbols(a);
  a->input = std::string_view();
  a->inputPos = 0;
  // clear() keeps a string's capacity, so a large buffer is released by swapping it with an empty
  // temporary. The test is on capacity because the text itself may be short by now.
  if (a->soFar.capacity() > kKeepTextSoFar) {
    std::string().swap(a->soFar);
  } else {
    a->soFar.clear();
  }
}

// The nodes of a SELECT statement's own query: statement, query, table expression.
struct SelectPath {
  SqlNode* statement = nullptr;
  SqlNode* query = nullptr;
  SqlNode* tableExpression = nullptr;
};
// Answers false for a null or empty analysis, for a statement other than SELECT and for a tree
// without the expected nodes; the callers turn that into ERR_S1000.
bool FindSelectPath(const SqlAnalysis* analysis, SelectPath* path) {
  if (!analysis || !analysis->tree || analysis->tree->kind != SQLK_SELECT) return false;
  path->statement = analysis->tree;
  path->query = SCR_ChildOfKind(path->statement, SQLK_QUERY);
  path->tableExpression = SCR_ChildOfKind(path->query, SQLK_TABLE_EXPRESSION);
  return path->query && path->tableExpression;
}

// An option node stands in the tree even when its clause was not written, and then has no
// children. A node emptied by MakeMarkerLeaf reads as absent too.
bool HasTemplate(const SqlNode* node) { return node && node->childCount > 0; }

// Whether the subtree below node (its descendants, not its siblings) holds a node of kind,
// not looking into subqueries.
bool SubtreeHolds(const SqlNode* node, int32_t kind) {
  std::vector<const SqlNode*> stack;
  // Only the children are put on the stack, so node's own kind is not tested. SelectFlags compares
  // list->kind itself for that reason.
  for (const SqlNode* c = node ? node->child : nullptr; c; c = c->next) stack.push_back(c);
  while (!stack.empty()) {
    const SqlNode* n = stack.back();
    stack.pop_back();
    if (n->kind == kind) return true;
    // A set function inside a subquery does not aggregate the outer SELECT. The kind test comes
    // first, so a search for SQLK_SUBQUERY itself would still succeed.
    if (n->kind == SQLK_SUBQUERY) continue;
    for (const SqlNode* c = n->child; c; c = c->next) stack.push_back(c);
  }
  return false;
}

// The elements of a left-recursive list ("[1]" / "[1], [2]" nodes of listKind), in order.
// *complete (when given) turns false when the list ends in a leaf of its own kind (a "*"
// select list, or one replaced by the marker).
std::vector<SqlNode*> ListElements(SqlNode* list, int32_t listKind, bool* complete = nullptr) {
  // The newest element hangs on the outermost node, so the walk meets them backwards: for "a, b,
  // c" it collects c, b, a, and the return turns them round. Each n visited has a child: the start
  // is checked for one, and the walk goes down only into nodes that have one.
  std::vector<SqlNode*> reversed;
  bool whole = list && list->kind == listKind && list->child;
  for (SqlNode* n = whole ? list : nullptr; n;) {
    SqlNode* first = n->child;
    if (first->kind != listKind) {
      reversed.push_back(first);
      break;
    }
    if (first->next) reversed.push_back(first->next);
    if (!first->child) {
      whole = false;
      break;
    }
    n = first;
  }
  if (complete) *complete = whole;
  return {reversed.rbegin(), reversed.rend()};
}

std::vector<SqlNode*> TableReferences(SqlNode* list) {
  return ListElements(list, SQLK_TABLE_LIST);
}

// The length test keeps a lone quote character from counting as both the opening and the closing
// quote.
bool IsQuoted(std::string_view name) {
  return name.size() >= 2 && name.front() == '"' && name.back() == '"';
}

std::string Unquoted(std::string_view name) {
  if (!IsQuoted(name)) return std::string(name);
  std::string out;
  std::string_view inner = name.substr(1, name.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    // A doubled quote inside a quoted name stands for one, so the second is skipped: "a""b" in
    // quotes gives a"b.
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

// Names as the database compares them: quotes stripped, ASCII case folded.
bool SameName(std::string_view a, std::string_view b) {
  // Quoting does not preserve case here: "Total" in quotes matches TOTAL.
  std::string x = Unquoted(a), y = Unquoted(b);
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(x[i]), d = static_cast<unsigned char>(y[i]);
    // Folding by hand touches a to z only, so the result does not depend on the locale and bytes
    // above 127 must match exactly.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (d >= 'a' && d <= 'z') d = static_cast<unsigned char>(d - 'a' + 'A');
    if (c != d) return false;
  }
  return true;
}

// The select items of the query, or false for a list holding "*" or "t.*".
bool ListItems(SqlNode* list, std::vector<const SqlNode*>* items) {
  // When the answer is false, items may be partly filled. SCR_SelectItems clears it then, and
  // SCR_OrderItems uses the items only when the list was complete.
  items->clear();
  bool complete = false;
  for (SqlNode* item : ListElements(list, SQLK_SELECT_LIST, &complete)) {
    if (item->kind != SQLK_SELECT_ITEM) return false;
    if (item->childCount == 1 && item->child->kind == SQLK_TABLE_LAST_NAME) return false;
    items->push_back(item);
  }
  return complete;
}

// The orderings of the statement's ORDER BY clause, in order (none without one).
std::vector<SqlNode*> Orderings(SqlNode* statement) {
  SqlNode* clause = SCR_ChildOfKind(SCR_ChildOfKind(statement, SQLK_ORDER_OPTION), SQLK_ORDER_BY);
  return ListElements(SCR_ChildOfKind(clause, SQLK_ORDERING_LIST), SQLK_ORDERING_LIST);
}

// The marker comes from the analysis' own arena, so it lives and dies with the tree and is not
// freed separately.
SqlNode* NewMarker(SqlAnalysis* analysis, int32_t kind) {
  SqlNode* node = SCR_ArenaNode(analysis->arena);
  if (!node) return nullptr;
  node->kind = kind;
  node->text = kSqlMarker;
  node->nodeFlags = SQLN_MARKER;
  return node;
}

// Kind and next stay as they are, so the node keeps its place among its siblings and is still
// found by kind. The dropped children are not freed here, as they belong to the arena.
void MakeMarkerLeaf(SqlNode* node) {
  node->child = nullptr;
  node->childCount = 0;
  node->tmpl = std::string_view();
  node->text = kSqlMarker;
  node->nodeFlags |= SQLN_MARKER;
}

// Lets SCR_MarkWhere and SCR_MarkOrderBy run twice on one tree without adding a second marker.
bool HasMarkerChild(const SqlNode* node) {
  for (const SqlNode* c = node->child; c; c = c->next) {
    if (c->nodeFlags & SQLN_MARKER) return true;
  }
  return false;
}

// Appends marker as the node's last child with the given template.
void AppendMarkerChild(SqlNode* node, SqlNode* marker, std::string_view tmpl) {
  SqlNode* last = node->child;
  while (last && last->next) last = last->next;
  if (last) {
    last->next = marker;
  } else {
    node->child = marker;
  }
  // The marked templates refer to two arguments, the old content and the marker, so the node must
  // have had exactly one child before this.
  ++node->childCount;
  node->tmpl = tmpl;
}

// These are macros because adjacent string literals join at compile time, which constexpr
// variables would not do.
#define ARG1 "\xFF\x01\x01"
#define ARG2 "\xFF\x01\x02"
// The parentheses keep the user's condition whole: "a = 1 OR b = 2" becomes marker AND ( a = 1 OR
// b = 2 ). Without them AND would bind tighter and the rows with b = 2 would escape the added
// condition.
constexpr std::string_view kWhereMarked = "WHERE " ARG2 " AND ( " ARG1 " )";
// For a condition without text, where the other template would leave an empty pair of parentheses.
constexpr std::string_view kWhereMarkedEmpty = "WHERE " ARG2;
// Nothing separates the orderings from the marker, so text that adds further orderings in its
// place has to begin with its own comma.
constexpr std::string_view kOrderMarked = "ORDER BY " ARG1 ARG2;

// The flags of an analysed SELECT, set once its text has been rebuilt from the tree.
ErrorCode SelectFlags(SqlAnalysis* analysis) {
  SelectPath p;
  if (!FindSelectPath(analysis, &p)) return ERR_S1000;
  // The bits are gathered in a local and stored at the end, so a failure on the way leaves
  // analysis->flags unchanged.
  uint16_t flags = analysis->flags;
  SqlNode* order = SCR_ChildOfKind(p.statement, SQLK_ORDER_OPTION);
  SqlNode* group = SCR_ChildOfKind(p.tableExpression, SQLK_GROUP_OPTION);
  SqlNode* unionOption = SCR_ChildOfKind(p.tableExpression, SQLK_UNION_OPTION);
  SqlNode* having = SCR_ChildOfKind(p.tableExpression, SQLK_HAVING_OPTION);
  SqlNode* quantifier = SCR_ChildOfKind(p.query, SQLK_QUANTIFIER);
  SqlNode* list = SCR_ChildOfKind(p.query, SQLK_SELECT_LIST);
  SqlNode* tables = SCR_ChildOfKind(p.tableExpression, SQLK_TABLE_LIST);
  if (!order || !group || !unionOption || !having || !quantifier || !list || !tables) {
    return ERR_S1000;
  }
  if (HasTemplate(order)) flags |= SCR_HAS_ORDER_BY;
  if (HasTemplate(group)) flags |= SCR_HAS_GROUP_BY;
  if (HasTemplate(unionOption)) flags |= SCR_HAS_UNION;
  if (quantifier->text == "DISTINCT") flags |= SCR_DISTINCT;
  // Without GROUP BY, a HAVING clause or a set function makes the whole result a single group, so
  // its row stands for no one table row. With GROUP BY, SCR_HAS_GROUP_BY already says so.
  if (!HasTemplate(group) &&
      (HasTemplate(having) || list->kind == SQLK_SET_FUNCTION ||
       SubtreeHolds(list, SQLK_SET_FUNCTION))) {
    flags |= SCR_SET_FUNCTION;
  }
  for (SqlNode* ref : TableReferences(tables)) {
    if (SCR_ChildOfKind(ref, SQLK_OJ_ESCAPE)) flags |= SCR_OUTER_JOIN;
  }
  SqlNameList* found = SNL_New(sizeof(TableEntry));
  if (!found) return ERR_S1001;
  ErrorCode rc = SCR_TablesGet(analysis, found);
  // An outer join escape gives one entry, its first joined table, so a single escape over two
  // tables sets SCR_OUTER_JOIN but not SCR_SEVERAL_TABLES.
  if (rc == ERR_SUCCESS && found->count >= 2) flags |= SCR_SEVERAL_TABLES;
  SNL_Free(found, SCR_FreeTableEntry);
  if (rc != ERR_SUCCESS) return rc;
  std::vector<SqlOrderItem> items;
  rc = SCR_OrderItems(analysis, &items);
  if (rc != ERR_SUCCESS) return rc;
  for (const SqlOrderItem& item : items) {
    // An ORDER BY number that fits no select item is -1 and sets the flag as well;
    // SCR_ResolveOrderBy is where it becomes an error.
    if (item.selectItem != 0) flags |= SCR_ORDER_BY_SELECT;
  }
  analysis->flags = flags;
  return ERR_SUCCESS;
}

}  // namespace

// ---- analyser state ----

SqlAnalyser* SCR_NewAnalyser() {
  void* p = ut_TryCalloc(1, sizeof(SqlAnalyser));
  if (!p) return nullptr;
  SqlAnalyser* a = new (p) SqlAnalyser();
  if (!SCR_ScannerCreate(a)) {
    SCR_DeleteAnalyser(a);
    return nullptr;
  }
  return a;
}

// The scanner goes first, while the analyser that records its blocks still exists. The destructor
// is called by hand because the memory came from ut_TryCalloc, and ut_Free runs no destructor.
void SCR_DeleteAnalyser(SqlAnalyser* analyser) {
  if (!analyser) return;
  SCR_ScannerDestroy(analyser);
  SCR_FreeArena(analyser->arena);
  analyser->~SqlAnalyser();
  ut_Free(analyser);
}

// Throwing takes control out of the scanner and parser to the catch in SCR_AnalyseSQL, which
// rebuilds the scanner. The message matters, since SCR_FaultIsMemory decides the error code from
// it.
[[noreturn]] void SCR_ThrowScannerFault(const char* message) {
  throw ScrScannerFault(message ? message : "scanner fault");
}

void* SCR_ScannerRealloc(SqlAnalyser* analyser, void* block, size_t size) {
  std::vector<void*>& blocks = analyser->scannerBlocks;
  try {
    blocks.reserve(blocks.size() + 1);  // the record below cannot fail
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // A size of 0 is raised to 1 because a realloc to nothing may answer null, which would look like
  // a failure. A null block makes this a plain allocation, recorded as a new one.
  void* grown = ut_TryRealloc(block, size ? size : 1);
  if (!grown) return nullptr;  // the old block stays recorded
  auto it = std::find(blocks.begin(), blocks.end(), block);
  if (block && it != blocks.end()) {
    *it = grown;
  } else {
    blocks.push_back(grown);
  }
  return grown;
}

void SCR_ScannerFree(SqlAnalyser* analyser, void* block) {
  if (!block) return;
  std::vector<void*>& blocks = analyser->scannerBlocks;
  auto it = std::find(blocks.begin(), blocks.end(), block);
  if (it != blocks.end()) blocks.erase(it);
  ut_Free(block);
}

// Decides between ERR_S1001 and ERR_37000 for a scanner fault. It compares message text, so it
// must change together with the wording of those faults.
bool SCR_FaultIsMemory(const char* message) {
  return std::strstr(message, "out of dynamic memory") != nullptr ||
         std::strstr(message, "input buffer overflow") != nullptr;
}

// Hands out the input in pieces: 10 bytes asked for 8 at a time come as 8, then 2, then 0, and 0
// means the end.
size_t SCR_ScannerInput(SqlAnalyser* analyser, char* buffer, size_t size) {
  size_t left = analyser->input.size() - analyser->inputPos;
  size_t n = left < size ? left : size;
  if (n) std::memcpy(buffer, analyser->input.data() + analyser->inputPos, n);
  analyser->inputPos += n;
  return n;
}

void SCR_ReportError(SqlAnalyser* analyser, const char* message) {
  if (analyser->failed) return;  // the first failure is the one to report
  // Set before the copies, so the failure counts even if they run out of memory. In that case
  // noMemory wins and the analysis answers ERR_S1001.
  analyser->failed = true;
  try {
    analyser->error = message;
    analyser->position = analyser->soFar;
    analyser->position.push_back('^');
  } catch (const std::bad_alloc&) {
    analyser->noMemory = true;
  }
}

// The answer points into the symbol table and must not be used after SCR_ClearSymbols. A full
// table refuses new texts only; known ones are still found.
const std::string* SCR_LookupSymbol(SqlAnalyser* analyser, std::string_view text) {
  std::string key(text);
  auto it = analyser->symbols.find(key);
  if (it != analyser->symbols.end()) return &*it;
  if (analyser->symbols.size() >= kScrMaxSymbols) {
    SCR_ReportError(analyser, "Maximum symbol table size exceeded");
    return nullptr;
  }
  return &*analyser->symbols.insert(std::move(key)).first;
}

void SCR_ClearSymbols(SqlAnalyser* analyser) {
  analyser->symbols.clear();
  analyser->lastSymbol = nullptr;
}

// ---- analyses ----

void SCR_InitAnalysis(SqlAnalysis* analysis) {
  *analysis = SqlAnalysis{};
  analysis->kind = -1;
}

// The nodes need no freeing of their own, as they go with the arena. The final reset nulls the
// pointers, so a second call is harmless. SCR_InitAnalysis alone frees nothing and would leak a
// filled analysis.
void SCR_FreeAnalysis(SqlAnalysis* analysis) {
  if (!analysis) return;
  VTR_DCHECK_OR(analysis->tree == nullptr || analysis->arena != nullptr,
                "a tree's nodes live in its analysis' arena", (void)0);
  ut_Free(analysis->source);
  ut_Free(analysis->text);
  ut_Free(analysis->error);
  SCR_FreeArena(analysis->arena);
  SCR_InitAnalysis(analysis);
}

ErrorCode SCR_SetText(SqlAnalysis* analysis, std::string_view text) {
  // The copy is made before the old text is freed, so text may be a view into analysis->text, and
  // a failure leaves the old text in place.
  char* copy = DupView(text);
  if (!copy) return ERR_S1001;
  SetString(&analysis->text, copy);
  return ERR_SUCCESS;
}

ErrorCode SCR_AnalyseSQL(SqlAnalysis* analysis, const char* sql) {
  if (!t_analyser) {
    t_analyser.reset(SCR_NewAnalyser());
    if (!t_analyser) {
      // Emptied here too, so that a caller never finds the previous statement's result after a
      // failure.
      if (analysis) SCR_FreeAnalysis(analysis);
      return ERR_S1001;
    }
  }
  return SCR_AnalyseSQL(t_analyser.get(), analysis, sql);
}

ErrorCode SCR_AnalyseSQL(SqlAnalyser* a, SqlAnalysis* analysis, const char* sql) {
  if (!a || !analysis) return ERR_S1000;
  // This happens before sql is read, so sql must not point into the source or text of the same
  // analysis.
  SCR_FreeAnalysis(analysis);
  if (!sql) return ERR_S1000;
  while (IsBlank(static_cast<unsigned char>(*sql))) ++sql;
  // The analyser's input is a view of this copy, which therefore has to stay unchanged until the
  // parse is over.
  analysis->source = ut_TryStrDup(sql);
  if (!analysis->source) return ERR_S1001;
  if (!a->scanner && !SCR_ScannerCreate(a)) return ERR_S1001;

  // A fresh state for this analysis.
  EndAnalysis(a);
  a->failed = a->noMemory = a->scannerFault = false;
  a->error.clear();
  a->position.clear();
  a->arena = SCR_NewArena();
  if (!a->arena) return ERR_S1001;
  a->input = analysis->source;
  a->inputPos = 0;

  // Starts as a failure, so an exception that skips the assignment cannot pass for a successful
  // parse.
  int parsed = 1;
  try {
    SCR_ScannerReset(a);
    parsed = SCR_Parse(a);
  } catch (const ScrScannerFault& fault) {
    a->scannerFault = true;
    if (SCR_FaultIsMemory(fault.what())) a->noMemory = true;
  } catch (const std::bad_alloc&) {
    a->scannerFault = true;
    a->noMemory = true;
  }
  if (a->scannerFault) {  // its buffers may be inconsistent: start it afresh
    SCR_ScannerDestroy(a);
    SCR_ScannerCreate(a);  // a failure here is retried by the next analysis
  }
  // Tested ahead of the syntax failure, because after a failed allocation the error and position
  // texts may be incomplete.
  if (a->noMemory) {
    EndAnalysis(a);
    return ERR_S1001;
  }
  if (parsed != 0 || a->failed || a->scannerFault || !a->root) {
    if (!a->failed) SCR_ReportError(a, "parse error");
    // After a syntax error the analysis has no tree: error holds the message, and text holds what
    // was scanned up to the failure with a caret behind it.
    analysis->error = DupView(a->error);
    analysis->text = DupView(a->position);
    EndAnalysis(a);
    if (!analysis->error || !analysis->text) return ERR_S1001;
    return ERR_37000;
  }

  analysis->tree = a->root;
  analysis->arena = a->arena;
  // Hands the arena to the analysis. If the pointer stayed, EndAnalysis would free the nodes that
  // analysis->tree points to.
  a->arena = nullptr;
  EndAnalysis(a);
  analysis->kind = analysis->tree->kind;
  ErrorCode rc = SCR_RebuildText(analysis);
  if (rc != ERR_SUCCESS) return rc;
  if (analysis->kind == SQLK_SELECT) return SelectFlags(analysis);
  return ERR_SUCCESS;
}

// ---- tables ----

void SCR_FreeTableEntry(void* entry) {
  // Frees the texts but not the entry itself, which may be a local or a slot inside a list's
  // block.
  TableEntry* e = static_cast<TableEntry*>(entry);
  ut_Free(e->qualifier);
  ut_Free(e->owner);
  ut_Free(e->table);
  ut_Free(e->correlation);
  ut_Free(e->ownerName);
  ut_Free(e->tableName);
  *e = TableEntry{};
}

ErrorCode SCR_TablesGet(const SqlAnalysis* analysis, SqlNameList* list) {
  VTR_DCHECK_OR(!analysis || analysis->tree == nullptr || analysis->arena != nullptr,
                "a tree's nodes live in its analysis' arena", return ERR_S1000);
  SelectPath p;
  if (!list || !FindSelectPath(analysis, &p)) return ERR_S1000;
  SqlNode* tables = SCR_ChildOfKind(p.tableExpression, SQLK_TABLE_LIST);
  if (!tables) return ERR_S1000;
  std::vector<SqlNode*> refs;
  try {
    refs = TableReferences(tables);
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  if (refs.empty()) return ERR_S1000;
  // Entries appended before a failure stay in the list, and the caller frees them with it.
  for (SqlNode* ref : refs) {
    // The node holding the table name and its correlation name: the reference itself, or
    // for an outer join escape its first joined table.
    SqlNode* holder = ref;
    if (SqlNode* oj = SCR_ChildOfKind(ref, SQLK_OJ_ESCAPE)) {
      SqlNode* join = SCR_ChildOfKind(oj, SQLK_OUTER_JOIN);
      holder = SCR_ChildOfKind(join, SQLK_JOINED_TABLE);
    }
    SqlNode* name = SCR_ChildOfKind(holder, SQLK_TABLE_NAME);
    if (!name) return ERR_S1000;
    SqlNode* table = SCR_ChildOfKind(name, SQLK_TABLE_LAST_NAME);
    if (!table) return ERR_S1000;
    std::string_view qualifier = SCR_NodeText(SCR_ChildOfKind(name, SQLK_QUALIFIER_NAME));
    std::string_view owner = SCR_NodeText(SCR_ChildOfKind(name, SQLK_OWNER_NAME));
    std::string_view correlation = SCR_NodeText(SCR_ChildOfKind(holder, SQLK_CORRELATION));
    TableEntry e{};
    try {
      e.qualifier = DupView(qualifier);
      e.owner = DupView(owner);
      e.table = DupView(table->text);
      e.correlation = DupView(correlation);
      // Both forms are kept: owner and table as the statement wrote them, and these two with the
      // quotes removed.
      e.ownerName = DupView(Unquoted(owner));
      e.tableName = DupView(Unquoted(table->text));
    } catch (const std::bad_alloc&) {
      SCR_FreeTableEntry(&e);
      return ERR_S1001;
    }
    if (!e.qualifier || !e.owner || !e.table || !e.correlation || !e.ownerName ||
        !e.tableName) {
      SCR_FreeTableEntry(&e);
      return ERR_S1001;
    }
    // The list copies the entry's bytes, so on success it owns the six texts and e must not be
    // freed.
    ErrorCode rc = SNL_Append(list, &e);
    if (rc != ERR_SUCCESS) {
      SCR_FreeTableEntry(&e);
      return rc;
    }
  }
  return ERR_SUCCESS;
}

// ---- rewriting steps ----

ErrorCode SCR_ReplaceSelectList(SqlAnalysis* analysis) {
  SelectPath p;
  if (!FindSelectPath(analysis, &p)) return ERR_S1000;
  SqlNode* list = SCR_ChildOfKind(p.query, SQLK_SELECT_LIST);
  if (!list) return ERR_S1000;
  // Afterwards the select items are unknown, so a number in ORDER BY can no longer be matched.
  // SCR_ResolveOrderBy has to run before this step, or it answers ERR_37000 for such a statement.
  MakeMarkerLeaf(list);
  return SCR_RebuildText(analysis);
}

ErrorCode SCR_MarkWhere(SqlAnalysis* analysis) {
  SelectPath p;
  if (!FindSelectPath(analysis, &p)) return ERR_S1000;
  SqlNode* where = SCR_ChildOfKind(p.tableExpression, SQLK_WHERE_OPTION);
  if (!where) return ERR_S1000;
  if (HasTemplate(where)) {
    SqlNode* clause = SCR_ChildOfKind(where, SQLK_WHERE_CLAUSE);
    if (!clause || !clause->child) return ERR_S1000;
    analysis->flags |= SCR_HAS_WHERE;
    if (!HasMarkerChild(clause)) {
      SqlNode* marker = NewMarker(analysis, SQLK_MARKER);
      if (!marker) return ERR_S1001;
      const SqlNode* condition = clause->child;
      bool empty = condition->childCount == 0 && condition->text.empty();
      AppendMarkerChild(clause, marker, empty ? kWhereMarkedEmpty : kWhereMarked);
    }
  } else {
    analysis->flags &= static_cast<uint16_t>(~SCR_HAS_WHERE);
    // With no WHERE the marker takes the place of the whole clause, so its replacement must bring
    // the keyword itself. SCR_HAS_WHERE tells the two cases apart.
    MakeMarkerLeaf(where);
  }
  return SCR_RebuildText(analysis);
}

ErrorCode SCR_MarkOrderBy(SqlAnalysis* analysis) {
  SelectPath p;
  if (!FindSelectPath(analysis, &p)) return ERR_S1000;
  SqlNode* order = SCR_ChildOfKind(p.statement, SQLK_ORDER_OPTION);
  if (!order) return ERR_S1000;
  if (HasTemplate(order)) {
    SqlNode* clause = SCR_ChildOfKind(order, SQLK_ORDER_BY);
    if (!clause || !clause->child) return ERR_S1000;
    if (!HasMarkerChild(clause)) {
      SqlNode* marker = NewMarker(analysis, SQLK_MARKER);
      if (!marker) return ERR_S1001;
      AppendMarkerChild(clause, marker, kOrderMarked);
    }
  } else {
    // Here too the marker stands for the whole clause, so its replacement has to supply ORDER BY.
    MakeMarkerLeaf(order);
  }
  return SCR_RebuildText(analysis);
}

// ---- select items and ORDER BY ----

ErrorCode SCR_SelectItems(const SqlAnalysis* analysis, std::vector<const SqlNode*>* items) {
  SelectPath p;
  if (!items || !FindSelectPath(analysis, &p)) return ERR_S1000;
  SqlNode* list = SCR_ChildOfKind(p.query, SQLK_SELECT_LIST);
  if (!list) return ERR_S1000;
  try {
    // A list with "*" or "t.*" is no error: the answer is success with no items.
    if (!ListItems(list, items)) items->clear();
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

// Each ordering gets the number of the select item it names (from 1), 0 when it names none, or -1
// for a number that fits no item or a list whose items are not all known.
ErrorCode SCR_OrderItems(const SqlAnalysis* analysis, std::vector<SqlOrderItem>* out) {
  SelectPath p;
  if (!out || !FindSelectPath(analysis, &p)) return ERR_S1000;
  SqlNode* list = SCR_ChildOfKind(p.query, SQLK_SELECT_LIST);
  if (!list) return ERR_S1000;
  try {
    out->clear();
    std::vector<const SqlNode*> items;
    bool plain = ListItems(list, &items);
    for (SqlNode* ordering : Orderings(p.statement)) {
      SqlOrderItem item{ordering, 0};
      SqlNode* key = ordering->child;
      if (key && key->kind == SQLK_COLUMN_NUMBER) {
        // Digits only (the scanner's integer token); anything past the list is out of range.
        size_t n = 0;
        for (char c : key->text) {
          n = n * 10 + static_cast<size_t>(c - '0');
          // Stopping here keeps a long number from overflowing: with 3 items, 99999999999 ends at
          // its first digit with n = 9, which is out of range.
          if (n > items.size()) break;
        }
        item.selectItem = (plain && n >= 1 && n <= items.size()) ? static_cast<int32_t>(n) : -1;
      } else if (key && key->kind == SQLK_COLUMN_REF && key->childCount == 1 && plain) {
        // Only a one-part name can be an alias, and the first item with a matching alias wins.
        for (size_t i = 0; i < items.size(); ++i) {
          const SqlNode* alias = SCR_ChildOfKind(items[i], SQLK_COLUMN_ALIAS);
          if (alias && SameName(alias->text, key->child->text)) {
            item.selectItem = static_cast<int32_t>(i + 1);
            break;
          }
        }
      }
      out->push_back(item);
    }
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

ErrorCode SCR_ResolveOrderBy(SqlAnalysis* analysis) {
  std::vector<SqlOrderItem> orderItems;
  std::vector<const SqlNode*> selectItems;
  ErrorCode rc = SCR_OrderItems(analysis, &orderItems);
  if (rc == ERR_SUCCESS) rc = SCR_SelectItems(analysis, &selectItems);
  if (rc != ERR_SUCCESS) return rc;
  // All numbers are checked before the first change, so a bad one leaves the tree as it was.
  for (const SqlOrderItem& item : orderItems) {
    if (item.selectItem < 0) return ERR_37000;
  }
  bool changed = false;
  for (const SqlOrderItem& item : orderItems) {
    if (item.selectItem == 0) continue;
    SqlNode* ordering = const_cast<SqlNode*>(item.ordering);
    // The index is valid because a positive number arises only from a complete list, and
    // SCR_SelectItems then answers those same items.
    const SqlNode* expression = SCR_SelectItemExpression(selectItems[item.selectItem - 1]);
    SqlNode* leaf = SCR_ArenaNode(analysis->arena);
    if (!leaf || !expression) return leaf ? ERR_S1000 : ERR_S1001;
    // The expression's text lives in the arena as long as the tree does.
    leaf->kind = SQLK_EXPRESSION;
    leaf->text = expression->text;
    // The leaf replaces the key alone and what follows stays linked: with a + b AS s in the select
    // list, ORDER BY s DESC becomes ORDER BY a + b DESC. The child count does not change, so the
    // ordering's template still fits.
    leaf->next = ordering->child->next;
    ordering->child = leaf;
    changed = true;
  }
  return changed ? SCR_RebuildText(analysis) : ERR_SUCCESS;
}

// ---- name lists ----

SqlNameList* SNL_New(int32_t entrySize) {
  if (entrySize <= 0) return nullptr;
  SqlNameList* list = static_cast<SqlNameList*>(ut_TryCalloc(1, sizeof(SqlNameList)));
  if (!list) return nullptr;
  list->entries = ut_TryCalloc(kSnlGrowth, static_cast<size_t>(entrySize));
  if (!list->entries) {
    ut_Free(list);
    return nullptr;
  }
  list->capacity = kSnlGrowth;
  list->entrySize = entrySize;
  return list;
}

ErrorCode SNL_Append(SqlNameList* list, const void* entry) {
  if (!list || !entry) return ERR_S1000;
  size_t size = static_cast<size_t>(list->entrySize);
  if (list->count == list->capacity) {
    if (list->capacity > INT32_MAX - kSnlGrowth) return ERR_S1001;
    size_t grown = static_cast<size_t>(list->capacity) + kSnlGrowth;
    // A failed realloc leaves the old block and the list intact. A successful one may move the
    // entries, so pointers to them do not outlast an append.
    void* block = ut_TryRealloc(list->entries, grown * size);
    if (!block) return ERR_S1001;
    list->entries = block;
    list->capacity = static_cast<int32_t>(grown);
  }
  // A byte copy: pointers inside the entry now belong to the list, and freeEntry in SNL_Free is
  // what releases them.
  std::memcpy(static_cast<char*>(list->entries) + static_cast<size_t>(list->count) * size, entry,
              size);
  ++list->count;
  return ERR_SUCCESS;
}

// A null freeEntry suits entries that own nothing; otherwise it must free an entry's contents
// only, since the slots are part of one block.
void SNL_Free(SqlNameList* list, void (*freeEntry)(void* entry)) {
  if (!list) return;
  if (freeEntry) {
    for (int32_t i = 0; i < list->count; ++i) {
      freeEntry(static_cast<char*>(list->entries) +
                static_cast<size_t>(i) * static_cast<size_t>(list->entrySize));
    }
  }
  ut_Free(list->entries);
  ut_Free(list);
}

}  // namespace vtr
