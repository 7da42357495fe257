// list.h - doubly linked list of pointers (prefix list_).
//
// The list owns its nodes, never the data they point to. The list's own node allocations
// report running out of memory by their results (list_Create and list_Append answer null).
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr {

using ListCompare = int (*)(const void* a, const void* b);

struct UtListNode {
  UtListNode* next;
  UtListNode* prev;
  void* data;
};

struct UtList {
  size_t count;
  ListCompare compare;  // default: three-way compare of the pointer values
  intptr_t user;
  UtListNode* head;
  UtListNode* tail;
};

// The default compare: -1, 0 or 1 by the data pointers read as intptr_t.
int list_DefaultCompare(const void* a, const void* b);

// Null compare: the default. Null when memory runs out.
UtList* list_Create(ListCompare compare, intptr_t user);
// Links newNode after node, or at the head when node is null. The node then belongs to the
// list (list_Destroy frees it with ut_Free): allocate it with ut_TryCalloc.
void list_InsertAfter(UtList* list, UtListNode* node, UtListNode* newNode);
// A new node at the tail: the node, or null when memory runs out.
UtListNode* list_Append(UtList* list, void* data);
// The data of the node after *cursor (the head when *cursor is null), moving the cursor
// there; null at the end.
void* list_Next(UtList* list, UtListNode** cursor);
void list_Destroy(UtList* list);  // frees the nodes, not the data

}  // namespace vtr
