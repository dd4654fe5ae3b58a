// Fuzz target of the date-time reader. Every entry point must return or throw
// ParsingFailure or a TimeTextError; the text read whole and in two pieces
// must give the same result; a date-time that reads, and whose text fits the
// written form, must read back from the text written for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DateTimeText.h"
#include "TimeAutomaton.h"
#include "TimeLexer.h"
#include "TimeParser.h"
#include "TimeText.h"

namespace datetimefuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline std::string Show(const TimeObject& t) {
  return std::to_string(t.m_date.m_year) + "-" + std::to_string(static_cast<unsigned>(t.m_date.m_month)) + "-" +
         std::to_string(t.m_date.m_day) + " " + std::to_string(t.m_time.m_hour) + ":" +
         std::to_string(t.m_time.m_minute) + ":" + std::to_string(t.m_time.m_second) + " " +
         std::to_string(t.m_zone.m_offset);
}

// The automaton's result after the pieces, or "failure".
inline std::string ParseInPieces(ConstData first, ConstData second) {
  try {
    TimeAutomaton automaton;
    TimeParser parser(automaton, TimeLanguage::TheGrammar());
    TimeLexer lexer(parser);
    lexer.Start();
    lexer.Receive(first);
    lexer.Receive(second);
    lexer.ReceiveEnd();
    return Show(TimeObject(automaton.Date(), automaton.Time(), automaton.Zone())) +
           (automaton.ZoneGiven() ? " zone" : "") + (automaton.WeekdayMatches() ? " weekday" : "");
  } catch (const ParsingFailure&) {
    return "failure";
  }
}

// Runs one reader; true when it returned.
template <typename F>
bool Reads(F read) {
  try {
    read();
    return true;
  } catch (const ParsingFailure&) {
  } catch (const TimeTextError&) {
  }
  return false;
}

}  // namespace datetimefuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace datetimefuzz;
  const ConstData text(data, size);

  Reads([&] { TextToTime(text, TimeZone(3600)); });
  Reads([&] { TextToDate(text); });
  Reads([&] { TextToTimeOfDay(text); });
  Reads([&] { TextToZonedTimeOfDay(text); });
  Reads([&] { TextToZonedTimeOfDay(text, TimeZone(-18000)); });

  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  Require(ParseInPieces(text, ConstData()) == ParseInPieces(text.Sub(0, split), text.From(split)));

  TimeObject time;
  if (Reads([&] { time = TextToTime(text); })) {
    Require(time.Valid());
    const std::int32_t zone = time.m_zone.m_offset;
    if (time.m_date.m_year <= 9999 && zone > -360000 && zone < 360000) {
      const TimeObject again = TextToTime(TimeToText(time));
      Require(Show(again) == Show(time));
    }
  }
  return 0;
}
