/*
 * Parses, prints and compares version numbers of up to four components. Comparison looks at the
 * components both sides have, so 5.1 equals 5.1.2600; equality is therefore not transitive, as
 * 5.1.1 and 5.1.2 both equal 5.1 but not each other.
 */
#include "WinVersion.h"

#include "Numeral.h"

namespace {

std::uint32_t Given(const WinVersion& v) { return v.m_count < 4 ? v.m_count : 4; }

// -1, 0 or 1 over the components both values have.
int CompareShared(const WinVersion& a, const WinVersion& b) {
  const std::uint32_t n = Given(a) < Given(b) ? Given(a) : Given(b);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (a.m_components[i] < b.m_components[i]) return -1;
    if (a.m_components[i] > b.m_components[i]) return 1;
  }
  return 0;
}

}  // namespace

Stringy WinVersion::AsString() const {
  Stringy text;
  for (std::uint32_t i = 0; i < Given(*this); ++i) {
    if (i > 0) text += '.';
    text += static_cast<ConstData>(Numeral(static_cast<unsigned int>(m_components[i]), 10));
  }
  return text;
}

WinVersion WinVersionFromString(const unsigned char* text, unsigned long length) {
  const WinVersion malformed;
  if (length == 0 || !text) return malformed;
  WinVersion result(0, 0, 0, 0, 0);
  std::uint32_t component = 0;
  // Runs one step past the text, where a made-up dot closes the last component. An empty component
  // counts as 0, so "5." reads as 5.0.
  for (unsigned long i = 0; i <= length; ++i) {
    const bool atEnd = i == length;
    const unsigned char c = atEnd ? '.' : text[i];
    if (c == '.' || c == ',') {
      // A real separator closing the fourth component would start a fifth.
      if (result.m_count == 3 && !atEnd) return malformed;
      result.m_components[result.m_count++] = static_cast<std::uint16_t>(component);
      component = 0;
    } else if (c >= '0' && c <= '9') {
      component = component * 10 + (c - '0');
      // Tested at every digit, so component cannot overflow: it is at most 655359 here.
      if (component > 65535) return malformed;
    } else {
      return malformed;
    }
  }
  return result;
}

bool operator==(const WinVersion& a, const WinVersion& b) { return CompareShared(a, b) == 0; }
bool operator<=(const WinVersion& a, const WinVersion& b) { return CompareShared(a, b) <= 0; }
bool operator<(const WinVersion& a, const WinVersion& b) { return CompareShared(a, b) < 0; }
