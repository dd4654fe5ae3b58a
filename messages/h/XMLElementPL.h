// XMLElementPL: one element of a parsed XML document, with its name, its
// attributes in document order, its character data and its children.
//
// The text is all character data reported while the element was the
// innermost open one, concatenated (before, between and after its children).
// An element can be reused for the next document of a similar shape: Reset
// gives it a new name and attributes and keeps its children as "old" ones,
// which AddChildElement hands out again in order; GetElementList drops the
// old children that were not handed out. Children never move in memory while
// they are in the list. Copying an element copies its whole subtree.
//
// Not locked: one thread at a time, GetElementList included (it may erase).
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "DuplicatingPtr.h"
#include "Pair.h"
#include "SimpleXMLParserPL.h"
#include "StringPL.h"

class XMLElementPL {
public:
  using ElementList = std::list<XMLElementPL>;

  XMLElementPL(const StringPL& name, const std::vector<Pair<StringPL, StringPL>>& attributes);
  XMLElementPL(const StringPL& name, const XMLAttributePointers& attributes);
  XMLElementPL(const XMLElementPL& other);
  XMLElementPL& operator=(const XMLElementPL& other);
  ~XMLElementPL() = default;

  // A copy of child as the next child. While old children wait for reuse,
  // the copy goes before them, so that GetElementList keeps it.
  XMLElementPL& AddChildElement(const XMLElementPL& child);
  // The next old child, reset to the name and attributes, or else a new
  // element at the end.
  XMLElementPL& AddChildElement(const StringPL& name, const XMLAttributePointers& attributes);
  // New name, copies of the attributes, empty text; every child becomes old.
  void Reset(const StringPL& name, const XMLAttributePointers& attributes);

  // The children, after dropping the old ones that were not reused.
  const ElementList& GetElementList() const;

  const StringPL& GetName() const { return m_name; }
  const std::vector<Pair<StringPL, StringPL>>& GetAttributes() const { return m_attributes; }
  const StringPL& GetText() const { return m_text; }

  // The first attribute whose name equals name ignoring ASCII letter case.
  bool HasAttribute(const StringPL& name) const;
  // Its value, or an empty string that lives as long as the program.
  const StringPL& GetAttribute(const StringPL& name) const;

private:
  friend class XMLTreeParserPL;

  void AppendText(const StringPL& text) { m_text.Append(text.AsChar(), static_cast<unsigned>(text.GetLength())); }
  void CopyAttributes(const XMLAttributePointers& attributes);

  StringPL m_name;
  std::vector<Pair<StringPL, StringPL>> m_attributes;
  StringPL m_text;
  DuplicatingPtr<ElementList> m_children;
  // While set, the first old child that AddChildElement may hand out (or the
  // end of the list when all were handed out).
  mutable std::unique_ptr<ElementList::iterator> m_reuseCursor;
};
