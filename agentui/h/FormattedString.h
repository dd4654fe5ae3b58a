// A format text with its bindings, and the walk that fills it in.
//
// FormattedString<N> holds the (translated) format text and N bindings,
// sorted as FormatExpression.h says. FormattedStringIterator walks its
// segments; dereferencing gives the segment's value. Formatting copies once,
// into the result; a bad segment (an unclosed "{", an empty, undefined or
// unbound name) throws, and nothing partial is returned. Views only: the
// texts must outlive the iterators.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "FormatExpression.h"

template <std::size_t N>
struct FormattedString {
  UStringRef<UTF8> m_format;
  std::array<FormatParameterBinding, N> m_bindings;
};

class FormattedStringIterator {
 public:
  FormattedStringIterator(UStringRef<UTF8> format, const unsigned char* position,
                          ConstArrayOf<FormatParameterBinding> bindings)
      : m_iterator(format, position), m_bindings(bindings) {}

  UStringRef<UTF8> operator*() const { return FormatSegmentValue(m_iterator.Segment(), m_bindings); }
  FormattedStringIterator& operator++() {
    m_iterator.Advance();
    return *this;
  }
  // Iterators are equal when they stand at the same place.
  bool operator==(const FormattedStringIterator& other) const {
    return m_iterator.Position() == other.m_iterator.Position();
  }
  bool operator!=(const FormattedStringIterator& other) const { return !(*this == other); }

 private:
  UFormatIterator m_iterator;
  ConstArrayOf<FormatParameterBinding> m_bindings;
};

template <std::size_t N>
FormattedStringIterator Begin(const FormattedString<N>& text) {
  return FormattedStringIterator(text.m_format, text.m_format.Start(),
                                 ConstArrayOf<FormatParameterBinding>(text.m_bindings.data(), N));
}
template <std::size_t N>
FormattedStringIterator End(const FormattedString<N>& text) {
  return FormattedStringIterator(text.m_format, text.m_format.End(),
                                 ConstArrayOf<FormatParameterBinding>(text.m_bindings.data(), N));
}

// The text from begin up to end, as bytes.
std::string MakeString(FormattedStringIterator begin, FormattedStringIterator end);
// The same text as an owned UTF-8 text.
AutoUString<UTF8> MakeUString(FormattedStringIterator begin, FormattedStringIterator end);

template <std::size_t N>
AutoUString<UTF8> MakeUString(const FormattedString<N>& text) {
  return MakeUString(Begin(text), End(text));
}
