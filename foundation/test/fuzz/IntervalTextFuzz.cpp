// libFuzzer target for the interval reader and writer.
//
// Any input may be refused only with ParsingFailure or StackFull; reading it
// in two pieces, cut at a place the input picks, must give what reading it
// whole gives; an accepted text is never negative; a whole-second result in
// the exact range is written and read back unchanged. The first eight bytes
// are also written as an interval, which must fit 32 characters. A broken
// rule throws std::logic_error, which the fuzzer reports as a crash.
#include "IntervalText.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace intervalfuzz {

// The result of one reading: 0 accepted, 1 ParsingFailure, 2 StackFull.
struct Reading {
  int outcome = 0;
  std::int64_t microseconds = 0;
};

inline Reading Read(ConstData first, ConstData second) {
  Reading reading;
  try {
    IntervalAutomaton automaton;
    IntervalParser parser(automaton);
    IntervalLexer lexer(parser);
    lexer.Start();
    lexer.Receive(first);
    lexer.Receive(second);
    lexer.ReceiveEnd();
    reading.microseconds = automaton.Result().Microseconds();
  } catch (const ParsingFailure&) {
    reading.outcome = 1;
  } catch (const StackFull&) {
    reading.outcome = 2;
  }
  return reading;
}

inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  ConstData text(data, size);

  Reading whole;
  try {
    whole.microseconds = TextToInterval(text).Microseconds();
  } catch (const ParsingFailure&) {
    whole.outcome = 1;
  } catch (const StackFull&) {
    whole.outcome = 2;
  }

  std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Reading pieces = Read(text.Sub(0, cut), text.From(cut));
  Check(pieces.outcome == whole.outcome && pieces.microseconds == whole.microseconds,
        "a text read in pieces reads as a whole");

  if (whole.outcome == 0) {
    Check(whole.microseconds >= 0, "an accepted text is not negative");
    const std::int64_t exactLimit = 100000LL * 86400 * 1000000;
    if (whole.microseconds % 1000000 == 0 && whole.microseconds <= exactLimit) {
      ConstDataOfCapacity<33> written = IntervalToText(TimeInterval(whole.microseconds));
      Check(TextToInterval(written).Microseconds() == whole.microseconds, "whole seconds read back unchanged");
    }
  }

  if (size >= 8) {
    std::int64_t value;
    std::memcpy(&value, data, sizeof value);
    ConstDataOfCapacity<33> written = IntervalToText(TimeInterval(value));
    Check(written.Length() <= 32, "a written interval fits 32 characters");
  }
}

}  // namespace intervalfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  intervalfuzz::Run(data, size);
  return 0;
}
