/*
 * Holds one XML element with its attributes, text and children, and lets a tree be refilled
 * without rebuilding its nodes. Reset keeps the old children and sets a cursor on the first;
 * adding a child by name overwrites the one at the cursor and moves on. GetElementList erases
 * whatever was not reused, so stale children remain in the list until it is called.
 */
#include "XMLElementPL.h"

#include <iterator>

XMLElementPL::XMLElementPL(const StringPL& name, const std::vector<Pair<StringPL, StringPL>>& attributes)
    : m_name(name), m_attributes(attributes) {}

XMLElementPL::XMLElementPL(const StringPL& name, const XMLAttributePointers& attributes) : m_name(name) {
  CopyAttributes(attributes);
}

XMLElementPL::XMLElementPL(const XMLElementPL& other)
    : m_name(other.m_name), m_attributes(other.m_attributes), m_text(other.m_text), m_children(other.m_children) {
  // The copy's cursor stands on the copy of the child the original's stands on.
  if (other.m_reuseCursor) {
    // An iterator belongs to one list, so the position is carried over as a distance from the
    // start.
    auto at = m_children->begin();
    std::advance(at, std::distance(other.m_children->begin(), *other.m_reuseCursor));
    m_reuseCursor.reset(new ElementList::iterator(at));
  }
}

XMLElementPL& XMLElementPL::operator=(const XMLElementPL& other) {
  if (this != &other) {
    // Built whole first: other may lie inside this element's subtree.
    XMLElementPL copy(other);
    m_name = copy.m_name;
    m_attributes.swap(copy.m_attributes);
    m_text = copy.m_text;
    swap(m_children, copy.m_children);
    // The cursor points into the child list, so the two must change hands together.
    std::swap(m_reuseCursor, copy.m_reuseCursor);
  }
  return *this;
}

void XMLElementPL::CopyAttributes(const XMLAttributePointers& attributes) {
  m_attributes.resize(attributes.size());
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    m_attributes[i].first = attributes[i]->first;
    m_attributes[i].second = attributes[i]->second;
  }
}

XMLElementPL& XMLElementPL::AddChildElement(const XMLElementPL& child) {
  ElementList& children = *m_children;
  // Inserting before the cursor puts the child among those to keep. With A, B, C and the cursor on
  // B, adding X gives A, X, B, C, and GetElementList then leaves A, X.
  if (m_reuseCursor) return *children.insert(*m_reuseCursor, child);
  children.push_back(child);
  return children.back();
}

XMLElementPL& XMLElementPL::AddChildElement(const StringPL& name, const XMLAttributePointers& attributes) {
  ElementList& children = *m_children;
  if (m_reuseCursor && *m_reuseCursor != children.end()) {
    XMLElementPL& child = **m_reuseCursor;
    ++*m_reuseCursor;
    // The child gets a cursor of its own, so its children are reused in the same way.
    child.Reset(name, attributes);
    return child;
  }
  children.emplace_back(name, attributes);
  return children.back();
}

void XMLElementPL::Reset(const StringPL& name, const XMLAttributePointers& attributes) {
  m_name = name;
  CopyAttributes(attributes);
  m_text.MakeEmpty();
  m_reuseCursor.reset(new ElementList::iterator(m_children->begin()));
}

const XMLElementPL::ElementList& XMLElementPL::GetElementList() const {
  if (m_reuseCursor) {
    m_children->erase(*m_reuseCursor, m_children->end());
    m_reuseCursor.reset();
  }
  return *m_children;
}

bool XMLElementPL::HasAttribute(const StringPL& name) const {
  for (const Pair<StringPL, StringPL>& attribute : m_attributes) {
    if (attribute.first.EqualsIgnoringCase(name)) return true;
  }
  return false;
}

const StringPL& XMLElementPL::GetAttribute(const StringPL& name) const {
  // Never deleted, so the returned reference stays valid even during program exit. A missing
  // attribute looks like an empty one; HasAttribute tells them apart.
  static const StringPL* const empty = new StringPL();
  for (const Pair<StringPL, StringPL>& attribute : m_attributes) {
    if (attribute.first.EqualsIgnoringCase(name)) return attribute.second;
  }
  return *empty;
}
