// IPv4 address values.
//
// IPAddress is the 32-bit address with the first octet of the dotted form in
// its most significant byte (so 10.0.0.5 is 0x0A000005 on every host); wire
// and socket forms send that byte first. IPPort is a 16-bit port. Plain
// values, copied freely; equality and ordering are those of the numbers.
#pragma once

#include <cstdint>

using IPAddress = std::uint32_t;
using IPPort = std::uint16_t;

struct IPPortAddress {
  IPAddress m_address = 0;
  IPPort m_port = 0;
};

inline bool operator==(const IPPortAddress& a, const IPPortAddress& b) {
  return a.m_address == b.m_address && a.m_port == b.m_port;
}
inline bool operator!=(const IPPortAddress& a, const IPPortAddress& b) { return !(a == b); }
