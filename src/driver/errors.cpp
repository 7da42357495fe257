// errors.cpp - message lists of driver handles and the generic DRV_GetErrors (prefix ERR_).
#include "driver/errors.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"

namespace vtr {

namespace {
// Keeps a singly linked list of error messages per driver handle and hands it out as formatted
// texts. The posting routines build a zeroed record from the SQLSTATE table, fill its text up to
// the shared limit below, and pass it to ERR_Append, which owns it from then on. DRV_GetErrors
// resolves a handle to its list, formats the oldest records and empties the list only once their
// texts have been made. The lists have no lock here, so callers must keep two threads off the same
// one.
std::atomic<size_t> textLimit{kErrorTextDefault};
}  // namespace

ErrorCode ERR_SetTextLimit(size_t n) {
  // Both bounds protect the ERR_TextLimit() - 1 arithmetic used below: 0 would wrap round to a
  // huge size_t, and 513 would put the terminator at text[512], one past the field.
  if (n < kErrorTextMin || n > kErrorTextBytes) return ERR_S1009;
  textLimit.store(n, std::memory_order_relaxed);
  return ERR_SUCCESS;
}

size_t ERR_TextLimit() { return textLimit.load(std::memory_order_relaxed); }

ErrorRecord* ERR_New(ErrorCode code) {
  auto* record = static_cast<ErrorRecord*>(ut_TryCalloc(1, sizeof(ErrorRecord)));
  if (!record) return nullptr;
  const SqlStateRow& row = ERR_Row(code);
  ERR_SetText(record, row.text);
  record->sqlState = row.sqlState;
  return record;
}

void ERR_SetText(ErrorRecord* record, const char* text) {
  if (!record) return;
  if (!text) text = "";
  // With the default of 200, a 1000-byte text gives n = 199 and the terminator lands on text[199].
  // The count is in bytes, not characters.
  size_t n = strnlen(text, ERR_TextLimit() - 1);
  std::memcpy(record->text, text, n);
  record->text[n] = '\0';
}

ErrorRecord* ERR_Copy(const ErrorRecord& record) {
  auto* copy = static_cast<ErrorRecord*>(ut_TryCalloc(1, sizeof(ErrorRecord)));
  if (!copy) return nullptr;
  copy->nativeCode = record.nativeCode;
  copy->sqlState = record.sqlState;
  ERR_SetText(copy, record.text);
  return copy;
}

void ERR_Clear(ErrorList* list) {
  if (!list) return;
  ErrorRecord* record = list->first;
  while (record) {
    ErrorRecord* next = record->next;
    ut_Free(record);
    record = next;
  }
  list->first = nullptr;
}

ErrorRecord* ERR_Append(ErrorList* list, ErrorRecord* record) {
  if (!list || !record) {
    // The record belongs to this call even when it is refused, so it is freed here and the caller
    // must not touch it after a null answer.
    ut_Free(record);
    return nullptr;
  }
  // What every reader of a list relies on: a state from the table and a terminated text.
  VTR_DCHECK_OR(record->sqlState && std::memchr(record->text, '\0', kErrorTextBytes),
                "a message has its SQLSTATE and a terminated text", {
                  ut_Free(record);
                  return nullptr;
                });
  if (!list->keep) ERR_Clear(list);
  record->next = nullptr;
  // Walking the link fields instead of the records makes an empty list no special case: tail then
  // points at list->first itself.
  ErrorRecord** tail = &list->first;
  while (*tail) tail = &(*tail)->next;
  *tail = record;
  return record;
}

ErrorRecord* ERR_Post(ErrorList* list, ErrorCode code) {
  if (!list) return nullptr;
  // Cleared before the allocation, so with keep 0 the old messages are gone even when no new
  // record can be made.
  if (!list->keep) ERR_Clear(list);
  return ERR_Append(list, ERR_New(code));
}

ErrorRecord* ERR_PostText(ErrorList* list, ErrorCode code, int32_t native, const char* text) {
  if (!list) return nullptr;
  if (!list->keep) ERR_Clear(list);
  ErrorRecord* record = ERR_New(code);
  if (!record) return nullptr;
  record->nativeCode = native;
  if (text) ERR_SetText(record, text);
  return ERR_Append(list, record);
}

ErrorCode ERR_StateOf(const NativeState* rows, size_t count, int32_t native, ErrorCode otherwise) {
  // A linear scan, so the rows need no order; for a number listed twice the first row wins.
  for (size_t i = 0; rows != nullptr && i < count; ++i)
    if (rows[i].native == native) return rows[i].code;
  return otherwise;
}

ErrorRecord* ERR_PostNative(ErrorList* list, int32_t native, NativeErrorMaker make, void* context) {
  if (!list) return nullptr;
  if (!list->keep) ERR_Clear(list);
  if (native == 0 || !make) return nullptr;
  ErrorRecord* record = make(native, context);
  if (!record) return nullptr;
  if (!record->sqlState) record->sqlState = ERR_SqlState(ERR_S1000);
  // Must come before ERR_Append, whose check wants a terminator in the field. A shorter text is
  // unaffected, because its own terminator comes first.
  record->text[ERR_TextLimit() - 1] = '\0';
  return ERR_Append(list, record);
}

size_t ERR_Count(const ErrorList* list) {
  size_t n = 0;
  for (const ErrorRecord* r = list ? list->first : nullptr; r; r = r->next) ++n;
  return n;
}

void ERR_FreeMessageList(MessageList* messages) {
  if (!messages) return;
  if (messages->texts) {
    for (int32_t i = 0; i < messages->count; ++i) ut_Free(messages->texts[i]);
  }
  ut_Free(messages->texts);
  messages->texts = nullptr;
  messages->count = 0;
}

char* ERR_FormatMessage(const char* product, const ErrorRecord& record) {
  const char* state = record.sqlState ? record.sqlState : "";
  if (!product) product = "";
  // This first pass only measures. For Oracle, the text "short" and S1000 it gives 15 + 5 + 16 =
  // 36, so 37 bytes are allocated with the terminator.
  int n = std::snprintf(nullptr, 0, "[%s Server]%s[SQLSTATE:%s]", product, record.text, state);
  if (n < 0) return nullptr;
  auto* text = static_cast<char*>(ut_TryCalloc(static_cast<size_t>(n) + 1, 1));
  if (!text) return nullptr;
  std::snprintf(text, static_cast<size_t>(n) + 1, "[%s Server]%s[SQLSTATE:%s]", product,
                record.text, state);
  return text;
}

ErrorList* ERR_ListOfHandle(const DriverErrorSource& source, uint32_t handle) {
  struct Probe {
    HandleTable* table;
    HandleKind kind;
  } probes[] = {{source.cursors, HandleKind::Cursor},
                {source.connections, HandleKind::Connection},
                {source.environments, HandleKind::Environment}};
  for (const Probe& probe : probes) {
    void* object = HT_Lookup(probe.table, handle);
    if (!object) continue;
    if (source.listOf) return source.listOf(probe.kind, object);
    return static_cast<ErrorList*>(object);
  }
  return nullptr;
}

ErrorCode DRV_GetErrors(const DriverErrorSource& source, uint32_t handle, MessageList* out) {
  ErrorList* list = ERR_ListOfHandle(source, handle);
  if (!list || !out) return ERR_S1009;
  // Emptied ahead of the allocations, so the S1001 and nothing-pending answers leave a list that
  // holds nothing to free.
  out->nativeCode = 0;
  out->count = 0;
  out->texts = nullptr;
  size_t pending = ERR_Count(list);
  if (pending == 0) return ERR_SUCCESS;

  size_t count = pending < static_cast<size_t>(kMaxMessages) ? pending : kMaxMessages;
  auto** texts = static_cast<char**>(ut_TryCalloc(count, sizeof(char*)));
  if (!texts) return ERR_S1001;
  const ErrorRecord* record = list->first;
  for (size_t i = 0; i < count; ++i, record = record->next) {
    if (record->text[0] == '\0') continue;  // an empty text leaves its entry null
    texts[i] = ERR_FormatMessage(source.product, *record);
    if (!texts[i]) {
      for (size_t j = 0; j < i; ++j) ut_Free(texts[j]);
      ut_Free(texts);
      return ERR_S1001;  // the records stay pending
    }
  }
  if (pending > count) {
    LOGMSG(LOG_DEBUG, "%zu pending messages dropped, the %d oldest handed out", pending - count,
           kMaxMessages);
  }
  // Read before ERR_Clear, which frees the record it comes from.
  out->nativeCode = list->first->nativeCode;
  out->count = static_cast<int32_t>(count);
  out->texts = texts;
  ERR_Clear(list);
  return ERR_SUCCESS;
}

}  // namespace vtr
