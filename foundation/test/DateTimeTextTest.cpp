/*
 * Feeds date and time texts to the readers and compares the result, printed as plain numbers, or
 * the name of the exception. A text passes through a lexer, which sends tokens to a parser, which
 * in turn drives an automaton that collects date, time and zone; most tests use the reading
 * functions on top, and one builds that chain itself to split the text at will. Tables cover
 * accepted forms and the order in which failures are reported, while the date command, Python's
 * email.utils and the library's own writer serve as independent or inverse checks.
 */
#include "DateTimeText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "TimeAutomaton.h"
#include "TimeLexer.h"
#include "TimeParser.h"
#include "TimeText.h"

namespace {

std::string Show(const DateRecord& d) {
  // The month is cast so that it prints as a number, without leading zeros: 4 January 2004 is
  // "2004-1-4".
  return std::to_string(d.m_year) + "-" + std::to_string(static_cast<unsigned>(d.m_month)) + "-" +
         std::to_string(d.m_day);
}
std::string Show(const TimeOfDay& t) {
  return std::to_string(t.m_hour) + ":" + std::to_string(t.m_minute) + ":" + std::to_string(t.m_second);
}
std::string Show(const TimeObject& t) {
  // The zone is shown as its offset in seconds, so +0100 appears as 3600.
  return Show(t.m_date) + " " + Show(t.m_time) + " " + std::to_string(t.m_zone.m_offset);
}
std::string Show(const ZonedTimeOfDay& t) { return Show(t.m_time) + " " + std::to_string(t.m_zone.m_offset); }

// The result as text, or the name of the failure.
std::string Outcome(const std::function<std::string()>& read) {
  // Turns a failure into text so that values and errors fit in one expected column. Exceptions
  // outside DebuggableException pass through and fail the test.
  try {
    return read();
  } catch (const DebuggableException& e) {
    return e.what();
  }
}

using Reader = std::function<std::string(ConstData)>;

const Reader kTime = [](ConstData text) { return Show(TextToTime(text)); };
// The zone given here has two uses: it is assumed when the text names none, and a text that does
// name one is converted to it.
Reader TimeIn(std::int32_t zone) {
  return [zone](ConstData text) { return Show(TextToTime(text, TimeZone(zone))); };
}
const Reader kDate = [](ConstData text) { return Show(TextToDate(text)); };
const Reader kTimeOfDay = [](ConstData text) { return Show(TextToTimeOfDay(text)); };
const Reader kZoned = [](ConstData text) { return Show(TextToZonedTimeOfDay(text)); };
// Works like TimeIn, but without a date a conversion past midnight wraps round and the change of
// day is lost.
Reader ZonedIn(std::int32_t zone) {
  return [zone](ConstData text) { return Show(TextToZonedTimeOfDay(text, TimeZone(zone))); };
}

struct Case {
  // Not owned: the string behind it must outlive the case.
  const char* text;
  Reader read;
  const char* expected;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome([&] { return c.read(c.text); }), c.expected) << '"' << c.text << '"';
  }
}

