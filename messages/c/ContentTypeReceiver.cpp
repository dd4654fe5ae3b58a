/*
 * Parses a Content-Type field into a MIME type and the parameters it knows. The last separator,
 * m_lastSpecial, steers everything: after a space a word is the major type, after '/' the subtype,
 * after ';' a parameter name and after '=' a value. StartAtom uses it to choose where characters
 * go, ProcessWord to interpret the finished word.
 */
#include "ContentTypeReceiver.h"

#include "CaseFilters.h"

const ByteSet& ContentTypeReceiver::extraSpecial() {
  // The second word covers characters 32 to 63: bit 15 is '/' (47) and bit 29 is '=' (61).
  static constexpr ByteSet slashAndEquals{0, 0x20008000, 0, 0, 0, 0, 0, 0};
  return slashAndEquals;
}

ContentTypeReceiver::ContentTypeReceiver() : StructuredFieldReceiver(extraSpecial()) { Reset(MIMEType::cTextPlain); }

void ContentTypeReceiver::Reset(MIMEType type) {
  m_word.Restart();
  m_boundary.Restart();
  m_typeParameter.Restart();
  m_charset.Restart();
  m_protocol.Restart();
  m_major = type.Major();
  m_type = type;
  m_lastSpecial = ' ';
  m_micalg = 0;
}

ConstData ContentTypeReceiver::CharacterSet() const {
  if (m_charset.UsedLength() == 0) return ConstData("iso-8859-1");
  return m_charset.Written();
}

void ContentTypeReceiver::Start() { Reset(MIMEType::cTextPlain); }

void ContentTypeReceiver::ProcessWord() {
  if (m_lastSpecial == ' ') {
    m_major = MIMEMajorType::Lookup(m_word.Written());
  } else if (m_lastSpecial == '/') {
    m_type = MIMEType::Lookup(m_major, m_word.Written());
  }
}

void ContentTypeReceiver::ReceiveSpecialCharacter(unsigned char c) {
  // The word belongs to the separator before it, so it is processed before c replaces that. In
  // "text/html;", '/' settles "text" and ';' settles "html".
  ProcessWord();
  m_lastSpecial = c;
}

DataReceiver& ContentTypeReceiver::Fill(Buffer& target, DataFilter& filter) {
  m_filler.m_buffer = &target;
  m_filler.m_filter = &filter;
  return m_filler;
}

DataReceiver& ContentTypeReceiver::StartAtom() {
  switch (m_lastSpecial) {
    case ' ':
    case '/':
    case ';':
      return Fill(m_word, Ascii::lowerCase());
    case '=':
      // Values go to buffers other than m_word, which still holds the parameter's name here.
      return StartAttribute(m_word.Written());
    default:
      return DataReceiver::ignore();
  }
}

DataReceiver& ContentTypeReceiver::StartAttribute(ConstData name) {
  if (name == ConstData("boundary")) return Fill(m_boundary, DataFilter::copy());
  if (name == ConstData("type")) return Fill(m_typeParameter, DataFilter::copy());
  if (name == ConstData("charset")) return Fill(m_charset, Ascii::lowerCase());
  if (name == ConstData("micalg")) return m_micalgReceiver(m_micalg);
  if (name == ConstData("protocol")) return Fill(m_protocol, DataFilter::copy());
  return DataReceiver::ignore();
}

// The last word has no separator after it, as in "text/plain".
void ContentTypeReceiver::ReceiveEnd() { ProcessWord(); }
