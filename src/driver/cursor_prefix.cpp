// cursor_prefix.cpp - defaults of the statement options in a cursor record (see
// cursor_prefix.h).
#include "driver/cursor_prefix.h"

namespace vtr {

void CPX_InitScroll(ScrollOptions* scroll, ConnHandle connection, const DbEngine* engine) {
  if (scroll == nullptr) return;
  *scroll = ScrollOptions{};
  scroll->rowsetSize = 1;
  scroll->concurrency = 1;
  scroll->retrieveData = 1;
  scroll->connection = connection;
  scroll->engine = engine;
}

}  // namespace vtr
