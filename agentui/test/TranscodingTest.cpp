// Text transcoding: UTF-8 and UTF-32 against iconv on every scalar value,
// the decoder's and encoder's answers to invalid input, streaming across
// chunk ends, and the conversions to and from the locale's multibyte form.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Transcoder.h"

namespace {

// Drives the transcoders in two ways: through whole-string helpers such as Transcode and
// MakeUTF8String, and through the streaming calls Start, Receive and ReceiveEnd, with a Recorder
// collecting the output. Results are compared with literal units, with iconv or with a round trip.
// Bytes, View and UnitsOf carry data between standard containers and the string views. The locale
// tests set LC_CTYPE first, because the multibyte form depends on it.
typedef std::vector<std::uint32_t> Units;

// The view is built from pointers into the string, so the string has to outlive it. A temporary
// argument lasts until the end of the full expression, long enough for a conversion in the same
// statement. The length comes from size(), so NUL bytes inside the text are kept.
UStringRef<UTF8> Bytes(const std::string& bytes) {
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  return Middle<UTF8>(start, start + bytes.size());
}

UStringRef<UTF32> View(const Units& units) { return Middle<UTF32>(units.data(), units.data() + units.size()); }

std::string Bytes(UStringRef<UTF8> text) { return MakeStdString(text); }
Units UnitsOf(UStringRef<UTF32> text) { return Units(text.Start(), text.End()); }

// Writes the least significant byte first whatever the host's byte order: 0x20AC becomes AC 20 00
// 00. This matches the UTF-32LE named in the iconv commands.
std::string Utf32le(const Units& units) {
  std::string bytes;
  for (std::uint32_t unit : units) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(unit >> shift & 0xFF);
  }
  return bytes;
}

// Records what reaches it, chunk by chunk.
template <class Enc>
class Recorder : public UTextReceiver<Enc> {
 public:
  void Start() override { ++m_starts; }
  void Receive(ConstArrayOf<typename Enc::Unit> chunk) override {
    // The sizes are kept apart from the joined units, so a test can check both how the output was
    // cut and what it says.
    m_chunks.push_back(chunk.Count());
    m_units.insert(m_units.end(), chunk.begin(), chunk.end());
  }
  void ReceiveEnd() override { ++m_ends; }

  int m_starts = 0;
  int m_ends = 0;
  std::vector<std::size_t> m_chunks;
  std::vector<typename Enc::Unit> m_units;
};

