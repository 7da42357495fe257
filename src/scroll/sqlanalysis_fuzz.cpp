// Fuzz target for the SQL analyser: the input is a statement text. Properties checked: the
// analysis answers 0, 68 or 15 and never crashes; an accepted statement's rebuilt text
// analyses again to the same text (the rebuild is a fixed point); every string literal of the
// statement survives the rebuild byte for byte; after marking the WHERE clause the splice
// lands at the marker and the result analyses again with the same literals.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scroll/sqlanalysis.h"

namespace {

// The texts of the string literal leaves of a tree, in pre-order.
std::vector<std::string> Literals(vtr::SqlNode* tree) {
  std::vector<std::string> out;
  std::vector<vtr::SqlNode*> stack;
  if (tree) stack.push_back(tree);
  while (!stack.empty()) {
    vtr::SqlNode* n = stack.back();
    stack.pop_back();
    if (n->childCount == 0 && !n->text.empty() && n->text.front() == '\'') {
      out.emplace_back(n->text);
    }
    std::vector<vtr::SqlNode*> children;
    for (vtr::SqlNode* c = n->child; c; c = c->next) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string sql(reinterpret_cast<const char*>(data), size);
  sql = sql.substr(0, sql.find('\0'));

  vtr::SqlAnalysis a, b;
  vtr::SCR_InitAnalysis(&a);
  vtr::SCR_InitAnalysis(&b);
  vtr::ErrorCode rc = vtr::SCR_AnalyseSQL(&a, sql.c_str());
  Check(rc == 0 || rc == 68 || rc == 15);
  if (rc == 68) Check(a.error && a.text && !a.tree);
  if (rc == 0) {
    std::string once(vtr::SCR_TreeText(&a));
    std::vector<std::string> literals = Literals(a.tree);
    for (const std::string& l : literals) Check(once.find(l) != std::string::npos);
    if (a.kind != vtr::SQLK_OTHER_STATEMENT) {
      Check(vtr::SCR_AnalyseSQL(&b, once.c_str()) == 0);
      Check(vtr::SCR_TreeText(&b) == once);
      Check(b.kind == a.kind && b.flags == a.flags);
      Check(Literals(b.tree) == literals);
    }
    if (a.kind == vtr::SQLK_SELECT && vtr::SCR_MarkWhere(&a) == 0) {
      std::string spliced;
      const char* piece = (a.flags & vtr::SCR_HAS_WHERE) ? "( k = ? )" : " WHERE ( k = ? )";
      Check(a.markerCount >= 1);
      Check(vtr::SCR_SpliceMarker(&a, piece, &spliced) == 0);
      Check(spliced.find(piece) != std::string::npos);
      rc = vtr::SCR_AnalyseSQL(&b, spliced.c_str());
      // The piece's names may be the ones that overfill the symbol table.
      if (rc == 68) Check(std::string(b.error) == "Maximum symbol table size exceeded");
      if (rc != 68) Check(rc == 0 && Literals(b.tree) == literals);
    }
    vtr::SqlNameList* list = vtr::SNL_New(sizeof(vtr::TableEntry));
    if (a.kind == vtr::SQLK_SELECT) Check(vtr::SCR_TablesGet(&a, list) == 0 && list->count >= 1);
    vtr::SNL_Free(list, vtr::SCR_FreeTableEntry);
  }
  vtr::SCR_FreeAnalysis(&a);
  vtr::SCR_FreeAnalysis(&b);
  return 0;
}
