/*
 * Writes a group of encodings as one DER set and splits such a value from the bytes after it.
 * Write sorts the encodings first, so their order on input does not matter. Callers provide at
 * least WrittenSize bytes of room, because Write aborts the program otherwise.
 */
#include "DERSetOf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace der_set_of {

namespace {

constexpr u8 kIdentifier = 0xA1;

// Returns 0 for a length that needs more than four octets. A length of 300 needs two, plus the
// octet that counts them, so 3.
std::size_t LengthOctets(std::size_t length) {
  if (length < 0x80) return 1;
  std::size_t octets = 0;
  for (std::size_t rest = length; rest; rest >>= 8) ++octets;
  return octets <= 4 ? 1 + octets : 0;
}

bool SetOfOrder(const std::string& a, const std::string& b) {
  std::size_t common = std::min(a.size(), b.size());
  int result = std::memcmp(a.data(), b.data(), common);
  if (result != 0) return result < 0;
  // When one encoding is the beginning of the other, the shorter goes first.
  return a.size() < b.size();
}

}  // namespace

std::size_t WrittenSize(std::size_t contentLength) {
  std::size_t octets = LengthOctets(contentLength);
  return octets ? 1 + octets + contentLength : 0;
}

void Write(Buffer& out, std::vector<std::string> encodings) {
  std::sort(encodings.begin(), encodings.end(), SetOfOrder);
  std::size_t contentLength = 0;
  for (const std::string& encoding : encodings) contentLength += encoding.size();
  std::size_t size = WrittenSize(contentLength);
  if (size == 0 || out.UnusedLength() < size) {
    std::fputs("der_set_of::Write: the buffer is smaller than the written size\n", stderr);
    std::abort();
  }
  out << kIdentifier;
  std::size_t octets = LengthOctets(contentLength);
  if (octets == 1) {
    out << static_cast<u8>(contentLength);
  } else {
    // For 300 the octets are 0x82, 0x01, 0x2C.
    out << static_cast<u8>(0x80 | (octets - 1));
    for (std::size_t i = octets - 1; i > 0; --i) out << static_cast<u8>(contentLength >> (8 * (i - 1)));
  }
  for (const std::string& encoding : encodings) out << ConstData(encoding);
}

bool Open(ConstData bytes, ConstData& contents, ConstData& rest) {
  if (bytes.Length() < 2 || bytes[0] != kIdentifier) return false;
  std::size_t length = bytes[1];
  std::size_t header = 2;
  if (length & 0x80) {
    std::size_t octets = length & 0x7F;
    // A count of 0 would be the indefinite form, which DER does not allow.
    if (octets == 0 || octets > 4 || bytes.Length() < 2 + octets) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | bytes[2 + i];
    header += octets;
  }
  // The header is known to fit, so the subtraction cannot wrap. Both outputs stay untouched on
  // failure.
  if (length > bytes.Length() - header) return false;
  contents = bytes.Sub(header, header + length);
  rest = bytes.From(header + length);
  return true;
}

}  // namespace der_set_of
