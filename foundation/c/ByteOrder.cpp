/*
 * Converts between integers and n bytes in either order. Storing keeps the low n bytes, so 0x12345
 * in two big-endian bytes is 23 45; bytes beyond the eighth are stored as zero. Loading more than
 * eight keeps the low 64 bits.
 */
#include "ByteOrder.h"

namespace byteorder {

void StoreBigEndian(std::uint64_t value, u8* bytes, std::size_t n) {
  for (std::size_t i = n; i > 0; --i) {
    bytes[i - 1] = static_cast<u8>(value & 0xFF);
    value >>= 8;
  }
}

void StoreLittleEndian(std::uint64_t value, u8* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<u8>(value & 0xFF);
    value >>= 8;
  }
}

std::uint64_t LoadBigEndian(const u8* bytes, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::uint64_t LoadLittleEndian(const u8* bytes, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = n; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace byteorder