// The pair with TimeIn(3600) shows both uses of the zone: 13:05:09 without a zone keeps its hour,
// while 12:05:09 +0000 becomes 13:05:09. In the ZonedIn(0) row 23:30 -0100 is 24:30 in zone 0,
// which wraps to 0:30.
TEST(DateTimeText, DocumentedExamples) {
  Check({
      {"Sun, 04 Jan 2004 13:05:09 +0100", kTime, "2004-1-4 13:5:9 3600"},
      {"sun,04 JAN 2004 13:05:09+0100", kTime, "2004-1-4 13:5:9 3600"},
      {"4 Jan 2004 13:05 GMT", kTime, "2004-1-4 13:5:0 0"},
      {"04 Jan 04 13:05:09 EST", kTime, "1904-1-4 13:5:9 -18000"},
      {"04 Jan 104 13:05:09 +0000", kTime, "104-1-4 13:5:9 0"},
      {"04 Jan 2004 13:05:09", kTime, "NoTimeZone"},
      {"04 Jan 2004 13:05:09", TimeIn(3600), "2004-1-4 13:5:9 3600"},
      {"04 Jan 2004 12:05:09 +0000", TimeIn(3600), "2004-1-4 13:5:9 3600"},
      {"04 Jan 2004 13:05:09 Z", kTime, "NoTimeZone"},
      {"Mon, 04 Jan 2004 13:05:09 +0000", kTime, "WrongDayOfWeek"},
      {"Sun 04 Jan 2004 13:05:09 +0000", kTime, "ParsingFailure"},
      {"Sunday, 04 Jan 2004 13:05:09 +0000", kTime, "ParsingFailure"},
      {"30 Feb 2004 13:05:09 +0000", kTime, "NoSuchDate"},
      {"Mon, 30 Feb 2004 13:05:09 +0000", kTime, "NoSuchDate"},
      {"04 Jan 2004 24:00:00 +0000", kTime, "NoSuchTimeOfDay"},
      {"04 Jan 2004 13:60:00 +0000", kTime, "NoSuchTimeOfDay"},
      {"04 Jan 2004 9:05:00 +0000", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:09 +0100 x", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:09 (UT)", kTime, "ParsingFailure"},
      {"04 Jan 2004", kTime, "ParsingFailure"},
      {"", kTime, "ParsingFailure"},
      {"04 Jan 2004", kDate, "2004-1-4"},
      {"Sun, 04 Jan 2004", kDate, "2004-1-4"},
      {"9:05", kTimeOfDay, "9:5:0"},
      {"9:05:30", kTimeOfDay, "9:5:30"},
      {"13:05:09 +2400", kZoned, "13:5:9 86400"},
      {"23:30 -0100", ZonedIn(0), "0:30:0 0"},
      {"23:30", kZoned, "NoTimeZone"},
  });
}

