// ListPL: the portable singly linked list with one built-in cursor.
//
// Append stores a copy at the end and returns the stored element; elements
// never move, so the reference stays valid until MakeEmpty or destruction.
// The cursor walks the list from ResetEnum: IsNext tells whether it stands on
// an element and GetNext returns that element and moves on. The cursor is
// state of the list shared by every reader, also through const references,
// so one walk at a time. GetNext past the end throws NoMoreItemsException.
// The count is 32-bit: an Append that would pass 4294967295 elements throws
// ListPLFull and changes nothing. Lists are not copied.
#pragma once

#include <cstdint>

#include "Exceptions.h"

DECLARE_MESSAGE_EXCEPTION(NoMoreItemsException, ExceptionPL);
DECLARE_EXCEPTION(ListPLFull, DebuggableException);

template <class T>
class ListPL {
public:
  ListPL() = default;
  ListPL(const ListPL&) = delete;
  ListPL& operator=(const ListPL&) = delete;
  virtual ~ListPL() { MakeEmpty(); }

  virtual T& Append(const T& item) {
    if (m_count == UINT32_MAX) throw ListPLFull();
    Node* node = new Node{nullptr, item};
    if (m_tail) {
      m_tail->next = node;
    } else {
      m_head = node;
    }
    m_tail = node;
    ++m_count;
    return node->item;
  }

  // Writes the cursor only when it moves, so that threads sharing a list that
  // is never walked past its head (an empty list above all) do not race.
  virtual void ResetEnum() const {
    if (m_cursor != m_head) m_cursor = m_head;
  }
  bool IsNext() const { return m_cursor != nullptr; }
  const T& GetNext() const {
    if (!m_cursor) throw NoMoreItemsException("A ListPL iterator walked off the end of the list.");
    const T& item = m_cursor->item;
    m_cursor = m_cursor->next;
    return item;
  }

  std::uint32_t GetLength() const { return m_count; }

  // Frees every element; count, ends and cursor become zero.
  void MakeEmpty() {
    while (m_head) {
      Node* next = m_head->next;
      delete m_head;
      m_head = next;
    }
    m_count = 0;
    m_tail = nullptr;
    m_cursor = nullptr;
  }

private:
  struct Node {
    Node* next;
    T item;
  };

  std::uint32_t m_count = 0;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  mutable Node* m_cursor = nullptr;
};
