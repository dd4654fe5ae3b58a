// Formatted strings: binding by the English text's variables, filling in
// the translation, the reserved variables and every failure, then numbers
// and time intervals with and without translated digits and layouts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "FormatPlusArguments.h"
#include "FormattedObject.h"

namespace {

UStringRef<UTF8> Text(const char* text) { return EncodingCast<UTF8>(text); }
std::string Bytes(UStringRef<UTF8> text) { return MakeStdString(text); }

// The UTF-8 result of english (translated through context) with its
// arguments, or the name of the failure.
std::string Format(const FormatOverrideContext& context, const char* english, const std::vector<const char*>& args) {
  // The translation file is keyed by the English text, so the same reference is passed for both
  // arguments.
  const UStringRef<UTF8> key = Text(english);
  const FormatPlusArguments<0> text = UFormat(key, key, context);
  // Only what is thrown from here on becomes a name that a table row can expect. UFormat has
  // already run by now, so an exception from it would fail the test instead.
  try {
    // The text starts as FormatPlusArguments<0> and each << binds one more argument, so every
    // count is written out as its own chain.
    switch (args.size()) {
      case 0:
        return Bytes(MakeUString(text));
      case 1:
        return Bytes(MakeUString(text << Text(args[0])));
      case 2:
        return Bytes(MakeUString(text << Text(args[0]) << Text(args[1])));
      case 3:
        return Bytes(MakeUString(text << Text(args[0]) << Text(args[1]) << Text(args[2])));
    }
  } catch (const BadFormatStringError&) {
    return "BadFormatStringError";
  } catch (const ImproperFormatVariableName&) {
    return "ImproperFormatVariableName";
  } catch (const UndefinedFormatVariable&) {
    return "UndefinedFormatVariable";
  } catch (const TooManyFormatArguments&) {
    return "TooManyFormatArguments";
  } catch (const TooFewFormatArguments&) {
    return "TooFewFormatArguments";
  }
  // Reached only with more than three arguments; a row that needs four also needs a new case
  // above.
  ADD_FAILURE() << "unexpected argument count";
  return "";
}

// The expected field holds either the finished text or the name of the failure that Format
// returns, so one table covers both.
struct FormatRow {
  const char* english;
  const char* translation;  // null: no entry
  std::vector<const char*> args;
  const char* expected;
};

// Arguments bind to the variables in the order of the English text, and the translation then looks
// them up by name. With {a} then {b} and the arguments 1 and 2, a is 1 and b is 2, so the
// translation {b} then {a} gives 2 then 1.
TEST(FormattedString, Table) {
  const FormatRow rows[] = {
      // Binding follows the English text; the translation reorders, repeats
      // or drops.
      {"{a} then {b}", "{b} then {a}", {"1", "2"}, "2 then 1"},
      {"{a} then {b}", nullptr, {"1", "2"}, "1 then 2"},
      {"{x}!", "{x}{x}", {"ab"}, "abab"},
      {"{x} pending", "pending", {"3"}, "pending"},
      {"Hide", "Verbergen", {}, "Verbergen"},
      {"Hide", nullptr, {}, "Hide"},
      {"Cancel", "", {}, ""},
      {"x{_lf}{y}", "{y}{_tab}{_crlf}", {"Y"}, "Y\t\r\n"},
      // Reserved variables and braces.
      {"{_obrace}x{_cbrace}", nullptr, {}, "{x}"},
      {"a}b", nullptr, {}, "a}b"},
      {"}", nullptr, {}, "}"},
      {"{_lf}", nullptr, {}, "\n"},
      {"{_cr}{_crlf}{_tab}", nullptr, {}, "\r\r\n\t"},
      // A variable used twice binds two arguments; the one sorting first
      // answers both.
      {"{x} and {x}", nullptr, {"b", "a"}, "a and a"},
      {"{x_1}{Y2}", nullptr, {"p", "q"}, "pq"},
      // The first byte of a name is not checked.
      {"{-ab}", nullptr, {"v"}, "v"},
      // Failures of the English text (binding).
      {"{x", nullptr, {"1"}, "BadFormatStringError"},
      {"ok {x} and {", nullptr, {"1"}, "BadFormatStringError"},
      {"{}", nullptr, {}, "ImproperFormatVariableName"},
      {"{a-b}", nullptr, {"1"}, "ImproperFormatVariableName"},
      {"{a{b}", nullptr, {"1"}, "ImproperFormatVariableName"},
      {"{_nope}", nullptr, {}, "UndefinedFormatVariable"},
      {"{_}", nullptr, {}, "UndefinedFormatVariable"},
      {"{a} {b}", nullptr, {"1"}, "TooManyFormatArguments"},
      {"{a}", nullptr, {"1", "2"}, "TooFewFormatArguments"},
      {"Starting", nullptr, {"1"}, "TooFewFormatArguments"},
      // Failures of the translation (filling in).
      {"{x}", "{x", {"1"}, "BadFormatStringError"},
      {"{x}", "{}", {"1"}, "ImproperFormatVariableName"},
      {"{x}", "{y}", {"1"}, "UndefinedFormatVariable"},
      {"{x}", "{a-b}", {"1"}, "UndefinedFormatVariable"},
      {"{x}", "{x{x}", {"1"}, "UndefinedFormatVariable"},
      {"{x}", "{_nope}", {"1"}, "UndefinedFormatVariable"},
  };
  for (const FormatRow& row : rows) {
    SCOPED_TRACE(row.english);
    std::string file;
    // The check is on the pointer, not on the length: a translation without characters still makes
    // an entry, while null leaves the file without one.
    if (row.translation) file = std::string(row.english) + "\t" + row.translation + "\n";
    // Set, context and scope are made anew for each row, so no entry reaches the next one. They
    // are destroyed in reverse order, the scope first and the file's text last.
    FormatOverrideSet set(Text(file.c_str()));
    FormatOverrideContext context;
    FormatOverrideScope scope(set, context);
    EXPECT_EQ(Format(context, row.english, row.args), row.expected);
  }
}

// The iterator only splits the text and does not judge names. A name runs to the first closing
// brace, so {a{b} is one variable called a{b, which binding would refuse, and the second brace
// after {x} is a literal segment of its own.
TEST(FormattedString, IteratorWalksSegments) {
  struct Segment {
    bool variable;
    std::string text;
  };
  const UStringRef<UTF8> format = Text("ab{x}}{_lf}{a{b}c");
  std::vector<Segment> segments;
  for (UFormatIterator it(format); !it.AtEnd(); it.Advance()) {
    segments.push_back({it.Segment().m_isVariable, Bytes(it.Segment().m_text)});
  }
  const std::vector<Segment> expected = {{false, "ab"}, {true, "x"},   {false, "}"},
                                         {true, "_lf"}, {true, "a{b"}, {false, "c"}};
  // Must stop the test on a mismatch, since the loop below indexes segments by the size of
  // expected.
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(segments[i].variable, expected[i].variable) << i;
    EXPECT_EQ(segments[i].text, expected[i].text) << i;
  }
  // An iterator may also start at the end: its segment is empty and its next position is where it
  // already stands.
  UFormatIterator end(format, format.End());
  EXPECT_TRUE(end.AtEnd());
  EXPECT_TRUE(end.Segment().m_text.Empty());
  EXPECT_EQ(end.NextPosition(), end.Position());
}