// Numeric zones are two digits of hours and two of minutes without an upper limit: +0099 is 99
// minutes, 5940 seconds, and -9999 is 99 hours and 99 minutes, -362340 seconds. With a date, a
// conversion past midnight moves the day as well, so 4 January 23:30 -0100 becomes 5 January 0:30
// in zone 0.
TEST(DateTimeText, MoreTextsAndFailures) {
  Check({
      // Zones: every named zone, numeric zones without limits.
      {"04 Jan 2004 13:05:09 ut", kTime, "2004-1-4 13:5:9 0"},
      {"04 Jan 2004 13:05:09 EDT", kTime, "2004-1-4 13:5:9 -14400"},
      {"04 Jan 2004 13:05:09 cst", kTime, "2004-1-4 13:5:9 -21600"},
      {"04 Jan 2004 13:05:09 CDT", kTime, "2004-1-4 13:5:9 -18000"},
      {"04 Jan 2004 13:05:09 MST", kTime, "2004-1-4 13:5:9 -25200"},
      {"04 Jan 2004 13:05:09 MDT", kTime, "2004-1-4 13:5:9 -21600"},
      {"04 Jan 2004 13:05:09 PST", kTime, "2004-1-4 13:5:9 -28800"},
      {"04 Jan 2004 13:05:09 PDT", kTime, "2004-1-4 13:5:9 -25200"},
      {"04 Jan 2004 13:05:09 -0530", kTime, "2004-1-4 13:5:9 -19800"},
      {"04 Jan 2004 13:05:09 +0099", kTime, "2004-1-4 13:5:9 5940"},
      {"04 Jan 2004 13:05:09 -9999", kTime, "2004-1-4 13:5:9 -362340"},
      {"04 Jan 2004 13:05:09 +100", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:09 +01:00", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:09 UTC", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:09 CET", kTime, "ParsingFailure"},
      // Blanks, tabs and line breaks are optional and free.
      {" \t04\r\nJan2004\t13 : 05 : 09 GMT ", kTime, "2004-1-4 13:5:9 0"},
      {"Sun , 4Jan2004 13:05+0100", kTime, "2004-1-4 13:5:0 3600"},
      // Dates.
      {"29 Feb 2004 00:00 +0000", kTime, "2004-2-29 0:0:0 0"},
      {"29 Feb 1900 00:00 +0000", kTime, "NoSuchDate"},
      {"00 Jan 2004 00:00 +0000", kTime, "NoSuchDate"},
      {"31 Apr 2004", kDate, "NoSuchDate"},
      {"Tue, 04 Jan 2004", kDate, "WrongDayOfWeek"},
      {"Sat, 01 Jan 0000", kDate, "0-1-1"},
      {"04 Jan 20045 13:05 +0000", kTime, "ParsingFailure"},
      {"004 Jan 2004 13:05 +0000", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:09.5 +0000", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:9 +0000", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05:09 +0000 +0000", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:", kTime, "ParsingFailure"},
      {"04 Jan 2004 13:05 +", kTime, "ParsingFailure"},
      {"Sun, 04 Jan 2004 13:05", kDate, "ParsingFailure"},
      {"04 Jan 2004 13:05:09 +0000", kDate, "ParsingFailure"},
      {",04 Jan 2004 13:05:09 +0000", kTime, "ParsingFailure"},
      {"04 Jan", kDate, "ParsingFailure"},
      // Times of day.
      {"23:59:59", kTimeOfDay, "23:59:59"},
      {"0:00", kTimeOfDay, "0:0:0"},
      {"24:00", kTimeOfDay, "NoSuchTimeOfDay"},
      {"12:60", kTimeOfDay, "NoSuchTimeOfDay"},
      {"12:00:60", kTimeOfDay, "NoSuchTimeOfDay"},
      {"123:00", kTimeOfDay, "ParsingFailure"},
      {"12:0", kTimeOfDay, "ParsingFailure"},
      {"12:00 +0000", kTimeOfDay, "ParsingFailure"},
      {"9:05 EST", kZoned, "9:5:0 -18000"},
      {"9:05 Z", kZoned, "NoTimeZone"},
      {"9:05 Z", ZonedIn(3600), "9:5:0 3600"},
      {"00:30 +0100", ZonedIn(0), "23:30:0 0"},
      {"23:30", ZonedIn(-3600), "23:30:0 -3600"},
      {"25:00 +0000", ZonedIn(0), "NoSuchTimeOfDay"},
      {"04 Jan 2004 23:30 -0100", TimeIn(0), "2004-1-5 0:30:0 0"},
      {"04 Jan 2004 23:30 Z", TimeIn(-3600), "2004-1-4 23:30:0 -3600"},
      {"Mon, 04 Jan 2004 23:30", TimeIn(0), "WrongDayOfWeek"},
  });
}

// A two-digit year is 1900 plus the number, with no window: mail readers
// such as python's email.utils put 00 to 68 in the 2000s. Three and four
// digits are the year itself, even when it is below 100.
TEST(DateTimeText, TwoDigitYearsAreInTheNineteenHundreds) {
  // It is the count of digits that decides, not the value: "04" is 1904, whereas "012" and "0012"
  // are both year 12. The weekday test uses the resulting year, and 4 January 1904 was a Monday.
  Check({
      {"04 Jan 04 13:05:09 +0000", kTime, "1904-1-4 13:5:9 0"},
      {"01 Jan 00 00:00 +0000", kTime, "1900-1-1 0:0:0 0"},
      {"01 Jan 69 00:00 +0000", kTime, "1969-1-1 0:0:0 0"},
      {"31 Dec 99 00:00 +0000", kTime, "1999-12-31 0:0:0 0"},
      {"29 Feb 00 00:00 +0000", kTime, "NoSuchDate"},  // 1900 is no leap year
      {"Mon, 04 Jan 04", kDate, "1904-1-4"},
      {"04 Jan 012 00:00 +0000", kTime, "12-1-4 0:0:0 0"},
      {"04 Jan 0012 00:00 +0000", kTime, "12-1-4 0:0:0 0"},
  });
}

// A military letter stands where a zone may but gives none; J is no letter
// of the table.
TEST(DateTimeText, MilitaryZoneLettersGiveNoZone) {
  // Filled in pairs: even places hold a full date-time with a small letter, odd places a time of
  // day with the capital one.
  std::vector<std::string> texts;
  for (char c = 'a'; c <= 'z'; ++c) {
    if (c == 'j') continue;
    texts.push_back(std::string("04 Jan 2004 13:05:09 ") + c);
    texts.push_back(std::string("13:05:09 ") + static_cast<char>(c - 'a' + 'A'));
  }
  // Built only after texts is complete. The cases keep pointers into those strings, and a growing
  // vector would move them and leave the pointers dangling.
  std::vector<Case> cases;
  for (std::size_t i = 0; i < texts.size(); i += 2) {
    cases.push_back({texts[i].c_str(), kTime, "NoTimeZone"});
    // With a zone supplied, the letter is accepted and then treated as if no zone stood there: the
    // hour stays 13 instead of being shifted by the letter's offset.
    cases.push_back({texts[i].c_str(), TimeIn(7200), "2004-1-4 13:5:9 7200"});
    cases.push_back({texts[i + 1].c_str(), kZoned, "NoTimeZone"});
  }
  cases.push_back({"04 Jan 2004 13:05:09 J", kTime, "ParsingFailure"});
  cases.push_back({"13:05 j", kZoned, "ParsingFailure"});
  Check(cases);
}

// The day name must be the date's weekday, tested after the date and the
// time exist (python's email.utils ignores it).
TEST(DateTimeText, WeekdayIsChecked) {
  // Starts with Sunday because 4 January 2004 was one, so index 0 is the single name that may
  // pass.
  const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (unsigned d = 0; d < 7; ++d) {
    const std::string text = std::string(names[d]) + ", 04 Jan 2004 13:05:09 +0000";
    EXPECT_EQ(Outcome([&] { return kTime(text); }), d == 0 ? "2004-1-4 13:5:9 0" : "WrongDayOfWeek") << text;
    // The first 16 characters are the day name and the date, "Sun, 04 Jan 2004", without the time.
    EXPECT_EQ(Outcome([&] { return kDate(text.substr(0, 16)); }), d == 0 ? "2004-1-4" : "WrongDayOfWeek") << text;
  }
  Check({
      {"Mon, 04 Jan 2004 25:00 +0000", kTime, "NoSuchTimeOfDay"},
      {"Mon, 04 Jan 2004 13:05:09", kTime, "WrongDayOfWeek"},  // before the missing zone
  });
}

// A full date-time needs a zone (python's email.utils reads none as UTC).
TEST(DateTimeText, MissingZone) {
  // Only the full date-time and the zoned time of day insist on a zone. A caller-supplied zone
  // fills the gap without shifting the hour, as the third row shows.
  Check({
      {"04 Jan 2004 13:05", kTime, "NoTimeZone"},
      {"Sun, 04 Jan 2004 13:05:09", kTime, "NoTimeZone"},
      {"Sun, 04 Jan 2004 13:05:09", TimeIn(-18000), "2004-1-4 13:5:9 -18000"},
      {"04 Jan 2004 13:05:09 -0000", kTime, "2004-1-4 13:5:9 0"},  // a zone, though RFC 2822 means unknown
      {"13:05", kZoned, "NoTimeZone"},
  });
}

// A full date-time needs two-digit hours; a time of day alone may have one.
TEST(DateTimeText, OneDigitHours) {
  // A zone supplied by the caller does not relax the rule: the second row still fails on its form,
  // before a zone is looked for.
  Check({
      {"04 Jan 2004 9:05 +0000", kTime, "ParsingFailure"},
      {"04 Jan 2004 9:05", TimeIn(0), "ParsingFailure"},
      {"04 Jan 2004 09:05 +0000", kTime, "2004-1-4 9:5:0 0"},
      {"9:05", kTimeOfDay, "9:5:0"},
      {"9:05 +0100", kZoned, "9:5:0 3600"},
      {"9:5", kTimeOfDay, "ParsingFailure"},
  });
}

// Openings that nothing completes pile up; that is a parsing failure too.
TEST(DateTimeText, NestedOpeningsAreParsingFailures) {
  // A complete phrase at the end does not rescue a text. The last two rows finish with a whole
  // date or date-time and still fail, because everything before it has to belong to the same
  // phrase.
  Check({
      {"01 02 03 04 05 06 07 08", kTime, "ParsingFailure"},
      {"Sun Sun Sun Sun Sun Sun Sun", kTime, "ParsingFailure"},
      {"1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", kDate, "ParsingFailure"},
      {"01 01 01 01 01 01 01 01:00", kTimeOfDay, "ParsingFailure"},
      {"Sun, Mon, Tue, 04 Jan 2004", kDate, "ParsingFailure"},
      {"04 Jan 2004 04 Jan 2004 13:05 +0000", kTime, "ParsingFailure"},
  });
}

TEST(DateTimeText, FailuresShareABase) {
  // EXPECT_THROW accepts derived classes, so these four checks show that one handler for
  // TimeTextError receives a bad date, a bad time, a wrong weekday and a missing zone alike.
  EXPECT_THROW(TextToTime("30 Feb 2004 00:00 +0000"), TimeTextError);
  EXPECT_THROW(TextToTime("04 Jan 2004 24:00 +0000"), TimeTextError);
  EXPECT_THROW(TextToTime("Mon, 04 Jan 2004 00:00 +0000"), TimeTextError);
  EXPECT_THROW(TextToTime("04 Jan 2004 00:00"), TimeTextError);
  EXPECT_THROW(TextToTime("04 Jan 2004"), ParsingFailure);
  EXPECT_STREQ(NoSuchDate().what(), "NoSuchDate");
  EXPECT_STREQ(TimeTextError().what(), "TimeTextError");
}

TEST(DateTimeText, ReservedWords) {
  const TokenTable<TimeParsingAction>& words = TimeLexer::ReservedWords();
  EXPECT_TRUE(words.Sorted());
  // Values are day numbers from Sunday as 0, months from 1, and zone offsets in seconds. The
  // military letters carry offsets in the table too, one hour for "a" up to twelve for "m" and
  // negative from "n" to "y", although a text that uses one is still read as having no zone.
  struct Row {
    const char* word;
    TimeLanguage::PartOfSpeech kind;
    std::int32_t value;
  } rows[] = {
      {"sun", TimeLanguage::DayName, 0},          {"sat", TimeLanguage::DayName, 6},
      {"jan", TimeLanguage::MonthName, 1},        {"dec", TimeLanguage::MonthName, 12},
      {"ut", TimeLanguage::ZoneName, 0},          {"pdt", TimeLanguage::ZoneName, -25200},
      {"a", TimeLanguage::MilitaryLetter, 3600},  {"m", TimeLanguage::MilitaryLetter, 43200},
      {"n", TimeLanguage::MilitaryLetter, -3600}, {"y", TimeLanguage::MilitaryLetter, -43200},
      {"z", TimeLanguage::MilitaryLetter, 0},
  };
  for (const Row& row : rows) {
    const TimeParsingAction* action = words.LookFor(row.word);
    ASSERT_NE(action, nullptr) << row.word;
    EXPECT_EQ(action->kind, row.kind) << row.word;
    EXPECT_EQ(action->value, row.value) << row.word;
  }
  // Every lower-case word of one to three letters: exactly 54 are reserved.
  int found = 0;
  std::string word;
  for (int length = 1; length <= 3; ++length) {
    word.assign(static_cast<std::size_t>(length), 'a');
    // Counts through the words like an odometer: trailing z's turn back to a and the letter before
    // them goes up, so "azz" is followed by "baa".
    for (;;) {
      if (words.LookFor(word)) ++found;
      int i = length - 1;
      while (i >= 0 && word[static_cast<std::size_t>(i)] == 'z') word[static_cast<std::size_t>(i--)] = 'a';
      // Every letter was a z, so all words of this length have been tried.
      if (i < 0) break;
      ++word[static_cast<std::size_t>(i)];
    }
  }
  // 7 days, 12 months, 10 named zones and 25 military letters.
  EXPECT_EQ(found, 54);
  EXPECT_EQ(words.LookFor("j"), nullptr);
  // The index operator reports an unknown word as an entry without a part of speech, where LookFor
  // returns null. As "Sun" is not found, words must be put in lower case before the lookup.
  EXPECT_EQ(words["Sun"].kind, TimeLanguage::NoPartOfSpeech);  // the table is lower case
  EXPECT_EQ(words["utc"].kind, TimeLanguage::NoPartOfSpeech);
}

TEST(DateTimeText, ByteOutsideTheLanguage) {
  // The length is given because a string built from the bare literal would stop at the zero byte
  // and lose the very byte under test.
  const std::string withNul("04 Jan 2004\0", 12);
  EXPECT_THROW(TextToDate(withNul), ParsingFailure);
  EXPECT_THROW(TextToDate("04.Jan.2004"), ParsingFailure);
  EXPECT_THROW(TextToDate("04 Jan 2004\xc3\xa9"), ParsingFailure);
}

// Parse through the classes directly, the text split into the given pieces.
std::string ParseInPieces(const std::vector<std::string>& pieces) {
  return Outcome([&] {
    // Each stage holds on to the one before it, so they are created in this order and destroyed in
    // reverse.
    TimeAutomaton automaton;
    TimeParser parser(automaton, TimeLanguage::TheGrammar());
    TimeLexer lexer(parser);
    lexer.Start();
    for (const std::string& piece : pieces) lexer.Receive(piece);
    // A last token such as the digits of +0100 may still be open when the pieces run out; only
    // this call tells the lexer that it is complete.
    lexer.ReceiveEnd();
    // The zone's offset is printed even when none was given, so the marker after it is needed to
    // tell zone 0 from no zone. Failures raised along the way are returned by name instead.
    return Show(automaton.Date()) + " " + Show(automaton.Time()) + " " + std::to_string(automaton.Zone().m_offset) +
           (automaton.ZoneGiven() ? " zone" : " nozone") + (automaton.Valid() ? " valid" : " invalid");
  });
}

// Tokens split across Receive calls anywhere read as when whole.
TEST(DateTimeText, TextsInPieces) {
  // Includes texts that fail, as a split must not change the kind of failure either.
  const char* texts[] = {
      "Sun, 04 Jan 2004 13:05:09 +0100", "sun,04 JAN 2004 13:05:09+0100", "4 Jan 2004 13:05 GMT",
      "04 Jan 04 13:05:09 EST",          "Mon, 30 Feb 2004 13:05:09 +0000", "Sunday, 04 Jan 2004 13:05 +0000",
      "04 Jan 20045 13:05 +0000",        "04 Jan 2004 13:05:09 Z",          "04 Jan 2004 13:05:09 (UT)",
  };
  for (const char* text : texts) {
    const std::string whole = ParseInPieces({text});
    const std::string s = text;
    // Runs up to and including the size, so the first and the last split have an empty piece on
    // one side.
    for (std::size_t i = 0; i <= s.size(); ++i) {
      EXPECT_EQ(ParseInPieces({s.substr(0, i), s.substr(i)}), whole) << text << " split at " << i;
    }
    std::vector<std::string> bytes;
    for (char c : s) bytes.push_back(std::string(1, c));
    EXPECT_EQ(ParseInPieces(bytes), whole) << text << " byte by byte";
  }
  // Pins one result to a literal. The comparisons above only show that split and whole texts
  // agree, which they would also do if both were wrong.
  EXPECT_EQ(ParseInPieces({"Sun, 04 Jan 2004 13:05:09 +0100"}), "2004-1-4 13:5:9 3600 zone valid");
}

// The texts that date -R writes, in zone 0 and in zones set for the child
// only, read back to the same instants. The zones are POSIX rules of whole
// minutes: date drops the seconds of historical offsets such as -4:56:02.
TEST(DateTimeText, ReadsBackWhatDateWrites) {
  testsupport::TempDir dir;
  std::mt19937_64 random(20040104);
  // Starts with chosen instants, among them the epoch, the second before it and the largest signed
  // 32-bit count; random ones fill the list up to 300.
  std::vector<std::int64_t> seconds = {0, 1073217909, 951782400, 2147483647, -1};
  // Years 1000 to 9999.
  constexpr std::int64_t kYear1000 = -30610224000;
  // Exclusive upper limit: the remainder below is less than the span, so the last second that can
  // be drawn is still in year 9999 in zone 0.
  constexpr std::int64_t kYear10000 = 253402300800;
  while (seconds.size() < 300) {
    const auto span = static_cast<std::uint64_t>(kYear10000 - kYear1000);
    seconds.push_back(kYear1000 + static_cast<std::int64_t>(random() % span));
  }
  std::string input;
  // The date command reads "@" and a number as seconds since the epoch, one instant per input
  // line.
  for (std::int64_t s : seconds) input += "@" + std::to_string(s) + "\n";
  const std::string file = dir.File("instants");
  testsupport::WriteFile(file, input);
  const char* zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "XST-5:30", "<+0545>-5:45", "ACST-9:30ACDT,M10.1.0,M4.1.0/3",
                         "NST3:30NDT,M3.2.0,M11.1.0"};
  // The runs are chained with &&, so a failure in one makes the whole status nonzero. Each TZ
  // setting applies just to the command it precedes, and this process keeps its own zone.
  std::string command = "date -u -R -f '" + file + "'";
  for (const char* zone : zones) command += std::string(" && TZ='") + zone + "' date -R -f '" + file + "'";
  const testsupport::CommandResult result = testsupport::RunCommand(command);
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(result.out);
  std::string line;
  std::size_t n = 0;
  bool sawOtherZone = false;
  while (std::getline(lines, line)) {
    const std::int64_t expected = seconds[n % seconds.size()] * 1000000;
    EXPECT_EQ(Outcome([&] { return std::to_string(Instant(TextToTime(line)).Microseconds()); }),
              std::to_string(expected))
        << line;
    // Without this check the test would also pass if the TZ settings had no effect and all output
    // were in zone 0.
    if (line.find("+0000") == std::string::npos) sawOtherZone = true;
    ++n;
  }
  // One run in UTC and one for each of the six zones, 2100 lines in all; missing output would
  // otherwise go unnoticed.
  EXPECT_EQ(n, seconds.size() * (1 + sizeof zones / sizeof zones[0]));
  EXPECT_TRUE(sawOtherZone);
}

