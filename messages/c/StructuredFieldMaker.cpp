/*
 * Splits a structured header field into lexemes: atoms, quoted strings, comments, domain literals
 * and special characters. m_state points to the method that consumes the next bytes, and m_lexeme
 * to the receiver of the open lexeme; StartLexeme sets both and EndLexeme resets them. Because the
 * state, the escape flag and the comment depth are members, a field may arrive in pieces cut
 * anywhere.
 */
#include "StructuredFieldMaker.h"

namespace {

constexpr u8 kQuote = '"';
constexpr u8 kBackslash = '\\';

}  // namespace

StructuredFieldReceiver& StructuredFieldMaker::Receiver() const {
  // A shared default receiver takes the calls when none is set, so the other methods need no null
  // test.
  static StructuredFieldReceiver nobody;
  return m_receiver ? *m_receiver : nobody;
}

void StructuredFieldMaker::Start() {
  m_lexeme = &DataReceiver::ignore();
  m_state = &StructuredFieldMaker::StartLexeme;
  m_escaped = false;
  m_depth = 0;
  Receiver().Start();
}

// Each state method must consume a byte or change the state, or this loop would not end.
void StructuredFieldMaker::Receive(ConstData value) {
  while (!value.Empty()) (this->*m_state)(value);
}

void StructuredFieldMaker::ReceiveEnd() {
  // Closes a lexeme still open at the end of the field, such as an atom or an unterminated string.
  // With none open, the call goes to the ignoring receiver.
  m_lexeme->ReceiveEnd();
  m_lexeme = &DataReceiver::ignore();
  m_state = &StructuredFieldMaker::StartLexeme;
  Receiver().ReceiveEnd();
}

void StructuredFieldMaker::StartLexeme(ConstData& d) {
  StructuredFieldReceiver& receiver = Receiver();
  while (!d.Empty()) {
    const u8 c = d[0];
    if (m_whiteSpace->Contains(c)) {
      // The byte is consumed before it is reported. Extra specials are tested ahead of atoms, so a
      // receiver can turn an atom character into a separator.
      d = d.From(1);
    } else if (cSpecials.Contains(c) || receiver.m_extraSpecial->Contains(c)) {
      d = d.From(1);
      receiver.ReceiveSpecialCharacter(c);
    } else {
      break;
    }
  }
  if (d.Empty()) return;
  const u8 c = d[0];
  if (c == kQuote) {
    d = d.From(1);
    m_lexeme = &receiver.StartQuotedString();
    m_state = &StructuredFieldMaker::AddToQuotedString;
  } else if (c == '(') {
    d = d.From(1);
    m_lexeme = &receiver.StartComment();
    m_depth = 1;
    m_state = &StructuredFieldMaker::AddToComment;
  } else if (c == '[') {
    d = d.From(1);
    m_lexeme = &receiver.StartDomainLiteral();
    m_state = &StructuredFieldMaker::AddToDomainLiteral;
  } else if (cAtomCharacters.Contains(c)) {
    // The first byte is not consumed, since it belongs to the atom; AddToAtom will read it.
    m_lexeme = &receiver.StartAtom();
    m_state = &StructuredFieldMaker::AddToAtom;
  } else {
    // A control byte other than TAB belongs to no lexeme: drop it.
    d = d.From(1);
    return;
  }
  m_escaped = false;
  m_lexeme->Start();
}

void StructuredFieldMaker::AddToAtom(ConstData& d) {
  const ByteSet& extra = *Receiver().m_extraSpecial;
  std::size_t n = 0;
  while (n < d.Length() && cAtomCharacters.Contains(d[n]) && !extra.Contains(d[n])) ++n;
  if (n > 0) m_lexeme->Receive(d.Sub(0, n));
  d = d.From(n);
  // An atom has no closing mark. It ends at the first byte that does not fit, which is left for
  // StartLexeme, while running out of bytes keeps it open for the next piece.
  if (!d.Empty()) EndLexeme();
}

void StructuredFieldMaker::AddToQuotedString(ConstData& d) { AddToDelimited(d, kQuote); }

void StructuredFieldMaker::AddToDomainLiteral(ConstData& d) { AddToDelimited(d, ']'); }

void StructuredFieldMaker::AddToDelimited(ConstData& d, u8 closer) {
  while (!d.Empty()) {
    // After a backslash the first byte is text whatever it is.
    std::size_t i = m_escaped ? 1 : 0;
    m_escaped = false;
    while (i < d.Length() && d[i] != closer && d[i] != kBackslash) ++i;
    if (i > 0) m_lexeme->Receive(d.Sub(0, i));
    if (i == d.Length()) {
      d = d.From(i);
      return;
    }
    const u8 found = d[i];
    d = d.From(i + 1);
    if (found == kBackslash) {
      // The backslash is dropped and the flag survives into the next call if the piece ends here.
      // For a\"b" the lexeme receives a and then "b, and the last quote closes it.
      m_escaped = true;
    } else {
      EndLexeme();
      return;
    }
  }
}

void StructuredFieldMaker::AddToComment(ConstData& d) {
  while (!d.Empty()) {
    std::size_t i = m_escaped ? 1 : 0;
    m_escaped = false;
    while (i < d.Length() && d[i] != '(' && d[i] != ')' && d[i] != kBackslash) ++i;
    if (i == d.Length()) {
      m_lexeme->Receive(d);
      d = d.From(i);
      return;
    }
    const u8 found = d[i];
    if (found == kBackslash) {
      if (i > 0) m_lexeme->Receive(d.Sub(0, i));
      d = d.From(i + 1);
      m_escaped = true;
    } else if (found == '(' || m_depth > 1) {
      // Inner parentheses are text of the comment.
      if (found == '(') {
        ++m_depth;
      } else {
        --m_depth;
      }
      // For (a(b)c) the lexeme receives "a(", "b)" and "c": the depth goes 1, 2, 1, and only the
      // ")" met at depth 1 ends the comment. Escaped parentheses are skipped by the search and do
      // not change the depth.
      m_lexeme->Receive(d.Sub(0, i + 1));
      d = d.From(i + 1);
    } else {
      if (i > 0) m_lexeme->Receive(d.Sub(0, i));
      d = d.From(i + 1);
      m_depth = 0;
      EndLexeme();
      return;
    }
  }
}

void StructuredFieldMaker::EndLexeme() {
  m_lexeme->ReceiveEnd();
  m_lexeme = &DataReceiver::ignore();
  m_state = &StructuredFieldMaker::StartLexeme;
}