// Feeds bytes to the decoder in chunks of the given sizes, cycling.
Units DecodeInChunks(const std::string& bytes, const std::vector<std::size_t>& sizes) {
  Recorder<UTF32> recorder;
  GenericTranscoder<UTF32, UTF8> decoder(recorder);
  decoder.Start();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  for (std::size_t i = 0; p != end; ++i) {
    // The last chunk is cut to what is left: seven bytes with sizes 1, 2, 3, 5 arrive as 1, 2, 3,
    // 1. The list must not be empty, because of the modulo, and needs a size above zero, or p
    // would never reach the end. Empty input makes no Receive call at all.
    std::size_t n = std::min<std::size_t>(sizes[i % sizes.size()], static_cast<std::size_t>(end - p));
    decoder.Receive(ConstArrayOf<unsigned char>(p, n));
    p += n;
  }
  decoder.ReceiveEnd();
  EXPECT_EQ(recorder.m_starts, 1);
  EXPECT_EQ(recorder.m_ends, 1);
  return recorder.m_units;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro: inside a helper
// function it would leave the helper and the test would run on.
#define REQUIRE_LOCALE(guard) \
  if (!(guard).Ok()) GTEST_SKIP() << "locale not installed"

TEST(Transcoding, AgreesWithIconvOnEveryScalarValue) {
  Units scalars;
  for (std::uint32_t c = 0; c < 0x110000; ++c) {
    // The surrogates 0xD800 to 0xDFFF are not scalar values, and the encoder refuses them. That
    // leaves 0x110000 - 2048 = 1112064 values.
    if (c < 0xD800 || c > 0xDFFF) scalars.push_back(c);
  }
  const std::string utf32 = Utf32le(scalars);
  testsupport::CommandResult toUtf8 = testsupport::RunCommand("iconv -f UTF-32LE -t UTF-8", utf32);
  ASSERT_EQ(toUtf8.status, 0);
  testsupport::CommandResult back = testsupport::RunCommand("iconv -f UTF-8 -t UTF-32LE", toUtf8.out);
  ASSERT_EQ(back.status, 0);
  // Confirms that iconv's own round trip is lossless before its output serves as the reference.
  ASSERT_EQ(back.out, utf32);

  AutoUString<UTF8> encoded = MakeUTF8String(View(scalars));
  // The comparison is wrapped in ASSERT_TRUE because ASSERT_EQ would print both strings on a
  // mismatch, over four million bytes each.
  ASSERT_TRUE(Bytes(encoded) == toUtf8.out) << "encoder differs from iconv";
  // End() points just past the text, where the owned string keeps a terminating zero unit.
  EXPECT_EQ(encoded.End()[0], 0);

  AutoUString<UTF32> decoded = Transcode(Bytes(toUtf8.out), UTF32());
  ASSERT_TRUE(UnitsOf(decoded) == scalars) << "decoder differs from iconv";
  EXPECT_EQ(decoded.End()[0], 0u);

  // The same text fed in awkward pieces, so sequences straddle every kind of
  // chunk end.
  ASSERT_TRUE(DecodeInChunks(toUtf8.out, {1, 2, 3, 5, 7, 4093}) == scalars);
}

// units is compared only when valid is true; a row that is not valid expects an exception instead.
struct DecodeRow {
  const char* name;
  std::string bytes;
  bool valid;
  Units units;
};

// The decoder judges the shape of a sequence, not its value. Overlong forms, surrogates and values
// above 0x10FFFF pass: F5 80 80 80 gives 5 << 18 = 0x140000. Stray continuation bytes, broken or
// truncated sequences and leads from F8 up throw.
TEST(Transcoding, DecoderTable) {
  // Some literals are split after a hex escape because the next letter is itself a hex digit and
  // would be read as part of the escape. Rows with a NUL byte pass an explicit length, since a
  // plain literal would end there.
  const DecodeRow rows[] = {
      {"empty", "", true, {}},
      {"e acute", "\xC3\xA9", true, {0xE9}},
      {"overlong NUL passes", std::string("\xC0\x80", 2), true, {0}},
      {"NUL byte", std::string("a\0b", 3), true, {'a', 0, 'b'}},
      {"surrogate value passes", "\xED\xA0\x80", true, {0xD800}},
      {"largest scalar", "\xF4\x8F\xBF\xBF", true, {0x10FFFF}},
      {"21-bit value passes", "\xF7\xBF\xBF\xBF", true, {0x1FFFFF}},
      {"lead F5 passes", "\xF5\x80\x80\x80", true, {0x140000}},
      {"lone continuation", "\x80", false, {}},
      {"continuation then text",
       "\x80"
       "abc",
       false,
       {}},
      {"truncated two-byte", "\xC3", false, {}},
      {"truncated three-byte", "\xE2\x82", false, {}},
      {"truncated four-byte", "\xF0\x9F\x98", false, {}},
      {"broken by ASCII, input ends",
       "\xC3"
       "A",
       false,
       {}},
      {"broken by ASCII",
       "\xE2\x28\xA1"
       "b",
       false,
       {}},
      {"lead F8", "\xF8\x80\x80\x80", false, {}},
      {"lead FF", "\xFF", false, {}},
      {"valid then invalid", "ok\xC3\xA9\xFE", false, {}},
  };
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.valid) {
      EXPECT_TRUE(UnitsOf(Transcode(Bytes(row.bytes), UTF32())) == row.units);
      // Chunks of one byte split a sequence at each possible place, so the decoder has to carry
      // its state from one Receive to the next.
      EXPECT_TRUE(DecodeInChunks(row.bytes, {1}) == row.units);
    } else {
      EXPECT_THROW(Transcode(Bytes(row.bytes), UTF32()), InvalidTextEncoding);
      EXPECT_THROW(DecodeInChunks(row.bytes, {1}), InvalidTextEncoding);
    }
  }
}

struct EncodeRow {
  std::uint32_t unit;
  bool valid;
  std::string bytes;
};

