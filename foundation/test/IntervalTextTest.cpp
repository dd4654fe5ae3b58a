#include "IntervalText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::string Text(TimeInterval interval) { return IntervalToText(interval).String(); }

TEST(TextToInterval, ReadsTheLanguage) {
  struct Case {
    const char* text;
    std::int64_t microseconds;
  };
  const Case cases[] = {
      {"2 days", 172800 * kSecond},
      {"1 DAY", 86400 * kSecond},
      {"1 day", 86400 * kSecond},
      {"3 Days", 3 * kDay},
      {"1.5 days", 129600 * kSecond},
      {"00:10:00", 600 * kSecond},
      {"1:2:3", 3723 * kSecond},
      {"2 days, 03:04:05", 183845 * kSecond},
      {"2days,3:4:5", 183845 * kSecond},
      {" \t2\r\n days \n, 03 : 04 : 05 ", 183845 * kSecond},
      {"0:90:00", 5400 * kSecond},          // no range limits
      {"0:0:86400", kDay},
      {"25:00:00", 25 * kHour},
      {"0.5:0:0", 30 * kMinute},           // fractions anywhere
      {"0:1.5:0", 90 * kSecond},
      {".5 day", 12 * kHour},
      {"1. day", kDay},
      {"0 days", 0},
      {"00:00:00", 0},
      {"1 day, 00:00:00.5", kDay + kSecond / 2},
      {"00:00:01.5", 1500000},
      {"100000 days, 23:59:59", 100000 * kDay + 86399 * kSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToInterval(ConstData(c.text)).Microseconds(), c.microseconds) << c.text;
  }
}

// The seconds are computed in floating point and truncated to microseconds,
// so a fraction may come out one microsecond low.
TEST(TextToInterval, FractionDigitsMayComeOutOneMicrosecondLow) {
  EXPECT_EQ(TextToInterval(ConstData("00:00:00.000249")).Microseconds(), 248);
  EXPECT_EQ(TextToInterval(ConstData("00:00:00.25")).Microseconds(), 250000);  // exact in binary
}

TEST(TextToInterval, SaturatesBeyondTheLargestCount) {
  const char* texts[] = {"106751992 days", "999999999999 days", "9223372036854.775808:0:0",
                         "9223372036854.775808 day",
                         // 2^63 microseconds exactly, which no signed count holds
                         "0:0:9223372036854.775808"};
  for (const char* text : texts) EXPECT_EQ(TextToInterval(ConstData(text)).Microseconds(), kMax) << text;
  // A run of digits long enough to reach infinity saturates too.
  std::string huge(400, '9');
  EXPECT_EQ(TextToInterval(ConstData(huge + " days")).Microseconds(), kMax);
}

TEST(TextToInterval, TextsOutsideTheLanguageFail) {
  const char* texts[] = {
      "",               // nothing
      "   ",            //
      "1 dayz",         // not a keyword
      "10 hours",       // five letters: too long for the word buffer
      "1 DAYSS",        //
      "1 da",           //
      "1 d",            //
      "-1 day",         // no sign
      "+1 day",         //
      "1:30",           // ends inside H:M:S
      "1:2:",           //
      "1:2:3:4",        // a token after a complete interval
      "2 days,",        // ends inside the comma form
      "2 days 03:04:05",  // the comma is required
      "1 day, 2 days",  //
      "1 day,, 1:2:3",  //
      "1:2:3, 1 day",   // a comma after H:M:S
      "1:2:3 day",      // a keyword after H:M:S
      "day",            // a keyword at the start
      ", 1 day",        // a separator at the start
      ": 1:2",          //
      "1 2",            // numbers in a row
      "1 2 3 4",        //
      "1 2 day",        //
      "1;2:3",          // other characters
      "1 day.",         // "." begins a numeral: a number after the interval
      "1:2:3 x",        //
      "1\v day",        // vertical tab is not white space here
      "1 day\x80",      //
  };
  for (const char* text : texts) EXPECT_THROW(TextToInterval(ConstData(text)), ParsingFailure) << '"' << text << '"';
}