// Python's email.utils.parsedate_tz as the judge on four-digit years with a
// zone, in the forms both accept: day names or none, one- or two-digit days,
// seconds or none, numeric and named zones, any letter case.
TEST(DateTimeText, AgreesWithPythonOnFourDigitYears) {
  // The generator stays within the ground both readers share. Years begin at 100 because
  // email.utils moves smaller ones into the 1900s or 2000s, and -0000 is drawn again because it
  // reports that zone as unknown, which could not be printed as a number.
  const char* script = R"PY(
import datetime, email.utils, random
rnd = random.Random(1073217909)
days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
names = ["UT", "GMT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"]
def case(word):
    return "".join(c.upper() if rnd.random() < 0.5 else c.lower() for c in word)
first, last = datetime.date(100, 1, 1).toordinal(), datetime.date(9999, 12, 31).toordinal()
for i in range(1000):
    d = datetime.date.fromordinal(rnd.randint(first, last))
    text = ""
    if rnd.random() < 0.5:
        text += case(days[d.weekday()]) + ", "
    text += ("%d" if rnd.random() < 0.3 else "%02d") % d.day
    text += " %s %04d " % (case(months[d.month - 1]), d.year)
    text += "%02d:%02d" % (rnd.randint(0, 23), rnd.randint(0, 59))
    if rnd.random() < 0.7:
        text += ":%02d" % rnd.randint(0, 59)
    if rnd.random() < 0.6:
        while True:
            sign = rnd.choice("+-")
            n = rnd.choice([0, 100, 500, 530, 1200, 1345, rnd.randint(0, 9999)])
            if not (sign == "-" and n == 0):
                break
        text += " %s%04d" % (sign, n)
    else:
        text += " " + case(rnd.choice(names))
    t = email.utils.parsedate_tz(text)
    print("%s\t%d-%d-%d %d:%d:%d %d" % (text, t[0], t[1], t[2], t[3], t[4], t[5], t[9]))
)PY";
  std::istringstream lines(testsupport::RunPython(script));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // The generated texts contain no tab, so the first one separates the text from Python's
    // reading, which is already in the format that Show produces.
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string text = line.substr(0, tab);
    EXPECT_EQ(Outcome([&] { return kTime(text); }), line.substr(tab + 1)) << text;
    ++count;
  }
  // If the script stopped early, the comparisons made so far could all pass; the count exposes
  // that.
  EXPECT_EQ(count, 1000);
}

