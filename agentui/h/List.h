// List: an intrusive doubly linked list of ListNode objects, with cursors
// (SequenceLoop) that survive the removal of the node they stand on.
//
// The list owns no node: it links nodes that live elsewhere, and a node
// leaves its list when it is destroyed. Destroying a list unlinks the nodes
// and loops still registered on it (their list pointers become null), so a
// later node or loop destructor does not reach the dead list. Adding a node
// that is in a list first removes it from there. A reference node or loop
// must belong to the list it is used with (std::invalid_argument otherwise).
// Every insertion first tells the registered loops through WillAdd, every
// removal through WillRemove, so their remembered neighbours stay right.
// Nothing is locked: one thread uses a list and its nodes.
#pragma once

#include <stdexcept>

#include "ListNode.h"

// Tags that select where List::Add inserts.
struct BeforeStart {};
struct AfterEnd {};
struct Before {};
struct After {};

template <class L, class N>
class SequenceLoop;

// The loop registry of a list and the two notifications.
template <class L, class N>
class Sequence {
 public:
  Sequence() = default;
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // node is about to be inserted after reference (null: at the start).
  void WillAdd(N& node, After, const N* reference) {
    for (SequenceLoop<L, N>* loop = m_loops; loop; loop = loop->m_link) {
      if (!loop->m_hold && loop->m_previous == reference) loop->m_previous = &node;
    }
  }
  // node is about to be inserted before reference (null: at the end).
  void WillAdd(N& node, Before, const N* reference) {
    for (SequenceLoop<L, N>* loop = m_loops; loop; loop = loop->m_link) {
      if (!loop->m_hold && loop->m_next == reference) loop->m_next = &node;
    }
  }
  // node is about to be removed.
  void WillRemove(N& node) {
    for (SequenceLoop<L, N>* loop = m_loops; loop; loop = loop->m_link) {
      if (loop->m_current == &node) {
        loop->m_current = nullptr;
        loop->m_next = node.Next();
        loop->m_previous = node.Previous();
      } else if (loop->m_next == &node) {
        loop->m_next = node.Next();
      } else if (loop->m_previous == &node) {
        loop->m_previous = node.Previous();
      }
    }
  }

 protected:
  ~Sequence() {
    for (SequenceLoop<L, N>* loop = m_loops; loop; loop = loop->m_link) loop->m_sequence = nullptr;
  }

 private:
  friend class SequenceLoop<L, N>;
  SequenceLoop<L, N>* m_loops = nullptr;  // first registered loop
};

// A cursor on a list: it stands on a node, or, after that node was removed,
// between the neighbours the node had. While held, insertions next to that
// place do not change the neighbours it remembers.
template <class L, class N>
class SequenceLoop {
 public:
  // Registers on list, standing on current (null: on no node).
  SequenceLoop(L& list, N* current) : m_sequence(&list), m_current(current), m_link(list.m_loops) {
    list.m_loops = this;
  }
  ~SequenceLoop() {
    if (!m_sequence) return;
    for (SequenceLoop** p = &m_sequence->m_loops; *p; p = &(*p)->m_link) {
      if (*p == this) {
        *p = m_link;
        break;
      }
    }
  }
  SequenceLoop(const SequenceLoop&) = delete;
  SequenceLoop& operator=(const SequenceLoop&) = delete;

  const N* Current() const { return m_current; }
  // The node after (before) the loop's place; null at either end.
  const N* Next() const { return m_current ? m_current->Next() : m_next; }
  const N* Previous() const { return m_current ? m_current->Previous() : m_previous; }
  void SetHold(bool hold) { m_hold = hold; }
  bool Holds(const Sequence<L, N>& sequence) const { return m_sequence == &sequence; }

 private:
  friend class Sequence<L, N>;

  Sequence<L, N>* m_sequence;
  N* m_current;
  N* m_next = nullptr;      // remembered next, once the current node is gone
  N* m_previous = nullptr;  // remembered previous, likewise
  SequenceLoop* m_link;     // next loop registered on the same list
  bool m_hold = false;
};

class List : public Sequence<List, ListNode> {
 public:
  List() = default;
  ~List();

  void Add(ListNode& node, BeforeStart);
  void Add(ListNode& node, AfterEnd);
  void Add(ListNode& node, Before, ListNode& reference);
  void Add(ListNode& node, After, ListNode& reference);
  // Before the loop's node; else after its Previous(); else at the start.
  void Add(ListNode& node, Before, const SequenceLoop<List, ListNode>& loop);
  // After the loop's node; else before its Next(); else at the end.
  void Add(ListNode& node, After, const SequenceLoop<List, ListNode>& loop);

  // Removes node when this list holds it; any other node is left alone.
  void Remove(ListNode& node);
  void RemoveAll();
  unsigned long Count() const;

  ListNode* First() const { return m_first; }
  ListNode* Last() const { return m_last; }

 private:
  void Take(ListNode& node);
  void CheckReference(const ListNode& reference) const;
  void CheckLoop(const SequenceLoop<List, ListNode>& loop) const;

  ListNode* m_first = nullptr;
  ListNode* m_last = nullptr;
};

// A list whose nodes each point at one T (not owned).
template <class T>
class ListOf : public List {
 public:
  class Node : public ListNode {
   public:
    explicit Node(T& item) : m_item(&item) {}
    T& Item() const { return *m_item; }

   private:
    T* m_item;
  };

  // A node of such a list as the Node it is.
  static const Node* DownCast(const ListNode* node) { return static_cast<const Node*>(node); }
};