TEST(FormattedString, NamesAndValues) {
  EXPECT_TRUE(IsFormatVariableNameReserved(Text("_lf")));
  // The underscore marks a reserved name only at the front.
  EXPECT_FALSE(IsFormatVariableNameReserved(Text("x_")));
  // An empty name has no first byte to decide by, so it is an error and not simply unreserved.
  EXPECT_THROW(IsFormatVariableNameReserved(Text("")), ImproperFormatVariableName);
  EXPECT_NO_THROW(CheckFormatVariableName(Text("_crlf")));
  // The literal is split because a hex escape takes in every hex digit after it, and a, b and c
  // are hex digits.
  EXPECT_NO_THROW(
      CheckFormatVariableName(Text("\xC3"
                                   "abc")));  // only the first byte may be anything
  // The first byte passes here as well; it is the second one, also outside ASCII, that is refused.
  EXPECT_THROW(CheckFormatVariableName(Text("\xC3\xA9")), ImproperFormatVariableName);
  // Reserved names are case-sensitive, and an unknown one counts as undefined, not as badly
  // formed.
  EXPECT_THROW(CheckFormatVariableName(Text("_LF")), UndefinedFormatVariable);
  // One name is the beginning of the other, so the lookup of ab shows that whole names are
  // compared.
  const FormatParameterBinding bindings[] = {{Text("a"), Text("1")}, {Text("ab"), Text("2")}};
  ConstArrayOf<FormatParameterBinding> view(bindings, 2);
  EXPECT_EQ(Bytes(FormatExpressionValue(Text("ab"), view)), "2");
  // Reserved names are answered without a binding.
  EXPECT_EQ(Bytes(FormatExpressionValue(Text("_obrace"), view)), "{");
  EXPECT_THROW(FormatExpressionValue(Text("b"), view), UndefinedFormatVariable);
  // The underscore is not stripped to find a: an unknown reserved name fails even though a is
  // bound.
  EXPECT_THROW(FormatExpressionValue(Text("_a"), view), UndefinedFormatVariable);
}

