/*
 * Checks the bit-word helpers for 16-bit and 32-bit arguments, first against fixed values, then
 * against the compiler's builtins, and last by the rule that reversing a word twice restores it.
 * Random words come from fixed seeds, so a failure repeats on the next run.
 */
#include "Bits.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Bits, NamedValues) {
  EXPECT_EQ(Bits::FirstZero(std::uint16_t{0xFFFF}), 16u);
  EXPECT_EQ(Bits::FirstZero(std::uint32_t{0xFFFFFFFF}), 32u);
  EXPECT_EQ(Bits::FirstZero(std::uint32_t{0}), 0u);
  EXPECT_EQ(Bits::LastZero(std::uint32_t{0x7FFFFFFF}), 31u);
  EXPECT_EQ(Bits::LastZero(std::uint32_t{0}), 31u);
  EXPECT_EQ(Bits::LastZero(std::uint16_t{0}), 15u);
  EXPECT_EQ(Bits::Count(std::uint32_t{0xFFFFFFFF}), 32u);
  EXPECT_EQ(Bits::Reverse(std::uint32_t{1}), 0x80000000u);
  EXPECT_EQ(Bits::Reverse(std::uint16_t{1}), 0x8000u);
}

// The tables agree with the compiler's bit builtins on every 16-bit word and
// on random 32-bit words.
TEST(Bits, AgreesWithBuiltins) {
  auto check = [](std::uint32_t x, unsigned width) {
    std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    // The mask keeps the inverted upper half out of 16-bit cases: for 0xFFFF the complement
    // becomes 0, so FirstZero must answer the width, 16.
    std::uint32_t complement = ~x & mask;
    EXPECT_EQ(width == 32 ? Bits::Count(x) : Bits::Count(static_cast<std::uint16_t>(x)),
              static_cast<std::uint32_t>(__builtin_popcount(x)));
    std::uint32_t first = width == 32 ? Bits::FirstZero(x) : Bits::FirstZero(static_cast<std::uint16_t>(x));
    EXPECT_EQ(first, complement ? static_cast<std::uint32_t>(__builtin_ctz(complement)) : width);
    // The builtins are undefined for 0, so a word without a zero bit is not tried with LastZero.
    if (complement) {
      std::uint32_t last = width == 32 ? Bits::LastZero(x) : Bits::LastZero(static_cast<std::uint16_t>(x));
      EXPECT_EQ(last, 31u - static_cast<std::uint32_t>(__builtin_clz(complement)));
    }
  };
  for (std::uint32_t x = 0; x <= 0xFFFF; ++x) check(x, 16);
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) check(random(), 32);
}

TEST(Bits, ReverseTwiceIsIdentity) {
  std::mt19937 random(11);
  for (int i = 0; i < 10000; ++i) {
    std::uint32_t x = random();
    EXPECT_EQ(Bits::Reverse(Bits::Reverse(x)), x);
    EXPECT_EQ(Bits::Count(Bits::Reverse(x)), Bits::Count(x));
  }
}

}  // namespace
