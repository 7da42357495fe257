// list.h - doubly linked list of pointers (prefix list_).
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

UtList* list_Create(ListCompare compare, intptr_t user);
void list_InsertAfter(UtList* list, UtListNode* node, UtListNode* newNode);
UtListNode* list_Append(UtList* list, void* data);
void* list_Next(UtList* list, UtListNode** cursor);
void list_Destroy(UtList* list);  // frees the nodes, not the data

}  // namespace vtr
