/*
 * Counts, finds and reverses bits in values of up to four bytes. Tables give the answer for each
 * byte value, and the functions combine them, with byte i standing for bits 8 * i and up.
 */
#include "Bits.h"

namespace {

template <typename Rule>
constexpr Bits::Table MakeTable(Rule rule) {
  Bits::Table table{};
  for (unsigned b = 0; b < 256; ++b) table[b] = rule(b);
  return table;
}

constexpr std::uint8_t OnesIn(unsigned b) { return b ? static_cast<std::uint8_t>((b & 1) + OnesIn(b >> 1)) : 0; }

// Gives 8 for 255, which has no zero bit.
constexpr std::uint8_t LowestZero(unsigned b) {
  std::uint8_t i = 0;
  while (i < 8 && (b >> i & 1)) ++i;
  return i;
}

constexpr std::uint8_t HighestZero(unsigned b) {
  for (int i = 7; i >= 0; --i)
    if (!(b >> i & 1)) return static_cast<std::uint8_t>(i);
  return 8;
}

constexpr std::uint8_t Reversed(unsigned b) {
  std::uint8_t r = 0;
  for (unsigned i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i & 1) << (7 - i)));
  return r;
}

}  // namespace

const Bits::Table Bits::count = MakeTable(OnesIn);
const Bits::Table Bits::firstZero = MakeTable(LowestZero);
const Bits::Table Bits::lastZero = MakeTable(HighestZero);
const Bits::Table Bits::reverse = MakeTable(Reversed);

std::uint32_t Bits::Sum(std::uint32_t x, unsigned bytes) {
  std::uint32_t total = 0;
  for (unsigned i = 0; i < bytes; ++i) total += count[ByteOf(x, i)];
  return total;
}

std::uint32_t Bits::FirstZeroOf(std::uint32_t x, unsigned bytes) {
  // Bytes of all ones are skipped: for 0x0FFF and two bytes, byte 1 is 0x0F, whose lowest zero is
  // 4, giving 12.
  for (unsigned i = 0; i < bytes; ++i)
    if (ByteOf(x, i) != 255) return firstZero[ByteOf(x, i)] + 8 * i;
  return 8 * bytes;
}

std::uint32_t Bits::LastZeroOf(std::uint32_t x, unsigned bytes) {
  for (unsigned i = bytes; i-- > 0;)
    if (ByteOf(x, i) != 255) return lastZero[ByteOf(x, i)] + 8 * i;
  // As in FirstZeroOf, a result equal to the width means that no bit is zero.
  return 8 * bytes;
}

std::uint32_t Bits::ReverseOf(std::uint32_t x, unsigned bytes) {
  std::uint32_t r = 0;
  // Byte order turns round as well as the bits: 0x0001 in two bytes becomes 0x8000. More than four
  // bytes would shift by 32 or more, which is undefined.
  for (unsigned i = 0; i < bytes; ++i) r |= std::uint32_t{reverse[ByteOf(x, i)]} << (8 * (bytes - 1 - i));
  return r;
}
