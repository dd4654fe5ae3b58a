/*
 * Turns integers into text in a chosen base, and reads decimal or hexadecimal text back. A Numeral
 * fills an area inside itself from the end backward, so m_start moves down while the end stays
 * fixed, and padding, a minus sign or a length byte go in front without shifting anything. The
 * free functions work without such an object: one template makes ASCII digits with a least count,
 * another reads them strictly and throws on bad or too large text, and two last readers report
 * trouble by their result instead.
 */
#include "Numeral.h"

#include "Ascii.h"

// Numeral ------------------------------------------------------------------

void Numeral::Write32(std::uint32_t magnitude, std::uint32_t base) {
  // Division yields the lowest digit first, hence the backward writing: 305 in base 10 gives 5, 0,
  // 3 and leaves m_start on the 3. The loop tests at its end so that 0 still gets one digit. The
  // base must be at least 2, or the magnitude would not shrink.
  m_start = m_area + kArea;
  do {
    *--m_start = static_cast<u8>(Digit(magnitude % base));
    magnitude /= base;
  } while (magnitude != 0);
}

void Numeral::Write64(std::uint64_t magnitude, std::uint32_t base) {
  m_start = m_area + kArea;
  do {
    *--m_start = static_cast<u8>(Digit(static_cast<std::uint32_t>(magnitude % base)));
    magnitude /= base;
  } while (magnitude != 0);
}

// m_sign tells three cases apart, with a space for zero, while the conversions below look only at
// m_negative and so write a minus but no plus.
void Numeral::MarkSign(bool negative, bool zero) {
  m_negative = negative;
  m_sign = negative ? '-' : zero ? ' ' : '+';
}

Numeral::Numeral(unsigned long long value, std::uint32_t base) {
  Write64(value, base);
  MarkSign(false, value == 0);
}

Numeral::Numeral(unsigned long value, std::uint32_t base) {
  Write64(value, base);
  MarkSign(false, value == 0);
}

Numeral::Numeral(unsigned int value, std::uint32_t base) {
  Write32(value, base);
  MarkSign(false, value == 0);
}

Numeral::Numeral(unsigned short value, std::uint32_t base) : Numeral(static_cast<unsigned int>(value), base) {}
Numeral::Numeral(unsigned char value, std::uint32_t base) : Numeral(static_cast<unsigned int>(value), base) {}

Numeral::Numeral(long long value, std::uint32_t base) {
  // Negate in unsigned arithmetic so the smallest value has a magnitude too.
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) magnitude = std::uint64_t{0} - magnitude;
  Write64(magnitude, base);
  MarkSign(value < 0, value == 0);
}

Numeral::Numeral(long value, std::uint32_t base) : Numeral(static_cast<long long>(value), base) {}

Numeral::Numeral(int value, std::uint32_t base) {
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  // For -2147483648 the cast gives 0x80000000, and subtracting that from 0 gives 0x80000000 again,
  // which is the right magnitude, 2147483648.
  if (value < 0) magnitude = std::uint32_t{0} - magnitude;
  Write32(magnitude, base);
  MarkSign(value < 0, value == 0);
}

Numeral::Numeral(short value, std::uint32_t base) : Numeral(static_cast<int>(value), base) {}
Numeral::Numeral(signed char value, std::uint32_t base) : Numeral(static_cast<int>(value), base) {}

// m_start points into the object's own area, so a copy takes over its distance from the area's
// beginning, not the pointer, which would still lead into the other object.
Numeral::Numeral(const Numeral& other)
    : m_start(m_area + (other.m_start - other.m_area)), m_sign(other.m_sign), m_negative(other.m_negative) {
  for (std::uint32_t i = 0; i < kArea; ++i) m_area[i] = other.m_area[i];
}

Numeral& Numeral::operator=(const Numeral& other) {
  if (this != &other) {
    for (std::uint32_t i = 0; i < kArea; ++i) m_area[i] = other.m_area[i];
    m_start = m_area + (other.m_start - other.m_area);
    m_sign = other.m_sign;
    m_negative = other.m_negative;
  }
  return *this;
}

// Counts digits only, since the minus is added at conversion: -42 padded to 5 reads "-00042". A
// numeral that is already long enough stays as it is.
void Numeral::PadTo(std::uint32_t n) {
  if (n > kMaxDigits) n = kMaxDigits;
  u8* const first = m_area + kArea - n;
  while (m_start > first) *--m_start = '0';
}

