// Integers as text, text as integers, and overflow tests.
//
// Numeral writes the digits of an integer in a base 2..36 into its own small
// area; it never fails and never allocates. The ASCII numeral makers return
// fixed-capacity texts and throw ConstDataCapacityExceeded when the digits do
// not fit; the strict readers accept only digits of their base (no sign, blank
// or prefix) and throw NotANumeral or NumeralTooLarge. ConstDataToUint32 reads
// a decimal 32-bit number leniently and never throws.
//
// The overflow tests answer whether the exact mathematical result of an
// operation fits its result type; they compute nothing else and never
// overflow themselves. Each exists for every integer width: 8, 16, 32
// (unsigned/int) and 64 bits (long and long long); both operands of one call
// have the same width.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "ConstDataOfCapacity.h"
#include "Data.h"
#include "Exceptions.h"

DECLARE_EXCEPTION(NotANumeral, DebuggableException);
DECLARE_EXCEPTION(NumeralTooLarge, DebuggableException);

class Numeral {
public:
  // The digits of the value in the base (2..36), at least one digit and no
  // leading zeros. Signed values give the digits of their magnitude and are
  // marked negative below 0.
  Numeral(unsigned long long value, std::uint32_t base);
  Numeral(unsigned long value, std::uint32_t base);
  Numeral(unsigned int value, std::uint32_t base);
  Numeral(unsigned short value, std::uint32_t base);
  Numeral(unsigned char value, std::uint32_t base);
  Numeral(long long value, std::uint32_t base);
  Numeral(long value, std::uint32_t base);
  Numeral(int value, std::uint32_t base);
  Numeral(short value, std::uint32_t base);
  Numeral(signed char value, std::uint32_t base);

  Numeral(const Numeral& other);
  Numeral& operator=(const Numeral& other);

  // Writes "0" digits in front until there are at least n digits (the sign
  // does not count); n above 64 is taken as 64.
  void PadTo(std::uint32_t n);

  // "-" when negative, then the digits. Call after any PadTo.
  operator ConstData() const;
  // The same text preceded by one count byte holding its length.
  operator const unsigned char*() const;

  // "0".."9" for 0..9, then lower-case "a", "b", ... (value + 87).
  static char Digit(std::uint32_t value) { return static_cast<char>(value < 10 ? value + '0' : value + 87); }

private:
  static constexpr std::uint32_t kArea = 66;
  static constexpr std::uint32_t kMaxDigits = 64;

  void Write32(std::uint32_t magnitude, std::uint32_t base);
  void Write64(std::uint64_t magnitude, std::uint32_t base);
  void MarkSign(bool negative, bool zero);

  u8* m_start;         // first digit; digits run to the end of the area
  u8 m_sign;           // "-", "+" or blank for zero; only "-" is shown
  u8 m_negative;
  mutable u8 m_area[kArea];
};

// Decimal or lower-case hexadecimal digits of value, with "0" digits in front
// up to least; 0 with least 0 is the empty text.
ConstDataOfCapacity<10> MakeAsciiDecimalNumeral(std::uint32_t value, std::uint32_t least);
ConstDataOfCapacity<8> MakeAsciiHexNumeral(std::uint32_t value, std::uint32_t least);
ConstDataOfCapacity<20> MakeAsciiDecimalNumeral64(std::uint64_t value, std::uint32_t least);
ConstDataOfCapacity<16> MakeAsciiHexNumeral64(std::uint64_t value, std::uint32_t least);

// Strict readers: one or more digits of the base (hexadecimal in either case)
// and nothing else. NotANumeral for an empty text or any other byte,
// NumeralTooLarge when the value does not fit.
std::uint32_t ReadAsciiDecimalNumeral(ConstData text);
std::uint32_t ReadAsciiHexNumeral(ConstData text);
std::uint64_t ReadAsciiDecimalNumeral64(ConstData text);
std::uint64_t ReadAsciiHexNumeral64(ConstData text);

// Lenient: blanks anywhere are skipped; 0 for an empty text, any byte other
// than a digit or blank, or a value above 4294967295.
std::uint32_t ConstDataToUint32(ConstData text);
// Every byte a digit. False for anything else or a value above 4294967295,
// leaving result unchanged; false with result 0 for the empty text.
bool ConstDataToUint32(ConstData text, std::uint32_t& result);