// The encoder is stricter than the decoder: surrogates and values above 0x10FFFF throw. The valid
// rows sit on both sides of each change in length, such as 0x7FF with two bytes and 0x800 with
// three.
TEST(Transcoding, EncoderTable) {
  const EncodeRow rows[] = {
      {0x00, true, std::string("\0", 1)},
      {0x7F, true, "\x7F"},
      {0x80, true, "\xC2\x80"},
      {0x7FF, true, "\xDF\xBF"},
      {0x800, true, "\xE0\xA0\x80"},
      {0xD7FF, true, "\xED\x9F\xBF"},
      {0xD800, false, ""},
      {0xDBFF, false, ""},
      {0xDFFF, false, ""},
      {0xE000, true, "\xEE\x80\x80"},
      {0xFFFF, true, "\xEF\xBF\xBF"},
      {0x10000, true, "\xF0\x90\x80\x80"},
      {0x10FFFF, true, "\xF4\x8F\xBF\xBF"},
      {0x110000, false, ""},
      {0x20D800, false, ""},
      {0xFFFFFFFF, false, ""},
  };
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(row.unit);
    // The neighbours show that a unit is encoded without disturbing the text around it: 0x80 has
    // to give 3C C2 80 3E.
    Units units{'<', row.unit, '>'};
    if (row.valid) {
      EXPECT_EQ(Bytes(MakeUTF8String(View(units))), "<" + row.bytes + ">");
    } else {
      EXPECT_THROW(MakeUTF8String(View(units)), InvalidTextEncoding);
    }
  }
  // A surrogate that decodes is still refused on the way back.
  EXPECT_THROW(MakeUTF8String(Transcode(Bytes("\xED\xA0\x80"), UTF32()).Ref()), InvalidTextEncoding);
}

TEST(Transcoding, SequenceSplitAcrossReceivesDecodesAsOneChunk) {
  const std::string text =
      "x\xE2\x82\xAC"
      "y";  // a euro sign between two letters
  const Units expected{'x', 0x20AC, 'y'};
  // The text has five bytes. Cuts 0 and 5 make one of the chunks empty, and cuts 2 and 3 fall
  // inside the euro sign; at cut 2 the decoder gets 78 E2 and then 82 AC 79.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Recorder<UTF32> recorder;
    GenericTranscoder<UTF32, UTF8> decoder(recorder);
    decoder.Start();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    decoder.Receive(ConstArrayOf<unsigned char>(p, cut));
    decoder.Receive(ConstArrayOf<unsigned char>(p + cut, text.size() - cut));
    decoder.ReceiveEnd();
    EXPECT_TRUE(recorder.m_units == expected);
  }
  // Ending inside the sequence fails only at the end of the input.
  Recorder<UTF32> recorder;
  GenericTranscoder<UTF32, UTF8> decoder(recorder);
  decoder.Start();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Three bytes are the x and two thirds of the euro sign. The x is passed on at once while the
  // open sequence is held back.
  decoder.Receive(ConstArrayOf<unsigned char>(p, 3));
  EXPECT_TRUE(recorder.m_units == Units{'x'});
  EXPECT_THROW(decoder.ReceiveEnd(), InvalidTextEncoding);
  // The failure is thrown before the end is passed on, so the receiver never sees a ReceiveEnd for
  // incomplete text.
  EXPECT_EQ(recorder.m_ends, 0);
}

TEST(Transcoding, LongTextPassesTheFixedBufferInSeveralChunks) {
  Units text;
  // Units of one, two and four bytes alternate: 1667 * 1 + 1667 * 2 + 1666 * 4 = 11665 bytes of
  // UTF-8.
  for (std::uint32_t i = 0; i < 5000; ++i)
    text.push_back(i % 3 == 0 ? 'a' + i % 26 : i % 3 == 1 ? 0x3B1 + i % 20 : 0x1F600 + i % 50);
  Recorder<UTF8> bytes;
  GenericTranscoder<UTF8, UTF32> encoder(bytes);
  encoder.Start();
  encoder.Receive(ConstArrayOf<std::uint32_t>(text.data(), text.size()));
  encoder.ReceiveEnd();
  // At most 4096 bytes go out at a time, so 11665 bytes need at least three chunks.
  EXPECT_GT(bytes.m_chunks.size(), 2u);
  for (std::size_t chunk : bytes.m_chunks) EXPECT_LE(chunk, 4096u);

  std::string utf8(bytes.m_units.begin(), bytes.m_units.end());
  EXPECT_EQ(utf8, Bytes(MakeUTF8String(View(text))));
  Recorder<UTF32> units;
  GenericTranscoder<UTF32, UTF8> decoder(units);
  decoder.Start();
  decoder.Receive(ConstArrayOf<unsigned char>(bytes.m_units.data(), bytes.m_units.size()));
  decoder.ReceiveEnd();
  EXPECT_TRUE(units.m_units == text);
  // 5000 units in pieces of at most 1024 need at least five chunks.
  EXPECT_GT(units.m_chunks.size(), 4u);
  for (std::size_t chunk : units.m_chunks) EXPECT_LE(chunk, 1024u);
}

