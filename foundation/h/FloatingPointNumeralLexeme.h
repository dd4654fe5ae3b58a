// The numeral lexeme: decimal digits with at most one period, read into a
// double as the digits arrive.
//
// The integer digits accumulate as value x 10 + digit; each fraction digit
// adds digit x scale, the scale dividing by 10 first. So the texts 12, 1.5,
// 1. and .5 give 12, 1.5, 1 and 0.5, a lone period gives 0, and a second
// period ends the numeral and begins the next (1.2.3 is 1.2 and 0.3). The
// fraction is not correctly rounded: 0.000249 comes out a hair below. Very
// long digit runs end in infinity; nothing throws.
#pragma once

#include "Lexer.h"

class FloatingPointNumeralLexemeAcceptor {
public:
  virtual ~FloatingPointNumeralLexemeAcceptor() = default;
  virtual void AcceptNumeral(double value) = 0;
};

class FloatingPointNumeralLexeme : public Lexeme {
public:
  explicit FloatingPointNumeralLexeme(FloatingPointNumeralLexemeAcceptor& acceptor) : m_acceptor(&acceptor) {}

  // Value 0, not in the fraction.
  void Start() override;
  void Lex(ConstBuffer& in) override;
  // Delivers the value read so far.
  void End() override;

private:
  FloatingPointNumeralLexemeAcceptor* m_acceptor;
  double m_value = 0.0;
  double m_scale = 1.0;
  bool m_inFraction = false;
};
