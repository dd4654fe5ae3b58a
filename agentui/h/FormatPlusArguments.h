// A built-in text ready to be filled: the English text (which binds the
// arguments, by the order of its variables), the text to fill in (its
// translation, or the English text itself when there is none) and the
// arguments given so far.
//
//   AutoUString<UTF8> text = MakeUString(UFormat(english, english) << first << second);
//
// Arguments bind to the English text's variables in order, so a translation
// may reorder, repeat or drop them; a reserved variable takes none. Views
// only: the caller keeps the texts and arguments alive until the result is
// made. Binding throws ImproperFormatVariableName or UndefinedFormatVariable
// for a bad English name, TooManyFormatArguments when the English text names
// more variables than there are arguments, TooFewFormatArguments when
// arguments are left over; filling in throws as FormattedString.h says.
#pragma once

#include <array>
#include <cstddef>

#include "FormatOverride.h"
#include "FormattedString.h"

template <std::size_t N>
class FormatPlusArguments {
 public:
  FormatPlusArguments(UStringRef<UTF8> key, UStringRef<UTF8> translated,
                      const std::array<UStringRef<UTF8>, N>& arguments)
      : m_key(key), m_translated(translated), m_arguments(arguments) {}

  UStringRef<UTF8> Key() const { return m_key; }
  UStringRef<UTF8> Translated() const { return m_translated; }
  const std::array<UStringRef<UTF8>, N>& Arguments() const { return m_arguments; }

  // The same texts with one more argument.
  FormatPlusArguments<N + 1> operator<<(UStringRef<UTF8> argument) const {
    std::array<UStringRef<UTF8>, N + 1> arguments;
    for (std::size_t i = 0; i < N; ++i) arguments[i] = m_arguments[i];
    arguments[N] = argument;
    return FormatPlusArguments<N + 1>(m_key, m_translated, arguments);
  }

 private:
  UStringRef<UTF8> m_key;
  UStringRef<UTF8> m_translated;
  std::array<UStringRef<UTF8>, N> m_arguments;
};

// key with the translation that context gives it (fallback when none).
FormatPlusArguments<0> UFormat(UStringRef<UTF8> key, UStringRef<UTF8> fallback, const FormatOverrideContext& context);
// The same under GlobalFormatOverrideContext().
FormatPlusArguments<0> UFormat(UStringRef<UTF8> key, UStringRef<UTF8> fallback);

// Fills bindings (as many as arguments) from key's variables and the
// arguments, then sorts them.
void MakeFormatParameterBindings(UStringRef<UTF8> key, ConstArrayOf<UStringRef<UTF8>> arguments,
                                 ArrayOf<FormatParameterBinding> bindings);

template <std::size_t N>
AutoUString<UTF8> MakeUString(const FormatPlusArguments<N>& text) {
  FormattedString<N> formatted{text.Translated(), {}};
  MakeFormatParameterBindings(text.Key(), ConstArrayOf<UStringRef<UTF8>>(text.Arguments().data(), N),
                              ArrayOf<FormatParameterBinding>(formatted.m_bindings.data(), N));
  return MakeUString(formatted);
}