TEST(FormattedObject, IntegersWithoutTranslation) {
  const ObjectFormatter<unsigned long long> unsignedNumber;
  const ObjectFormatter<long long> signedNumber;
  EXPECT_EQ(Bytes(unsignedNumber(0)), "0");
  EXPECT_EQ(Bytes(unsignedNumber(1234)), "1234");
  EXPECT_EQ(Bytes(unsignedNumber(ULLONG_MAX)), "18446744073709551615");
  EXPECT_EQ(Bytes(signedNumber(-5)), "-5");
  EXPECT_EQ(Bytes(signedNumber(0)), "0");
  EXPECT_EQ(Bytes(signedNumber(LLONG_MAX)), "9223372036854775807");
  // The magnitude is one more than LLONG_MAX, so negating the value as a long long would overflow.
  EXPECT_EQ(Bytes(signedNumber(LLONG_MIN)), "-9223372036854775808");
  // The byte just past the digits is zero, so the text is also terminated as a C string.
  EXPECT_EQ(unsignedNumber(7).End()[0], 0);
}

// Intervals count microseconds, and fractions of a second are dropped towards zero: 59.9 seconds
// show 00:00:59, and minus half a second keeps its sign as -00:00:00. Whole days show no clock
// time. LLONG_MAX is 9223372036854 whole seconds, which is 106751991 days and 14454 seconds, or
// 04:00:54.
TEST(FormattedObject, IntervalsWithoutTranslation) {
  constexpr long long kSecond = 1000000;
  constexpr long long kDay = 86400 * kSecond;
  const struct {
    long long microseconds;
    const char* text;
  } rows[] = {
      {0, "00:00:00"},
      {90 * kSecond, "00:01:30"},
      {kDay, "1 day"},
      {kDay + 3600 * kSecond, "1 day, 01:00:00"},
      {2 * kDay, "2 days"},
      {3 * kDay + 7200 * kSecond, "3 days, 02:00:00"},
      {-90 * kSecond, "-00:01:30"},
      {-kSecond / 2, "-00:00:00"},
      {59 * kSecond + 900000, "00:00:59"},
      {-kDay, "-1 day"},
      {-2 * kDay, "-2 days"},
      {-(kDay + kSecond), "-1 day, 00:00:01"},
      {-(2 * kDay + kSecond), "-2 days, 00:00:01"},
      {23 * 3600 * kSecond + 59 * 60 * kSecond + 59 * kSecond, "23:59:59"},
      {LLONG_MAX, "106751991 days, 04:00:54"},
      {LLONG_MIN, "-106751991 days, 04:00:54"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Bytes(ObjectFormatter<TimeInterval>()(TimeInterval(row.microseconds))), row.text) << row.microseconds;
  }
}

// Installs one translation text on the global context for a test.
class GlobalTranslation {
 public:
  explicit GlobalTranslation(const std::string& file)
      : m_file(file), m_set(Text(m_file.c_str())), m_scope(m_set, GlobalFormatOverrideContext()) {}

