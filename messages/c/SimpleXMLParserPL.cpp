/*
 * Parses a simple form of XML byte by byte and reports tags, text and processing instructions to
 * an XMLHandler, which may be the parser itself. Handle decides what a byte means in the current
 * state, and Go carries out each change of state: first the work of leaving the old one, such as
 * reporting text or a tag, then the preparation of the new one. All progress is kept in members,
 * so a document may be cut at any byte between Parse calls.
 */
#include "SimpleXMLParserPL.h"

#include "Ascii.h"

namespace {

void AppendByte(StringPL& text, char byte) { text.Append(&byte, 1); }

// The bytes a reference may hold between its "&" and its ";": those of an
// XML name (non-ASCII bytes included) and "#". Any other byte shows that the
// "&" began no reference.
bool ContinuesReference(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '_' ||
         c == ':' || c == '-' || c == '.' || u >= 0x80;
}

// The text a whole reference ("&" to ";") stands for: one byte for the four
// named references and for "&#x" with hexadecimal digits of a value from 1 to
// 255; any other reference is kept as written. A NUL is never produced: it
// cannot stand in the text.
StringPL DecodeEntity(const StringPL& entity) {
  if (entity == "&lt;") return StringPL("<");
  if (entity == "&gt;") return StringPL(">");
  if (entity == "&amp;") return StringPL("&");
  if (entity == "&quot;") return StringPL("\"");
  const char* text = entity.AsChar();
  const int length = entity.GetLength();
  // Five bytes is the shortest form with a digit, as in "&#x9;". For "&#x41;" the loop reads 4 and
  // 1, giving 4 * 16 + 1 = 65, the byte "A".
  if (length >= 5 && text[1] == '#' && text[2] == 'x') {
    unsigned value = 0;
    bool digits = true;
    for (int i = 3; i < length - 1 && digits; ++i) {
      const unsigned char digit = static_cast<unsigned char>(text[i]);
      if (!Ascii::HexDigits().Contains(digit)) {
        digits = false;
      } else if (value <= 0xFF) {
        // Growth stops once the value passes 255, so a long run of digits cannot overflow and wrap
        // back into range. "&#x100;" reaches 256 and is kept as written; the remaining bytes are
        // still checked to be digits.
        value = value * 16 + Ascii::HexDigitValue(digit);
      }
    }
    if (digits && value >= 1 && value <= 0xFF) {
      const char byte = static_cast<char>(value);
      return StringPL(&byte, 1);
    }
  }
  return entity;
}

}  // namespace

void XMLHandler::ProcessingInstruction(const StringPL&, const XMLAttributePointers&) {}

SimpleXMLParserPL::SimpleXMLParserPL() : m_handler(this) {}

// The handler is held by pointer and must outlive the parser.
SimpleXMLParserPL::SimpleXMLParserPL(XMLHandler& handler) : m_handler(&handler) {}

void SimpleXMLParserPL::StartElement(const StringPL&, const XMLAttributePointers&) {}
void SimpleXMLParserPL::EndElement(const StringPL&) {}
void SimpleXMLParserPL::Characters(const StringPL&) {}
void SimpleXMLParserPL::ProcessingInstruction(const StringPL&, const XMLAttributePointers&) {}

void SimpleXMLParserPL::Parse(const char* data, unsigned length) {
  for (unsigned i = 0; i < length; ++i) {
    // A NUL would end every string that holds it.
    if (data[i] != '\0') Handle(data[i]);
  }
}

void SimpleXMLParserPL::Parse(const StringPL& data) { Parse(data.AsChar(), static_cast<unsigned>(data.GetLength())); }