TEST(TextToInterval, FiveNumbersInARowOverflowTheNumberStack) {
  EXPECT_THROW(TextToInterval(ConstData("1 2 3 4 5")), StackFull);
  EXPECT_THROW(TextToInterval(ConstData("1 2 3 4")), ParsingFailure);
}

TEST(TextToInterval, TextInPiecesReadsAsAWhole) {
  const std::string text = "12 Days, 01:30:15.25";
  const std::int64_t expected = 12 * kDay + kHour + 30 * kMinute + 15 * kSecond + 250000;
  for (std::size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
      IntervalAutomaton automaton;
      IntervalParser parser(automaton);
      IntervalLexer lexer(parser);
      lexer.Start();
      lexer.Receive(ConstData(text.substr(0, cut1)));
      lexer.Receive(ConstData(text.substr(cut1, cut2 - cut1)));
      lexer.Receive(ConstData(text.substr(cut2)));
      lexer.ReceiveEnd();
      EXPECT_EQ(automaton.Result().Microseconds(), expected) << cut1 << " " << cut2;
    }
  }
}

TEST(IntervalLexer, ReservedWordsAndClasses) {
  EXPECT_TRUE(IntervalLexer::ReservedWords().Sorted());
  EXPECT_EQ(IntervalLexer::ReservedWords()[ConstData("day")], IntervalLanguage::dayKeyword);
  EXPECT_EQ(IntervalLexer::ReservedWords()[ConstData("days")], IntervalLanguage::dayKeyword);
  EXPECT_EQ(IntervalLexer::ReservedWords()[ConstData("hour")], IntervalLanguage::stop);
  for (unsigned c = 0; c < 256; ++c) {
    bool expected = (c >= '0' && c <= '9') || c == '.';
    EXPECT_EQ(IntervalLexer::NumericWithPeriod().Contains(static_cast<unsigned char>(c)), expected) << c;
  }
}

TEST(IntervalToText, WritesTheLanguage) {
  struct Case {
    std::int64_t microseconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:00"},
      {1500000, "00:00:01.500"},
      {1000001, "00:00:01.000001"},
      {1, "00:00:00.000001"},
      {1000, "00:00:00.001"},
      {10, "00:00:00.000010"},
      {kDay, "1 day"},
      {2 * kDay, "2 days"},
      {kDay + kSecond, "1 day, 00:00:01"},
      {25 * kHour, "1 day, 01:00:00"},
      {kDay - 1, "23:59:59.999999"},
      {183845 * kSecond, "2 days, 03:04:05"},
      {-90 * kSecond, "-00:01:30"},
      {-(kDay + kHour), "-1 day, 01:00:00"},
      {-2 * kDay, "-2 days"},
      {-1, "-00:00:00.000001"},
      {kMax, "106751991 days, 04:00:54.775807"},
      {kMin, "-106751991 days, 04:00:54.775808"},  // the longest text: 32 characters
  };
  for (const Case& c : cases) EXPECT_EQ(Text(TimeInterval(c.microseconds)), c.text) << c.microseconds;
  EXPECT_EQ(IntervalToText(TimeInterval(kMin)).Length(), 32u);
}

TEST(IntervalToText, OperatorWritesIntoABuffer) {
  BufferOfSize<64> buffer;
  buffer << ConstData("every ") << TimeInterval(90 * kSecond);
  EXPECT_EQ(MakeString(buffer.Written()), "every 00:01:30");
}

// Digits and words are cut to the room left; a separator that finds the
// buffer full throws DataOverflow.
TEST(IntervalToText, ShortBuffers) {
  struct Case {
    std::size_t room;
    std::int64_t microseconds;
    const char* written;  // before the throw, or the whole text
    bool overflows;
  };
  const Case cases[] = {
      {0, -1, "", true},             // the sign
      {1, 0, "0", true},             // "00" cut, then ":"
      {2, 0, "00", true},
      {3, 0, "00:", true},           // minutes cut, then ":"
      {8, 0, "00:00:00", false},
      {8, 1500000, "00:00:01", true},  // the "."
      {3, 2 * kDay, "2 d", false},   // the word is cut, no separator follows
      {6, 2 * kDay + 1, "2 days", true},  // ", " cut, then "00" cut, then ":"
  };
  for (const Case& c : cases) {
    std::vector<u8> bytes(c.room + 1);
    Buffer buffer(Data(bytes.data(), c.room));
    if (c.overflows) {
      EXPECT_THROW(buffer << TimeInterval(c.microseconds), DataOverflow) << c.room << " " << c.microseconds;
    } else {
      EXPECT_NO_THROW(buffer << TimeInterval(c.microseconds));
    }
    EXPECT_EQ(MakeString(buffer.Written()), c.written) << c.room << " " << c.microseconds;
  }
}