// What TimeText writes reads back to the same calendar time.
TEST(DateTimeText, ReadsBackTimeTexts) {
  std::mt19937_64 random(4711);
  for (int i = 0; i < 2000; ++i) {
    // Years 1 to 9999, zones of whole minutes up to 99:59 either way.
    const std::int64_t seconds =
        static_cast<std::int64_t>(random() % (253402300800ULL + 62135596800ULL)) - 62135596800LL;
    const Instant instant(seconds * 1000000);
    // Draws a whole number of minutes from -5999 to 5999, and 5999 minutes are 99 hours and 59
    // minutes, the most that four digits can express with minutes below 60.
    const TimeZone zone(static_cast<std::int32_t>(random() % 11999) * 60 - 5999 * 60);
    const TimeObject written(instant, zone);
    // An instant in the last days of 9999 can fall in year 10000 in an eastern zone, and a
    // five-digit year is not readable.
    if (written.m_date.m_year > 9999) continue;
    const auto text = TimeToText(written);
    EXPECT_EQ(Show(TextToTime(text)), Show(written)) << text.CString();
    // Reads the date and the time of day back separately too, as each has its own writer and its
    // own reader.
    EXPECT_EQ(Show(TextToDate(DateToText(written.m_date))), Show(written.m_date));
    EXPECT_EQ(Show(TextToZonedTimeOfDay(ZonedTimeOfDayToText(ZonedTimeOfDay{written.m_time, zone}))),
              Show(ZonedTimeOfDay{written.m_time, zone}));
  }
}

// The grammars are built once however many threads parse their first text
// together, and parses on different threads do not interfere.
TEST(DateTimeText, ParsesOnManyThreads) {
  // Threads only count mismatches here, and the one expectation is checked after they have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The number t is captured by value since the loop goes on changing it; wrong may be captured
    // by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 500; ++i) {
        // Stays between 1 and 28, so each day exists in February. Neighbouring threads use
        // different days in the same round, so state shared by mistake would show up as a wrong
        // day.
        const int day = 1 + (t + i) % 28;
        // Seconds need two digits, so values below 10 get a zero in front; the day may have one
        // digit.
        const std::string text = std::to_string(day) + " Feb 2004 13:05:" + (i % 60 < 10 ? "0" : "") +
                                 std::to_string(i % 60) + " +0100";
        const TimeObject time = TextToTime(text);
        if (time.m_date.m_day != day || time.m_time.m_second != i % 60 || time.m_zone.m_offset != 3600) ++wrong;
        if (TextToTimeOfDay("9:05").m_hour != 9) ++wrong;
        if (TextToDate("Sun, 04 Jan 2004").m_day != 4) ++wrong;
        if (TextToZonedTimeOfDay("23:30 -0100", TimeZone(0)).m_time.m_hour != 0) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
