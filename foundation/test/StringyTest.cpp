/*
 * Tests Stringy, whose stored length may cover NULs and whose empty value has two forms: no buffer
 * at all, or a buffer with just the terminator. Bytes shows the counted content, while HasNoBuffer
 * and IsOneByteForm tell the empty forms apart. Many cases sit where calls differ, since some work
 * on the whole buffer and others stop at the first NUL. Substring and index calls accept values
 * out of range without throwing; an exception is expected when a length does not fit 32 bits.
 */
#include "Stringy.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The bytes a string holds, NULs included.
std::string Bytes(const Stringy& s) { return std::string(s.Text(), s.GetLength()); }

// The two empty forms are told apart by EqualIgnoringCase, which compares
// whole buffers.
bool HasNoBuffer(const Stringy& s) { return s.GetLength() == 0 && s.EqualIgnoringCase(Stringy()); }
bool IsOneByteForm(const Stringy& s) { return s.GetLength() == 0 && s.EqualIgnoringCase(Stringy("")); }

// Passes the size along, so inner NULs survive. Empty input gives the form without a buffer, not
// the one-byte form.
Stringy FromBytes(const std::string& bytes) { return Stringy(bytes.data(), bytes.size()); }

TEST(Stringy, EmptyForms) {
  const unsigned char noBytes[1] = {0};
  // oneByte says which empty form the row must give. A zero count gives no buffer even with "abc"
  // as source, but the text "" gives one byte.
  struct Case {
    const char* name;
    Stringy value;
    bool oneByte;
  } cases[] = {
      {"default", Stringy(), false},
      {"null text", Stringy(static_cast<const char*>(nullptr)), false},
      {"zero count", Stringy("abc", 0ul), false},
      {"zero unsigned count", Stringy(noBytes, 0ul), false},
      {"empty view", Stringy(ConstData()), false},
      {"empty text", Stringy(""), true},
      {"copy of empty text", Stringy(Stringy("")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.GetLength(), 0u);
    EXPECT_STREQ(c.value.Text(), "");
    EXPECT_EQ(c.value[0], '\0');
    EXPECT_EQ(c.oneByte, IsOneByteForm(c.value));
    EXPECT_EQ(!c.oneByte, HasNoBuffer(c.value));
    // Every pair is compared, because Compare and == must treat both empty forms as the same
    // value.
    for (const Case& d : cases) {
      EXPECT_EQ(c.value.Compare(d.value), 0) << d.name;
      EXPECT_TRUE(c.value == d.value) << d.name;
    }
    EXPECT_TRUE(c.value == "");
    EXPECT_TRUE(c.value == static_cast<const char*>(nullptr));
    EXPECT_TRUE(c.value < "a");
    EXPECT_TRUE("a" > c.value);
  }
}

TEST(Stringy, AssignmentAndCopyOfTheEmptyText) {
  Stringy target("xyz");
  // Assigning a Stringy of the one-byte form drops the buffer, while assigning the text "" creates
  // that form and the copy constructor keeps it.
  target = Stringy("");
  EXPECT_TRUE(HasNoBuffer(target));

  target = "";
  EXPECT_TRUE(IsOneByteForm(target));
  target = static_cast<const char*>(nullptr);
  EXPECT_TRUE(HasNoBuffer(target));

  Stringy oneByte("");
  Stringy copy(oneByte);
  EXPECT_TRUE(IsOneByteForm(copy));
}

TEST(Stringy, Compare) {
  // Bytes count as unsigned, so 0x80 (128) sorts above "a" (97), and a text sorts before a longer
  // one that begins with it.
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {
      {"abc", "abc", 0},  {"abc", "abd", -1},   {"ab", "abc", -1},    {"b", "abc", 1},
      {"", "a", -1},      {"a", "", 1},         {"\x80", "a", 1},     {"A", "a", -1},
      // Compare reads up to the first NUL; a counted string that starts with
      // a NUL is still not the empty string.
      {std::string("ab\0x", 4), "ab", 0},   {std::string("\0x", 2), "", 1},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    Stringy a = FromBytes(c.a), b = FromBytes(c.b);
    EXPECT_EQ(sign(a.Compare(b)), c.sign);
    EXPECT_EQ(sign(b.Compare(a)), -c.sign);
    EXPECT_EQ(a == b, c.sign == 0);
    EXPECT_EQ(a != b, c.sign != 0);
    EXPECT_EQ(a < b, c.sign < 0);
    EXPECT_EQ(a > b, c.sign > 0);
    EXPECT_EQ(a <= b, c.sign <= 0);
    EXPECT_EQ(a >= b, c.sign >= 0);
    // A text operand ends at its first NUL, so a b with one inside would be a different value when
    // passed through c_str().
    if (c.b.find('\0') == std::string::npos) {
      // The written order of the operands holds for text operands too.
      const char* t = c.b.c_str();
      EXPECT_EQ(a == t, c.sign == 0);
      EXPECT_EQ(a < t, c.sign < 0);
      EXPECT_EQ(a >= t, c.sign >= 0);
      EXPECT_EQ(t < a, c.sign > 0);
      EXPECT_EQ(t > a, c.sign < 0);
      EXPECT_EQ(t != a, c.sign != 0);
      EXPECT_EQ(t <= a, c.sign >= 0);
    }
  }
}

TEST(Stringy, CaseInsensitiveComparisonIsAsciiOnly) {
  // The comparison covers the buffer with its terminator. "a\0b" matches "A" on two bytes and is
  // greater because it has more, and no buffer sorts below the one-byte form, although Compare
  // calls those two equal.
  struct Case {
    Stringy a, b;
    int sign;
    bool equal;
  } cases[] = {
      {Stringy("ABC"), Stringy("abc"), 0, true},
      {Stringy("a_"), Stringy("aB"), 1, false},   // "_" after the letters when upper-cased
      {Stringy("a["), Stringy("aZ"), 1, false},
      {Stringy("ab"), Stringy("ABC"), -1, false},  // the NUL meets "C"
      {Stringy("abd"), Stringy("ABC"), 1, false},
      {Stringy(), Stringy(""), -1, false},
      {Stringy(), Stringy(), 0, true},
      {Stringy(""), Stringy(""), 0, true},
      {Stringy("\xc4"), Stringy("\xe4"), -1, false},  // Latin-1 letters are not folded
      {FromBytes(std::string("A\0b", 3)), FromBytes(std::string("a\0B", 3)), 0, true},
      {FromBytes(std::string("a\0b", 3)), Stringy("A"), 1, false},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(Bytes(c.a) + " / " + Bytes(c.b));
    EXPECT_EQ(sign(c.a.CompareNoCase(c.b)), c.sign);
    EXPECT_EQ(sign(c.b.CompareNoCase(c.a)), -c.sign);
    EXPECT_EQ(c.a.EqualIgnoringCase(c.b), c.equal);
    EXPECT_EQ(c.b.EqualIgnoringCase(c.a), c.equal);
  }
  EXPECT_EQ(Stringy().CompareNoCase(Stringy("")), -1);
  EXPECT_EQ(Stringy("").CompareNoCase(Stringy()), 1);
}

TEST(Stringy, IndexingStaysInsideTheBuffer) {
  Stringy s("abc");
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[2], 'c');
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[4], '\0');
  // A range check that first adds one to the index would wrap to 0 here and let the read through.
  EXPECT_EQ(s[ULONG_MAX], '\0');
  EXPECT_EQ(Stringy()[0], '\0');
  EXPECT_EQ(Stringy()[1], '\0');
}

