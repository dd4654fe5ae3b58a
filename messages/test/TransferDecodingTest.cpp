#include "TransferDecodingDataMaker.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Base64Decoder.h"
#include "FeedLines.h"
#include "HexDecoder.h"
#include "LineFlattener.h"
#include "LineMaker.h"
#include "QuotedPrintableLineMaker.h"
#include "TestSupport.h"

namespace {

// Collects a byte stream and the order of its calls.
class Collector : public DataReceiver {
public:
  void Start() override {
    ++starts;
    bytes.clear();
  }
  void Receive(ConstData piece) override { bytes += MakeString(piece); }
  void ReceiveEnd() override { ++ends; }
  std::string bytes;
  int starts = 0;
  int ends = 0;
};

std::vector<std::size_t> RandomCuts(std::size_t length, std::mt19937& random) {
  std::vector<std::size_t> cuts;
  std::size_t at = 0;
  while (length > 0 && at < length) {
    at += 1 + random() % 20;
    if (at < length) cuts.push_back(at);
  }
  return cuts;
}

// Decodes text with the receiver the maker picks for the encoding.
std::string Decode(const char* encoding, const std::string& text, const std::vector<std::size_t>& cuts = {}) {
  TransferDecodingDataMaker maker;
  Collector out;
  FeedLines(maker(encoding, out), text, cuts);
  EXPECT_EQ(out.starts, 1);
  EXPECT_EQ(out.ends, 1);
  return out.bytes;
}

using testsupport::Hex;
using testsupport::Unhex;

// One python run over a batch: each input line is "b HEX" (base64) or
// "q HEX" (quoted-printable); each output line the hex of the decoding, or
// "ERR" when python refuses the input.
std::vector<std::string> PythonDecodings(const std::vector<std::pair<char, std::string>>& inputs) {
  std::string batch;
  for (const auto& input : inputs) batch += std::string(1, input.first) + " " + Hex(input.second) + "\n";
  const std::string script =
      "import sys, base64, binascii, quopri\n"
      "for line in sys.stdin:\n"
      "    kind, _, text = line.strip().partition(' ')\n"
      "    data = bytes.fromhex(text)\n"
      "    try:\n"
      "        out = base64.b64decode(data) if kind == 'b' else quopri.decodestring(data)\n"
      "        print(out.hex())\n"
      "    except (binascii.Error, ValueError):\n"
      "        print('ERR')\n";
  std::istringstream lines(testsupport::RunPython(script, batch));
  std::vector<std::string> results;
  for (std::string line; std::getline(lines, line);) results.push_back(line == "ERR" ? line : Unhex(line));
  EXPECT_EQ(results.size(), inputs.size());
  results.resize(inputs.size());
  return results;
}

std::string Base64Encode(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
  }
  return text;
}

// Base64 text of random bytes: lines of random length up to 76 characters,
// CR LF between them, and blanks or tabs here and there between the groups.
std::string RandomBase64Body(std::mt19937& random) {
  const std::string data = testsupport::RandomBytes(random() % 700, random());
  const std::string encoded = Base64Encode(data);
  std::string body;
  std::size_t column = 0;
  const std::size_t width = 4 + random() % 73;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i % 4 == 0 && i > 0 && random() % 9 == 0) body += random() % 2 ? " " : "\t";
    body += encoded[i];
    if (++column == width && i + 1 < encoded.size()) {
      body += "\r\n";
      column = 0;
    }
  }
  if (random() % 2) body += "\r\n";
  return body;
}

// A quoted-printable text built from the constructs on which RFC 2045 and
// python agree: plain bytes (any but "=", CR and LF), codes in either case,
// "=" not followed by a hex pair (never by another "="), white space inside
// lines, soft breaks, and hard breaks with no white space before them.
std::string RandomQuotedPrintableBody(std::mt19937& random) {
  static const char hex[] = "0123456789ABCDEFabcdef";
  std::string body;
  const int tokens = static_cast<int>(random() % 120);
  for (int t = 0; t < tokens; ++t) {
    switch (random() % 10) {
      case 0:
      case 1:
      case 2: {  // plain bytes
        const int n = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < n; ++i) {
          unsigned char c;
          do c = static_cast<unsigned char>(random() % 256);
          while (c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t');
          body += static_cast<char>(c);
        }
        break;
      }
      case 3:
      case 4:  // a code
        body += '=';
        body += hex[random() % 22];
        body += hex[random() % 22];
        break;
      case 5: {  // an "=" that starts no code
        static const char* const invalid[] = {"=G", "=4G", "=x1", "=4z", "=_", "=4", "=."};
        body += invalid[random() % 7];
        body += 'k';
        break;
      }
      case 6:  // white space inside the line
        body += random() % 2 ? "  " : "\t ";
        body += 'w';
        break;
      case 7:  // soft break, perhaps after white space
        body += random() % 3 == 0 ? " =\r\n" : "=\r\n";
        break;
      default:  // hard break
        body += "\r\n";
        break;
    }
  }
  return body;
}

