/*
 * Writes XML piece by piece to a character receiver, escaping text and closing elements from a
 * stack of open names. The kind of the last output decides whether a line break may precede the
 * next piece. Escaped text is built in one shared member buffer and must be written before the
 * next escape clears it; char pointers are first converted into another, so that source and result
 * never overlap.
 */
#include "XMLWriterPL.h"

#include <cstring>
#include <string>

namespace {

// Takes the place of forbidden control characters wherever a reference can be written.
constexpr unsigned kReplacementCharacter = 0xFFFD;

void AppendByte(StringPL& text, char byte) { text.Append(&byte, 1); }

// Tests fixed ranges, so the result does not depend on the locale.
bool IsAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The control characters that XML 1.0 allows nowhere, not even as a
// character reference.
bool IsForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Puts the list's cursor on its first attribute. The shared empty list is
// left untouched, so that writers on several threads may all use it.
void WalkAttributes(const ListPL<Pair<StringPL, StringPL>>& attributes) {
  if (attributes.GetLength() != 0) attributes.ResetEnum();
}

}  // namespace

const ListPL<Pair<StringPL, StringPL>> XMLWriterPL::emptyAttributeList;

XMLWriterPL::XMLWriterPL(CharacterReceiverPL& receiver, const XMLFormatStyle& style)
    : m_receiver(receiver), m_style(style), m_validateNames(true), m_lastOutput(Nothing) {}

void XMLWriterPL::BeginDocument(const StringPL& rootName, const ListPL<Pair<StringPL, StringPL>>& attributes,
                                const NullOr<StringPL>& encoding) {
  m_receiver.Write("<?xml version=");
  m_receiver.Write('"');
  m_receiver.Write("1.0");
  m_receiver.Write('"');
  // The encoding is only declared: without a value the attribute is left out, and no text is
  // converted to match it.
  if (encoding.has_value()) {
    m_receiver.Write(" encoding=");
    m_receiver.Write('"');
    m_receiver.Write(encoding->AsChar());
    m_receiver.Write('"');
  }
  m_receiver.Write("?>");
  BeginElement(rootName, attributes);
}

void XMLWriterPL::BeginElement(const StringPL& name, const ListPL<Pair<StringPL, StringPL>>& attributes) {
  // All names are checked before anything is written, so a throw leaves the output and the stack
  // of open elements as they were.
  if (m_validateNames) {
    if (!IsValidName(name)) {
      throw InvalidXMLElementName(std::string("Unable to write XML element with invalid element name '") +
                                  name.AsChar() + "'");
    }
    WalkAttributes(attributes);
    while (attributes.IsNext()) {
      const Pair<StringPL, StringPL>& attribute = attributes.GetNext();
      if (!IsValidName(attribute.first)) {
        throw InvalidXMLAttributeName(std::string("Unable to write XML element '") + name.AsChar() +
                                      "' with invalid attribute name '" + attribute.first.AsChar() + "'");
      }
    }
  }

  if (m_style == Indented) {
    m_receiver.WriteNewLine();
    // The new element is not yet on the stack, so the count is its depth: no tabs for the root,
    // one for its children.
    WriteTabs(m_openElements.size());
  } else if (m_style == LineBreaks) {
    m_receiver.WriteNewLine();
  }

  m_receiver.Write('<');
  m_receiver.Write(name.AsChar());
  // Checking the names used up the list's cursor, so it must be reset before this second pass.
  WalkAttributes(attributes);
  while (attributes.IsNext()) {
    const Pair<StringPL, StringPL>& attribute = attributes.GetNext();
    m_receiver.Write(' ');
    m_receiver.Write(attribute.first.AsChar());
    m_receiver.Write('=');
    m_receiver.Write('"');
    m_receiver.Write(EscapeAttributeValue(attribute.second).AsChar());
    m_receiver.Write('"');
  }
  m_receiver.Write('>');

  // The name is kept because EndElement takes the closing tag from the stack.
  m_openElements.push_back(name);
  m_lastOutput = StartTag;
}

void XMLWriterPL::BeginElement(const char* name, const ListPL<Pair<StringPL, StringPL>>& attributes) {
  m_converted = name;
  BeginElement(m_converted, attributes);
}

void XMLWriterPL::EndElement() {
  if (m_openElements.empty()) return;
  // A break goes in only after another end tag, so text and empty elements stay on one line. With
  // b inside a, the end of b follows its start directly, while the end of a gets its own line.
  if (m_lastOutput == EndTag) {
    if (m_style == Indented) {
      m_receiver.WriteNewLine();
      WriteTabs(m_openElements.size() - 1);
    } else if (m_style == LineBreaks) {
      m_receiver.WriteNewLine();
    }
  }
  m_receiver.Write("</");
  m_receiver.Write(m_openElements.back().AsChar());
  m_receiver.Write('>');
  m_openElements.pop_back();
  m_lastOutput = EndTag;
}

void XMLWriterPL::EndDocument() {
  while (!m_openElements.empty()) EndElement();
}

void XMLWriterPL::WriteString(const StringPL& text) {
  BreakAfterEndTag();
  // Without UTF-8, a byte above 127 becomes a reference to the character of the same number.
  m_receiver.Write(EscapeCharacterData(text, false).AsChar());
  m_lastOutput = TextOutput;
}

void XMLWriterPL::WriteString(const char* text) {
  m_converted = text;
  WriteString(m_converted);
}