TEST(IntervalText, WholeSecondsReadBackUnchanged) {
  std::mt19937_64 random(20240601);
  std::vector<std::int64_t> seconds = {0, 1, 59, 60, 3599, 3600, 86399, 86400, 86401, 172800};
  // Up to 100,000 days, below where the count leaves the exact range of a double.
  std::uniform_int_distribution<std::int64_t> anySeconds(0, 100000LL * 86400);
  std::uniform_int_distribution<std::int64_t> withinADay(0, 86399);
  for (int i = 0; i < 20000; ++i) seconds.push_back(anySeconds(random));
  for (int i = 0; i < 2000; ++i) seconds.push_back(withinADay(random));
  for (std::int64_t s : seconds) {
    TimeInterval interval(s * kSecond);
    std::string text = Text(interval);
    EXPECT_EQ(TextToInterval(ConstData(text)), interval) << text;
  }
}

TEST(IntervalText, FractionsReadBackAtMostOneMicrosecondLow) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> anyMicroseconds(0, 1000LL * kDay);
  for (int i = 0; i < 20000; ++i) {
    std::int64_t x = anyMicroseconds(random);
    std::string text = Text(TimeInterval(x));
    std::int64_t back = TextToInterval(ConstData(text)).Microseconds();
    EXPECT_TRUE(back == x || back == x - 1) << text << " read as " << back;
  }
}

TEST(IntervalText, NegativeTextsDoNotReadBack) {
  for (std::int64_t x : std::vector<std::int64_t>{-1, -90 * kSecond, -kDay, -(kDay + kHour), kMin}) {
    EXPECT_THROW(TextToInterval(ConstData(Text(TimeInterval(x)))), ParsingFailure) << x;
  }
}

// Python's timedelta splits the same counts into days, seconds and
// microseconds on its own.
TEST(IntervalToText, AgreesWithPythonTimedelta) {
  std::mt19937_64 random(99);
  std::uniform_int_distribution<std::int64_t> any(-3000LL * kDay, 3000LL * kDay);
  std::vector<std::int64_t> values = {0, 1, -1, kDay, -kDay, kDay + 1, kMax, kMin + 1};
  for (int i = 0; i < 3000; ++i) values.push_back(any(random));
  for (int i = 0; i < 300; ++i) values.push_back(any(random) / kSecond * kSecond);
  std::ostringstream input;
  for (std::int64_t v : values) input << v << "\n";
  const char* script = R"(
import sys, datetime
for line in sys.stdin:
    x = int(line)
    t = datetime.timedelta(microseconds=abs(x)) if abs(x) < 10**17 else None
    if t is None:
        d, rest = divmod(abs(x), 86400 * 10**6)
        s, us = divmod(rest, 10**6)
    else:
        d, s, us = t.days, t.seconds, t.microseconds
    out = '-' if x < 0 else ''
    if d >= 1:
        out += '%d %s' % (d, 'day' if d == 1 else 'days')
        if s == 0 and us == 0:
            print(out); continue
        out += ', '
    out += '%02d:%02d:%02d' % (s // 3600, s // 60 % 60, s % 60)
    if us:
        out += '.%03d' % (us // 1000)
        if us % 1000:
            out += '%03d' % (us % 1000)
    print(out)
)";
  std::istringstream expected(testsupport::RunPython(script, input.str()));
  for (std::int64_t v : values) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    EXPECT_EQ(Text(TimeInterval(v)), line) << v;
  }
}

}  // namespace
