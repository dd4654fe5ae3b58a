/*
 * A node destroyed while in a list first takes itself out.
 */
#include "ListNode.h"

#include "List.h"

ListNode::~ListNode() {
  if (m_list) m_list->Remove(*this);
}
