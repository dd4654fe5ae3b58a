/*
 * Runs StringPL through its public calls and checks the resulting text, length, terminator and
 * often the capacity of the block behind it. ExpectShape does this combined check and compares
 * through Bytes, so NULs inside a text count. Many tests walk a table whose lambdas delay the call
 * until the loop, where an expected exception can be caught. The capacities pin down the growth
 * rule: construction and assignment take the length plus one, appending doubles, and Format starts
 * from 64.
 */
#include "StringPL.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

namespace {

std::string Bytes(const StringPL& s) { return std::string(s.AsChar(), static_cast<std::size_t>(s.GetLength())); }

// The capacity includes the terminator, so "abc" in a block of its own has capacity 4. The label
// tells table rows apart when one fails.
void ExpectShape(const StringPL& s, const std::string& bytes, unsigned capacity, const std::string& label) {
  EXPECT_EQ(Bytes(s), bytes) << label;
  EXPECT_EQ(s.GetLength(), static_cast<int>(bytes.size())) << label;
  EXPECT_EQ(s.GetBufferLength(), capacity) << label;
  EXPECT_EQ(s.AsChar()[s.GetLength()], '\0') << label;
}

TEST(StringPL, Construction) {
  struct Case {
    const char* label;
    std::function<StringPL()> make;
    std::string bytes;
    unsigned capacity;
  };
  // A short count cuts the text and a long one pads it with NULs that belong to the length, so
  // "ab" with 4 has length 4 and capacity 5. A null text stays empty even with count 5.
  const Case cases[] = {
      {"default", [] { return StringPL(); }, "", 1},
      {"null", [] { return StringPL(static_cast<const char*>(nullptr)); }, "", 1},
      {"text", [] { return StringPL("abc"); }, "abc", 4},
      {"counted, cut", [] { return StringPL("abcdef", 3); }, "abc", 4},
      {"counted, padded", [] { return StringPL("ab", 4); }, std::string("ab\0\0", 4), 5},
      {"counted, null", [] { return StringPL(nullptr, 5); }, "", 1},
      {"counted, zero", [] { return StringPL("abc", 0); }, "", 1},
  };
  for (const Case& c : cases) ExpectShape(c.make(), c.bytes, c.capacity, c.label);
}

TEST(StringPL, AppendDoublesTheCapacity) {
  StringPL s(static_cast<const char*>(nullptr));
  // The capacity doubles from 1 until text and terminator fit: 20 + 1 = 21 bytes pass 16 and stop
  // at 32. The next append needs 22 and stays in that block.
  s += "01234567890123456789";
  ExpectShape(s, "01234567890123456789", 32, "twenty");
  s += "x";
  ExpectShape(s, "01234567890123456789x", 32, "twenty-one");

  StringPL copy(s);
  ExpectShape(copy, Bytes(s), 22, "copy");

  StringPL padded("ab");
  // From capacity 3, four characters need 5 bytes and give 6. Then "g" padded to three makes the
  // length 7, needs 8 and gives 12. The null text adds nothing despite its count.
  padded.Append("cdef", 2);
  padded.Append("g", 3);
  padded.Append(nullptr, 4);
  ExpectShape(padded, std::string("abcdg\0\0", 7), 12, "counted appends");

  ExpectShape(StringPL("ab") + "cd", "abcd", 6, "operator+");
}

TEST(StringPL, AppendingItsOwnTextUsesTheTextBeforeTheCall) {
  StringPL grows("abc");  // capacity 4: appending must move to a new block
  // The argument points into the block being replaced, so that block has to stay readable until
  // its text is copied.
  grows += grows.AsChar();
  ExpectShape(grows, "abcabc", 8, "growing");

  StringPL inPlace("abc");
  inPlace += "defgh";  // capacity 16 now, room for the copy in place
  // The block stays, and the first copied byte lands on the NUL that ends the source "fgh". The
  // source length must be fixed before copying, or its end is lost.
  inPlace += inPlace.AsChar() + 5;
  ExpectShape(inPlace, "abcdefghfgh", 16, "in place");

  StringPL counted("abcd");
  // "cd" is padded to five bytes, so 4 + 5 + 1 = 10 are needed, exactly twice the old capacity of
  // 5.
  counted.Append(counted.AsChar() + 2, 5);
  ExpectShape(counted, std::string("abcdcd\0\0\0", 9), 10, "counted");
}

TEST(StringPL, Assignment) {
  StringPL s("abcdef");
  s = s.AsChar();
  ExpectShape(s, "abcdef", 7, "own text");
  s = s.AsChar() + 2;
  ExpectShape(s, "cdef", 5, "own tail");
  s = static_cast<const char*>(nullptr);
  ExpectShape(s, "", 1, "null");

  StringPL other("xyz");
  // This leaves other with capacity 8, so the 5 expected below shows that assignment sizes by
  // length, not by the source's block.
  other += "w";
  s = other;
  ExpectShape(s, "xyzw", 5, "other");
  s = *&s;
  ExpectShape(s, "xyzw", 5, "self");
}

TEST(StringPL, LengthAndEmptiness) {
  StringPL s("abcdef");
  s += "ghijk";
  s.MakeEmpty();
  ExpectShape(s, "", 14, "made empty");
  EXPECT_TRUE(s.IsEmpty());

  StringPL t("abcdef");
  t.SetStringLength(3);
  ExpectShape(t, "abc", 7, "shortened");
  // The length may rise again up to the capacity minus one, here 7 - 1 = 6. A length of 7 would
  // put the terminator outside the block.
  t.SetStringLength(6);
  EXPECT_EQ(t.GetLength(), 6);
  EXPECT_EQ(t.AsChar()[6], '\0');
  EXPECT_THROW(t.SetStringLength(7), StringPLOutOfBoundsException);
  EXPECT_EQ(t.GetLength(), 6);
}

TEST(StringPL, SizesBeyondTheLimitsThrow) {
  EXPECT_THROW(AllocateStringBufferOfSize(4294967288u), StringPLOutOfBoundsException);
  EXPECT_THROW(AllocateStringBufferOfSize(UINT_MAX), StringPLOutOfBoundsException);
  // With a 32-bit unsigned, UINT_MAX plus one for the terminator wraps to 0, and INT_MAX + 1 is a
  // length that an int cannot report.
  EXPECT_THROW(StringPL("a", UINT_MAX), StringPLOutOfBoundsException);
  EXPECT_THROW(StringPL("a", unsigned(INT_MAX) + 1), StringPLOutOfBoundsException);
  try {
    StringPL("abc").GetAt(3);
    ADD_FAILURE() << "no throw";
  } catch (const ExceptionPL& e) {
    EXPECT_STREQ(e.what(), "StringPLOutOfBoundsException");
  }

  StringPL s("abc");
  // 3 + (UINT_MAX - 2) wraps to 0, so a sum tested after the addition would seem to fit.
  EXPECT_THROW(s.Append("x", UINT_MAX - 2), StringPLOutOfBoundsException);
  ExpectShape(s, "abc", 4, "unchanged");

  // A raw block starts as an empty text, and the caller has to give it back through
  // DeleteStringBuffer, which takes null as well.
  char* text = AllocateStringBufferOfSize(10);
  EXPECT_EQ(GetBufferInfoOfString(text)->capacity, 10u);
  EXPECT_EQ(GetBufferInfoOfString(text)->length, 0u);
  EXPECT_STREQ(text, "");
  DeleteStringBuffer(text);
  DeleteStringBuffer(nullptr);
}

TEST(StringPL, FormatSizesItsBlock) {
  struct Case {
    std::size_t outputLength;
    unsigned capacity;
  };
  // Sizes double from 64, and one is taken when the length plus one is still below it: 62 + 1 = 63
  // stays at 64, but 63 + 1 = 64 moves on to 128.
  const Case cases[] = {{1, 64}, {62, 64}, {63, 128}, {126, 128}, {127, 256}, {200, 256}, {100000, 131072}};
  for (const Case& c : cases) {
    std::string expected(c.outputLength - 1, 'x');
    expected += '7';
    StringPL s;
    s.Format("%s%d", std::string(c.outputLength - 1, 'x').c_str(), 7);
    ExpectShape(s, expected, c.capacity, std::to_string(c.outputLength));
  }

  StringPL seven;
  seven.Format("%d", 7);
  ExpectShape(seven, "7", 64, "%d");

  StringPL big("start");
  big.Format("%s", std::string(300, 'y').c_str());
  big.Format("%d-%s", 42, "z");
  ExpectShape(big, "42-z", 512, "keeps a larger capacity");
}

TEST(StringPL, FormatMayReadItsOwnText) {
  StringPL s("ab");
  s.Format("[%s|%s]", s.AsChar(), s.AsChar());
  ExpectShape(s, "[ab|ab]", 64, "small");
  // The result has 7 + 7 + 100 = 114 characters and outgrows 64, so the arguments, which point
  // into the string itself, must survive the move to a larger block.
  s.Format("%s%s%s", s.AsChar(), s.AsChar(), std::string(100, '.').c_str());
  EXPECT_EQ(Bytes(s), "[ab|ab][ab|ab]" + std::string(100, '.'));
}

TEST(StringPL, FormatThatCannotBeProducedThrowsAndKeepsTheText) {
  // In the C locale a wide character above 0x7F has no multibyte form.
  StringPL s("kept");
  const wchar_t unconvertible[] = {0x20AC, 0};
  EXPECT_THROW(s.Format("%ls", unconvertible), StringPLOutOfBoundsException);
  ExpectShape(s, "kept", 5, "unchanged");
}

TEST(StringPL, Substrings) {
  const StringPL s("abcdef");
  struct Case {
    const char* label;
    std::function<StringPL()> call;
    const char* result;  // null: throws
  };
  // A start equal to the length gives the empty string, one beyond it throws, and a count past the
  // end is clipped. INT_MIN needs a test for negative values before any subtraction, since 6 -
  // INT_MIN overflows an int.
  const Case cases[] = {
      {"Mid(2, 100)", [&] { return s.Mid(2, 100); }, "cdef"},
      {"Mid(1, 2)", [&] { return s.Mid(1, 2); }, "bc"},
      {"Mid(6, 0)", [&] { return s.Mid(6, 0); }, ""},
      {"Mid(7, 0)", [&] { return s.Mid(7, 0); }, nullptr},
      {"Mid(-1, 1)", [&] { return s.Mid(-1, 1); }, nullptr},
      {"Mid(0, -1)", [&] { return s.Mid(0, -1); }, nullptr},
      {"Mid(4)", [&] { return s.Mid(4); }, "ef"},
      {"Mid(6)", [&] { return s.Mid(6); }, ""},
      {"Mid(7)", [&] { return s.Mid(7); }, nullptr},
      {"Left(3)", [&] { return s.Left(3); }, "abc"},
      {"Left(10)", [&] { return s.Left(10); }, "abcdef"},
      {"Left(0)", [&] { return s.Left(0); }, ""},
      {"Left(-1)", [&] { return s.Left(-1); }, nullptr},
      {"Right(2)", [&] { return s.Right(2); }, "ef"},
      {"Right(10)", [&] { return s.Right(10); }, "abcdef"},
      {"Right(-1)", [&] { return s.Right(-1); }, nullptr},
      {"Right(INT_MIN)", [&] { return s.Right(INT_MIN); }, nullptr},
  };
  for (const Case& c : cases) {
    if (c.result) {
      StringPL r = c.call();
      ExpectShape(r, c.result, static_cast<unsigned>(std::strlen(c.result) + 1), c.label);
    } else {
      EXPECT_THROW(c.call(), StringPLOutOfBoundsException) << c.label;
    }
  }

  const int good[] = {0, 5};
  for (int i : good) EXPECT_EQ(s.GetAt(i), "abcdef"[i]);
  const int bad[] = {6, -1, INT_MAX, INT_MIN};
  for (int i : bad) EXPECT_THROW(s.GetAt(i), StringPLOutOfBoundsException) << i;
}

TEST(StringPL, Searching) {
  const StringPL s("abcbc");
  const StringPL mixed("aBcBc");
  // Marks rows that must throw. A search gives -1 or an index, so INT_MIN cannot be mistaken for a
  // result.
  constexpr int kThrows = INT_MIN;
  struct Case {
    const char* label;
    std::function<int()> call;
    int result;
  };
  // The second argument of ReverseFind counts characters skipped at the end: with 1, the search in
  // "abcbc" starts at index 3 and finds the c at 2. With -1 it would start on the terminator and
  // find a NUL, hence the expected throw.
  const Case cases[] = {
      {"Find(bc, 2)", [&] { return s.Find("bc", 2); }, 3},
      {"Find(bc, 0)", [&] { return s.Find("bc", 0); }, 1},
      {"Find(bc, 4)", [&] { return s.Find("bc", 4); }, -1},
      {"Find(abcbcd, 0)", [&] { return s.Find("abcbcd", 0); }, -1},
      {"Find(abcbc, 0)", [&] { return s.Find("abcbc", 0); }, 0},
      {"Find(empty, 0)", [&] { return s.Find("", 0); }, 0},
      {"Find(empty, 5)", [&] { return s.Find("", 5); }, 5},
      {"Find(empty, 6)", [&] { return s.Find("", 6); }, -1},
      {"Find(bc, 100)", [&] { return s.Find("bc", 100); }, -1},
      {"Find(bc, -1)", [&] { return s.Find("bc", -1); }, kThrows},
      {"FindNoCase(BC, 2)", [&] { return s.FindNoCase("BC", 2); }, 3},
      {"FindNoCase(bc, 0) in aBcBc", [&] { return mixed.FindNoCase("bc", 0); }, 1},
      {"FindNoCase(x, 0)", [&] { return s.FindNoCase("x", 0); }, -1},
      {"FindNoCase(bc, -1)", [&] { return s.FindNoCase("bc", -1); }, kThrows},
      {"Find(c, 3)", [&] { return s.Find('c', 3); }, 4},
      {"Find(c, 5)", [&] { return s.Find('c', 5); }, -1},
      {"Find(z, 0)", [&] { return s.Find('z', 0); }, -1},
      {"Find(c, -1)", [&] { return s.Find('c', -1); }, kThrows},
      {"ReverseFind(c, 0)", [&] { return s.ReverseFind('c', 0); }, 4},
      {"ReverseFind(c, 1)", [&] { return s.ReverseFind('c', 1); }, 2},
      {"ReverseFind(a, 4)", [&] { return s.ReverseFind('a', 4); }, 0},
      {"ReverseFind(c, 5)", [&] { return s.ReverseFind('c', 5); }, -1},
      {"ReverseFind(c, INT_MAX)", [&] { return s.ReverseFind('c', INT_MAX); }, -1},
      {"ReverseFind(NUL, -1)", [&] { return s.ReverseFind('\0', -1); }, kThrows},
      {"ReverseFind(c, 0) of empty", [] { return StringPL().ReverseFind('c', 0); }, -1},
  };
  for (const Case& c : cases) {
    if (c.result == kThrows) {
      EXPECT_THROW(c.call(), StringPLOutOfBoundsException) << c.label;
    } else {
      EXPECT_EQ(c.call(), c.result) << c.label;
    }
  }

  EXPECT_TRUE(s.Contains("cbc"));
  EXPECT_FALSE(s.Contains("cbcb"));
  EXPECT_TRUE(mixed.ContainsNoCase("CBC"));
  EXPECT_FALSE(mixed.Contains("cbc"));
  EXPECT_TRUE(s.Contains('a'));
  EXPECT_FALSE(s.Contains('d'));
}

TEST(StringPL, Replace) {
  struct Case {
    const char* text;
    const char* oldText;
    const char* newText;
    const char* result;
  };
  // Matches are taken from the left without overlap, and inserted text is not searched again:
  // "aaa" with "aa" to "b" gives "ba", and "aa" with "a" to "aa" ends at four letters.
  const Case cases[] = {
      {"aaaa", "aa", "a", "aa"},
      {"aa", "a", "aa", "aaaa"},
      {"aaa", "aa", "b", "ba"},
      {"abcabc", "bc", "", "aa"},
      {"abc", "", "x", "abc"},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"one two two", "two", "three", "one three three"},
  };
  for (const Case& c : cases) {
    StringPL s(c.text);
    s.Replace(c.oldText, c.newText);
    EXPECT_EQ(Bytes(s), c.result) << c.text << " " << c.oldText << " -> " << c.newText;
    EXPECT_EQ(s.AsChar()[s.GetLength()], '\0');
  }

