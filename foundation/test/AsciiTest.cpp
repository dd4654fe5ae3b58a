/*
 * Checks the byte classes, the case tables and conversions, the case-blind comparisons and the hex
 * digits against two judges: rows written by hand, and the answers of a Python process started
 * through testsupport::RunPython. The class tests share one table of names, accessors and ranges,
 * which is also searched by name where Python's answers are matched to a class. The Python tests
 * print one record per byte or pair in a fixed order, so the C++ loop has to read them back in
 * that same order. No test leaves state that another needs, so they may run in any order.
 */
#include "Ascii.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Buffer.h"
#include "Data.h"
#include "TestSupport.h"

namespace {

// One byte class: the name used in failure messages and lookups, the accessor that returns the
// set, and the ranges it should hold. A byte outside the ranges is expected to be absent, so a row
// has to be complete.
struct ClassCase {
  const char* name;
  const ByteSet& (*set)();
  std::vector<std::pair<int, int>> members;  // inclusive ranges
};

// The table is a function-local static, built at the first call and kept until the program ends,
// so the references that Find hands out stay valid. A class added here is also checked by the
// named-bytes test, whose rows must then list it for the bytes it holds.
const std::vector<ClassCase>& ClassCases() {
  static const std::vector<ClassCase> cases = {
      {"Printable", &Ascii::Printable, {{0x21, 0x7E}}},
      {"Unprintable", &Ascii::Unprintable, {{0x00, 0x20}, {0x7F, 0xFF}}},
      {"PlainText", &Ascii::PlainText, {{0x20, 0x7E}}},
      {"Control", &Ascii::Control, {{0x00, 0x1F}, {0x7F, 0x7F}}},
      {"High", &Ascii::High, {{0x80, 0xFF}}},
      {"WhiteSpace", &Ascii::WhiteSpace, {{0x09, 0x0A}, {0x0D, 0x0D}, {0x20, 0x20}}},
      {"LinearWhiteSpace", &Ascii::LinearWhiteSpace, {{0x09, 0x09}, {0x20, 0x20}}},
      {"Alphabetic", &Ascii::Alphabetic, {{'A', 'Z'}, {'a', 'z'}}},
      {"Numeric", &Ascii::Numeric, {{'0', '9'}}},
      {"Alphanumeric", &Ascii::Alphanumeric, {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"Punctuation", &Ascii::Punctuation, {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}}},
      {"HexDigits", &Ascii::HexDigits, {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
      {"Alphabetic_", &Ascii::Alphabetic_, {{'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"Alphanumeric_", &Ascii::Alphanumeric_, {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"LowercaseAlphabet", &Ascii::LowercaseAlphabet, {{'a', 'z'}}},
      {"UppercaseAlphabet", &Ascii::UppercaseAlphabet, {{'A', 'Z'}}},
  };
  return cases;
}

// Both ends of a range count as inside, and an empty list of ranges holds nothing. The byte is an
// int, so 0x80 to 0xFF compare as 128 to 255 and not as negative chars.
bool InRanges(const std::vector<std::pair<int, int>>& ranges, int c) {
  for (const auto& r : ranges)
    if (c >= r.first && c <= r.second) return true;
  return false;
}

// Looks a row up by its exact name. An unknown name throws, so a misspelled one fails the test
// instead of comparing against the wrong class.
const ClassCase& Find(const std::string& name) {
  for (const ClassCase& row : ClassCases())
    if (name == row.name) return row;
  throw std::logic_error("no class " + name);
}

TEST(Ascii, EveryClassHoldsExactlyItsRanges) {
  for (const ClassCase& row : ClassCases()) {
    const ByteSet& set = row.set();
    // The accessor must return the same object at both calls, not merely an equal set.
    EXPECT_EQ(&set, &row.set()) << row.name << " is one object";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c)
      EXPECT_EQ(set.Contains(static_cast<unsigned char>(c)), InRanges(row.members, c)) << row.name << " byte " << c;
  }
}

// Named bytes and the classes they belong to; every other class must not hold them.
TEST(Ascii, NamedBytesBelongToExactlyTheirClasses) {
  struct Row {
    unsigned char byte;
    std::vector<std::string> classes;
  };
  const Row rows[] = {
      {' ', {"Unprintable", "PlainText", "WhiteSpace", "LinearWhiteSpace"}},
      {0x7F, {"Control", "Unprintable"}},
      {'_', {"Printable", "PlainText", "Punctuation", "Alphabetic_", "Alphanumeric_"}},
      {0xC4, {"High", "Unprintable"}},
      {0x0B, {"Control", "Unprintable"}},  // VT is not white space
      {0x0C, {"Control", "Unprintable"}},  // nor is FF
      {'\t', {"Control", "Unprintable", "WhiteSpace", "LinearWhiteSpace"}},
      {'\n', {"Control", "Unprintable", "WhiteSpace"}},
      {'f', {"Printable", "PlainText", "Alphabetic", "Alphanumeric", "HexDigits", "Alphabetic_", "Alphanumeric_",
             "LowercaseAlphabet"}},
      {'G', {"Printable", "PlainText", "Alphabetic", "Alphanumeric", "Alphabetic_", "Alphanumeric_",
             "UppercaseAlphabet"}},
      {'7', {"Printable", "PlainText", "Numeric", "Alphanumeric", "HexDigits", "Alphanumeric_"}},
  };
  for (const Row& row : rows) {
    for (const ClassCase& set : ClassCases()) {
      bool expected = false;
      // Expected is true only if the row lists this class, so the classes left out of a row are
      // tested for absence. A misspelled name in a row matches no class, and the class that was
      // meant then fails.
      for (const std::string& name : row.classes) expected = expected || name == set.name;
      EXPECT_EQ(set.set().Contains(row.byte), expected) << "byte " << int(row.byte) << " in " << set.name;
    }
  }
}

// Python's ASCII-only bytes predicates and string constants judge the classes
// they define.
TEST(Ascii, ClassesAgreeWithPython) {
  const std::string out = testsupport::RunPython(
      "import string\n"
      "for c in range(256):\n"
      "  b = bytes([c]); ch = chr(c)\n"
      "  print(''.join('1' if f else '0' for f in (b.isalpha(), b.isdigit(), b.isalnum(),\n"
      "    c < 128 and ch in string.punctuation, c < 128 and ch in string.hexdigits,\n"
      "    b.islower(), b.isupper())))\n");
  // The order must match the seven flags the script prints for a byte: line[0] is isalpha, line[3]
  // is punctuation, line[6] is isupper.
  const char* names[] = {"Alphabetic", "Numeric", "Alphanumeric", "Punctuation",
                         "HexDigits", "LowercaseAlphabet", "UppercaseAlphabet"};
  std::istringstream lines(out);
  std::string line;
  for (int c = 0; c < 256; ++c) {
    ASSERT_TRUE(std::getline(lines, line));
    // Stops the test before line[i] could read past a short line.
    ASSERT_EQ(line.size(), 7u);
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(Find(names[i]).set().Contains(static_cast<unsigned char>(c)), line[i] == '1')
          << names[i] << " byte " << c;
  }
}

// The bit layout other code writes literally: byte c is bit c%32 of word c/32.
TEST(Ascii, ByteSetWordsFollowTheBitLayout) {
  const ByteSet specials(0, 0x5C005200, 0x30000001, 0, 0, 0, 0, 0);
  const std::string members = "),.:;<>@]\\";
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(specials.Contains(static_cast<unsigned char>(c)), members.find(char(c)) != std::string::npos) << c;

  const ByteSet& lws = Ascii::LinearWhiteSpace();
  // Tab is byte 9, so bit 9 of word 0; space is byte 32, so bit 0 of word 1.
  EXPECT_EQ(lws.Word(0), 1u << 9);
  EXPECT_EQ(lws.Word(1), 1u);
  for (unsigned w = 2; w < 8; ++w) EXPECT_EQ(lws.Word(w), 0u);
  EXPECT_EQ(Ascii::High().Word(7), 0xFFFFFFFFu);
  EXPECT_EQ(Ascii::High().Word(3), 0u);
}

TEST(Ascii, CaseTablesAgreeWithPython) {
  // The script writes raw bytes through sys.stdout.buffer, since print would encode the values
  // above 0x7F as text. The first 256 bytes are the lower-case table, the next 256 the upper-case
  // one.
  const std::string out = testsupport::RunPython(
      "import sys\n"
      "b = bytes(range(256))\n"
      "sys.stdout.buffer.write(b.lower() + b.upper())\n");
  ASSERT_EQ(out.size(), 512u);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(Ascii::lowercaseTable[c], u8(out[c])) << c;
    EXPECT_EQ(Ascii::uppercaseTable[c], u8(out[256 + c])) << c;
  }
  EXPECT_TRUE(Ascii::CheckCaseTables());
  EXPECT_TRUE(Ascii::CaseTablesAreCorrect());
  // Asked a second time, the check must give the same answer.
  EXPECT_TRUE(Ascii::CaseTablesAreCorrect());
}

TEST(Ascii, CaseConversionIntoViews) {
  struct Row {
    std::string input;
    std::size_t room;
    std::string lowered;  // what the output holds afterwards (room bytes)
    std::string raised;
    bool overflows;
  };
  // With too little room the output is filled before DataOverflow is thrown: "HeLLo" into 4 bytes
  // leaves "hell". With room to spare the dots after the text must remain. The last row holds the
  // neighbours of the letter ranges and two bytes above 0x7F, which must pass unchanged.
  const Row rows[] = {
      {"HeLLo", 4, "hell", "HELL", true},
      {"HeLLo", 5, "hello", "HELLO", false},
      {"HeLLo", 7, "hello..", "HELLO..", false},
      {"", 0, "", "", false},
      {"", 3, "...", "...", false},
      {"x", 0, "", "", true},
      {"[\\]^_`@{\xC4\xE4Z", 11, "[\\]^_`@{\xC4\xE4z", "[\\]^_`@{\xC4\xE4Z", false},
  };
  for (const Row& row : rows) {
    for (bool lower : {true, false}) {
      std::string out(row.room, '.');
      bool threw = false;
      try {
        if (lower)
          Ascii::LowerCase(ConstData(row.input), Data(&out[0], out.size()));
        else
          Ascii::RaiseCase(ConstData(row.input), Data(&out[0], out.size()));
      } catch (const DataOverflow&) {
        threw = true;
      }
      EXPECT_EQ(threw, row.overflows) << row.input << " lower " << lower;
      EXPECT_EQ(out, lower ? row.lowered : row.raised) << row.input << " lower " << lower;
    }
  }
}

// Unlike the form that takes views, the buffer form does not report a full output by throwing: it
// stops, and the rest of the input stays unread. "HeLLo" into 4 bytes writes "hell" and leaves 1
// byte to read.
TEST(Ascii, CaseConversionThroughBuffersStopsAtEitherEnd) {
  struct Row {
    std::string input;
    std::size_t room;
    std::string lowered;
    std::string raised;
    std::size_t unread;
  };
  const Row rows[] = {
      {"HeLLo", 4, "hell", "HELL", 1},
      {"HeLLo", 9, "hello", "HELLO", 0},
      {"", 4, "", "", 0},
      {"Ab", 0, "", "", 2},
  };
  for (const Row& row : rows) {
    for (bool lower : {true, false}) {
      std::string area(row.room, '.');
      ConstBuffer in{ConstData(row.input)};
      Buffer out(area.empty() ? nullptr : &area[0], area.size());
      if (lower)
        Ascii::LowerCase(in, out);
      else
        Ascii::RaiseCase(in, out);
      EXPECT_EQ(MakeString(out.Written()), lower ? row.lowered : row.raised) << row.input;
      EXPECT_EQ(in.UnreadLength(), row.unread) << row.input;
    }
  }
}

// Every byte value, at every length up to 80 and every start 0-15, through
// both forms: only the 26 letters of the other case change.
TEST(Ascii, CaseConversionOfEveryByteAtEveryLengthAndStart) {
  std::string all;
  for (int round = 0; round < 2; ++round) {
    // Multiplying by 7, an odd number, modulo 256 gives each byte value once per round in a mixed
    // order, so letters and other bytes lie side by side. Two rounds make 512 bytes.
    for (int c = 0; c < 256; ++c) all += static_cast<char>((c * 7 + round) & 0xFF);
  }
  // A separate plain conversion to judge by. It moves a letter by 32, the distance between "A" and
  // "a", and leaves other bytes alone; those above 0x7F fall outside both ranges whether char is
  // signed or not.
  auto expected = [](const std::string& text, bool lower) {
    std::string out = text;
    for (char& c : out) {
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  };
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; length <= 80; ++length) {
      // The last window starts at 15 * 23 = 345 and ends before 425, inside the 512 bytes, so
      // substr never returns less than length bytes.
      const std::string input = all.substr(start * 23, length);
      for (bool lower : {true, false}) {
        std::string viaData(length, '.');
        if (lower)
          Ascii::LowerCase(ConstData(input), Data(viaData.empty() ? nullptr : &viaData[0], length));
        else
          Ascii::RaiseCase(ConstData(input), Data(viaData.empty() ? nullptr : &viaData[0], length));
        std::string area(length, '.');
        ConstBuffer in{ConstData(input)};
        Buffer out(area.empty() ? nullptr : &area[0], area.size());
        if (lower)
          Ascii::LowerCase(in, out);
        else
          Ascii::RaiseCase(in, out);
        EXPECT_EQ(viaData, expected(input, lower)) << "start " << start << ", length " << length;
        EXPECT_EQ(area, expected(input, lower)) << "start " << start << ", length " << length;
      }
    }
  }
}

TEST(Ascii, CaseTests) {
  struct Row {
    const char* text;
    bool lowercase;
    bool uppercase;
  };
  // A text passes when it holds no letter of the other case, so the empty text and texts without
  // ASCII letters pass both tests.
  const Row rows[] = {
      {"", true, true},         {"abc", true, false},      {"ABC", false, true},
      {"aBc", false, false},    {"12_[]", true, true},     {"\xC4\xE4", true, true},
      {"hello world", true, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Ascii::IsLowercase(row.text), row.lowercase) << row.text;
    EXPECT_EQ(Ascii::IsUppercase(row.text), row.uppercase) << row.text;
  }
}

// Reduces a comparison result to -1, 0 or 1, the values Python's cmp prints, because the
// comparisons may return any byte difference.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(Ascii, ComparisonsIgnoringCase) {
  struct Row {
    std::string a;
    std::string b;
    bool equal;
    int lower;  // exact CompareLowercase result
    int upper;  // exact CompareUppercase result
  };
  // The result is the difference of the first two folded bytes that differ, taken as unsigned, or
  // -1 or 1 when one text is the beginning of the other. For "a_" and "aB" it is 95 - 98 = -3
  // lower-cased but 95 - 66 = 29 upper-cased. The NUL texts are built with a length because a
  // plain literal would end at the NUL and be empty.
  const Row rows[] = {
      {"ab", "AB", true, 0, 0},
      {"ab", "abc", false, -1, -1},
      {"abc", "ab", false, 1, 1},
      {"", "", true, 0, 0},
      {"", "a", false, -1, -1},
      {"a_", "aB", false, '_' - 'b', '_' - 'B'},  // "_" before letters lower-cased, after them upper-cased
      {"`", "z", false, '`' - 'z', '`' - 'Z'},
      {"[", "a", false, '[' - 'a', '[' - 'A'},
      {"\xC4", "\xE4", false, 0xC4 - 0xE4, 0xC4 - 0xE4},  // no case above 0x7F
      {"\xFF", std::string("\x00", 1), false, 255, 255},
      {std::string("\x00", 1), "\xFF", false, -255, -255},
      {"Hello", "hELLO", true, 0, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Ascii::EqualIgnoringCase(row.a, row.b), row.equal) << row.a << " / " << row.b;
    EXPECT_EQ(Ascii::CompareLowercase(row.a, row.b), row.lower) << row.a << " / " << row.b;
    EXPECT_EQ(Ascii::CompareUppercase(row.a, row.b), row.upper) << row.a << " / " << row.b;
  }
}

// Python's bytes ordering of the folded texts judges the sign of random
// comparisons over an alphabet that holds the characters where the two
// orders part.
TEST(Ascii, ComparisonOrderAgreesWithPython) {
  const std::string alphabet = "aAbBzZ_[`^09\xC4";
  // The fixed seed gives the same pairs on each run, so a failure can be repeated.
  std::mt19937 random(1061);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string input;
  for (int i = 0; i < 2000; ++i) {
    std::string text[2];
    for (std::string& t : text) {
      // Lengths run from 0 to 4, so empty texts, equal texts and prefixes turn up often.
      std::size_t length = random() % 5;
      for (std::size_t k = 0; k < length; ++k) t += alphabet[random() % alphabet.size()];
    }
    pairs.emplace_back(text[0], text[1]);
    for (const std::string& t : text) {
      // Each byte goes out as two hex digits, high half first, as bytes.fromhex reads them. This
      // keeps the byte 0xC4 clear of any text decoding on Python's side.
      for (char c : t) input += "0123456789abcdef"[u8(c) >> 4], input += "0123456789abcdef"[u8(c) & 15];
      input += ' ';
    }
    // Replaces the space after the second text by the line end. The script splits on single
    // spaces, so empty texts survive: "a" and "" become "61 ", which splits into "61" and "", and
    // two empty texts give a line of one space, which is not skipped as empty.
    input.back() = '\n';
  }
  const std::string out = testsupport::RunPython(
      "import sys\n"
      "def cmp(x, y): return (x > y) - (x < y)\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "  if not line: continue\n"
      "  a, b = (bytes.fromhex(t) for t in line.split(' '))\n"
      "  print(cmp(a.lower(), b.lower()), cmp(a.upper(), b.upper()), int(a.lower() == b.lower()))\n",
      input);
  std::istringstream lines(out);
  for (const auto& pair : pairs) {
    int lower = 9, upper = 9, equal = 9;
    ASSERT_TRUE(lines >> lower >> upper >> equal);
    EXPECT_EQ(Sign(Ascii::CompareLowercase(pair.first, pair.second)), lower) << pair.first << " / " << pair.second;
    EXPECT_EQ(Sign(Ascii::CompareUppercase(pair.first, pair.second)), upper) << pair.first << " / " << pair.second;
    EXPECT_EQ(Ascii::EqualIgnoringCase(pair.first, pair.second), equal == 1) << pair.first << " / " << pair.second;
  }
}

TEST(Ascii, HexDigitsAgreeWithPython) {
  const std::string out = testsupport::RunPython(
      "import string\n"
      "print(''.join(format(v, 'x') for v in range(16)))\n"
      "print(' '.join(str(int(c, 16)) for c in string.hexdigits))\n"
      "print(string.hexdigits)\n");
  std::istringstream lines(out);
  std::string digits, values, hexdigits;
  std::getline(lines, digits);
  std::getline(lines, values);
  std::getline(lines, hexdigits);
  std::string ours;
  // The digits are expected in lower case, as Python's format with "x" writes them.
  for (std::uint32_t v = 0; v < 16; ++v) ours += Ascii::HexDigit(v);
  EXPECT_EQ(ours, digits);
  std::istringstream each(values);
  for (char c : hexdigits) {
    // No hex digit has the value 99, so a list of values that ends too early shows up as a
    // mismatch.
    std::uint32_t value = 99;
    each >> value;
    EXPECT_EQ(Ascii::HexDigitValue(u8(c)), value) << c;
  }
  // Named cases.
  EXPECT_EQ(Ascii::HexDigitValue('F'), 15u);
  EXPECT_EQ(Ascii::HexDigitValue('f'), 15u);
  EXPECT_EQ(Ascii::HexDigitValue('9'), 9u);
  EXPECT_EQ(Ascii::HexDigit(11), 'b');
}

}  // namespace
