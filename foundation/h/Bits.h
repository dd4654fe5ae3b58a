// Bit counting on 16- and 32-bit words through four byte tables.
//
// LastZero of a word with no zero bit is not meaningful (nothing passes one);
// it gives the word's width.
#pragma once

#include <array>
#include <cstdint>

class Bits {
public:
  using Table = std::array<std::uint8_t, 256>;

  static const Table count;      // number of one bits
  static const Table firstZero;  // index of the lowest zero bit, 8 for 255
  static const Table lastZero;   // index of the highest zero bit, 8 for 255
  static const Table reverse;    // the byte with its bit order reversed

  static std::uint32_t Count(std::uint16_t x) { return Sum(x, 2); }
  static std::uint32_t Count(std::uint32_t x) { return Sum(x, 4); }
  static std::uint32_t FirstZero(std::uint16_t x) { return FirstZeroOf(x, 2); }
  static std::uint32_t FirstZero(std::uint32_t x) { return FirstZeroOf(x, 4); }
  static std::uint32_t LastZero(std::uint16_t x) { return LastZeroOf(x, 2); }
  static std::uint32_t LastZero(std::uint32_t x) { return LastZeroOf(x, 4); }
  static std::uint16_t Reverse(std::uint16_t x) { return static_cast<std::uint16_t>(ReverseOf(x, 2)); }
  static std::uint32_t Reverse(std::uint32_t x) { return ReverseOf(x, 4); }

private:
  static std::uint8_t ByteOf(std::uint32_t x, unsigned i) { return static_cast<std::uint8_t>(x >> (8 * i)); }
  static std::uint32_t Sum(std::uint32_t x, unsigned bytes);
  static std::uint32_t FirstZeroOf(std::uint32_t x, unsigned bytes);
  static std::uint32_t LastZeroOf(std::uint32_t x, unsigned bytes);
  static std::uint32_t ReverseOf(std::uint32_t x, unsigned bytes);
};