  StringPL whole("abc");
  whole.Replace(whole.AsChar(), "x");
  EXPECT_EQ(Bytes(whole), "x");
  StringPL inner("abc");
  inner.Replace("b", inner.AsChar());
  EXPECT_EQ(Bytes(inner), "aabcc");
  StringPL tail("abcbc");
  // Old text "bc" and new text "bcbc" both lie inside the string and are needed until the last
  // match is replaced: a + bcbc + bcbc.
  tail.Replace(tail.AsChar() + 3, tail.AsChar() + 1);
  EXPECT_EQ(Bytes(tail), "abcbcbcbc");
}

TEST(StringPL, CaseChangesInTheCLocale) {
  StringPL s("Hello, World! \xe9");
  s.MakeUpper();
  EXPECT_EQ(Bytes(s), "HELLO, WORLD! \xe9");
  s.MakeLower();
  EXPECT_EQ(Bytes(s), "hello, world! \xe9");
}

TEST(StringPL, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int sign;        // of Compare
    int noCaseSign;  // of CompareNoCase
  };
  // Bytes compare as unsigned, so 0x80 (128) is above "a" (97). "Zebra" sorts before "apple"
  // because Z is 90, but after it once case is ignored.
  const Case cases[] = {
      {"abc", "abc", 0, 0},    {"abc", "abd", -1, -1}, {"ab", "abc", -1, -1}, {"b", "a", 1, 1},
      {"ABC", "abc", -1, 0},   {"\x80", "a", 1, 1},    {"", "", 0, 0},        {"", "a", -1, -1},
      {"Zebra", "apple", -1, 1},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    const StringPL a(c.a), b(c.b);
    const std::string label = std::string(c.a) + " vs " + c.b;
    EXPECT_EQ(sign(a.Compare(c.b)), c.sign) << label;
    EXPECT_EQ(a.Equals(c.b), c.sign == 0) << label;
    EXPECT_EQ(sign(a.CompareNoCase(c.b)), c.noCaseSign) << label;
    EXPECT_EQ(a.EqualsIgnoringCase(c.b), c.noCaseSign == 0) << label;

    // The four arrays share one operator order, so the index in a failure message identifies the
    // operator.
    const bool expected[] = {c.sign == 0, c.sign != 0, c.sign < 0, c.sign > 0, c.sign <= 0, c.sign >= 0};
    const bool stringString[] = {a == b, a != b, a < b, a > b, a <= b, a >= b};
    const bool stringText[] = {a == c.b, a != c.b, a < c.b, a > c.b, a <= c.b, a >= c.b};
    const bool textString[] = {c.a == b, c.a != b, c.a < b, c.a > b, c.a <= b, c.a >= b};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(stringString[i], expected[i]) << label << " operator " << i;
      EXPECT_EQ(stringText[i], expected[i]) << label << " operator " << i;
      EXPECT_EQ(textString[i], expected[i]) << label << " operator " << i;
    }
  }
}

}  // namespace
