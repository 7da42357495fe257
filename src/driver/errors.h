// errors.h - per-handle message lists and their hand-out (prefix ERR_, and DRV_GetErrors).
//
// Every driver environment, connection and cursor record holds an ErrorList (first in the
// record for environments and cursors; drivers put it first in connections too, so the
// generic DRV_GetErrors finds all three without help). A driver operation that fails for a
// database reason leaves ErrorRecords there; the client fetches them with DRV_GetErrors
// (slot 2), which formats each as "[<product> Server]<text>[SQLSTATE:<state>]".
//
// Invariants:
// - ErrorRecord::text is always NUL-terminated within ERR_TextLimit() bytes; drivers never
//   write into it themselves: ERR_PostText cuts outside text at ERR_TextLimit() - 1.
// - sqlState always points at a row of SqlStateTable (never null, never driver memory).
// - Running out of memory while posting loses the message silently (nothing is added);
//   the operation's own ErrorCode still reaches the caller.
// - Records and message lists come from the non-exiting allocator (ut_TryCalloc/ut_Free).
//
// The record has one layout in every build (kErrorTextBytes = 512 bytes of text), so the
// cursor layer and every driver read the same offsets. How much of it a text may fill is
// set at run time: 200 bytes by default, 512 for a driver whose database sends longer
// messages (ERR_SetTextLimit, once, before the engine registers).
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/handles.h"
#include "driver/sqlstate.h"

namespace vtr {

inline constexpr size_t kErrorTextBytes = 512;   // ErrorRecord::text, in every build
inline constexpr size_t kErrorTextDefault = 200;  // the cut unless a driver sets another
inline constexpr size_t kErrorTextMin = 2;        // one character and its terminator

// Sets the size of the texts records hold (the terminator included): 0, or 9 (S1009) and
// nothing changes when n is below kErrorTextMin or above kErrorTextBytes. A driver calls it
// once, before its engine registers; records made earlier keep their texts.
ErrorCode ERR_SetTextLimit(size_t n);
// The size set by ERR_SetTextLimit (kErrorTextDefault until then). Outside text is cut at
// ERR_TextLimit() - 1 bytes; buffers that build a message are kErrorTextBytes long and
// format into ERR_TextLimit() of them.
size_t ERR_TextLimit();

// The wire form carries at most this many texts of a MessageList; DRV_GetErrors hands out
// the oldest ones and drops the rest.
inline constexpr int32_t kMaxMessages = 10;

struct ErrorRecord {
  ErrorRecord* next;          // following (newer) message, or null
  int32_t nativeCode;         // database's own number; 0 for messages made from the table
  char text[kErrorTextBytes];  // zero-terminated message text (ERR_TextLimit() at most)
  const char* sqlState;       // the SQLSTATE of the classifying row of SqlStateTable
};

struct ErrorList {
  int32_t keep;        // 0: adding a message first discards the pending ones
  ErrorRecord* first;  // oldest pending message, or null
};

// What DRV_GetErrors hands out; freed by the caller with ERR_FreeMessageList.
struct MessageList {
  int32_t nativeCode;  // native code of the first (oldest) message handed out
  int32_t count;       // number of entries in texts
  char** texts;        // oldest first; an entry may be null (record with an empty text)
};

// A zeroed record for code: the row's text, sqlState at the row, nativeCode 0; null when
// memory runs out. A code outside the table makes a record of row 15.
ErrorRecord* ERR_New(ErrorCode code);
// Frees every record; first becomes null. A null list is ignored.
void ERR_Clear(ErrorList* list);
// Appends a record to the end of the list (clearing it first when keep is 0). Null list:
// nothing happens. Answers the record appended, or null.
ErrorRecord* ERR_Append(ErrorList* list, ErrorRecord* record);
// A table message for code (ERR_New + ERR_Append).
ErrorRecord* ERR_Post(ErrorList* list, ErrorCode code);
// A database message: SQLSTATE of code, native number, and text cut at ERR_TextLimit() - 1
// (a null text gives the row's own text). The one routine through which outside text
// enters a record.
ErrorRecord* ERR_PostText(ErrorList* list, ErrorCode code, int32_t native, const char* text);
// Bounded copy into a record's text field (cut at ERR_TextLimit() - 1).
void ERR_SetText(ErrorRecord* record, const char* text);
// A new record with the native code, state and text of record (the text cut at the limit),
// next null; null when memory runs out.
ErrorRecord* ERR_Copy(const ErrorRecord& record);

// The driver's own message constructor for a native number (e.g. one that asks the
// database for its message text); null when the record cannot be made.
using NativeErrorMaker = ErrorRecord* (*)(int32_t native, void* context);
// Null list: nothing. Unless keep is set the list is cleared first. A native code of 0
// adds nothing. Otherwise make(native, context) builds the record, which is appended;
// when it cannot be made nothing is added. Answers the record added, or null.
ErrorRecord* ERR_PostNative(ErrorList* list, int32_t native, NativeErrorMaker make, void* context);

// One row of a driver's map from its product's error numbers to the ODBC 2 classes (the
// record keeps the product's number and text; only its SQLSTATE comes from the row).
struct NativeState {
  int32_t native;
  ErrorCode code;
};
// The code of native's row among count rows, else otherwise.
ErrorCode ERR_StateOf(const NativeState* rows, size_t count, int32_t native, ErrorCode otherwise);
template <size_t N>
ErrorCode ERR_StateOf(const NativeState (&rows)[N], int32_t native, ErrorCode otherwise) {
  return ERR_StateOf(rows, N, native, otherwise);
}

// Number of pending records.
size_t ERR_Count(const ErrorList* list);

// Frees each text and the array; count 0, texts null. Null is ignored.
void ERR_FreeMessageList(MessageList* messages);

// The three tables a driver looks handles up in, and its product name for the text form.
// listOf (optional) finds the ErrorList inside a record; without it the list is the first
// member of every environment, connection and cursor record.
enum class HandleKind : int { Environment = 1, Connection = 2, Cursor = 3 };
struct DriverErrorSource {
  const char* product;  // "Oracle" gives "[Oracle Server]..."
  HandleTable* cursors;
  HandleTable* connections;
  HandleTable* environments;
  ErrorList* (*listOf)(HandleKind kind, void* object);
};

// The ErrorList of a handle: looked up in the cursor, connection, environment tables in
// that order; null when the handle is in none.
ErrorList* ERR_ListOfHandle(const DriverErrorSource& source, uint32_t handle);

// Slot 2 for every driver. 21 when the handle is in none of the tables or out is null.
// Nothing pending: count 0, texts null, 0. Otherwise the kMaxMessages oldest records are
// formatted (older ones first; nativeCode of the oldest; an empty text leaves its entry
// null), the rest dropped with a DEBUG line, and the list cleared. On an allocation
// failure answers 16, frees the texts already made and leaves the records pending.
ErrorCode DRV_GetErrors(const DriverErrorSource& source, uint32_t handle, MessageList* out);

// The formatted text of one record: "[<product> Server]<text>[SQLSTATE:<state>]", newly
// allocated (ut_Free), or null when memory runs out.
char* ERR_FormatMessage(const char* product, const ErrorRecord& record);

}  // namespace vtr
