// StructuredFieldMaker: the lexer of RFC 822 structured field values, a
// DataReceiver that drives a StructuredFieldReceiver.
//
// Blanks and tabs between lexemes are skipped. The special characters
// ) , . : ; < > @ ] and the backslash (and the receiver's extra specials) are
// reported one by one. A double quote opens a quoted string, "(" a comment
// (nested parentheses inside are text; only the one that closes the outer
// level ends it) and "[" a domain literal; inside them a backslash makes the
// next byte text. Any other byte from 33 to 255 begins an atom. Control bytes
// other than TAB belong to no lexeme and are dropped. A lexeme left open at
// the end of the value is ended there without error. All state lives in the
// object and survives across pieces, so a value may be cut anywhere; nothing
// is buffered and no input is an error.
#pragma once

#include <cstdint>

#include "Ascii.h"
#include "DataReceiver.h"
#include "StructuredFieldReceiver.h"

class StructuredFieldMaker : public DataReceiver {
public:
  StructuredFieldMaker() = default;
  explicit StructuredFieldMaker(StructuredFieldReceiver& receiver) : m_receiver(&receiver) {}

  // Binds the receiver; returns the maker as the receiver of a field value.
  DataReceiver& operator()(StructuredFieldReceiver& receiver) {
    m_receiver = &receiver;
    return *this;
  }

  void Start() override;
  void Receive(ConstData value) override;
  void ReceiveEnd() override;

  // The RFC 822 specials other than the three that open lexemes, and the
  // bytes that may stand in an atom.
  static constexpr ByteSet cSpecials{0, 0x5C005200, 0x30000001, 0, 0, 0, 0, 0};
  static constexpr ByteSet cAtomCharacters{0, 0xA3FFACFA, 0xC7FFFFFE, 0xFFFFFFFF,
                                           0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

private:
  typedef void (StructuredFieldMaker::*State)(ConstData& d);
  void StartLexeme(ConstData& d);
  void AddToAtom(ConstData& d);
  void AddToQuotedString(ConstData& d);
  void AddToComment(ConstData& d);
  void AddToDomainLiteral(ConstData& d);
  // Quoted strings and domain literals: text up to an unescaped closer.
  void AddToDelimited(ConstData& d, u8 closer);
  void EndLexeme();

  StructuredFieldReceiver& Receiver() const;

  StructuredFieldReceiver* m_receiver = nullptr;
  DataReceiver* m_lexeme = &DataReceiver::ignore();
  bool m_escaped = false;
  std::uint32_t m_depth = 0;
  const ByteSet* m_whiteSpace = &Ascii::LinearWhiteSpace();
  State m_state = &StructuredFieldMaker::StartLexeme;
};
