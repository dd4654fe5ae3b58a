/*
 * Joins the pieces of a format, literals and variable values alike, into one string, skipping
 * empty ones; the UTF-8 form is made from that string.
 */
#include "FormattedString.h"

std::string MakeString(FormattedStringIterator begin, FormattedStringIterator end) {
  std::string text;
  for (; begin != end; ++begin) {
    const UStringRef<UTF8> value = *begin;
    if (!value.Empty()) text.append(reinterpret_cast<const char*>(value.Start()), value.Length());
  }
  return text;
}

AutoUString<UTF8> MakeUString(FormattedStringIterator begin, FormattedStringIterator end) {
  return MakeUString<UTF8>(MakeString(begin, end));
}
