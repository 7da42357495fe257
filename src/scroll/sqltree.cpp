// sqltree.cpp - parse-tree nodes: the arena that owns them, the builders the grammar calls,
// the rebuild of a tree's texts, and the node lookups (see sqlanalysis.h).
//
// The rebuild expands every inner node's template with its children's texts in one pass over
// the tree, writing the whole statement once into a single buffer: each inner node's text is
// then its slice of that buffer, so a chain as deep as the statement is long costs linear time
// and memory (no text is copied into every ancestor). The walk keeps its own stack.
#include <algorithm>
#include <cstring>
#include <new>

#include "driver/template.h"
#include "scroll/sqlparse_internal.h"
#include "util/alloc.h"

namespace vtr {
namespace {

constexpr size_t kNodesPerBlock = 512;
constexpr size_t kTextBlockSize = 64 * 1024;
constexpr size_t kLargeText = kTextBlockSize / 4;  // larger texts get a block of their own

}  // namespace

// ---- arena ----

SqlArena* SCR_NewArena() {
  void* p = ut_TryCalloc(1, sizeof(SqlArena));
  if (!p) return nullptr;
  return new (p) SqlArena();
}

void SCR_FreeArena(SqlArena* arena) {
  if (!arena) return;
  for (SqlNode* block : arena->nodeBlocks) ut_Free(block);
  for (char* block : arena->textBlocks) ut_Free(block);
  arena->~SqlArena();
  ut_Free(arena);
}

SqlNode* SCR_ArenaNode(SqlArena* arena) {
  if (arena->nodeBlocks.empty() || arena->nodesUsed == kNodesPerBlock) {
    try {
      arena->nodeBlocks.reserve(arena->nodeBlocks.size() + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    // Not zero-filled: each node is value-initialised when it is handed out.
    void* block = ut_TryRealloc(nullptr, kNodesPerBlock * sizeof(SqlNode));
    if (!block) return nullptr;
    arena->nodeBlocks.push_back(static_cast<SqlNode*>(block));
    arena->nodesUsed = 0;
  }
  SqlNode* node = new (arena->nodeBlocks.back() + arena->nodesUsed++) SqlNode{};
  ++arena->nodeCount;
  return node;
}

char* SCR_ArenaBytes(SqlArena* arena, size_t size) {
  try {
    arena->textBlocks.reserve(arena->textBlocks.size() + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  char* where;
  if (size > kLargeText) {
    where = static_cast<char*>(ut_TryRealloc(nullptr, size));
    if (!where) return nullptr;
    // A large block goes before the current small one, which stays last for small texts.
    if (arena->textBlocks.empty()) {
      arena->textBlocks.push_back(where);
      arena->textUsed = arena->textCap = 0;
    } else {
      arena->textBlocks.insert(arena->textBlocks.end() - 1, where);
    }
  } else {
    if (arena->textBlocks.empty() || arena->textCap - arena->textUsed < size) {
      char* block = static_cast<char*>(ut_TryRealloc(nullptr, kTextBlockSize));
      if (!block) return nullptr;
      arena->textBlocks.push_back(block);
      arena->textUsed = 0;
      arena->textCap = kTextBlockSize;
    }
    where = arena->textBlocks.back() + arena->textUsed;
    arena->textUsed += size;
  }
  return where;
}

bool SCR_ArenaText(SqlArena* arena, std::string_view text, std::string_view* out) {
  if (text.empty()) {
    *out = std::string_view();
    return true;
  }
  char* where = SCR_ArenaBytes(arena, text.size());
  if (!where) return false;
  std::memcpy(where, text.data(), text.size());
  *out = std::string_view(where, text.size());
  return true;
}

// ---- builders ----

namespace {

// A node for the parse in progress; null when the tree is at its bound (the analysis fails
// with 68) or memory runs out.
SqlNode* ParseNode(SqlAnalyser* analyser) {
  if (analyser->arena->nodeCount >= analyser->maxNodes) {
    SCR_ReportError(analyser, "statement too complex");
    return nullptr;
  }
  SqlNode* node = SCR_ArenaNode(analyser->arena);
  if (!node) analyser->noMemory = true;
  return node;
}

}  // namespace

SqlNode* SCR_NewConstLeaf(SqlAnalyser* analyser, int32_t kind, std::string_view text) {
  SqlNode* node = ParseNode(analyser);
  if (!node) return nullptr;
  node->kind = kind;
  node->text = text;
  return node;
}

SqlNode* SCR_NewNode(SqlAnalyser* analyser, int32_t kind, std::string_view text) {
  std::string_view copy;
  if (!SCR_ArenaText(analyser->arena, text, &copy)) {
    analyser->noMemory = true;
    return nullptr;
  }
  return SCR_NewConstLeaf(analyser, kind, copy);
}

SqlNode* SCR_NewNodeN(SqlAnalyser* analyser, int32_t kind, std::string_view tmpl,
                     std::initializer_list<SqlNode*> children) {
  for (SqlNode* c : children) {
    if (!c) return nullptr;
  }
  SqlNode* node = ParseNode(analyser);
  if (!node) return nullptr;
  node->kind = kind;
  node->tmpl = tmpl;
  node->childCount = static_cast<int32_t>(children.size());
  SqlNode* last = nullptr;
  for (SqlNode* c : children) {
    c->next = nullptr;
    if (last) {
      last->next = c;
    } else {
      node->child = c;
    }
    last = c;
  }
  return node;
}

// ---- lookups ----

SqlNode* SCR_Child(const SqlNode* node, int n) {
  if (!node || n < 1) return nullptr;
  SqlNode* c = node->child;
  for (int i = 1; c && i < n; ++i) c = c->next;
  return c;
}

SqlNode* SCR_ChildOfKind(const SqlNode* node, int32_t kind) {
  if (!node) return nullptr;
  for (SqlNode* c = node->child; c; c = c->next) {
    if (c->kind == kind) return c;
  }
  return nullptr;
}

SqlNode* SCR_FindNode(SqlNode* tree, int32_t kind) {
  // Pre-order over the node, its children and its following siblings: the stack holds the
  // nodes still to visit, the next one on top.
  std::vector<SqlNode*> stack;
  SqlNode* node = tree;
  try {
    while (node || !stack.empty()) {
      if (!node) {
        node = stack.back();
        stack.pop_back();
      }
      if (node->kind == kind) return node;
      if (node->next) stack.push_back(node->next);
      node = node->child;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return nullptr;
}

// ---- rebuild ----

namespace {

// One inner node being expanded: where its template stands and where its text began.
struct Frame {
  SqlNode* node;
  size_t tmplPos;
  size_t start;
};

// Walks the tree as the rebuild writes it: copies template bytes and leaf texts to out (when
// out is given) and counts them. With out, every inner node's text becomes its slice of out
// and markers are recorded.
class Rebuilder {
 public:
  explicit Rebuilder(char* out) : out_(out) {}

  void Run(SqlNode* root) {
    Enter(root);
    while (!stack_.empty()) {
      SqlNode* descend = Step(stack_.back());
      if (descend) {
        Enter(descend);
        continue;
      }
      Frame& f = stack_.back();
      if (out_) f.node->text = std::string_view(out_ + f.start, size_ - f.start);
      stack_.pop_back();
    }
  }

  size_t size() const { return size_; }
  uint32_t markers() const { return markers_; }
  size_t firstMarker() const { return firstMarker_; }

 private:
  void Put(std::string_view bytes) {
    if (out_ && !bytes.empty()) std::memcpy(out_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }

  void Enter(SqlNode* n) {
    if (n->childCount > 0 && n->child) {
      n->counter = 0;
      stack_.push_back(Frame{n, 0, size_});
      return;
    }
    if ((n->nodeFlags & SQLN_MARKER) && markers_++ == 0) firstMarker_ = size_;
    Put(n->text);
  }

  // Copies the frame's template up to its next argument: the child to descend into, or null
  // at the template's end. A cut escape ends the template; an argument with no such child
  // inserts nothing.
  SqlNode* Step(Frame& f) {
    std::string_view t = f.node->tmpl;
    while (f.tmplPos < t.size()) {
      size_t esc = t.find(static_cast<char>(TPL_ESC), f.tmplPos);
      if (esc == std::string_view::npos) esc = t.size();
      Put(t.substr(f.tmplPos, esc - f.tmplPos));
      f.tmplPos = esc;
      if (esc == t.size()) break;
      if (esc + 2 >= t.size()) {
        f.tmplPos = t.size();
        break;
      }
      unsigned char code = static_cast<unsigned char>(t[esc + 1]);
      unsigned char n = static_cast<unsigned char>(t[esc + 2]);
      f.tmplPos = esc + 3;
      if (code != TPL_ARG || n > kScrMaxChildren) continue;
      if (SqlNode* child = SCR_Child(f.node, n)) {
        ++f.node->counter;
        return child;
      }
    }
    return nullptr;
  }

  char* out_;
  size_t size_ = 0;
  uint32_t markers_ = 0;
  size_t firstMarker_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

ErrorCode SCR_RebuildText(SqlAnalysis* analysis) {
  if (!analysis || !analysis->tree || !analysis->arena) return ERR_S1000;
  try {
    // First the length, then the text straight into one arena buffer.
    Rebuilder measure(nullptr);
    measure.Run(analysis->tree);
    char* buffer = SCR_ArenaBytes(analysis->arena, measure.size() ? measure.size() : 1);
    if (!buffer) return ERR_S1001;
    Rebuilder write(buffer);
    write.Run(analysis->tree);
    analysis->markerCount = write.markers();
    analysis->markerAt = write.firstMarker();
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

std::string_view SCR_TreeText(const SqlAnalysis* analysis) {
  return (analysis && analysis->tree) ? analysis->tree->text : std::string_view();
}

ErrorCode SCR_SpliceMarker(const SqlAnalysis* analysis, std::string_view piece,
                           std::string* out) {
  if (!analysis || !analysis->tree || analysis->markerCount == 0) return ERR_S1000;
  std::string_view text = analysis->tree->text;
  if (analysis->markerAt + kSqlMarker.size() > text.size()) return ERR_S1000;
  try {
    out->assign(text.substr(0, analysis->markerAt));
    out->append(piece);
    out->append(text.substr(analysis->markerAt + kSqlMarker.size()));
  } catch (const std::bad_alloc&) {
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

}  // namespace vtr
