/*
 * Keeps nodes in a doubly linked list whose links are in the nodes themselves. A node is in one
 * list at a time: adding it first takes it out of the list it is in. WillAdd and WillRemove are
 * called before the links change, and m_list is set last on adding and cleared last on removing.
 */
#include "List.h"

List::~List() {
  // Nodes and loops may outlive the list; they must not find it again.
  for (ListNode* node = m_first; node;) {
    ListNode* next = node->m_next;
    node->m_next = node->m_previous = nullptr;
    node->m_list = nullptr;
    node = next;
  }
}

void List::Take(ListNode& node) {
  if (node.m_list) node.m_list->Remove(node);
}

void List::CheckReference(const ListNode& reference) const {
  if (reference.m_list != this) throw std::invalid_argument("reference node is not in this list");
}

void List::CheckLoop(const SequenceLoop<List, ListNode>& loop) const {
  if (!loop.Holds(*this)) throw std::invalid_argument("loop is not on this list");
}

void List::Add(ListNode& node, BeforeStart) {
  Take(node);
  // After with a null reference stands for the very start; adding at the end passes Before with
  // null.
  WillAdd(node, After(), nullptr);
  node.m_previous = nullptr;
  node.m_next = m_first;
  m_first = &node;
  if (!node.m_next) {
    m_last = &node;
  } else {
    node.m_next->m_previous = &node;
  }
  node.m_list = this;
}

void List::Add(ListNode& node, AfterEnd) {
  Take(node);
  WillAdd(node, Before(), nullptr);
  node.m_next = nullptr;
  node.m_previous = m_last;
  m_last = &node;
  if (!node.m_previous) {
    m_first = &node;
  } else {
    node.m_previous->m_next = &node;
  }
  node.m_list = this;
}

void List::Add(ListNode& node, Before, ListNode& reference) {
  CheckReference(reference);
  // Without this, Take would unlink the reference, and the node would then be linked to itself.
  if (&node == &reference) return;
  // Comes before the reference's links are read, as the node may be its neighbour: moving C before
  // B in A B C first leaves A B, then gives A C B.
  Take(node);
  WillAdd(node, Before(), &reference);
  node.m_next = &reference;
  node.m_previous = reference.m_previous;
  reference.m_previous = &node;
  if (!node.m_previous) {
    m_first = &node;
  } else {
    node.m_previous->m_next = &node;
  }
  node.m_list = this;
}

void List::Add(ListNode& node, After, ListNode& reference) {
  CheckReference(reference);
  if (&node == &reference) return;
  Take(node);
  WillAdd(node, After(), &reference);
  node.m_previous = &reference;
  node.m_next = reference.m_next;
  reference.m_next = &node;
  if (!node.m_next) {
    m_last = &node;
  } else {
    node.m_next->m_previous = &node;
  }
  node.m_list = this;
}

void List::Add(ListNode& node, Before, const SequenceLoop<List, ListNode>& loop) {
  CheckLoop(loop);
  // With no current node the place is just after the previous one, or the start if there is
  // neither.
  if (const ListNode* current = loop.Current()) {
    Add(node, Before(), const_cast<ListNode&>(*current));
  } else if (const ListNode* previous = loop.Previous()) {
    Add(node, After(), const_cast<ListNode&>(*previous));
  } else {
    Add(node, BeforeStart());
  }
}

void List::Add(ListNode& node, After, const SequenceLoop<List, ListNode>& loop) {
  CheckLoop(loop);
  // The mirror case: with no current node it falls back to the next one, then to the end.
  if (const ListNode* current = loop.Current()) {
    Add(node, After(), const_cast<ListNode&>(*current));
  } else if (const ListNode* next = loop.Next()) {
    Add(node, Before(), const_cast<ListNode&>(*next));
  } else {
    Add(node, AfterEnd());
  }
}

void List::Remove(ListNode& node) {
  if (node.m_list != this) return;
  // Called while the node is still linked, so its neighbours can still be read.
  WillRemove(node);
  if (node.m_next) {
    node.m_next->m_previous = node.m_previous;
  } else {
    m_last = node.m_previous;
  }
  if (node.m_previous) {
    node.m_previous->m_next = node.m_next;
  } else {
    m_first = node.m_next;
  }
  node.m_next = nullptr;
  node.m_previous = nullptr;
  node.m_list = nullptr;
}

// Goes through Remove so that WillRemove is called for each node.
void List::RemoveAll() {
  while (m_first) Remove(*m_first);
}

// Walks the whole list, so the cost grows with its length.
unsigned long List::Count() const {
  unsigned long count = 0;
  for (const ListNode* node = m_first; node; node = node->m_next) ++count;
  return count;
}
