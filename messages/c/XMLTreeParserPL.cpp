/*
 * Builds an element tree from start, end and text events, using a stack of pointers to the open
 * elements; the top one receives children and text.
 */
#include "XMLTreeParserPL.h"

void XMLTreeParserPL::StartElement(const StringPL& name, const XMLAttributePointers& attributes) {
  if (m_openElements.size() >= kMaxDepth) throw XMLNestingTooDeep();
  XMLElementPL* element;
  if (!m_openElements.empty()) {
    element = &m_openElements.back()->AddChildElement(name, attributes);
  } else if (!m_root) {
    m_root.reset(new XMLElementPL(name, attributes));
    element = m_root.get();
  } else {
    // With nothing open, another start refills the existing root, replacing its earlier content.
    m_root->Reset(name, attributes);
    element = m_root.get();
  }
  m_openElements.push_back(element);
}

void XMLTreeParserPL::EndElement(const StringPL&) {
  if (!m_openElements.empty()) m_openElements.pop_back();
}

void XMLTreeParserPL::Characters(const StringPL& text) {
  if (!m_openElements.empty()) m_openElements.back()->AppendText(text);
}
