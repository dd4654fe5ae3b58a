// XMLTreeParserPL: the parser that builds an XMLElementPL tree from its own
// reports.
//
// Each start tag adds a child to the innermost open element and opens it; an
// end tag closes the innermost open element whatever its name (one with
// nothing open is ignored); character data goes to the innermost open
// element, and outside every element it is dropped; processing instructions
// change nothing. The tree holds the last top-level element of what was fed:
// a later top-level start tag resets the root (and reuses its old subtree, so
// that reading the same shape of document again allocates little).
//
// After a document has been fed whole, GetRoot gives its root element (null
// when no element was seen) and GetOpenElements the elements still open,
// which is empty for a complete document. Opening an element deeper than
// kMaxDepth throws XMLNestingTooDeep, which keeps a hostile document from
// building a tree too deep to walk or free. Not locked: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "SimpleXMLParserPL.h"
#include "XMLElementPL.h"

DECLARE_EXCEPTION(XMLNestingTooDeep, FormatError);

class XMLTreeParserPL : public SimpleXMLParserPL {
public:
  // The deepest nesting of elements accepted.
  static constexpr std::uint32_t kMaxDepth = 256;

  XMLTreeParserPL() = default;

  void StartElement(const StringPL& name, const XMLAttributePointers& attributes) override;
  void EndElement(const StringPL& name) override;
  void Characters(const StringPL& text) override;

  // Forgets the open elements; the tree and the parser's state stay.
  void Reset() { m_openElements.clear(); }

  const XMLElementPL* GetRoot() const { return m_root.get(); }
  // Innermost last.
  const std::vector<XMLElementPL*>& GetOpenElements() const { return m_openElements; }

private:
  std::unique_ptr<XMLElementPL> m_root;
  std::vector<XMLElementPL*> m_openElements;
};