Numeral::operator ConstData() const {
  u8* start = m_start;
  // The minus goes before m_start without moving it, so converting twice does not give two signs.
  if (m_negative) *--start = '-';
  return ConstData(start, m_area + kArea);
}

// Gives a length byte followed by the characters, with no NUL at the end: -42 becomes 3, '-', '4',
// '2'. The pointer leads into this object and is good only while the object lives unchanged.
Numeral::operator const unsigned char*() const {
  u8* start = m_start;
  if (m_negative) *--start = '-';
  --start;
  *start = static_cast<u8>(m_area + kArea - start - 1);
  return start;
}

// ASCII numerals -----------------------------------------------------------

namespace {

// Digits written backward into a 20-byte area, which holds every 64-bit
// value in decimal; a least count beyond the capacity fails before writing.
template <std::size_t Capacity>
ConstDataOfCapacity<Capacity> MakeDigits(std::uint64_t value, std::uint32_t least, std::uint32_t base) {
  if (least > Capacity) throw ConstDataCapacityExceeded();
  u8 area[20];
  u8* const end = area + sizeof area;
  u8* start = end;
  // A value of 0 makes no digits here; the padding supplies them, so 0 with a least count of 0
  // gives empty text and with 3 gives "000".
  while (value != 0) {
    *--start = static_cast<u8>(Ascii::HexDigit(static_cast<std::uint32_t>(value % base)));
    value /= base;
  }
  while (static_cast<std::uint32_t>(end - start) < least) *--start = '0';
  return ConstDataOfCapacity<Capacity>(ConstData(start, end));
}

// The whole text must be digits: a sign, a blank or a prefix throws, while leading zeros are
// accepted.
template <std::uint64_t Base>
std::uint64_t ReadDigits(ConstData text) {
  if (text.Empty()) throw NotANumeral();
  const ByteSet& digits = Base == 16 ? Ascii::HexDigits() : Ascii::Numeric();
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    if (!CanMultiply(value, Base)) throw NumeralTooLarge();
    value *= Base;
    u8 c = text[i];
    // The set is checked before the digit's value is taken, which keeps letters out of base 10
    // although HexDigitValue serves both bases.
    if (!digits.Contains(c)) throw NotANumeral();
    std::uint64_t digit = Ascii::HexDigitValue(c);
    if (!CanAdd(value, digit)) throw NumeralTooLarge();
    value += digit;
  }
  return value;
}

std::uint32_t Narrow(std::uint64_t value) {
  if (value > 0xFFFFFFFFu) throw NumeralTooLarge();
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ConstDataOfCapacity<20> MakeAsciiDecimalNumeral64(std::uint64_t value, std::uint32_t least) {
  return MakeDigits<20>(value, least, 10);
}

ConstDataOfCapacity<16> MakeAsciiHexNumeral64(std::uint64_t value, std::uint32_t least) {
  return MakeDigits<16>(value, least, 16);
}

ConstDataOfCapacity<10> MakeAsciiDecimalNumeral(std::uint32_t value, std::uint32_t least) {
  return MakeDigits<10>(value, least, 10);
}

ConstDataOfCapacity<8> MakeAsciiHexNumeral(std::uint32_t value, std::uint32_t least) {
  return MakeDigits<8>(value, least, 16);
}

std::uint64_t ReadAsciiDecimalNumeral64(ConstData text) { return ReadDigits<10>(text); }
std::uint64_t ReadAsciiHexNumeral64(ConstData text) { return ReadDigits<16>(text); }
std::uint32_t ReadAsciiDecimalNumeral(ConstData text) { return Narrow(ReadDigits<10>(text)); }
std::uint32_t ReadAsciiHexNumeral(ConstData text) { return Narrow(ReadDigits<16>(text)); }

// Lenient decimal reading --------------------------------------------------

std::uint32_t ConstDataToUint32(ConstData text) {
  // Spaces are skipped wherever they stand, so "1 234" gives 1234. Other characters, or a value
  // above 32 bits, give 0, which the caller cannot tell from a real zero.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    u8 c = text[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value is below 2^32 before the next multiplication and the
    // 64-bit arithmetic cannot overflow.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// Stricter than the reader above: a space fails too. On empty text the result is set to 0; on
// other failures it keeps its old value.
bool ConstDataToUint32(ConstData text, std::uint32_t& result) {
  if (text.Empty()) {
    result = 0;
    return false;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    u8 c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  result = static_cast<std::uint32_t>(value);
  return true;
}