TEST(Stringy, Substrings) {
  const Stringy s("abcdef");
  // Arguments out of range are clamped. A negative start becomes 0 without shortening the count,
  // so Mid(-3, 2) gives two characters. Since 2 + LONG_MAX overflows, the count has to be limited
  // by what is left after the start, not added to it.
  struct Case {
    const char* name;
    Stringy result;
    const char* expected;
  } cases[] = {
      {"Mid(-3, 2)", s.Mid(-3, 2), "ab"},
      {"Mid(4, 10)", s.Mid(4, 10), "ef"},
      {"Mid(2, LONG_MAX)", s.Mid(2, LONG_MAX), "cdef"},
      {"Mid(1, -5)", s.Mid(1, -5), ""},
      {"Mid(6, 3)", s.Mid(6, 3), ""},
      {"Mid(7, 3)", s.Mid(7, 3), ""},
      {"Mid(LONG_MAX, LONG_MAX)", s.Mid(LONG_MAX, LONG_MAX), ""},
      {"Mid(2)", s.Mid(2), "cdef"},
      {"Mid(6)", s.Mid(6), ""},
      {"Mid(7)", s.Mid(7), ""},
      {"Mid(-3)", s.Mid(-3), "abcdef"},
      {"Mid(LONG_MIN)", s.Mid(LONG_MIN), "abcdef"},
      {"Left(3)", s.Left(3), "abc"},
      {"Left(-1)", s.Left(-1), ""},
      {"Left(100)", s.Left(100), "abcdef"},
      {"Right(2)", s.Right(2), "ef"},
      {"Right(100)", s.Right(100), "abcdef"},
      {"Right(-1)", s.Right(-1), ""},
      {"no buffer Mid", Stringy().Mid(0, 5), ""},
      {"no buffer Right", Stringy().Right(5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bytes(c.result), c.expected);
  }
  EXPECT_EQ(Bytes(s), "abcdef");

  // Counted bytes are seen whole.
  Stringy withNul = FromBytes(std::string("a\0bc", 4));
  EXPECT_EQ(Bytes(withNul.Mid(1)), std::string("\0bc", 3));
  EXPECT_EQ(Bytes(withNul.Right(3)), std::string("\0bc", 3));
}

TEST(Stringy, FindContainsReplace) {
  Stringy withNul = FromBytes(std::string("a\0b", 3));
  EXPECT_EQ(withNul.Find('b'), 2);
  EXPECT_EQ(withNul.Find('\0'), 1);
  EXPECT_EQ(Stringy("abc").Find('\0'), -1);  // the final NUL is not searched
  EXPECT_EQ(Stringy("abcabc").Find('c'), 2);
  EXPECT_EQ(Stringy().Find('a'), -1);

  EXPECT_TRUE(Stringy("hello").Contains("ell"));
  EXPECT_FALSE(Stringy("hello").Contains("elo"));
  // The empty forms differ here: the empty text is found in a one-byte buffer, but not where there
  // is no buffer.
  EXPECT_TRUE(Stringy("").Contains(""));
  EXPECT_FALSE(Stringy().Contains(""));
  EXPECT_FALSE(withNul.Contains("b"));  // searched up to the first NUL

  Stringy r = FromBytes(std::string("a.b.\0.", 6));
  EXPECT_EQ(r.Replace('.', '/'), 3);
  EXPECT_EQ(Bytes(r), std::string("a/b/\0/", 6));
  // The result counts replaced bytes, so 1 shows that the inner NUL was changed and the terminator
  // was not.
  EXPECT_EQ(r.Replace('\0', '-'), 1);
  EXPECT_EQ(Bytes(r), "a/b/-/");
  Stringy none;
  EXPECT_EQ(none.Replace('a', 'b'), 0);
}

TEST(Stringy, Trims) {
  struct Case {
    std::string input, expected;
    bool noBuffer;
  } trimLeft[] = {
      {"  \t", "", true},
      {"\r\nab ", "ab ", false},
      {"ab", "ab", false},
      {" \v", "\v", false},  // vertical tab is not white space here
      {std::string(" \0 ", 3), std::string("\0 ", 2), false},
  };
  for (const Case& c : trimLeft) {
    SCOPED_TRACE("TrimLeft " + c.input);
    Stringy s = FromBytes(c.input);
    s.TrimLeft();
    EXPECT_EQ(Bytes(s), c.expected);
    EXPECT_EQ(HasNoBuffer(s), c.noBuffer);
  }
  Stringy oneByte("");
  // TrimLeft keeps the one-byte form when there is nothing to remove, but drops the buffer when it
  // removes the last character.
  oneByte.TrimLeft();
  EXPECT_TRUE(IsOneByteForm(oneByte));

  Case strip[] = {
      {" a b \n", "a b", false},
      {"x", "x", false},
      {" \t\r\n ", "", true},
      {"", "", true},
      {"\tab", "ab", false},
      {"ab\r\n", "ab", false},
      {" x ", "x", false},
      {std::string(" \0 a ", 5), std::string("\0 a", 3), false},  // the front stops at the NUL
  };
  for (const Case& c : strip) {
    SCOPED_TRACE("Strip " + c.input);
    Stringy s = FromBytes(c.input);
    // FromBytes gives no buffer for empty input, so the one-byte form is set here. Without this
    // the row could not show that stripping drops the buffer.
    if (c.input.empty()) s = "";
    s.StripLeadingAndTrailingWhite();
    EXPECT_EQ(Bytes(s), c.expected);
    EXPECT_EQ(HasNoBuffer(s), c.noBuffer);
  }
}

TEST(Stringy, Appending) {
  Stringy s("ab");
  // In this append and the next two the source lies in the target's own buffer, so its bytes and
  // length must be taken as they were before the call.
  s += s;
  EXPECT_EQ(Bytes(s), "abab");
  s += s.Text() + 2;  // a text inside the string's own buffer
  EXPECT_EQ(Bytes(s), "ababab");
  s += ConstData(s.Text(), std::size_t{2});
  EXPECT_EQ(Bytes(s), "abababab");
  // A single NUL character adds nothing, unlike NULs in a counted string, which are kept when it
  // is appended.
  s += '\0';
  EXPECT_EQ(Bytes(s), "abababab");
  s += 'z';
  EXPECT_EQ(Bytes(s), "ababababz");

  Stringy empty;
  // Appending nothing, in whatever form, must not create a buffer.
  empty += Stringy();
  empty += Stringy("");
  empty += "";
  empty += static_cast<const char*>(nullptr);
  empty += ConstData();
  EXPECT_TRUE(HasNoBuffer(empty));
  empty += 'q';
  EXPECT_EQ(Bytes(empty), "q");

  Stringy fromOneByte("");
  fromOneByte += "xy";
  EXPECT_EQ(Bytes(fromOneByte), "xy");

  Stringy counted = FromBytes(std::string("a\0", 2));
  counted += FromBytes(std::string("\0b", 2));
  EXPECT_EQ(Bytes(counted), std::string("a\0\0b", 4));

  EXPECT_EQ(Bytes(Stringy("ab") + Stringy("cd")), "abcd");
  EXPECT_EQ(Bytes(Stringy("ab") + "cd"), "abcd");
  EXPECT_EQ(Bytes("ab" + Stringy("cd")), "abcd");
  EXPECT_EQ(Bytes(Stringy("ab") + 'c'), "abc");
  EXPECT_TRUE(HasNoBuffer(Stringy() + Stringy("")));
}

TEST(Stringy, Assignment) {
  Stringy s("hello world");
  // The source sits in the buffer being replaced, so it must be copied before that buffer is freed
  // or overwritten.
  s = s.Text() + 6;  // a text inside the string's own buffer
  EXPECT_EQ(Bytes(s), "world");
  s = s.Text();
  EXPECT_EQ(Bytes(s), "world");
  s = s;
  EXPECT_EQ(Bytes(s), "world");

  Stringy counted = FromBytes(std::string("a\0b", 3));
  Stringy copy;
  copy = counted;
  EXPECT_EQ(Bytes(copy), std::string("a\0b", 3));
  Stringy constructed(counted);
  EXPECT_EQ(Bytes(constructed), std::string("a\0b", 3));
  // A copy owns its bytes.
  constructed.Replace('a', 'x');
  EXPECT_EQ(Bytes(counted), std::string("a\0b", 3));
}

TEST(Stringy, Numbers) {
  // The argument type picks the constructor: a plain 0 is an int and gives "0", although it could
  // also convert to a null pointer, which would give an empty string. INT_MIN has no positive
  // counterpart in an int, so a simple negation cannot produce its digits. The last row needs a
  // long wider than an int.
  struct Case {
    Stringy value;
    const char* expected;
  } cases[] = {
      {Stringy(0), "0"},
      {Stringy(-1), "-1"},
      {Stringy(42), "42"},
      {Stringy(INT_MIN), "-2147483648"},
      {Stringy(INT_MAX), "2147483647"},
      {Stringy(0ul), "0"},
      {Stringy(4294967295ul), "4294967295"},
      {Stringy(4294967295u), "4294967295"},
      {Stringy(-7l), "-7"},
      {Stringy(static_cast<long>(INT_MIN) - 1), "-2147483649"},
  };
  for (const Case& c : cases) EXPECT_EQ(Bytes(c.value), c.expected);
}

// A view claiming more bytes than its source holds; kept out of line so the
// optimiser does not see through the (never dereferenced) end pointer.
__attribute__((noinline)) ConstData ClaimedView(const char* start, std::size_t length) {
  return ConstData(start, length);
}

TEST(Stringy, LengthsThatDoNotFit32BitsThrowBeforeReading) {
  // The counts are refused before a byte is read, so a one-byte source will do.
  const char one[1] = {'x'};
  const unsigned char uone[1] = {'x'};
  // 4294967295 bytes and the NUL make 2^32, one too many for a 32-bit size. With ULONG_MAX, adding
  // one wraps to 0 and would look small if tested afterwards.
  for (unsigned long n : {4294967295ul, 4294967296ul, 1ul << 40, ULONG_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_THROW(Stringy(one, n), StringyLengthTooLong);
    EXPECT_THROW(Stringy(uone, n), StringyLengthTooLong);
    EXPECT_THROW(Stringy(ClaimedView(one, n)), StringyLengthTooLong);
  }
  // 2 + 4294967293 bytes and the NUL would need a 33-bit size.
  Stringy s("ab");
  EXPECT_THROW(s += ClaimedView(one, 4294967293u), StringyLengthTooLong);
  // The refused append must leave the string as it was, so the size check has to come before any
  // change.
  EXPECT_EQ(Bytes(s), "ab");
  // Catching by the base type checks both the inheritance and that what() still gives the derived
  // name.
  try {
    throw StringyLengthTooLong();
  } catch (const DebuggableException& e) {
    EXPECT_STREQ(e.what(), "StringyLengthTooLong");
  }
}

}  // namespace