TEST(TransferDecodingOracle, Base64AgreesWithPythonInRandomSplits) {
  std::mt19937 random(20240);
  std::vector<std::pair<char, std::string>> inputs;
  for (int i = 0; i < 300; ++i) inputs.emplace_back('b', RandomBase64Body(random));
  const std::vector<std::string> expected = PythonDecodings(inputs);

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& body = inputs[i].second;
    ASSERT_NE(expected[i], "ERR") << body;
    EXPECT_EQ(Decode("base64", body, RandomCuts(body.size(), random)), expected[i]) << body;

    // The filter alone, into output buffers of random small sizes.
    Base64Decoder decoder;
    ConstBuffer in(body);
    std::string out;
    while (!in.Exhausted()) {
      u8 area[7];
      Buffer window(area, 1 + random() % sizeof area);
      decoder(in, window);
      out += MakeString(window.Written());
    }
    EXPECT_EQ(out, expected[i]) << body;
  }
}

TEST(TransferDecodingOracle, QuotedPrintableAgreesWithPythonInRandomSplits) {
  std::mt19937 random(4711);
  std::vector<std::pair<char, std::string>> inputs;
  for (int i = 0; i < 400; ++i) inputs.emplace_back('q', RandomQuotedPrintableBody(random));
  const std::vector<std::string> expected = PythonDecodings(inputs);

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& body = inputs[i].second;
    EXPECT_EQ(Decode("quoted-printable", body, RandomCuts(body.size(), random)), expected[i]) << Hex(body);
  }
}

// A thousand random binaries of every length remainder, encoded by coreutils
// base64 (one shell run) at several line widths, including none; then
// roughened the way mail transports leave such bodies: LF or CR LF line
// ends, blanks and tabs anywhere, empty lines, trailing white space. Each
// decodes, in random pieces, to the original bytes.
TEST(TransferDecodingOracle, Base64FromCoreutilsDecodesToTheOriginal) {
  testsupport::TempDir dir;
  const int widths[] = {0, 1, 4, 57, 64, 76, 100};
  const int count = 1000;
  std::mt19937 random(77);
  std::vector<std::string> originals;
  for (int i = 0; i < count; ++i) {
    originals.push_back(testsupport::RandomBytes(i < 30 ? static_cast<std::size_t>(i) : random() % 1500, 1000 + i));
    const std::string name = std::to_string(i) + "_" + std::to_string(widths[i % std::size(widths)]);
    testsupport::WriteFile(dir.File(name + ".bin"), originals.back());
  }
  const testsupport::CommandResult encoded = testsupport::RunCommand(
      "cd '" + dir.Path() + "' && for f in *.bin; do w=${f%.bin}; base64 -w \"${w#*_}\" \"$f\" > \"${f%.bin}.b64\" || exit 1; done");
  ASSERT_EQ(encoded.status, 0);

  int padded[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const std::string name = std::to_string(i) + "_" + std::to_string(widths[i % std::size(widths)]);
    const std::string text = testsupport::ReadFile(dir.File(name + ".b64"));
    ASSERT_EQ(text.empty(), originals[i].empty()) << name;
    const std::size_t end = text.find_last_not_of('\n');
    padded[end == std::string::npos || text[end] != '=' ? 0 : text[end - 1] == '=' ? 2 : 1]++;

    const bool crlf = random() % 2 == 0;
    std::string body;
    for (char c : text) {
      if (random() % 13 == 0) body += random() % 2 ? " " : "\t";
      if (c == '\n') {
        if (random() % 5 == 0) body += "  ";
        body += crlf ? "\r\n" : "\n";
        if (random() % 17 == 0) body += crlf ? "\r\n" : "\n";
      } else {
        body += c;
      }
    }
    ASSERT_TRUE(Decode("base64", body, RandomCuts(body.size(), random)) == originals[i]) << name << ": " << body;
  }
  // The lengths gave every kind of final group.
  EXPECT_GT(padded[0], 100);
  EXPECT_GT(padded[1], 100);
  EXPECT_GT(padded[2], 100);
}

