// cursor_prefix.cpp - defaults of the scroll state in a cursor record (see cursor_prefix.h).
#include "driver/cursor_prefix.h"

namespace vtr {

void CPX_InitScroll(ScrollCursor* scroll, ConnHandle connection, CursorHandle cursor,
                    DbEngine* engine, void* owner) {
  if (scroll == nullptr) return;
  *scroll = ScrollCursor{};
  scroll->rowsetSize = 1;
  scroll->rowCount = -1;
  scroll->concurrency = 1;
  scroll->retrieveData = 1;
  scroll->keysetBlock = 200;
  scroll->connection = connection;
  scroll->cursor = cursor;
  scroll->engine = engine;
  scroll->owner = owner;
}

}  // namespace vtr
