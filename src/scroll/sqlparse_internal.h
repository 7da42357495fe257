// sqlparse_internal.h - what the generated scanner (sqlscan.l), the generated parser
// (sqlgram.y) and the analysis code (sqlanalysis.cpp, sqltree.cpp) share: the analyser state,
// the node arena and the node builders. Not for users of the analyser.
//
// The scanner and the parser are generated C code compiled as C++; neither lets an exception
// escape into the other. Scanner faults (the generator's internal errors, no memory) throw a
// ScrScannerFault that the parser's token function catches and turns into a token no rule
// accepts; the analysis then answers 16 or 68 and recreates the scanner.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scroll/sqlanalysis.h"

namespace vtr {

// Owner of the nodes and texts of one tree: blocks of nodes and blocks of bytes, all from the
// non-exiting allocator, freed together.
struct SqlArena {
  std::vector<SqlNode*> nodeBlocks;
  size_t nodesUsed = 0;  // nodes handed out from the last block
  std::vector<char*> textBlocks;
  size_t textUsed = 0;  // bytes handed out from the last small-text block
  size_t textCap = 0;
  size_t nodeCount = 0;
};
SqlArena* SCR_NewArena();
void SCR_FreeArena(SqlArena* arena);
// A zero-filled node; null when memory runs out.
SqlNode* SCR_ArenaNode(SqlArena* arena);
// size bytes owned by the arena (not zero-filled); null when memory runs out.
char* SCR_ArenaBytes(SqlArena* arena, size_t size);
// A copy of text owned by the arena; false when memory runs out.
bool SCR_ArenaText(SqlArena* arena, std::string_view text, std::string_view* out);

// The analyser state. The scanner's extra data points here.
struct SqlAnalyser {
  void* scanner = nullptr;  // the reentrant scanner
  // Input of the statement being analysed.
  std::string_view input;
  size_t inputPos = 0;
  // Text read so far (for the error position), started afresh at each SELECT/UPDATE/DELETE.
  std::string soFar;
  // Symbol table of the analysis: every text-carrying token's text, once.
  std::unordered_set<std::string> symbols;
  const std::string* lastSymbol = nullptr;
  // The analysis in progress.
  SqlArena* arena = nullptr;
  SqlNode* root = nullptr;
  bool failed = false;  // an error was reported
  std::string error;
  std::string position;
  bool noMemory = false;
  bool scannerFault = false;
  size_t maxNodes = kScrMaxNodes;  // lowered by tests
  // Every block the scanner holds. The generated scanner loses blocks when it faults (a
  // failed grow overwrites its buffer pointer), so destroying it frees what is left here.
  std::vector<void*> scannerBlocks;
};

struct ScrScannerFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void SCR_ThrowScannerFault(const char* message);
// Whether a scanner fault's message means memory ran out (its buffer could not be made or
// grown), as opposed to an internal fault.
bool SCR_FaultIsMemory(const char* message);

// The scanner's input function: copies up to size bytes of the statement from where the last
// call stopped; 0 at the end.
size_t SCR_ScannerInput(SqlAnalyser* analyser, char* buffer, size_t size);
// The analysis' error becomes message (the first report wins) and its position text the text
// read so far followed by "^".
void SCR_ReportError(SqlAnalyser* analyser, const char* message);
// The symbol entry for text (entered when new); null (error reported) when the table is full.
const std::string* SCR_LookupSymbol(SqlAnalyser* analyser, std::string_view text);
void SCR_ClearSymbols(SqlAnalyser* analyser);

// The scanner's allocator (non-exiting, so fault injection reaches it): realloc semantics,
// recording each block in the analyser; free forgets it.
void* SCR_ScannerRealloc(SqlAnalyser* analyser, void* block, size_t size);
void SCR_ScannerFree(SqlAnalyser* analyser, void* block);

// Scanner lifecycle (sqlscan.l). Create answers false when memory runs out.
bool SCR_ScannerCreate(SqlAnalyser* analyser);
void SCR_ScannerDestroy(SqlAnalyser* analyser);
// A new input in the initial state.
void SCR_ScannerReset(SqlAnalyser* analyser);
// The next raw token (0 at the end); may throw ScrScannerFault or std::bad_alloc.
int SCR_ScannerNext(SqlAnalyser* analyser);
// The parser (sqlgram.y): 0 accepted, 1 syntax error, 2 stack exhausted.
int SCR_Parse(SqlAnalyser* analyser);

// Node builders for the grammar's actions; null when memory runs out (noMemory set).
SqlNode* SCR_NewNode(SqlAnalyser* analyser, int32_t kind, std::string_view text);
// A leaf whose text is a constant (not copied).
SqlNode* SCR_NewConstLeaf(SqlAnalyser* analyser, int32_t kind, std::string_view text);
// An inner node with a constant template; null when a child is null.
SqlNode* SCR_NewNodeN(SqlAnalyser* analyser, int32_t kind, std::string_view tmpl,
                     std::initializer_list<SqlNode*> children);

// For tests: the tokens of sql as "NAME" or "NAME:text" (tokens carrying text), the scanner's
// error (if any) as a last entry "!message".
std::vector<std::string> SCR_ScanForTest(const char* sql);

}  // namespace vtr