 private:
  // Members are built in the order they are declared, so the text must stand before the set that
  // is made from its c_str().
  std::string m_file;
  FormatOverrideSet m_set;
  // Declared last so that it is destroyed first, while the set and the text still exist.
  FormatOverrideScope m_scope;
};

// These formatters are given no context, so the entries have to be on the global one. The layout
// keys must match the formatter's English layouts byte for byte, including the spelling
// miniutes10.
TEST(FormattedObject, TranslatedDigitsSignAndLayouts) {
  // Arabic-Indic digits and a minus sign, each two or three UTF-8 bytes.
  GlobalTranslation translation(
      "0\t\xD9\xA0\n1\t\xD9\xA1\n2\t\xD9\xA2\n3\t\xD9\xA3\n4\t\xD9\xA4\n"
      "5\t\xD9\xA5\n6\t\xD9\xA6\n7\t\xD9\xA7\n8\t\xD9\xA8\n9\t\xD9\xA9\n-\t\xE2\x88\x92\n"
      "{days} days\t{days} Tage\n"
      "{hours10}{hours1}:{miniutes10}{minutes1}:{seconds10}{seconds1}\t{miniutes10}{minutes1} min "
      "{seconds10}{seconds1} s\n");
  EXPECT_EQ(Bytes(ObjectFormatter<unsigned long long>()(1234)), "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4");
  // An integer's minus sign goes through the - entry. The negative interval at the end keeps a
  // plain minus, because there it belongs to a layout that has no entry.
  EXPECT_EQ(Bytes(ObjectFormatter<long long>()(-50)), "\xE2\x88\x92\xD9\xA5\xD9\xA0");
  EXPECT_EQ(Bytes(ObjectFormatter<TimeInterval>()(TimeInterval(90 * 1000000LL))),
            "\xD9\xA0\xD9\xA1 min \xD9\xA3\xD9\xA0 s");
  // Twelve whole days use the layout with days alone, and the number put into it has translated
  // digits too.
  EXPECT_EQ(Bytes(ObjectFormatter<TimeInterval>()(TimeInterval(12 * 86400 * 1000000LL))), "\xD9\xA1\xD9\xA2 Tage");
  // Layouts without an entry keep the English form, with translated digits.
  EXPECT_EQ(Bytes(ObjectFormatter<TimeInterval>()(TimeInterval(-90 * 1000000LL))),
            "-\xD9\xA0\xD9\xA0:\xD9\xA0\xD9\xA1:\xD9\xA3\xD9\xA0");
}

// Place {0} is the units digit, {9} the tenth digit and {a} to {j} the ten above, enough for the
// 20 digits of ULLONG_MAX. Places above the number's first digit are empty, but the template's own
// commas stay: 1234 fills only {3} to {0}, which gives ,,1,234.
TEST(FormattedObject, TranslatedNumberTemplateShowsSeparatorsAroundEmptyPlaces) {
  GlobalTranslation translation(
      "{sign}{j}{i}{h}{g}{f}{e}{d}{c}{b}{a}{9}{8}{7}{6}{5}{4}{3}{2}{1}{0}\t"
      "{sign}{9},{8}{7}{6},{5}{4}{3},{2}{1}{0}\n");
  EXPECT_EQ(Bytes(ObjectFormatter<unsigned long long>()(1234)), ",,1,234");
  EXPECT_EQ(Bytes(ObjectFormatter<long long>()(-1234567890)), "-1,234,567,890");
}

// The places end at {j}, so {k} has no value. Installing the translation succeeds; the failure
// comes only when a number is formatted.
TEST(FormattedObject, ANumberTemplateThatCannotBeFilledFails) {
  GlobalTranslation translation("{sign}{j}{i}{h}{g}{f}{e}{d}{c}{b}{a}{9}{8}{7}{6}{5}{4}{3}{2}{1}{0}\t{0}{k}\n");
  EXPECT_THROW(ObjectFormatter<unsigned long long>()(5), UndefinedFormatVariable);
}

}  // namespace
