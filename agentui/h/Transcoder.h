// Whole-text conversions between UTF-8, UTF-32 and the locale's multibyte
// form (MBCSTextEncoding).
//
// UTF-8 and UTF-32 convert through GenericTranscoder (InvalidTextEncoding on
// bad input). The locale form is reached from UTF-32 with the C library's
// wcstombs and mbstowcs, the UTF-32 units taken as wide characters, so the
// result depends on the locale set for the process (LC_CTYPE). A unit the
// locale cannot represent throws WideToMultiByteConvertError; bytes that are
// not multibyte text in the locale throw MultiByteToWideConvertError. A zero
// unit ends the text for the locale conversions: what follows it is dropped.
// Every result owns its units and has one zero unit after them, so a locale
// text can go to a widget as a NUL-terminated string. Nothing partial is
// returned on failure.
#pragma once

#include "GenericTranscoder.h"
#include "UStringRef.h"

// The locale cannot represent a character of the text.
DECLARE_SIGNAL(WideToMultiByteConvertError);
// The bytes are not valid multibyte text in the locale.
DECLARE_SIGNAL(MultiByteToWideConvertError);

template <class To, class From>
class Transcoder;

template <>
class Transcoder<MBCSTextEncoding, UTF32> {
 public:
  AutoUString<MBCSTextEncoding> operator()(UStringRef<UTF32> text) const;
};

template <>
class Transcoder<UTF32, MBCSTextEncoding> {
 public:
  AutoUString<UTF32> operator()(UStringRef<MBCSTextEncoding> text) const;
};

template <class To, class From>
AutoUString<To> Transcode(UStringRef<From> text, To);

template <>
AutoUString<UTF32> Transcode<UTF32, UTF8>(UStringRef<UTF8> text, UTF32);
template <>
AutoUString<UTF8> Transcode<UTF8, UTF32>(UStringRef<UTF32> text, UTF8);
template <>
AutoUString<UTF32> Transcode<UTF32, UTF32>(UStringRef<UTF32> text, UTF32);
template <>
AutoUString<MBCSTextEncoding> Transcode<MBCSTextEncoding, UTF8>(UStringRef<UTF8> text, MBCSTextEncoding);
template <>
AutoUString<MBCSTextEncoding> Transcode<MBCSTextEncoding, UTF32>(UStringRef<UTF32> text, MBCSTextEncoding);
template <>
AutoUString<UTF8> Transcode<UTF8, MBCSTextEncoding>(UStringRef<MBCSTextEncoding> text, UTF8);
template <>
AutoUString<UTF32> Transcode<UTF32, MBCSTextEncoding>(UStringRef<MBCSTextEncoding> text, UTF32);

AutoUString<MBCSTextEncoding> MakeMBCSString(UStringRef<UTF8> text);
AutoUString<MBCSTextEncoding> MakeMBCSString(UStringRef<UTF32> text);
AutoUString<UTF8> MakeUTF8String(UStringRef<MBCSTextEncoding> text);
AutoUString<UTF8> MakeUTF8String(UStringRef<UTF32> text);
AutoUString<UTF32> MakeUTF32String(UStringRef<MBCSTextEncoding> text);
AutoUString<UTF32> MakeUTF32String(UStringRef<UTF32> text);
