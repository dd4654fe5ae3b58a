// SimpleXMLParserPL: a small push parser for the XML documents that local
// programs hand the agent, and XMLHandler, the interface it reports to.
//
// Bytes are fed in any number of Parse calls and handled one at a time by an
// eleven-state machine; the reports are the same however the document is cut.
// There is no validation and no end-of-document call: character data after
// the last tag stays unreported. Reports:
// - StartElement for every start tag, and StartElement then EndElement for an
//   empty-element tag such as <b/> or <b x='1'/>;
// - EndElement for every end tag (its name as written, not compared);
// - Characters for character data, in pieces: each piece ends at a tag, and
//   each entity reference is a piece of its own; CDATA content is literal;
// - ProcessingInstruction for a tag whose name begins with "?", the XML
//   declaration included, with its pseudo-attributes parsed as attributes.
// The reader is lenient where XML is strict, and it keeps to its own rules:
// only the blank separates a tag name from its attributes (a tab or line feed
// becomes part of the name), a "-" in a tag name is dropped and a second one
// starts a comment, line breaks and attribute values are not normalised,
// and only &lt; &gt; &amp; &quot; and hexadecimal references &#x1; to &#xff;
// (as one byte) are decoded; any other reference stays in the text as written.
// An "&" that no ";" ends within its name's bytes is plain text. NUL bytes are
// ignored.
//
// Malformed input never makes the parser fail, but a limit keeps a hostile
// document's memory bounded: a tag with more than kMaxAttributes attributes
// throws XMLTooManyAttributes. An exception thrown by the handler or by the
// parser leaves it in no useful state: it must not be fed again. Not locked:
// one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Pair.h"
#include "StringPL.h"

DECLARE_EXCEPTION(XMLTooManyAttributes, FormatError);

using XMLAttributePointers = std::vector<Pair<StringPL, StringPL>*>;

class XMLHandler {
public:
  virtual ~XMLHandler() = default;
  virtual void StartElement(const StringPL& name, const XMLAttributePointers& attributes) = 0;
  virtual void EndElement(const StringPL& name) = 0;
  virtual void Characters(const StringPL& text) = 0;
  // A tag whose name begins with "?".
  virtual void ProcessingInstruction(const StringPL& name, const XMLAttributePointers& attributes);
};

class SimpleXMLParserPL : public XMLHandler {
public:
  enum State : std::uint32_t {
    Text = 0,
    TextEntity = 1,
    TagName = 2,
    EndTag = 3,
    InTag = 4,
    AttributeName = 5,
    BeforeValue = 6,
    AttributeValue = 7,
    ValueEntity = 8,
    Comment = 9,
    CData = 10,
  };

  // The most attributes one tag may carry.
  static constexpr std::uint32_t kMaxAttributes = 1024;
  // The longest entity reference collected, "&" and ";" included; a longer
  // one is taken as plain text.
  static constexpr int kMaxEntityLength = 64;

  // Reports to its own virtual operations, which do nothing here.
  SimpleXMLParserPL();
  // Reports to handler, which must outlive the parser.
  explicit SimpleXMLParserPL(XMLHandler& handler);
  SimpleXMLParserPL(const SimpleXMLParserPL&) = delete;
  SimpleXMLParserPL& operator=(const SimpleXMLParserPL&) = delete;

  void Parse(const char* data, unsigned length);
  void Parse(const StringPL& data);

  void StartElement(const StringPL& name, const XMLAttributePointers& attributes) override;
  void EndElement(const StringPL& name) override;
  void Characters(const StringPL& text) override;
  void ProcessingInstruction(const StringPL& name, const XMLAttributePointers& attributes) override;

private:
  void Handle(char byte);
  // Acts on leaving the current state and on entering the next, then sets it.
  void Go(State next);
  void ReportTag();
  // Ends an entity reference that no ";" closed: its bytes become plain text
  // of the state it interrupted.
  void AbandonEntity();

  State m_state = Text;
  char m_current = 0;
  char m_heldNewer = 0;
  char m_heldOlder = 0;
  char m_quote = 0;
  StringPL m_text;
  StringPL m_entity;
  StringPL m_name;
  XMLAttributePointers m_attributePointers;
  std::vector<Pair<StringPL, StringPL>> m_attributes;
  StringPL* m_currentName = nullptr;
  StringPL* m_currentValue = nullptr;
  std::uint32_t m_attributeCount = 0;
  std::int32_t m_dashCount = 0;
  // The tag being read ends with "/>": it is reported as a start and an end.
  bool m_emptyElement = false;
  XMLHandler* m_handler;
};