void SimpleXMLParserPL::Handle(char byte) {
  m_current = byte;
  switch (m_state) {
    case Text:
      if (byte == '<') {
        Go(TagName);
      } else if (byte == '&') {
        Go(TextEntity);
      } else {
        AppendByte(m_text, byte);
      }
      break;

    case TextEntity:
    case ValueEntity:
      if (byte == ';') {
        Go(m_state == TextEntity ? Text : AttributeValue);
      } else if (ContinuesReference(byte) && m_entity.GetLength() < kMaxEntityLength - 1) {
        AppendByte(m_entity, byte);
      } else {
        AbandonEntity();
        // The byte that broke the reference is handled again in the restored state, where it may
        // be a "<", a closing quote or a new "&". In "a & b" the space ends the attempt, and "&"
        // and the space both become text. The recursion goes one level deep, as the state is no
        // longer an entity state.
        Handle(byte);
      }
      break;

    case TagName:
      if (byte == ' ') {
        // Spaces before the name are skipped.
        if (!m_name.IsEmpty()) Go(InTag);
      } else if (byte == '/') {
        if (m_name.IsEmpty()) {
          Go(EndTag);
        } else {
          Go(InTag);
          // Remembers the "/" of "<br/>", so that ReportTag sends EndElement right after
          // StartElement.
          m_emptyElement = true;
        }
      } else if (byte == '>') {
        Go(Text);
      } else if (byte == '-') {
        if (++m_dashCount >= 2) Go(Comment);
      } else {
        AppendByte(m_name, byte);
        // Compared after each byte, so the section opens as soon as the name is complete. The name
        // is emptied and no tag is reported, since Go reports one only on the way to Text.
        if (m_name == "![CDATA[") {
          m_name.MakeEmpty();
          m_heldNewer = 0;
          m_heldOlder = 0;
          Go(CData);
        }
      }
      break;

    case EndTag:
      if (byte == '>') {
        Go(Text);
      } else {
        AppendByte(m_name, byte);
      }
      break;

    case InTag:
      if (byte == ' ' || byte == '?') {
        // skipped
      } else if (byte == '/') {
        m_emptyElement = true;
      } else if (byte == '>') {
        Go(Text);
      } else {
        // A "/" marks an empty element only if no attribute follows it before the ">".
        m_emptyElement = false;
        if (m_attributeCount >= kMaxAttributes) throw XMLTooManyAttributes();
        Go(AttributeName);
      }
      break;

    case AttributeName:
      if (byte == '=') {
        Go(BeforeValue);
      } else {
        AppendByte(*m_currentName, byte);
      }
      break;

    case BeforeValue:
      if (byte == '"' || byte == '\'') {
        m_quote = byte;
        Go(AttributeValue);
      }
      break;

    case AttributeValue:
      if (byte == m_quote) {
        Go(InTag);
      } else if (byte == '&') {
        Go(ValueEntity);
      } else {
        AppendByte(*m_currentValue, byte);
      }
      break;

    case Comment:
      if (byte == '-') {
        // Only "at least two" matters; the count stays small.
        if (m_dashCount < 2) ++m_dashCount;
      } else if (byte == '>' && m_dashCount >= 2) {
        Go(Text);
      } else {
        m_dashCount = 0;
      }
      break;

    case CData:
      // The last two bytes are held back because they may belong to the closing "]]>". For "x]]]>"
      // the "x" and the first "]" reach m_text, and the two held brackets are dropped with the
      // ">". Zero means nothing is held, which works because Parse removes NUL bytes.
      if (m_heldOlder == ']' && m_heldNewer == ']' && byte == '>') {
        m_heldOlder = 0;
        m_heldNewer = 0;
        Go(Text);
      } else {
        if (m_heldOlder != 0) AppendByte(m_text, m_heldOlder);
        m_heldOlder = m_heldNewer;
        m_heldNewer = byte;
      }
      break;
  }
}

// m_state must still be the old state here, since the first switch depends on it; it is set only
// at the end. A handler called from the first switch therefore runs before the change is complete.
void SimpleXMLParserPL::Go(State next) {
  switch (m_state) {
    case Text:
    case CData:
      if (!m_text.IsEmpty()) {
        m_handler->Characters(m_text);
        m_text.MakeEmpty();
      }
      break;
    case TextEntity:
      m_entity += ";";
      // A decoded reference is reported by itself: "a&lt;b" gives Characters three times, with
      // "a", "<" and "b" once more markup follows.
      m_handler->Characters(DecodeEntity(m_entity));
      break;
    case TagName:
    case InTag:
      if (next == Text) ReportTag();
      break;
    case EndTag:
      if (next == Text) m_handler->EndElement(m_name);
      break;
    case AttributeValue:
      // A reference only interrupts the value, so the attribute is counted when its closing quote
      // is met. The count must rise before InTag is entered below, which prepares the slot at that
      // index.
      if (next != ValueEntity) ++m_attributeCount;
      break;
    case ValueEntity:
      m_entity += ";";
      *m_currentValue += DecodeEntity(m_entity);
      break;
    default:
      break;
  }

  switch (next) {
    case TextEntity:
    case ValueEntity:
      m_entity = "&";
      break;
    case TagName:
      m_dashCount = 0;
      m_name.MakeEmpty();
      m_attributeCount = 0;
      m_emptyElement = false;
      break;
    case InTag:
      // At the limit no slot is prepared: the next attribute is refused.
      if (m_attributeCount < kMaxAttributes) {
        // Slots are kept from tag to tag and emptied on reuse, so attribute strings handed to a
        // handler hold their content only during the call.
        if (m_attributes.size() <= m_attributeCount) m_attributes.emplace_back();
        Pair<StringPL, StringPL>& slot = m_attributes[m_attributeCount];
        m_currentName = &slot.first;
        m_currentValue = &slot.second;
        m_currentName->MakeEmpty();
        m_currentValue->MakeEmpty();
      }
      break;
    case AttributeName:
      // InTag has already consumed the first byte of the name, so it is added here.
      AppendByte(*m_currentName, m_current);
      break;
    case Comment:
      // The dashes that opened the comment do not count towards closing it: "<!-->" leaves it
      // open.
      m_dashCount = 0;
      break;
    default:
      break;
  }

  m_state = next;
}

void SimpleXMLParserPL::ReportTag() {
  // The pointers are collected only now, when m_attributes can no longer grow during this tag.
  m_attributePointers.clear();
  for (std::uint32_t i = 0; i < m_attributeCount; ++i) m_attributePointers.push_back(&m_attributes[i]);
  if (m_name.GetLength() > 0 && m_name.AsChar()[0] == '?') {
    m_handler->ProcessingInstruction(m_name, m_attributePointers);
  } else {
    m_handler->StartElement(m_name, m_attributePointers);
    if (m_emptyElement) m_handler->EndElement(m_name);
  }
}

void SimpleXMLParserPL::AbandonEntity() {
  // No transition: the reference is neither decoded nor reported.
  if (m_state == TextEntity) {
    // The bytes go back as plain text, without the call to Characters that Go would make.
    m_text += m_entity;
    m_state = Text;
  } else {
    *m_currentValue += m_entity;
    m_state = AttributeValue;
  }
}
