/*
 * Classifies bytes and converts, tests or compares text by ASCII case. The byte sets are built at
 * compile time from ranges and handed out by reference. Conversion, case tests and caseless
 * comparison share two 256-entry tables, but the vector path of the conversion works without them,
 * so its arithmetic and the tables must agree. Both Translate overloads end in TranslateCase and
 * differ in how they treat output that is too short.
 */
#include "Ascii.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr ByteSet Range(unsigned char first, unsigned char last) { return ByteSet().AddRange(first, last); }

constexpr ByteSet Complement(const ByteSet& set) {
  ByteSet result;
  for (unsigned c = 0; c < 256; ++c)
    if (!set.Contains(static_cast<unsigned char>(c))) result.Add(static_cast<unsigned char>(c));
  return result;
}

constexpr ByteSet Union(ByteSet a, const ByteSet& b) {
  for (unsigned c = 0; c < 256; ++c)
    if (b.Contains(static_cast<unsigned char>(c))) a.Add(static_cast<unsigned char>(c));
  return a;
}

// Constant-initialised: every set exists before any code runs.
constexpr ByteSet kPrintable = Range(0x21, 0x7E);
// Space lands here along with the control and high bytes, because kPrintable starts at 0x21.
constexpr ByteSet kUnprintable = Complement(kPrintable);
constexpr ByteSet kPlainText = Range(0x20, 0x7E);
constexpr ByteSet kControl = Range(0x00, 0x1F).Add(0x7F);
constexpr ByteSet kHigh = Range(0x80, 0xFF);
constexpr ByteSet kWhiteSpace = ByteSet().Add("\t\n\r ");
constexpr ByteSet kLinearWhiteSpace = ByteSet().Add("\t ");
constexpr ByteSet kUppercase = Range('A', 'Z');
constexpr ByteSet kLowercase = Range('a', 'z');
constexpr ByteSet kAlphabetic = Union(kUppercase, kLowercase);
constexpr ByteSet kNumeric = Range('0', '9');
constexpr ByteSet kAlphanumeric = Union(kAlphabetic, kNumeric);
// The four gaps around the digits, capitals and small letters: what is left of kPrintable without
// kAlphanumeric.
constexpr ByteSet kPunctuation = Range(0x21, 0x2F).AddRange(0x3A, 0x40).AddRange(0x5B, 0x60).AddRange(0x7B, 0x7E);
constexpr ByteSet kHexDigits = Union(kNumeric, Range('A', 'F').AddRange('a', 'f'));
// Works on a copy, because Add changes the set it is called on.
constexpr ByteSet kAlphabetic_ = ByteSet(kAlphabetic).Add('_');
constexpr ByteSet kAlphanumeric_ = ByteSet(kAlphanumeric).Add('_');

// A case table changes exactly the 26 letters of one case, each by 0x20
// (CheckCaseTables holds both to that), so sixteen bytes are changed at a
// time where the processor allows; the rest go through the table.
void TranslateCase(const std::array<u8, 256>& table, u8 firstLetter, const u8* from, u8* to, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Letters move to -128..-103, so one signed compare finds them.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - firstLetter));
  // For 'A' the shift is 0x3F: 'A' (0x41) becomes 0x80 or -128, 'Z' becomes 0x99 or -103, and '['
  // becomes 0x9A or -102, which is no longer below this limit. The bias is needed because SSE2
  // compares bytes as signed only.
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-0x80 + 26));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    // Each byte of the mask is 0xFF for a letter and 0 otherwise. The addition wraps, which is
    // what carries bytes below the first letter to values above the limit.
    const __m128i letters = _mm_cmplt_epi8(_mm_add_epi8(bytes, shift), limit);
    // The mask leaves 0x20 at letters only, and the XOR flips it: 0x41 becomes 0x61, or the
    // reverse. Each block is loaded whole before it is stored, so from and to may be the same
    // address.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_xor_si128(bytes, _mm_and_si128(letters, caseBit)));
  }
#endif
  // The last bytes short of sixteen, or the whole text without SSE2.
  for (; i < n; ++i) to[i] = table[from[i]];
}

// Converts as much as fits and only then throws, so the output is already filled when DataOverflow
// is raised. Output beyond the length of the input is left untouched.
void Translate(const std::array<u8, 256>& table, u8 firstLetter, ConstData in, Data out) {
  std::size_t n = in.Length() < out.Length() ? in.Length() : out.Length();
  TranslateCase(table, firstLetter, in.m_start, out.m_start, n);
  if (n < in.Length()) throw DataOverflow();
}

