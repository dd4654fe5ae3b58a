/*
 * Checks the length-prefixed message buffer, the ring of recent throw codes and the line log by
 * what they leave for a reader. The message tests write through temporary DebugMessage objects and
 * read the shared static buffer back with Text(), so they see what the latest construction and
 * appends left there. The log test with a target passes a receiver that turns calls into a list of
 * events, compared as a whole at the end.
 */
#include "DebugMessage.h"
#include "DebuggingLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The text of the buffer, checked against its length byte and closing NUL.
std::string Text() {
  const u8* m = DebugMessage::message;
  EXPECT_EQ(m[m[0] + 1], 0) << "no NUL after the text";
  return std::string(reinterpret_cast<const char*>(m + 1), m[0]);
}

TEST(DebugMessage, AppendsAndChains) {
  int local = 0;
  char expectedPointer[32];
  std::snprintf(expectedPointer, sizeof expectedPointer, "%016llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&local)));
  struct Case {
    std::string written;
    std::string expected;
  };
  // The comma operator runs the writes before Text() copies the buffer into the entry. A new
  // DebugMessage replaces the old text, as the last entry shows by losing "old".
  const Case cases[] = {
      {(DebugMessage() << "abc", Text()), "abc"},
      {(DebugMessage("x=") << 42ul << " " << -5L << " " << 0L, Text()), "x=42 -5 0"},
      {(DebugMessage() << 18446744073709551615ul, Text()), "18446744073709551615"},
      {(DebugMessage() << (-9223372036854775807L - 1), Text()), "-9223372036854775808"},
      {(DebugMessage() << static_cast<const void*>(nullptr), Text()), "0000000000000000"},
      {(DebugMessage() << static_cast<void*>(&local), Text()), expectedPointer},
      {(DebugMessage() << ConstData("a\0b", 3), Text()), std::string("a\0b", 3)},
      {(DebugMessage() << static_cast<const char*>(nullptr) << "", Text()), ""},
      {(DebugMessage("old"), DebugMessage(), Text()), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(DebugMessage, KeepsTheFirst255Bytes) {
  DebugMessage() << std::string(300, 'q').c_str();
  EXPECT_EQ(DebugMessage::message[0], 255);
  EXPECT_EQ(DebugMessage::message[256], 0);
  EXPECT_EQ(Text(), std::string(255, 'q'));

  // 250 bytes leave room for five more: "bcdef" fits, "ghij" is cut off, and the number after it
  // adds nothing.
  DebugMessage(std::string(250, 'a').c_str()) << "bcdefghij" << 123456ul;
  EXPECT_EQ(Text(), std::string(250, 'a') + "bcdef");
}

TEST(DebugMessage, HooksDoNothing) {
  DebugMessage("kept");
  ShowDebugMessage(DebugMessage::message, 1);
  TraceDebugMessage();
  EXPECT_EQ(Text(), "kept");
}

// The ring is process-wide, so one test walks its whole life in order.
TEST(ThrowTrace, RingOfTheLastTen) {
  EXPECT_EQ(GetLastThrowsSize(), 10);

  std::vector<int> codes(3, 99);
  GetLastThrows(codes.data(), 3);
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));  // nothing recorded yet

  codes.assign(2, 99);
  GetLastThrows(codes.data(), 0);
  GetLastThrows(codes.data(), -4);
  EXPECT_EQ(codes, (std::vector<int>{99, 99}));

  TraceThrow(7);
  codes.assign(10, 99);
  GetLastThrows(codes.data(), 10);
  EXPECT_EQ(codes, (std::vector<int>{7, -1, -1, -1, -1, -1, -1, -1, -1, -1}));

  // With the earlier 7 this makes twelve throws for ten slots, so 7 and 1 drop out. Asking for
  // twelve codes wraps round, and 11 and 10 appear again after 2.
  for (int code = 1; code <= 11; ++code) TraceThrow(code);
  codes.assign(12, 99);
  GetLastThrows(codes.data(), 12);
  EXPECT_EQ(codes, (std::vector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 11, 10}));
}

class RecordingReceiver : public DataReceiver {
public:
  void Start() override { m_events.push_back("start"); }
  // Pieces gather here until ReceiveEnd makes one event of them, so the way the log splits its
  // writes does not affect the result.
  void Receive(ConstData bytes) override { m_current += MakeString(bytes); }
  void ReceiveEnd() override {
    m_events.push_back("line:" + m_current);
    m_current.clear();
  }

  std::vector<std::string> m_events;
  std::string m_current;
};

TEST(DebuggingLog, WritesLinesToItsTarget) {
  RecordingReceiver target;
  {
    // The inner scope destroys the log before the check. That ends one more line, empty here,
    // hence the last "line:".
    DebuggingLog<1> log(target);
    log << "relay " << ConstCString("r1") << ConstData("  ", 1) << 18446744073709551615ull << " " << -12ll;
    log.ReceiveEnd();
    log << static_cast<const char*>(nullptr) << "second" << 0ull;
    log.ReceiveEnd();
  }
  EXPECT_EQ(target.m_events,
            (std::vector<std::string>{"start", "line:relay r1 18446744073709551615 -12", "line:second0", "line:"}));
}

TEST(DebuggingLog, WithoutTargetDiscards) {
  DebuggingLog<1> log;
  log << "anything" << 5ull << -5ll;
  log.ReceiveEnd();
  SUCCEED();
}

}  // namespace
