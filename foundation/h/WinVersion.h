// WinVersion: a version of up to four 16-bit components, "6.0.29.6".
//
// A value keeps how many components were given (0 to 4); components beyond
// the count are 0. Comparisons look only at the components both values have,
// so 1.2 and 1.2.3 are equal. Parsing never fails: a malformed text gives
// 0.0.0.0 with a count of 4, which is also the default value.
#pragma once

#include <cstdint>

#include "Stringy.h"

class WinVersion {
public:
  WinVersion() = default;
  WinVersion(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d, std::uint32_t count = 4)
      : m_components{a, b, c, d}, m_count(count) {}

  // The given components in decimal joined by "."; empty for a count of 0.
  Stringy AsString() const;

  std::uint16_t m_components[4] = {0, 0, 0, 0};  // most significant first
  std::uint32_t m_count = 4;
};

// Up to four decimal components separated by "." or ","; an empty component
// is 0. An empty text gives 0.0.0.0 with a count of 4; so does any byte other
// than a digit or separator, a component above 65535, or a fifth component.
WinVersion WinVersionFromString(const unsigned char* text, unsigned long length);

bool operator==(const WinVersion& a, const WinVersion& b);
bool operator<=(const WinVersion& a, const WinVersion& b);
bool operator<(const WinVersion& a, const WinVersion& b);