// Text with CR LF line ends, quoted-printable encoded by python's quopri
// (with and without encoded tabs and blanks), decodes to the original: codes
// give their bytes, encoded trailing white space survives, and the soft
// breaks that quopri puts into long lines ("=" at the end of a line) join
// the lines again.
TEST(TransferDecodingOracle, QuotedPrintableFromPythonQuopriDecodesToTheOriginal) {
  std::mt19937 random(2045);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const int lines = static_cast<int>(random() % 8);
    for (int line = 0; line < lines; ++line) {
      const std::size_t length = random() % 4 == 0 ? 70 + random() % 250 : random() % 70;
      for (std::size_t k = 0; k < length; ++k) {
        const unsigned r = random() % 20;
        unsigned char c;
        if (r == 0) {
          c = '=';
        } else if (r < 3) {
          c = r == 1 ? ' ' : '\t';
        } else if (r == 3) {
          c = static_cast<unsigned char>(128 + random() % 128);
        } else if (r == 4) {
          c = static_cast<unsigned char>(1 + random() % 31);
          if (c == '\r' || c == '\n') c = '.';
        } else {
          c = static_cast<unsigned char>(32 + random() % 95);
        }
        text += static_cast<char>(c);
      }
      // Now and then a line that ends in white space.
      if (random() % 4 == 0) text += random() % 2 ? " " : " \t";
      if (line + 1 < lines || random() % 2) text += "\r\n";
    }
    texts.push_back(text);
  }
  std::string batch;
  for (const std::string& text : texts) batch += Hex(text) + "\n";
  const std::string script =
      "import sys, quopri\n"
      "for line in sys.stdin:\n"
      "    data = bytes.fromhex(line.strip())\n"
      "    print('x' + quopri.encodestring(data).hex(), 'x' + quopri.encodestring(data, quotetabs=True).hex())\n";
  std::istringstream lines(testsupport::RunPython(script, batch));
  std::size_t i = 0;
  std::size_t softBreaks = 0;
  for (std::string plain, tabs; lines >> plain >> tabs; ++i) {
    ASSERT_LT(i, texts.size());
    for (const std::string& hex : {plain, tabs}) {
      const std::string encoded = Unhex(hex.substr(1));
      for (std::size_t at = encoded.find("=\r\n"); at != std::string::npos; at = encoded.find("=\r\n", at + 1)) ++softBreaks;
      EXPECT_TRUE(Decode("quoted-printable", encoded, RandomCuts(encoded.size(), random)) == texts[i])
          << i << ": " << hex;
    }
  }
  EXPECT_EQ(i, texts.size());
  EXPECT_GT(softBreaks, 100u);
}

// Where this decoder deliberately differs from python's modules: the input,
// our decoding, and python's answer (ERR when python refuses the input).
TEST(TransferDecodingOracle, DeliberateDifferencesFromPython) {
  struct Case {
    const char* name;
    char kind;
    std::string text;
    std::vector<std::size_t> cuts;
    std::string ours;
    std::string python;
  };
  const std::string blanks100(100, ' ');
  const Case cases[] = {
      {"base64 group without its pads yields its whole bytes", 'b', "YWI", {}, "ab", "ERR"},
      {"base64 single leftover character is dropped", 'b', "YWJjZ", {}, "abc", "ERR"},
      {"base64 pads are skipped, not an end: the bits run on", 'b', "YQ==YWJj", {}, "a\x06\x16&", "a"},
      {"qp trailing white space of a line is deleted", 'q', "ab  \r\ncd\t", {}, "ab\r\ncd", "ab  \r\ncd\t"},
      {"qp soft break after transport padding", 'q', "abc= \t\r\ndef", {}, "abcdef", "abc= \t\r\ndef"},
      {"qp an = before a code is text", 'q', "a==41", {}, "a=A", "a=41"},
      {"qp line breaks become CR LF", 'q', "a\nb", {}, "a\r\nb", "a\nb"},
      {"qp at most 80 held blanks survive a piece boundary", 'q', "a" + blanks100 + "b", {101},
       "a" + std::string(80, ' ') + "b", "a" + blanks100 + "b"},
  };
  std::vector<std::pair<char, std::string>> inputs;
  for (const Case& c : cases) inputs.emplace_back(c.kind, c.text);
  const std::vector<std::string> python = PythonDecodings(inputs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(Decode(c.kind == 'b' ? "base64" : "quoted-printable", c.text, c.cuts), c.ours) << c.name;
    EXPECT_EQ(python[i], c.python) << c.name;
  }
}

