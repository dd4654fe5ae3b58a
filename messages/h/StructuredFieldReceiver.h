// StructuredFieldReceiver: the push interface of the lexemes of an RFC 822
// structured field value, as StructuredFieldMaker cuts them.
//
// A value arrives as Start, then in order: special characters one at a time,
// and lexemes, each a receiver handed out by StartAtom, StartQuotedString,
// StartDomainLiteral or StartComment that gets Start, the lexeme's text and
// ReceiveEnd; then ReceiveEnd. The texts come without quotes, brackets,
// outer parentheses or escaping backslashes. m_extraSpecial names bytes the
// receiver wants reported as special characters besides the RFC 822 ones
// (they then never belong to an atom). Defaults do nothing and hand out
// DataReceiver::ignore; a quoted string goes where an atom would.
#pragma once

#include "Ascii.h"
#include "DataReceiver.h"

class StructuredFieldReceiver {
public:
  explicit StructuredFieldReceiver(const ByteSet& extraSpecial = NoExtraSpecial()) : m_extraSpecial(&extraSpecial) {}
  virtual ~StructuredFieldReceiver() = default;

  virtual void Start() {}
  virtual void ReceiveSpecialCharacter(unsigned char /*c*/) {}
  virtual DataReceiver& StartAtom() { return DataReceiver::ignore(); }
  virtual DataReceiver& StartQuotedString() { return StartAtom(); }
  virtual DataReceiver& StartDomainLiteral() { return DataReceiver::ignore(); }
  virtual DataReceiver& StartComment() { return DataReceiver::ignore(); }
  virtual void ReceiveEnd() {}

  const ByteSet* m_extraSpecial;

  static const ByteSet& NoExtraSpecial() {
    static constexpr ByteSet none;
    return none;
  }
};
