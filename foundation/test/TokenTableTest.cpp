/*
 * Two groups of tests: the first compares NUL-ended text with other text and with views of known
 * length, the second looks words up in tables of rows. A table is an array sorted by word and
 * closed by a row with a null word, whose value is the default for words not found. Most tests run
 * a list of cases through one loop, and the last builds tables of many sizes in memory. Order by
 * unsigned bytes is shared by both groups, since the lookup relies on it.
 */
#include "TokenTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Reduces a comparison result to -1, 0 or 1, so a byte difference such as 98 matches an expected
// sign of 1.
long Sign(long v) { return (v > 0) - (v < 0); }

TEST(ConstCString, CompareWithText) {
  struct Case {
    const char* a;
    const char* b;
    long sign;
  };
  // The pair "\x80" and "z" tells unsigned bytes from signed ones: 128 is above 122, while a
  // signed char would give -128 and the opposite sign.
  const Case cases[] = {
      {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abc", 0},
      {"", "", 0},        {"", "a", -1},     {"\x80", "z", 1}, {"b", "a", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(Compare(ConstCString(c.a), ConstCString(c.b))), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(ConstCString(c.a) == ConstCString(c.b), c.sign == 0) << c.a << " vs " << c.b;
    EXPECT_EQ(ConstCString(c.a) >= ConstCString(c.b), c.sign >= 0) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(Compare(ConstCString("abd"), ConstCString("abc")), 1);  // the byte difference
  const char* same = "same";
  EXPECT_EQ(Compare(ConstCString(same), ConstCString(same)), 0);
}

TEST(ConstCString, CompareWithView) {
  struct Case {
    const char* text;
    std::string view;
    long result;
  };
  // Here the exact result is checked, not just its sign. For "ab" against the two bytes 'a' and
  // NUL, the first bytes match and the second gives 'b' minus 0, so 98. The explicit length in
  // std::string keeps that NUL in the view.
  const Case cases[] = {
      {"ab", "abc", -1},           // the text ends first
      {"ab", "a", 'b'},            // the view ends first: text byte minus 0
      {"ab", "ab", 0},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 'a'},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"\x80", "\x7f", 1},         // unsigned bytes
      {"ab", std::string("a\0", 2), 'b'},
      {"a", std::string("a\0", 2), -1},  // a NUL in the view is still a byte
  };
  for (const Case& c : cases) {
    long got = Compare(ConstCString(c.text), ConstData(c.view));
    EXPECT_EQ(got, c.result) << c.text << " vs view " << c.view;
    EXPECT_EQ(ConstCString(c.text) == ConstData(c.view), c.result == 0) << c.text;
    EXPECT_EQ(ConstCString(c.text) >= ConstData(c.view), c.result >= 0) << c.text;
  }
}

TEST(ConstCString, ViewOverTheTextItselfComparesItsBytes) {
  const char* text = "abc";
  EXPECT_EQ(Compare(ConstCString(text), ConstData(text, 3)), 0);
  EXPECT_GT(Compare(ConstCString(text), ConstData(text, 2)), 0);
  // The literal holds four bytes with its NUL, so the view stays inside the array. The text ends
  // after three bytes while the view has one left, hence -1.
  EXPECT_EQ(Compare(ConstCString(text), ConstData(text, 4)), -1);  // runs over the NUL
}

TEST(ConstCString, Length) {
  EXPECT_EQ(ConstCString("abc").Length(), 3u);
  EXPECT_EQ(ConstCString("").Length(), 0u);
  EXPECT_EQ(ConstCString().Length(), 0u);
}

// Constant data, as every vocabulary of the system is.
constexpr TokenTableAssociation<unsigned long> kGreek[] = {{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {nullptr, 0}};
constexpr TokenTable<unsigned long> kGreekTable(kGreek);
// The closing row is not counted: four rows give 3.
static_assert(TokenTable<unsigned long>::Count(kGreek) == 3, "counted at compile time");

TEST(TokenTable, Lookups) {
  struct Case {
    std::string word;
    unsigned long value;
    bool found;
  };
  // The misses sit close to real rows: other case, a prefix, a longer word, and "beta" with a NUL
  // as its fifth byte, which must count as part of the word.
  const Case cases[] = {
      {"alpha", 1, true}, {"beta", 2, true}, {"gamma", 3, true}, {"Beta", 0, false}, {"bet", 0, false},
      {"betas", 0, false}, {"", 0, false},   {"a", 0, false},    {"zeta", 0, false}, {std::string("beta\0", 5), 0, false},
  };
  // Lookup depends on the order of the rows, so the cases mean nothing if this fails and the test
  // stops here.
  ASSERT_TRUE(kGreekTable.Sorted());
  for (const Case& c : cases) {
    const unsigned long* value = kGreekTable.LookFor(c.word);
    EXPECT_EQ(value != nullptr, c.found) << c.word;
    if (value) {
      EXPECT_EQ(*value, c.value) << c.word;
    }
    EXPECT_EQ(kGreekTable[c.word], c.value) << c.word;
  }
  // The result points into the caller's array, not into a copy, so the rows must outlive the table
  // and the pointers it gives.
  EXPECT_EQ(kGreekTable.LookFor("beta"), &kGreek[1].value);
}

TEST(TokenTable, EmptyTableGivesTheDefault) {
  // The value -9 cannot be mistaken for a zero-initialized result, so it shows that the default is
  // read from the closing row.
  static const TokenTableAssociation<long long> rows[] = {{nullptr, -9}};
  const TokenTable<long long> table(rows);
  EXPECT_EQ(TokenTable<long long>::Count(rows), 0u);
  EXPECT_TRUE(table.Sorted());
  for (const char* word : {"", "alpha"}) {
    EXPECT_EQ(table.LookFor(word), nullptr) << word;
    EXPECT_EQ(table[word], -9) << word;
  }
}

TEST(TokenTable, Sorted) {
  static const TokenTableAssociation<unsigned long> repeated[] = {{"alpha", 1}, {"alpha", 2}, {nullptr, 0}};
  static const TokenTableAssociation<unsigned long> one[] = {{"alpha", 1}, {nullptr, 0}};
  static const TokenTableAssociation<unsigned long> descending[] = {{"b", 1}, {"a", 2}, {nullptr, 0}};
  // Only the last pair of words is out of order, which a check that stops early would miss.
  static const TokenTableAssociation<unsigned long> lateFault[] = {
      {"a", 1}, {"b", 2}, {"c", 3}, {"e", 4}, {"d", 5}, {nullptr, 0}};
  static const TokenTableAssociation<unsigned long> prefixFirst[] = {{"ab", 1}, {"abc", 2}, {nullptr, 0}};
  static const TokenTableAssociation<unsigned long> unsignedOrder[] = {{"a", 1}, {"z", 2}, {"\x80", 3}, {nullptr, 0}};
  struct Case {
    const char* label;
    const TokenTableAssociation<unsigned long>* rows;
    bool sorted;
  };
  const Case cases[] = {
      {"repeated", repeated, false},      {"one row", one, true},          {"descending", descending, false},
      {"late fault", lateFault, false},   {"prefix first", prefixFirst, true}, {"unsigned", unsignedOrder, true},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenTable<unsigned long>(c.rows).Sorted(), c.sorted) << c.label;

  // The lookup must order bytes as Sorted does, or this row would be accepted and still not be
  // found.
  EXPECT_EQ(TokenTable<unsigned long>(unsignedOrder)["\x80"], 3u);
}

// Every row of tables of every size from 1 to 40 is reachable, and every word
// between or around the rows falls to the default.
TEST(TokenTable, BinarySearchReachesEveryRow) {
  struct Step {
    int kind;
    long amount;
  };
  for (std::size_t size = 1; size <= 40; ++size) {
    std::vector<std::string> words;
    // The numbers all have three digits (w100 to w178 at size 40), so text order and number order
    // agree.
    for (std::size_t i = 0; i < size; ++i) words.push_back("w" + std::to_string(100 + 2 * i));
    std::sort(words.begin(), words.end());
    std::vector<TokenTableAssociation<Step>> rows;
    // Each row borrows its characters from words, which must not change from here on.
    for (std::size_t i = 0; i < size; ++i) rows.push_back({words[i].c_str(), {int(i), long(i) * 10}});
    // The closing row goes in before data() is taken, because a push_back may move the array.
    rows.push_back({nullptr, {-1, -1}});
    const TokenTable<Step> table(rows.data());
    ASSERT_TRUE(table.Sorted()) << size;

    for (std::size_t i = 0; i < size; ++i) {
      const Step* step = table.LookFor(words[i]);
      ASSERT_NE(step, nullptr) << words[i] << " in " << size;
      EXPECT_EQ(step->kind, int(i));
      EXPECT_EQ(step->amount, long(i) * 10);
    }
    // The odd numbers are absent: size 3 has w100, w102 and w104 and tries w99, w101, w103 and
    // w105.
    for (std::size_t i = 0; i <= size; ++i) {
      const std::string absent = "w" + std::to_string(99 + 2 * i);
      EXPECT_EQ(table.LookFor(absent), nullptr) << absent << " in " << size;
      EXPECT_EQ(table[absent].kind, -1) << absent << " in " << size;
    }
  }
}

}  // namespace
