/*
 * Converts text between UTF-8, UTF-32 and the multibyte encoding of the current locale. UTF-8 and
 * UTF-32 are converted by streaming through a transcoder into a string builder. The multibyte side
 * uses wcstombs and mbstowcs with UTF-32 as the middle form, so going between UTF-8 and multibyte
 * takes two conversions. Those two library calls follow the LC_CTYPE locale in force at the time,
 * and their failures are thrown as exceptions.
 */
#include "Transcoder.h"

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <limits>
#include <new>
#include <vector>

#include "Data.h"

// Wide characters are handed the UTF-32 units unchanged.
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t), "wide characters must hold UTF-32 units");
#ifndef __STDC_ISO_10646__
#error "wide characters must be ISO 10646 code points"
#endif

namespace {

// Multiplies sizes for a buffer and throws instead of wrapping round to a small number, which
// would give a buffer too short for its text. Testing b first also avoids a division by zero.
std::size_t Times(std::size_t a, std::size_t b) {
  if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) throw std::bad_alloc();
  return a * b;
}

// The same guard for the one extra unit that ends a string.
std::size_t PlusOne(std::size_t a) {
  if (a == std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  return a + 1;
}

// Sends the whole text through the transcoder as one block. ReceiveEnd must come before
// TakeString, since it closes the input that the builder has been collecting.
template <class To, class From>
AutoUString<To> Stream(UStringRef<From> text, std::size_t sizeHint) {
  UStringBuilder<To> builder(sizeHint);
  GenericTranscoder<To, From> transcoder(builder);
  transcoder.Start();
  transcoder.Receive(ConstArrayOf<typename From::Unit>(text.Start(), text.End()));
  transcoder.ReceiveEnd();
  return builder.TakeString();
}

}  // namespace

// The conversion stops at the first zero unit, so a text with a zero inside comes out cut there:
// A, 0, B gives a length of 1.
AutoUString<MBCSTextEncoding> Transcoder<MBCSTextEncoding, UTF32>::operator()(UStringRef<UTF32> text) const {
  // The wide form of the text, ended by a zero unit.
  const std::size_t count = text.Length();
  std::vector<wchar_t> wide(PlusOne(count));
  for (std::size_t i = 0; i < count; ++i) wide[i] = static_cast<wchar_t>(text[i]);
  wide[count] = 0;
  // Room for the longest form of every character, so no text is cut.
  const std::size_t limit = Times(count, MB_CUR_MAX);
  std::unique_ptr<char[]> bytes(new char[PlusOne(limit)]);
  // Three characters with MB_CUR_MAX 6 give a limit of 18 and a buffer of 19. When the output
  // fills the limit exactly, wcstombs writes no terminator, which is why one is stored by hand
  // below.
  const std::size_t converted = std::wcstombs(bytes.get(), wide.data(), limit);
  // The result is -1 when a character has no form in the current locale.
  if (converted == static_cast<std::size_t>(-1)) throw WideToMultiByteConvertError();
  if (converted >= PlusOne(limit)) throw DataOverflow();
  bytes[converted] = 0;
  return AutoUString<MBCSTextEncoding>(std::move(bytes), converted);
}

AutoUString<UTF32> Transcoder<UTF32, MBCSTextEncoding>::operator()(UStringRef<MBCSTextEncoding> text) const {
  // mbstowcs reads to a NUL: a view without one is copied first.
  std::string copy;
  const char* bytes = text.Start();
  if (!text.ZeroFollows()) {
    // A view of no text may have a null start; an empty literal stands in for it.
    copy.assign(text.Start() ? text.Start() : "", text.Length());
    bytes = copy.c_str();
  }
  const std::size_t count = text.Length();
  std::vector<wchar_t> wide(PlusOne(count));
  // A wide character takes at least one byte, so count units are enough for the result. As above,
  // a NUL inside the text ends it early.
  const std::size_t converted = std::mbstowcs(wide.data(), bytes, count);
  if (converted == static_cast<std::size_t>(-1)) throw MultiByteToWideConvertError();
  // Here converted is at most count, and PlusOne has already shown that count + 1 does not
  // overflow.
  std::unique_ptr<std::uint32_t[]> units(new std::uint32_t[converted + 1]);
  for (std::size_t i = 0; i < converted; ++i) units[i] = static_cast<std::uint32_t>(wide[i]);
  units[converted] = 0;
  return AutoUString<UTF32>(std::move(units), converted);
}

template <>
AutoUString<UTF32> Transcode<UTF32, UTF8>(UStringRef<UTF8> text, UTF32) {
  // One unit per byte at most, and the zero unit.
  return Stream<UTF32, UTF8>(text, PlusOne(text.Length()));
}

template <>
AutoUString<UTF8> Transcode<UTF8, UTF32>(UStringRef<UTF32> text, UTF8) {
  // Four bytes per unit at most, and the zero unit.
  return Stream<UTF8, UTF32>(text, PlusOne(Times(text.Length(), 4)));
}

// With the same encoding on both sides the text still passes through a builder, so the caller gets
// a string of its own and not a view of the argument.
template <>
AutoUString<UTF32> Transcode<UTF32, UTF32>(UStringRef<UTF32> text, UTF32) {
  UStringBuilder<UTF32> builder(PlusOne(text.Length()));
  builder.Start();
  builder.Receive(ConstArrayOf<std::uint32_t>(text.Start(), text.End()));
  builder.ReceiveEnd();
  return builder.TakeString();
}

template <>
AutoUString<MBCSTextEncoding> Transcode<MBCSTextEncoding, UTF8>(UStringRef<UTF8> text, MBCSTextEncoding) {
  // The UTF-32 string is a temporary that lives until the end of the full expression, so the view
  // of it stays valid during the second conversion.
  return Transcoder<MBCSTextEncoding, UTF32>()(Transcode(text, UTF32()));
}

template <>
AutoUString<MBCSTextEncoding> Transcode<MBCSTextEncoding, UTF32>(UStringRef<UTF32> text, MBCSTextEncoding) {
  return Transcoder<MBCSTextEncoding, UTF32>()(text);
}

template <>
AutoUString<UTF8> Transcode<UTF8, MBCSTextEncoding>(UStringRef<MBCSTextEncoding> text, UTF8) {
  return Transcode(Transcoder<UTF32, MBCSTextEncoding>()(text).Ref(), UTF8());
}

template <>
AutoUString<UTF32> Transcode<UTF32, MBCSTextEncoding>(UStringRef<MBCSTextEncoding> text, UTF32) {
  return Transcoder<UTF32, MBCSTextEncoding>()(text);
}

// These wrappers choose the conversion through the type of the empty tag argument; the text's own
// encoding selects the overload.
AutoUString<MBCSTextEncoding> MakeMBCSString(UStringRef<UTF8> text) { return Transcode(text, MBCSTextEncoding()); }
AutoUString<MBCSTextEncoding> MakeMBCSString(UStringRef<UTF32> text) { return Transcode(text, MBCSTextEncoding()); }
AutoUString<UTF8> MakeUTF8String(UStringRef<MBCSTextEncoding> text) { return Transcode(text, UTF8()); }
AutoUString<UTF8> MakeUTF8String(UStringRef<UTF32> text) { return Transcode(text, UTF8()); }
AutoUString<UTF32> MakeUTF32String(UStringRef<MBCSTextEncoding> text) { return Transcode(text, UTF32()); }
AutoUString<UTF32> MakeUTF32String(UStringRef<UTF32> text) { return Transcode(text, UTF32()); }