TEST(TransferDecoding, EncodingSelectsTheDecoder) {
  const std::string body = "YW=\r\nJj";
  struct Case {
    const char* encoding;
    std::string decoded;
  };
  const Case cases[] = {
      {"base64", "abc"},
      {"quoted-printable", "YWJj"},
      {"7bit", body},
      {"8bit", body},
      {"", body},
      {"Base64", body},
      {"base64 ", body},
      {"QUOTED-PRINTABLE", body},
      {"binary", body},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.encoding, body), c.decoded) << c.encoding;
}

TEST(TransferDecoding, Base64Cases) {
  struct Case {
    std::string text;
    std::vector<std::size_t> cuts;
    std::string decoded;
  };
  const Case cases[] = {
      {"YWJj", {}, "abc"},
      {"YW\r\nJj", {2}, "abc"},
      {" Y=W \r\n\t=J j==", {3, 6}, "abc"},
      {"YQ", {}, "a"},
      {"YWI", {}, "ab"},
      {"Y", {}, ""},
      {"", {}, ""},
      {"!@#$%^&*()", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode("base64", c.text, c.cuts), c.decoded) << c.text;
}

// One maker for two bodies in turn: bits the first left over (its last
// group stopped early) must not shift the second.
TEST(TransferDecoding, Base64StartForgetsTheLastBodysLeftoverBits) {
  const std::string bodies[] = {"YWJjZ", "YWJj"};
  Base64DecodingDataMaker maker;
  Collector out;
  maker.m_receiver = &out;
  std::string first;
  for (const std::string& body : bodies) {
    FeedLines(maker, body, {});
    if (first.empty()) first = out.bytes;
  }
  EXPECT_EQ(first, "abc");
  EXPECT_EQ(out.bytes, "abc");
  EXPECT_EQ(out.starts, 2);
  EXPECT_EQ(out.ends, 2);
}

TEST(TransferDecoding, Base64TableAndFullOutput) {
  EXPECT_TRUE(Base64Decoder::TableIsCorrect());
  EXPECT_EQ(Base64Decoder::characterValues['='], -1);
  EXPECT_EQ(Base64Decoder::characterValues['/'], 63);

  // A full output stops the filter with the rest of the input unread; an
  // output with no room at all is the caller's fault.
  Base64Decoder decoder;
  const std::string text = "YWJj";
  ConstBuffer in(text);
  u8 one[1];
  Buffer out(one, 1);
  decoder(in, out);
  EXPECT_EQ(MakeString(out.Written()), "a");
  EXPECT_EQ(MakeString(in.Rest()), "Jj");
  EXPECT_THROW(decoder(in, out), DataOverflow);
}

TEST(TransferDecoding, QuotedPrintableCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::size_t> cuts;
    std::string decoded;
  };
  const Case cases[] = {
      {"a code", "=41", {}, "A"},
      {"a code across pieces", "x=4" "1y", {3}, "xAy"},
      {"= alone then two digits", "x=" "41", {2}, "xA"},
      {"= alone, one digit, one digit", "x=" "4" "1", {2, 3}, "xA"},
      {"a blank inside a code", "=4" " " "1", {2, 3}, "=4 1"},
      {"not hex", "=4G", {}, "=4G"},
      {"lower-case hex", "=3d", {}, "="},
      {"trailing blanks deleted", "ab  \r\ncd", {}, "ab\r\ncd"},
      {"trailing blanks across pieces deleted", "ab" " " " \t" "\r\ncd", {2, 3}, "ab\r\ncd"},
      {"blanks before text pass", "a " " b", {2}, "a  b"},
      {"held code before held blanks passes as text", "x=4" "  " "z", {3, 5}, "x=4  z"},
      {"soft break joins lines", "abc=\r\ndef", {}, "abcdef"},
      {"soft break with white space before it", "ab =\r\ncd", {}, "ab cd"},
      {"soft break across pieces", "abc=" "\r\n" "def", {4, 6}, "abcdef"},
      {"soft break then an empty line", "a=\r\n\r\nb", {}, "a\r\nb"},
      {"= ending the stream is dropped", "abc=", {}, "abc"},
      {"partial code ending a line is text", "ab=4\r\nc", {}, "ab=4\r\nc"},
      {"partial code ending the stream is text", "ab=4", {}, "ab=4"},
      {"= before a line of its own", "=\r\n=\r\nx", {}, "x"},
      {"every code byte", "=00=ff=FF=7f", {}, std::string("\0\xff\xff\x7f", 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode("quoted-printable", c.text, c.cuts), c.decoded) << c.name;
}

TEST(TransferDecoding, QuotedPrintableGivesTheSameAtEverySplit) {
  const std::string text = "a =41=4g=\r\nb \t=3D=\r\n=0a  x  \r\n=4=41==3d =  \r\nend=";
  const std::string whole = Decode("quoted-printable", text);
  EXPECT_EQ(whole, "a A=4gb \t=\n  x\r\n=4A== end");
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    EXPECT_EQ(Decode("quoted-printable", text, {cut}), whole) << cut;
  }
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(Decode("quoted-printable", text, everyByte), whole);
}

TEST(TransferDecoding, QuotedPrintableKeepsLineStructure) {
  // Its own output: line texts and the line breaks that are not soft.
  class Lines : public LineReceiver {
  public:
    void Start(std::uint32_t p) override { log += "S" + std::to_string(p); }
    void Receive(ConstData d) override { log += "[" + MakeString(d) + "]"; }
    void ReceiveLineBreak(Range<std::uint32_t> r) override { log += "B" + std::to_string(r.first); }
    void ReceiveEnd(std::uint32_t p) override { log += "E" + std::to_string(p); }
    std::string log;
  } lines;
  QuotedPrintableLineMaker maker(lines);
  FeedLines(maker, "a=\r\nb\r\n=41", {});
  EXPECT_EQ(lines.log, "S0[a][b]B5[A]E10");
}

TEST(TransferDecoding, HexDecoder) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"414243", "ABC"},
      {"41 42\t43\r\n", "ABC"},
      {"a1:B2:c3", "\xa1\xb2\xc3"},
      {"4 1", "A"},
      {"414", "A"},
      {"xyz", ""},
  };
  for (const Case& c : cases) {
    HexDecoder decoder;
    ConstBuffer in(c.text);
    BufferOfSize<16> out;
    decoder()(in, out);
    EXPECT_EQ(MakeString(out.Written()), c.decoded) << c.text;
  }

  // A waiting digit carries over to the next call; a full output stops.
  HexDecoder decoder;
  BufferOfSize<16> out;
  decoder()(ConstData("4"), out);
  decoder(ConstData("1 4"), out);
  decoder(ConstData("2"), out);
  EXPECT_EQ(MakeString(out.Written()), "AB");
  EXPECT_EQ(decoder.m_high, 0);
  decoder(ConstData("7"), out);
  EXPECT_EQ(decoder.m_high, '7');
  decoder();
  EXPECT_EQ(decoder.m_high, 0);

  const std::string text = "414243";
  ConstBuffer in(text);
  u8 one[1];
  Buffer small(one, 1);
  decoder(in, small);
  EXPECT_EQ(MakeString(small.Written()), "A");
  EXPECT_EQ(HexDecoder::Decode('f', 'F'), 0xFF);
  ConstBuffer filtered(ConstData("..x.q"));
  EXPECT_EQ(HexDecoder::GetFiltered(filtered, Ascii::Alphabetic()), 'x');
  EXPECT_EQ(MakeString(filtered.Rest()), ".q");
}

TEST(TransferDecoding, LineFlattenerBreakTexts) {
  struct Case {
    ConstData lineBreak;
    std::string flattened;
  };
  const Case cases[] = {
      {LineFlattener::cr, "a\rb\r"},        {LineFlattener::lf, "a\nb\n"},    {LineFlattener::crlf, "a\r\nb\r\n"},
      {LineFlattener::space, "a b "},       {LineFlattener::nothing, "ab"},
  };
  for (const Case& c : cases) {
    LineFlattener flattener;
    Collector out;
    FeedLines(flattener(c.lineBreak, out), "a\nb\r\n", {});
    EXPECT_EQ(out.bytes, c.flattened);
    // Ended, it is unbound: what it is fed now is dropped.
    flattener.Receive("more");
    EXPECT_EQ(out.bytes, c.flattened);
    EXPECT_EQ(out.ends, 1);
  }
}

}  // namespace
