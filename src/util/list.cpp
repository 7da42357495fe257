// list.cpp - doubly linked list of pointers (prefix list_).
//
// Invariant: head and tail are both null for an empty list; count is the number of nodes
// reachable from head; head->prev and tail->next are null.
#include "util/list.h"

#include "util/alloc.h"

namespace vtr {

int list_DefaultCompare(const void* a, const void* b) {
  intptr_t x = reinterpret_cast<intptr_t>(a);
  intptr_t y = reinterpret_cast<intptr_t>(b);
  return (x > y) - (x < y);
}

UtList* list_Create(ListCompare compare, intptr_t user) {
  auto* list = static_cast<UtList*>(ut_TryCalloc(1, sizeof(UtList)));
  if (!list) return nullptr;
  list->compare = compare ? compare : &list_DefaultCompare;
  list->user = user;
  return list;
}

void list_InsertAfter(UtList* list, UtListNode* node, UtListNode* newNode) {
  if (!node) {
    newNode->prev = nullptr;
    newNode->next = list->head;
    if (list->head)
      list->head->prev = newNode;
    else
      list->tail = newNode;
    list->head = newNode;
  } else {
    newNode->prev = node;
    newNode->next = node->next;
    if (node->next)
      node->next->prev = newNode;
    else
      list->tail = newNode;
    node->next = newNode;
  }
  ++list->count;
}

UtListNode* list_Append(UtList* list, void* data) {
  auto* node = static_cast<UtListNode*>(ut_TryCalloc(1, sizeof(UtListNode)));
  if (!node) return nullptr;
  node->data = data;
  list_InsertAfter(list, list->tail, node);
  return node;
}

void* list_Next(UtList* list, UtListNode** cursor) {
  UtListNode* next = *cursor ? (*cursor)->next : list->head;
  if (!next) return nullptr;
  *cursor = next;
  return next->data;
}

void list_Destroy(UtList* list) {
  if (!list) return;
  UtListNode* node = list->head;
  while (node) {
    UtListNode* next = node->next;
    ut_Free(node);
    node = next;
  }
  ut_Free(list);
}

}  // namespace vtr