// A short output is no error here: both buffers advance by the bytes converted, and the rest of
// the input stays unread for a later call.
void Translate(const std::array<u8, 256>& table, u8 firstLetter, ConstBuffer& in, Buffer& out) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(in.m_end - in.m_next),
                                              static_cast<std::size_t>(out.m_end - out.m_next));
  TranslateCase(table, firstLetter, in.m_next, out.m_next, n);
  in.m_next += n;
  out.m_next += n;
}

// True when the mapping leaves each byte as it is, so empty text and text without letters pass as
// both lowercase and uppercase.
bool Unchanged(const std::array<u8, 256>& table, ConstData text) {
  for (std::size_t i = 0; i < text.Length(); ++i)
    if (table[text[i]] != text[i]) return false;
  return true;
}

// Orders by the first pair of mapped bytes that differ and returns their difference. If one text
// is a prefix of the other, the shorter comes first.
std::int32_t CompareThrough(const std::array<u8, 256>& table, ConstData a, ConstData b) {
  std::size_t n = a.Length() < b.Length() ? a.Length() : b.Length();
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t x = table[a[i]];
    std::int32_t y = table[b[i]];
    if (x != y) return x - y;
  }
  if (a.Length() == b.Length()) return 0;
  return a.Length() > b.Length() ? 1 : -1;
}

}  // namespace

const ByteSet& Ascii::Printable() { return kPrintable; }
const ByteSet& Ascii::Unprintable() { return kUnprintable; }
const ByteSet& Ascii::PlainText() { return kPlainText; }
const ByteSet& Ascii::Control() { return kControl; }
const ByteSet& Ascii::High() { return kHigh; }
const ByteSet& Ascii::WhiteSpace() { return kWhiteSpace; }
const ByteSet& Ascii::LinearWhiteSpace() { return kLinearWhiteSpace; }
const ByteSet& Ascii::Alphabetic() { return kAlphabetic; }
const ByteSet& Ascii::Numeric() { return kNumeric; }
const ByteSet& Ascii::Alphanumeric() { return kAlphanumeric; }
const ByteSet& Ascii::Punctuation() { return kPunctuation; }
const ByteSet& Ascii::HexDigits() { return kHexDigits; }
const ByteSet& Ascii::Alphabetic_() { return kAlphabetic_; }
const ByteSet& Ascii::Alphanumeric_() { return kAlphanumeric_; }
const ByteSet& Ascii::LowercaseAlphabet() { return kLowercase; }
const ByteSet& Ascii::UppercaseAlphabet() { return kUppercase; }

void Ascii::LowerCase(ConstData in, Data out) { Translate(lowercaseTable, 'A', in, out); }
void Ascii::RaiseCase(ConstData in, Data out) { Translate(uppercaseTable, 'a', in, out); }
void Ascii::LowerCase(ConstBuffer& in, Buffer& out) { Translate(lowercaseTable, 'A', in, out); }
void Ascii::RaiseCase(ConstBuffer& in, Buffer& out) { Translate(uppercaseTable, 'a', in, out); }

bool Ascii::IsLowercase(ConstData text) { return Unchanged(lowercaseTable, text); }
bool Ascii::IsUppercase(ConstData text) { return Unchanged(uppercaseTable, text); }

bool Ascii::EqualIgnoringCase(ConstData a, ConstData b) {
  // Unequal lengths settle the answer before any byte is looked up.
  return a.Length() == b.Length() && CompareThrough(lowercaseTable, a, b) == 0;
}

// The choice of table affects the order of the characters between 'Z' and 'a': '_' (0x5F) sorts
// before a letter here (0x61 for 'a') but after it in CompareUppercase (0x41).
std::int32_t Ascii::CompareLowercase(ConstData a, ConstData b) { return CompareThrough(lowercaseTable, a, b); }
std::int32_t Ascii::CompareUppercase(ConstData a, ConstData b) { return CompareThrough(uppercaseTable, a, b); }

bool Ascii::CheckCaseTables() {
  for (unsigned c = 0; c < 256; ++c) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    unsigned expectLower = upper ? c + 0x20 : c;
    unsigned expectUpper = lower ? c - 0x20 : c;
    if (lowercaseTable[c] != expectLower || uppercaseTable[c] != expectUpper) return false;
  }
  return true;
}

// The full check runs once, on the first call; later calls return the stored result.
bool Ascii::CaseTablesAreCorrect() {
  static const bool correct = CheckCaseTables();
  return correct;
}