TEST(Transcoding, CopyOfUtf32) {
  // The last unit is a zero that belongs to the text. It has to survive the copy, and the
  // terminator checked below is a further zero after it.
  const Units text{'a', 0x10FFFF, 0};
  AutoUString<UTF32> copy = MakeUTF32String(View(text));
  EXPECT_TRUE(UnitsOf(copy) == text);
  EXPECT_EQ(copy.End()[0], 0u);
  EXPECT_NE(copy.Start(), text.data());
}

std::string Shown(const AutoUString<MBCSTextEncoding>& text) {
  EXPECT_TRUE(text.HasStorage());
  EXPECT_EQ(text.End()[0], '\0');
  return std::string(text.Start(), text.End());
}

TEST(Transcoding, LocaleFormInUtf8Locale) {
  testsupport::LocaleGuard locale(LC_CTYPE, "C.UTF-8");
  REQUIRE_LOCALE(locale);
  EXPECT_EQ(Shown(MakeMBCSString(Bytes(""))), "");
  EXPECT_EQ(Shown(MakeMBCSString(Bytes("\xC3\xA9"))), "\xC3\xA9");
  // The conversion to UTF-32 gives the same unit with this locale set.
  EXPECT_TRUE(UnitsOf(Transcode(Bytes("\xC3\xA9"), UTF32())) == Units{0xE9});
  // A zero unit ends the locale text, whether a NUL byte or the overlong pair.
  EXPECT_EQ(Shown(MakeMBCSString(Bytes(std::string("ab\0cd", 5)))), "ab");
  EXPECT_EQ(Shown(MakeMBCSString(Bytes(std::string("ab\xC0\x80"
                                                   "cd",
                                                   6)))),
            "ab");
  // Characters of four bytes come out whole, however many there are.
  const std::string faces = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82";
  EXPECT_EQ(Shown(MakeMBCSString(Bytes(faces))), faces);
  // The two errors come from different stages. The surrogate gets through the UTF-8 decoder and is
  // refused by the locale conversion, while the truncated C3 already fails in the decoder.
  EXPECT_THROW(MakeMBCSString(Bytes("\xED\xA0\x80")), WideToMultiByteConvertError);
  EXPECT_THROW(MakeMBCSString(Bytes("\xC3")), InvalidTextEncoding);

  // Back from the locale form; a view without a NUL after it reads only its
  // own bytes.
  const std::string text =
      "\xC3\xA9t\xC3\xA9"
      "XYZ";
  // Five bytes cover C3 A9, t and C3 A9; the view ends right before XYZ, with no NUL in between.
  UStringRef<MBCSTextEncoding> part = Middle<MBCSTextEncoding>(text.data(), text.data() + 5);
  EXPECT_TRUE(UnitsOf(MakeUTF32String(part)) == (Units{0xE9, 't', 0xE9}));
  EXPECT_EQ(Bytes(MakeUTF8String(part)), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(Bytes(MakeUTF8String(EncodingCast<MBCSTextEncoding>(faces.c_str()))), faces);
  // Text in the locale's form is decoded by the locale's own conversion, so a truncated character
  // raises its error and not InvalidTextEncoding.
  EXPECT_THROW(MakeUTF32String(EncodingCast<MBCSTextEncoding>("ab\xC3")), MultiByteToWideConvertError);
}

TEST(Transcoding, LocaleWithoutTheCharacter) {
  // The C locale has no form for the accented letter, so both directions throw, while plain ASCII
  // still converts.
  testsupport::LocaleGuard locale(LC_CTYPE, "C");
  REQUIRE_LOCALE(locale);
  EXPECT_EQ(Shown(MakeMBCSString(Bytes("plain"))), "plain");
  EXPECT_THROW(MakeMBCSString(Bytes("\xC3\xA9")), WideToMultiByteConvertError);
  EXPECT_THROW(MakeUTF32String(EncodingCast<MBCSTextEncoding>("\xC3\xA9")), MultiByteToWideConvertError);
}

}  // namespace
