/*
 * Checks percent encoding and decoding of URL text, against Python's urllib.parse and against
 * fixed tables of results. Encode and DecodeInto run one whole text through the encoder or
 * decoder; their output is the yardstick when the piecewise test cuts the same text into small
 * inputs and outputs. The table from Classes gives each character set with its punctuation, and
 * both the membership test and the oracle test read it, so a changed set needs a changed row. The
 * other tests fix the border cases: escapes cut by a full buffer, malformed escapes and empty
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PercentEncoding.h"
#include "TestSupport.h"
#include "URLBuilder.h"
#include "URLEncodedData.h"
#include "URLEncoder.h"

namespace {

using testsupport::Hex;
using testsupport::Unhex;

std::string AllBytes() {
  std::string s;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

// One pass of a filter over the whole text into a buffer that always has room.
std::string Encode(const std::string& text, const ByteSet& allowed) {
  // A byte becomes at most three ("/" gives "%2f"), so no escape is ever left waiting in the
  // encoder and no Flush has to follow. The extra byte keeps the vector non-empty for empty text.
  std::vector<u8> out(text.size() * 3 + 1);
  Buffer buffer(out.data(), out.size());
  ConstBuffer in{ConstData(text)};
  URLEncoder encoder(allowed);
  encoder(in, buffer);
  return MakeString(buffer.Written());
}

// Decoding never lengthens text, so the buffer is offered exactly text.size() bytes. The vector is
// one byte longer only so that data() points at real storage when the text is empty.
std::string DecodeInto(const std::string& text) {
  std::vector<u8> out(text.size() + 1);
  Buffer buffer(out.data(), text.size());
  URLEncodedData(ConstData(text)).DecodeInto(buffer);
  return MakeString(buffer.Written());
}

// Takes the length from the string object, so a decoded zero byte does not end the comparison
// early.
std::string AsString(const Stringy& s) { return std::string(s.Text(), s.GetLength()); }

// Python's per-byte pieces joined, each escape in lower case as we write it.
std::string JoinPieces(const std::string& line) {
  // The line holds one hexadecimal piece for each input byte. "2f" unhexes to the single character
  // "/", while "253246" unhexes to the three characters "%2F" and becomes "%2f". The length of
  // three is what marks an escape; a literal "A" is one character long and keeps its case.
  std::string out;
  std::istringstream pieces(line);
  for (std::string piece; std::getline(pieces, piece, ',');) {
    std::string text = Unhex(piece);
    if (text.size() == 3) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    out += text;
  }
  return out;
}

// Replaces chars[k] by escapes[k], so escapes needs an entry for each character of chars. The text
// is walked once and inserted escapes are not looked at again. Python's own escapes hold only "%"
// and hexadecimal digits, so a "." found here is a literal one.
std::string ReplaceChars(std::string s, const std::string& chars, const std::vector<std::string>& escapes) {
  std::string out;
  for (char c : s) {
    std::size_t k = chars.find(c);
    out += k == std::string::npos ? std::string(1, c) : escapes[k];
  }
  return out;
}

// The classes as the URL syntax defines them: letters, digits and these.
struct ClassRow {
  const char* name;
  // Held by reference: the set has to outlive the row.
  const ByteSet& set;
  // Serves twice: as the expected punctuation of the set, and as the safe argument given to
  // Python's quote.
  const char* others;
};

std::vector<ClassRow> Classes() {
  return {
      {"Unreserved", URLEncoder::Unreserved(), "!'()*-._~"},
      {"PChar", URLEncoder::PChar(), "!$&'()*+,-.:=@_~"},
      {"PCharNoColon", URLEncoder::PCharNoColon(), "!$&'()*+,-.=@_~"},
      {"UricNoSlash", URLEncoder::UricNoSlash(), "!$&'()*+,-.:;=?@_~"},
      {"Uric", URLEncoder::Uric(), "!$&'()*+,-./:;=?@_~"},
      {"Regname", URLEncoder::Regname(), "!$&'()*+,-.:;=@_~"},
      {"UserInfo", URLEncoder::UserInfo(), "!$&'()*+,-.:;=_~"},
      {"RelSegment", URLEncoder::RelSegment(), "!$&'()*+,-.;=@_~"},
      {"RelPChar", URLEncoder::RelPChar(), "!$&'()*+,-.=@_~"},
      {"RelSegmentPlusPercent", URLEncoder::RelSegmentPlusPercent(), "!$%&'()*+,-.;=@_~"},
      {"RelPCharPlusPercent", URLEncoder::RelPCharPlusPercent(), "!$%&'()*+,-.=@_~"},
  };
}

TEST(URLEncoderClasses, HoldExactlyLettersDigitsAndTheirCharacters) {
  for (const ClassRow& row : Classes()) {
    std::string expected(row.others);
    std::string members;
    // Collects members in ascending byte order, which is why the expected characters are sorted
    // before comparing.
    for (int c = 0; c < 256; ++c) {
      if (!row.set.Contains(static_cast<unsigned char>(c))) continue;
      // The bound keeps a locale from hiding a high byte as a letter: any member from 128 up lands
      // in the list and fails the comparison.
      if (std::isalnum(c) && c < 128) continue;
      members += static_cast<char>(c);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected) << row.name;
    // The loop above skips letters and digits without noticing a missing one, so their presence is
    // checked here.
    for (int c = 0; c < 128; ++c) {
      if (std::isalnum(c)) {
        EXPECT_TRUE(row.set.Contains(static_cast<unsigned char>(c))) << row.name << " " << c;
      }
    }
  }
}

// Reads one case per line as kind, safe set and data, separated by tabs, and prints exactly one
// line for each. Hexadecimal keeps tabs and newlines in the data from breaking the lines. Only the
// newline is stripped, because the line for an empty input ends in a tab that split needs to find
// the third field.
const char* kOracleScript = R"(
import sys, urllib.parse as p
for line in sys.stdin:
    kind, safe, data = line.rstrip('\n').split('\t')
    safe = bytes.fromhex(safe)
    data = bytes.fromhex(data)
    if kind == 'U':
        print(p.unquote_to_bytes(data).hex())
        continue
    # Byte by byte (quoting has no context), so that escapes can be told
    # from literal "%" characters on our side.
    quote = p.quote_from_bytes if kind == 'Q' else p.quote_plus
    print(','.join(quote(bytes([b]), safe=safe).encode().hex() for b in data))
)";

struct OracleCase {
  char kind;          // Q quote, P quote_plus, U unquote
  std::string safe;   // what quote may leave alone besides its own always-safe set
  std::string input;
  // More than a message: for kind Q it also selects what is compared, either PercentEncode or the
  // class of that name.
  std::string label;
};

// One python run checks every class of the encoder, the stored-value and
// form encodings and both decodings against urllib.parse. Differences that
// are ours by design are applied to python's answer before comparing, each
// named where it is applied.
TEST(PercentEncodingOracle, AgreesWithPythonQuoteAndUnquote) {
  // The fixed seed gives the same cases on each run, so a failure can be repeated.
  std::mt19937 random(2024);
  // AllBytes makes sure that each byte value occurs, whatever the random part adds.
  std::string sample = AllBytes() + testsupport::RandomBytes(512, 7);

  std::vector<OracleCase> cases;
  for (const ClassRow& row : Classes()) cases.push_back({'Q', row.others, sample, row.name});
  // The blank is passed as safe because stored values keep it, where quote alone would write
  // "%20".
  cases.push_back({'Q', " ", sample, "PercentEncode"});
  cases.push_back({'P', "", sample, "AddQueryElement"});

  // Mixes whole, cut and malformed escapes. In "%4%41" the first "%" stays text and the second
  // starts an escape, giving "%4A"; "%+1" catches a digit parser that accepts a sign.
  std::vector<std::string> decodeInputs = {"", "%41%zz%4", "%%41", "%", "%4", "%4g", "%g4", "a%2Fb%2fc", "%00",
                                           "%ff%FF", "100%", "%%", "%%%", "%4%41", "%+1", "a+b", "%e2%82%ac"};
  // The repeated "%" makes escapes frequent, while "g", "z", "/" and "+" break some of them.
  const std::string alphabet = "%%%0123456789abcdefABCDEFgz/+";
  for (int i = 0; i < 400; ++i) {
    std::string s;
    int length = static_cast<int>(random() % 13);
    for (int k = 0; k < length; ++k) s += alphabet[random() % alphabet.size()];
    decodeInputs.push_back(s);
  }
  for (const std::string& s : decodeInputs) cases.push_back({'U', "", s, "decode " + s});

  std::string input;
  for (const OracleCase& c : cases) input += std::string(1, c.kind) + "\t" + Hex(c.safe) + "\t" + Hex(c.input) + "\n";
  std::istringstream lines(testsupport::RunPython(kOracleScript, input));
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  // The loop below indexes both vectors together. An empty result still prints a line, so fewer
  // answers than cases means that the script failed.
  ASSERT_EQ(answers.size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const OracleCase& c = cases[i];
    // Difference: python writes upper-case hexadecimal digits, we lower case.
    std::string python = c.kind == 'U' ? Unhex(answers[i]) : JoinPieces(answers[i]);
    if (c.kind == 'Q' && c.label == "PercentEncode") {
      // Difference: quote never escapes "." and "~"; stored values keep only
      // letters, digits, "_", "-" and the blank.
      EXPECT_EQ(AsString(PercentEncode(ConstData(c.input))), ReplaceChars(python, ".~", {"%2e", "%7e"}));
    } else if (c.kind == 'Q') {
      const ByteSet* set = nullptr;
      // Each call of Classes builds a new vector that is gone after the loop. The pointer stays
      // good because it is the address of the set the row refers to, not of anything inside the
      // row.
      for (const ClassRow& row : Classes()) {
        if (c.label == row.name) set = &row.set;
      }
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(Encode(c.input, *set), python) << c.label;
    } else if (c.kind == 'P') {
      // Difference: form encoding passes letters and digits only; quote_plus
      // also keeps "-", "_", "." and "~".
      URLBuilder builder;
      // The sample is the name and the value is empty, which still leaves the "=" at the end. A
      // blank becomes "+" on both sides, so it needs no replacement.
      builder.AddQueryElement(ConstData(c.input), ConstData(""));
      std::string built = MakeString(builder.ReleaseResult().TextWithFragment());
      EXPECT_EQ(built, "?" + ReplaceChars(python, "-_.~", {"%2d", "%5f", "%2e", "%7e"}) + "=");
    } else {
      EXPECT_EQ(DecodeInto(c.input), python) << c.label;
      // Difference: PercentDecode drops an escape cut off at the very end,
      // which unquote keeps as text.
      std::string expected = python;
      const std::string& s = c.input;
      // Looks at the input and not at the decoded text: "%25" decodes to a "%" that must stay.
      // "%%" loses its last character and leaves "%"; "%4" loses both and leaves nothing. A "%"
      // just before the last digit cannot belong to an earlier escape, since it is no hexadecimal
      // digit.
      if (!s.empty() && s.back() == '%') {
        expected.pop_back();
      } else if (s.size() >= 2 && s[s.size() - 2] == '%' && std::isxdigit(static_cast<unsigned char>(s.back()))) {
        expected.resize(expected.size() - 2);
      }
      EXPECT_EQ(AsString(PercentDecode(ConstData(c.input))), expected) << c.label;
      EXPECT_EQ(AsString(URLToStringy(ConstData(c.input))), expected) << c.label;
    }
  }
}

TEST(URLEncoder, EncodesByClass) {
  // Pairs of rows give one text to two classes. "a:b/c" keeps its colon under PChar and loses it
  // under RelPChar. "%41" passes unchanged only where the class holds "%"; otherwise the percent
  // sign itself is escaped, giving "%2541".
  struct Row {
    const char* text;
    const ByteSet& set;
    const char* expected;
  } rows[] = {
      {"a:b/c", URLEncoder::PChar(), "a:b%2fc"},
      {"a:b/c", URLEncoder::RelPChar(), "a%3ab%2fc"},
      {"x;y", URLEncoder::PChar(), "x%3by"},
      {"%41", URLEncoder::RelPCharPlusPercent(), "%41"},
      {"%41", URLEncoder::RelPChar(), "%2541"},
      {"a b\r\n\x7f\xff", URLEncoder::Uric(), "a%20b%0d%0a%7f%ff"},
      {"", URLEncoder::Uric(), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(Encode(row.text, row.set), row.expected) << row.text;
}

TEST(URLEncoder, FinishesAnEscapeCutByAFullOutputOnTheNextCall) {
  URLEncoder encoder(URLEncoder::PChar());
  std::string text = "/x";
  ConstBuffer in{ConstData(text)};
  // Room for one byte lets out only the "%" of "%2f". The encoder has to remember the two digits
  // and write them before it goes on to "x".
  u8 first[1];
  Buffer out1(first, 1);
  encoder(in, out1);
  EXPECT_EQ(MakeString(out1.Written()), "%");
  u8 second[8];
  Buffer out2(second, 8);
  encoder(in, out2);
  EXPECT_EQ(MakeString(out2.Written()), "2fx");

  // Flush completes a cut escape without more input.
  URLEncoder flushing(URLEncoder::PChar());
  ConstBuffer slash{ConstData("/")};
  u8 two[2];
  Buffer out3(two, 2);
  flushing(slash, out3);
  EXPECT_EQ(MakeString(out3.Written()), "%2");
  // Two of the three bytes went out above, so one byte is just enough for the last digit.
  u8 one[1];
  Buffer out4(one, 1);
  flushing.Flush(out4);
  EXPECT_EQ(MakeString(out4.Written()), "f");
}

// Any cutting of input and output into pieces gives the one-pass result.
TEST(URLFilters, PiecewiseEqualsOnePass) {
  std::mt19937 random(99);
  const std::string alphabet = "%%0123456789abcdefABCDEFgz/: ";
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 40);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];

    for (int which = 0; which < 2; ++which) {
      URLEncoder encoder(URLEncoder::Uric());
      URLDecoder decoder;
      std::string result;
      ConstData rest(text);
      for (;;) {
        // Offers one to four bytes of input, or none once all is read, so that later passes only
        // drain what the filter still holds.
        std::size_t take = rest.Empty() ? 0 : std::min<std::size_t>(rest.Length(), 1 + random() % 4);
        ConstBuffer in(ConstData(rest.m_start, rest.m_start + take));
        u8 room[3];
        Buffer out(room, 1 + random() % 3);
        if (which == 0) {
          encoder(in, out);
        } else {
          decoder(in, out);
        }
        result += MakeString(out.Written());
        // The next pass starts where the filter stopped reading, so bytes it left unread are
        // offered again.
        rest = ConstData(in.m_next, rest.m_end);
        // Both conditions are needed. With room for one byte, "%2f" comes out in three passes, the
        // last two after the input has run out; and a pass may write nothing while input is left,
        // since a decoder that has read only "%" must wait.
        if (rest.Empty() && out.Written().Empty()) break;
      }
      // The text may end inside an escape. DecodeInto gives "%4" back as text, so Flush has to
      // bring out such a held remainder before the results can be equal.
      u8 tail[4];
      Buffer out(tail, 4);
      if (which == 0) {
        encoder.Flush(out);
      } else {
        decoder.Flush(out);
      }
      result += MakeString(out.Written());
      EXPECT_EQ(result, which == 0 ? Encode(text, URLEncoder::Uric()) : DecodeInto(text)) << which << " " << text;
    }
  }
}

TEST(URLDecoder, DecodesEscapesAndCopiesBadOnes) {
  // The two result columns differ only for an escape cut off at the end. In "%41%zz%4" the first
  // part becomes "A" and "%zz" is copied because "z" is no digit; the final "%4" is kept by
  // DecodeInto and dropped by PercentDecode. A "+" is never turned into a blank.
  struct Row {
    const char* text;
    const char* decodeInto;
    const char* percentDecode;
  } rows[] = {
      {"%41%zz%4", "A%zz%4", "A%zz"},
      {"%%41", "%A", "%A"},
      {"%2F%2e%2E", "/..", "/.."},
      {"%", "%", ""},
      {"%g", "%g", "%g"},
      {"a+b", "a+b", "a+b"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecodeInto(row.text), row.decodeInto) << row.text;
    EXPECT_EQ(AsString(PercentDecode(ConstData(row.text))), row.percentDecode) << row.text;
  }
  Stringy nul = URLToStringy(ConstData("a%00b"));
  EXPECT_EQ(nul.GetLength(), 3u);
  // The explicit length is needed, as the constructor would otherwise stop at the zero byte.
  EXPECT_EQ(AsString(nul), std::string("a\0b", 3));
  EXPECT_EQ(PercentDecode(ConstData("")).GetLength(), 0u);
}

TEST(URLDecoder, FullOutputInsideAnEscapeThrowsAndLosesNothing) {
  URLDecoder decoder;
  ConstBuffer percent{ConstData("%")};
  u8 room[4];
  Buffer out(room, 4);
  decoder(percent, out);
  EXPECT_EQ(decoder.GetState(), URLDecoder::AfterPercent);

  std::string rest = "z";
  ConstBuffer in{ConstData(rest)};
  // No room at all: "z" shows that the held "%" was no escape, but neither can be written.
  Buffer full(room, std::size_t{0});
  EXPECT_THROW(decoder(in, full), DataOverflow);
  EXPECT_EQ(in.UnreadLength(), 1u);
  EXPECT_EQ(decoder.GetState(), URLDecoder::AfterPercent);

  // After the exception the "z" is still unread and the state unchanged, so the same call can be
  // repeated with a buffer that has room and yields both characters.
  decoder(in, out);
  EXPECT_EQ(MakeString(out.Written()), "%z");
}

TEST(PercentEncode, KeepsLettersDigitsUnderscoreDashAndBlank) {
  EXPECT_EQ(AsString(PercentEncode(ConstData("a b-c_d/e"))), "a b-c_d%2fe");
  EXPECT_EQ(AsString(PercentEncode(ConstData("1.5~%"))), "1%2e5%7e%25");
  EXPECT_EQ(PercentEncode(ConstData("")).GetLength(), 0u);
  std::string all = AllBytes();
  // The temporaries live until the whole expression ends, so each inner result is still there
  // while it is decoded. Complete escapes are all that PercentEncode writes, so the dropping of
  // cut ones does not touch this round trip.
  EXPECT_EQ(AsString(PercentDecode(ConstData(AsString(PercentEncode(ConstData(all)))))), all);
}

TEST(URLEncoder, IsEncodedAndEncodedLength) {
  // "%zz" counts as encoded although Uric has no "%": a percent sign is accepted without looking
  // at its digits.
  EXPECT_TRUE(URLEncoder::IsEncoded(ConstData("%zz"), URLEncoder::Uric()));
  EXPECT_FALSE(URLEncoder::IsEncoded(ConstData("a b"), URLEncoder::Uric()));
  EXPECT_TRUE(URLEncoder::IsEncoded(ConstData(""), URLEncoder::Uric()));
  EXPECT_TRUE(URLEncodedData(ConstData("a%20b")).IsEncodedIn(URLEncoder::PChar()));
  // The encoded text would be "a%3ab%2fc": three plain letters and two escapes of three bytes,
  // together nine.
  EXPECT_EQ(URLEncoder::EncodedLength(ConstData("a:b/c"), URLEncoder::RelPChar()), 9u);
  EXPECT_EQ(URLEncoder::EncodedLength(ConstData(""), URLEncoder::RelPChar()), 0u);
}

// Each side is decoded exactly once: "%2541" becomes the text "%41", while "%41" becomes "A", so
// they differ. A cut "%4" stands for its own two characters and not for "4". Each pair is tried
// both ways round to show that the order does not matter.
TEST(URLEncodedData, ComparesDecodedBytes) {
  struct Row {
    const char* a;
    const char* b;
    bool equal;
  } rows[] = {
      {"%41", "A", true},   {"%61", "a", true},  {"%41", "a", false}, {"%4", "%4", true},   {"%4", "%34", false},
      {"", "", true},       {"a", "", false},    {"%2f", "/", true},  {"%2F", "%2f", true}, {"%zz", "%zz", true},
      {"%25", "%", true},   {"%2541", "%41", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(URLEncodedData(ConstData(row.a)) == URLEncodedData(ConstData(row.b)), row.equal) << row.a << " " << row.b;
    EXPECT_EQ(URLEncodedData(ConstData(row.b)) == URLEncodedData(ConstData(row.a)), row.equal) << row.b << " " << row.a;
  }
}

}  // namespace
