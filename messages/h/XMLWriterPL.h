// XMLWriterPL: writes one XML document as a stream of calls to a character
// sink.
//
// Element and attribute names are checked before anything of the element is
// written; end tags need no name (the writer keeps the open elements). The
// output is well-formed XML 1.0 when the calls nest properly and the bytes
// that pass unchanged (those above 127 in names, attribute values, UTF-8
// text, CDATA and comments) are in the document's encoding:
// - character data escapes "<", "&" and ">"; WriteString takes the text as
//   single-byte characters (ISO 8859-1) and writes each byte above 127 as a
//   character reference, WriteUTF8String passes such bytes unchanged;
// - attribute values escape "<", "&", ">" and the double quote, and write
//   tab, line feed and carriage return as character references, so that a
//   reader gives them back instead of blanks; other bytes pass unchanged;
// - a carriage return in character data is written as a reference, so that
//   it is not read back as a line feed;
// - a control character that XML 1.0 cannot hold at all (below 0x20 other
//   than tab, line feed and carriage return) is replaced by the replacement
//   character U+FFFD (as a reference), and in a comment by "?";
// - CDATA content is written literally, except that "]]>" is split across
//   two sections and the characters above are written as references between
//   two sections;
// - a comment never holds "--".
// Layout: Indented puts every start tag on a new line indented by one tab per
// open element, LineBreaks the same without tabs, Compact writes one line; a
// leaf element's text and end tag follow its start tag on the same line. No
// line break follows the last end tag.
//
// The writer does not own the sink. One document per writer; not locked.
#pragma once

#include <cstdint>
#include <vector>

#include "CharacterReceiverPL.h"
#include "ListPL.h"
#include "NullOr.h"
#include "Pair.h"
#include "StringPL.h"

DECLARE_MESSAGE_EXCEPTION(InvalidXMLElementName, ExceptionPL);
DECLARE_MESSAGE_EXCEPTION(InvalidXMLAttributeName, ExceptionPL);

class XMLWriterPL {
public:
  enum XMLFormatStyle : std::uint32_t {
    Indented = 0,
    LineBreaks = 1,
    Compact = 2,  // and any larger value
  };

  static const ListPL<Pair<StringPL, StringPL>> emptyAttributeList;

  XMLWriterPL(CharacterReceiverPL& receiver, const XMLFormatStyle& style);
  XMLWriterPL(const XMLWriterPL&) = delete;
  XMLWriterPL& operator=(const XMLWriterPL&) = delete;

  // The declaration, with the encoding when one is given, then the root's
  // start tag.
  void BeginDocument(const StringPL& rootName, const ListPL<Pair<StringPL, StringPL>>& attributes,
                     const NullOr<StringPL>& encoding);
  // Throws InvalidXMLElementName or InvalidXMLAttributeName, having written
  // nothing, for a name that IsValidName refuses.
  void BeginElement(const StringPL& name, const ListPL<Pair<StringPL, StringPL>>& attributes);
  void BeginElement(const char* name, const ListPL<Pair<StringPL, StringPL>>& attributes);
  // Closes the innermost open element; with none open it writes nothing.
  void EndElement();
  // Closes every open element.
  void EndDocument();

  void WriteString(const StringPL& text);
  void WriteString(const char* text);
  void WriteUTF8String(const char* text);
  void WriteCDataString(const char* text);
  void WriteComment(StringPL comment);

  // A letter, "_" or ":", then letters, digits, ".", "-", "_", ":" or 0xB7.
  static bool IsValidName(const StringPL& name);
  // The escaped text, valid until the next escaping.
  const StringPL& EscapeAttributeValue(const StringPL& value);
  const StringPL& EscapeCharacterData(const StringPL& text, bool utf8);

private:
  enum LastOutput : std::uint32_t { Nothing = 0, StartTag = 1, TextOutput = 2, EndTag = 3 };

  bool BreaksLines() const { return m_style == Indented || m_style == LineBreaks; }
  void WriteTabs(std::size_t count);
  // The line break that text, CDATA and comments need after an end tag.
  void BreakAfterEndTag();
  // Appends the reference to the byte value to escaped.
  void AppendReference(unsigned value);

  StringPL m_escaped;
  StringPL m_formatted;
  StringPL m_converted;
  CharacterReceiverPL& m_receiver;
  XMLFormatStyle m_style;
  bool m_validateNames;
  std::vector<StringPL> m_openElements;
  LastOutput m_lastOutput;
};