namespace numeral_detail {

template <typename U>
constexpr bool CanAddU(U a, U b) {
  return b <= std::numeric_limits<U>::max() - a;
}
template <typename S>
constexpr bool CanAddS(S a, S b) {
  return b > 0 ? a <= std::numeric_limits<S>::max() - b : a >= std::numeric_limits<S>::min() - b;
}
// a + b >= a >= min always; a + b <= max means b <= max - a, which as an
// unsigned difference is exact for every a.
template <typename S, typename U>
constexpr bool CanAddSigned(S a, U b) {
  return b <= static_cast<U>(static_cast<U>(std::numeric_limits<S>::max()) - static_cast<U>(a));
}
template <typename S, typename U>
constexpr bool CanAddUnsigned(S a, U b) {
  if (a >= 0) return b <= static_cast<U>(std::numeric_limits<U>::max() - static_cast<U>(a));
  return b >= static_cast<U>(U{0} - static_cast<U>(a));  // b covers |a|
}
template <typename U>
constexpr bool CanSubtractU(U a, U b) {
  return a >= b;
}
template <typename S>
constexpr bool CanSubtractS(S a, S b) {
  return b < 0 ? a <= std::numeric_limits<S>::max() + b : a >= std::numeric_limits<S>::min() + b;
}
// a - b <= a <= max always; a - b >= min means b <= a - min, exact as an
// unsigned difference.
template <typename S, typename U>
constexpr bool CanSubtractSigned(S a, U b) {
  return b <= static_cast<U>(static_cast<U>(a) - static_cast<U>(std::numeric_limits<S>::min()));
}
template <typename S, typename U>
constexpr bool CanSubtractUnsigned(S a, U b) {
  return a >= 0 && static_cast<U>(a) >= b;
}
template <typename U, typename S>
constexpr bool CanSubtractUnsignedUS(U a, S b) {
  if (b >= 0) return a >= static_cast<U>(b);
  return a <= static_cast<U>(std::numeric_limits<U>::max() - static_cast<U>(U{0} - static_cast<U>(b)));
}
// Unsigned minus signed into signed: exact at both ends of the range.
template <typename U, typename S>
constexpr bool CanSubtractSignedUS(U a, S b) {
  constexpr U sMax = static_cast<U>(std::numeric_limits<S>::max());
  if (b >= 0) return a <= static_cast<U>(sMax + static_cast<U>(b));
  U magnitude = static_cast<U>(U{0} - static_cast<U>(b));
  return magnitude <= sMax && a <= static_cast<U>(sMax - magnitude);
}
// Unsigned minus unsigned into signed.
template <typename U, typename S>
constexpr bool CanSubtractSignedUU(U a, U b) {
  constexpr U sMax = static_cast<U>(std::numeric_limits<S>::max());
  if (a >= b) return static_cast<U>(a - b) <= sMax;
  return static_cast<U>(b - a) <= static_cast<U>(sMax + 1u);
}
template <typename U>
constexpr bool CanMultiplyU(U a, U b) {
  return a == 0 || b <= std::numeric_limits<U>::max() / a;
}
template <typename S>
constexpr bool CanMultiplyS(S a, S b) {
  constexpr S max = std::numeric_limits<S>::max();
  constexpr S min = std::numeric_limits<S>::min();
  if (a == 0 || b == 0) return true;
  if (a > 0) return b > 0 ? a <= max / b : b >= min / a;
  return b > 0 ? a >= min / b : a >= max / b;
}

}  // namespace numeral_detail

// One family of overloads per width: U and S are the unsigned and signed type.
#define KLD_DECLARE_OVERFLOW_TESTS(U, S)                                                                          \
  constexpr bool CanAdd(U a, U b) { return numeral_detail::CanAddU<U>(a, b); }                                   \
  constexpr bool CanAdd(S a, S b) { return numeral_detail::CanAddS<S>(a, b); }                                   \
  constexpr bool CanAddSigned(S a, U b) { return numeral_detail::CanAddSigned<S, U>(a, b); }                     \
  constexpr bool CanAddUnsigned(S a, U b) { return numeral_detail::CanAddUnsigned<S, U>(a, b); }                 \
  constexpr bool CanSubtract(U a, U b) { return numeral_detail::CanSubtractU<U>(a, b); }                         \
  constexpr bool CanSubtract(S a, S b) { return numeral_detail::CanSubtractS<S>(a, b); }                         \
  constexpr bool CanSubtractSigned(S a, U b) { return numeral_detail::CanSubtractSigned<S, U>(a, b); }           \
  constexpr bool CanSubtractSigned(U a, S b) { return numeral_detail::CanSubtractSignedUS<U, S>(a, b); }         \
  constexpr bool CanSubtractSigned(U a, U b) { return numeral_detail::CanSubtractSignedUU<U, S>(a, b); }         \
  constexpr bool CanSubtractUnsigned(S a, U b) { return numeral_detail::CanSubtractUnsigned<S, U>(a, b); }       \
  constexpr bool CanSubtractUnsigned(U a, S b) { return numeral_detail::CanSubtractUnsignedUS<U, S>(a, b); }     \
  constexpr bool CanMultiply(U a, U b) { return numeral_detail::CanMultiplyU<U>(a, b); }                         \
  constexpr bool CanMultiply(S a, S b) { return numeral_detail::CanMultiplyS<S>(a, b); }

KLD_DECLARE_OVERFLOW_TESTS(unsigned char, signed char)
KLD_DECLARE_OVERFLOW_TESTS(unsigned short, short)
KLD_DECLARE_OVERFLOW_TESTS(unsigned int, int)
KLD_DECLARE_OVERFLOW_TESTS(unsigned long, long)
KLD_DECLARE_OVERFLOW_TESTS(unsigned long long, long long)

#undef KLD_DECLARE_OVERFLOW_TESTS