void XMLWriterPL::WriteUTF8String(const char* text) {
  m_converted = text;
  BreakAfterEndTag();
  // The bytes are already UTF-8, so those above 127 pass unchanged; references made byte by byte
  // would split a character.
  m_receiver.Write(EscapeCharacterData(m_converted, true).AsChar());
  m_lastOutput = TextOutput;
}

void XMLWriterPL::WriteCDataString(const char* text) {
  BreakAfterEndTag();
  m_escaped = "<![CDATA[";
  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The closing mark would end the section early, so it is split across two. For "a]]>b" the
    // first section holds "a]]" and the second ">b".
    if (c == ']' && i + 2 < length && text[i + 1] == ']' && text[i + 2] == '>') {
      // "]]" ends this section, ">" starts the next one.
      m_escaped += "]]]]><![CDATA[>";
      // With the loop's own step, this skips all three characters.
      i += 2;
    } else if (c == '\r' || IsForbiddenControl(c)) {
      // A section holds characters only literally: these go between two.
      m_escaped += "]]>";
      // A carriage return keeps its value, which a reader would otherwise turn into a line feed;
      // other controls become the replacement character.
      AppendReference(c == '\r' ? c : kReplacementCharacter);
      m_escaped += "<![CDATA[";
    } else {
      AppendByte(m_escaped, static_cast<char>(c));
    }
  }
  m_escaped += "]]>";
  m_receiver.Write(m_escaped.AsChar());
  m_lastOutput = TextOutput;
}

void XMLWriterPL::WriteComment(StringPL comment) {
  StringPL reduced;
  const char* text = comment.AsChar();
  const int length = comment.GetLength();
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // XML forbids two hyphens in a row inside a comment. The test looks at the source text, not
    // the result, so a whole run shrinks to one: "a---b" becomes "a-b".
    if (c == '-' && i > 0 && text[i - 1] == '-') continue;
    // A comment cannot hold a reference.
    AppendByte(reduced, IsForbiddenControl(c) ? '?' : static_cast<char>(c));
  }
  const bool multiLine = reduced.GetLength() >= 2 && reduced.Find('\n', 1) != -1;

  if (BreaksLines()) m_receiver.WriteNewLine();
  m_receiver.Write("<!-- ");
  if (multiLine) m_receiver.WriteNewLine();
  m_receiver.Write(reduced.AsChar());
  if (multiLine) m_receiver.WriteNewLine();
  // The leading space keeps a final hyphen in the text from touching the closing mark.
  m_receiver.Write(" -->");
  // Counts as text, so an end tag that follows stays on the comment's line.
  m_lastOutput = TextOutput;
}

bool XMLWriterPL::IsValidName(const StringPL& name) {
  const int length = name.GetLength();
  if (length == 0) return false;
  // Read as unsigned, since a signed char could never equal 0xB7 below.
  const unsigned char* text = reinterpret_cast<const unsigned char*>(name.AsChar());
  // Digits, dots and hyphens may follow but not lead: "a1" passes, "1a" does not. An empty name
  // was refused above.
  if (!IsAsciiLetter(text[0]) && text[0] != '_' && text[0] != ':') return false;
  for (int i = 1; i < length; ++i) {
    const unsigned char c = text[i];
    const bool valid = IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                       c == 0xB7;
    if (!valid) return false;
  }
  return true;
}

const StringPL& XMLWriterPL::EscapeAttributeValue(const StringPL& value) {
  // The buffer is cleared before the value is read, so the value must not be the buffer itself.
  m_escaped.MakeEmpty();
  const char* text = value.AsChar();
  const int length = value.GetLength();
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '<': m_escaped += "&lt;"; break;
      case '&': m_escaped += "&amp;"; break;
      case '"': m_escaped += "&quot;"; break;
      case '>': m_escaped += "&gt;"; break;
      // A reader turns these into blanks unless they are references.
      case '\t':
      case '\n':
      case '\r': AppendReference(c); break;
      default:
        if (IsForbiddenControl(c)) {
          AppendReference(kReplacementCharacter);
        } else {
          AppendByte(m_escaped, static_cast<char>(c));
        }
    }
  }
  return m_escaped;
}

const StringPL& XMLWriterPL::EscapeCharacterData(const StringPL& text, bool utf8) {
  m_escaped.MakeEmpty();
  const char* bytes = text.AsChar();
  const int length = text.GetLength();
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '<': m_escaped += "&lt;"; break;
      case '&': m_escaped += "&amp;"; break;
      case '>': m_escaped += "&gt;"; break;
      // A reader turns a literal carriage return into a line feed.
      case '\r': AppendReference(c); break;
      default:
        if (IsForbiddenControl(c)) {
          AppendReference(kReplacementCharacter);
        } else if (c > 127 && !utf8) {
          // For example, byte 0xE9 is written as &#xe9; and so does not depend on the document's
          // encoding.
          AppendReference(c);
        } else {
          AppendByte(m_escaped, static_cast<char>(c));
        }
    }
  }
  return m_escaped;
}

void XMLWriterPL::WriteTabs(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) m_receiver.Write('\t');
}

void XMLWriterPL::BreakAfterEndTag() {
  // This break becomes part of the parent's content, so it is added only in styles that break
  // lines.
  if (BreaksLines() && m_lastOutput == EndTag) m_receiver.WriteNewLine();
}

void XMLWriterPL::AppendReference(unsigned value) {
  // Writes lower-case hexadecimal: 13 gives &#xd; and the replacement character &#xfffd;. The
  // result is appended, so callers must have started the buffer themselves.
  m_formatted.Format("&#x%x;", value);
  m_escaped += m_formatted;
}
