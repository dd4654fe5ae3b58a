// A node of an intrusive doubly linked List (see List.h).
//
// A node knows its neighbours and the list that holds it; a new node is in
// no list. Destroying a node that is in a list removes it from that list
// first, so a list never points at a dead node. Nodes are not copied.
#pragma once

class List;

class ListNode {
 public:
  ListNode() = default;
  ~ListNode();
  ListNode(const ListNode&) = delete;
  ListNode& operator=(const ListNode&) = delete;

  ListNode* Next() const { return m_next; }
  ListNode* Previous() const { return m_previous; }
  // The list that holds the node; null when it is in none.
  List* Holder() const { return m_list; }

 private:
  friend class List;

  ListNode* m_next = nullptr;
  ListNode* m_previous = nullptr;
  List* m_list = nullptr;
};
