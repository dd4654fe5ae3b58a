/*
 * Feeds small texts and byte strings through receivers and filters and compares what comes out. A
 * receiver is bound to a target, then driven with Start, a run of Receive calls and ReceiveEnd; a
 * filter moves bytes from an input cursor to an output buffer until either runs out. BufferFiller
 * joins the two, so its tests hand it a filter as well as a buffer. Much of the checking concerns
 * what survives when pieces are split oddly or room is short.
 */
#include "BufferFiller.h"
#include "CaseFilters.h"
#include "DataReceiver.h"
#include "HexEncoder.h"
#include "IntegerMaker.h"
#include "StringReceiver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ---- IntegerMaker

struct IntegerCase {
  std::string text;
  bool stores;
  std::uint32_t value;
};

// The largest 32-bit value passes and its successor fails; 42949672950 is that maximum with one
// more digit, so overflow by a further digit must be caught as well as overflow by one. Leading
// zeros show that length alone is no limit. Spaces are skipped even between digits, so " 1 2 "
// gives 12, but a newline or a sign spoils the number, and blank text stores nothing.
const IntegerCase kIntegers[] = {
    {"4294967295", true, 4294967295u},
    {"4294967296", false, 0},
    {"42949672950", false, 0},
    {"00000000004294967295", true, 4294967295u},
    {" 1 2 ", true, 12},
    {"\t7\t", true, 7},
    {"0", true, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"12a", false, 0},
    {"a12", false, 0},
    {"1\n", false, 0},
    {"-1", false, 0},
    {"+1", false, 0},
    {"99999999999999999999x", false, 0},
};

TEST(IntegerMaker, ReadsDecimalTextFedWholeOrByteByByte) {
  const std::uint32_t kUntouched = 777;
  for (const IntegerCase& c : kIntegers) {
    for (bool byteByByte : {false, true}) {
      std::uint32_t target = kUntouched;
      IntegerMaker maker;
      DataReceiver& r = maker(target);
      r.Start();
      if (byteByByte) {
        // Empty text makes no Receive call here, while the whole feed makes one with an empty
        // piece; both must store nothing.
        for (std::size_t i = 0; i < c.text.size(); ++i) r.Receive(ConstData(c.text.data() + i, 1));
      } else {
        r.Receive(ConstData(c.text));
      }
      r.ReceiveEnd();
      EXPECT_EQ(target, c.stores ? c.value : kUntouched) << "'" << c.text << "' byte by byte " << byteByByte;
    }
  }
}

TEST(IntegerMaker, StartClearsAFailureAndTheTargetCanBeCleared) {
  std::uint32_t target = 5;
  IntegerMaker maker;
  maker(target).Start();
  maker.Receive(ConstData("x"));
  maker.ReceiveEnd();
  EXPECT_EQ(target, 5u);

  // The binding outlives ReceiveEnd, so a bare Start is enough to parse again into the same
  // target.
  maker.Start();
  maker.Receive(ConstData("31"));
  maker.ReceiveEnd();
  EXPECT_EQ(target, 31u);

  // Called without a target, the maker still parses into m_value but no longer writes to the
  // integer bound before.
  DataReceiver& nowhere = maker();
  nowhere.Start();
  nowhere.Receive(ConstData("8"));
  nowhere.ReceiveEnd();
  EXPECT_EQ(target, 31u);
  EXPECT_EQ(maker.m_value, 8u);
}

// ---- StringReceiver

TEST(StringReceiver, StartEmptiesAndPiecesAppend) {
  std::string target = "old";
  StringReceiver receiver;
  receiver.m_target = &target;
  receiver.Start();
  EXPECT_EQ(target, "");
  receiver.Receive(ConstData("ab"));
  receiver.Receive(ConstData());
  receiver.Receive(ConstData(std::string("c\0d", 3)));
  receiver.ReceiveEnd();
  EXPECT_EQ(target, std::string("abc\0d", 5));
}

// ---- BufferFiller

TEST(BufferFiller, KeepsThePrefixThatFitsAndUnbindsAtTheEnd) {
  struct Case {
    std::vector<std::string> pieces;
    DataFilter* filter;
    const char* kept;
  };
  // In the second row "ab" leaves two bytes of room, the empty piece changes nothing, "cd" fills
  // the buffer, and "ef" and "gh" are dropped without an error.
  const Case cases[] = {
      {{"abcdef"}, &DataFilter::copy(), "abcd"},
      {{"ab", "", "cdef", "gh"}, &DataFilter::copy(), "abcd"},
      {{"AbC"}, &Ascii::lowerCase(), "abc"},
      {{"aBcDe"}, &Ascii::raiseCase(), "ABCD"},
      {{}, &DataFilter::copy(), ""},
  };
  for (const Case& c : cases) {
    BufferOfSize<4> buffer;
    buffer << ConstData("zz");  // emptied by Start
    BufferFiller filler;
    filler.m_buffer = &buffer;
    filler.m_filter = c.filter;
    DataReceiver& r = filler;
    r.Start();
    for (const std::string& piece : c.pieces) r.Receive(ConstData(piece));
    r.ReceiveEnd();
    EXPECT_EQ(MakeString(buffer.Written()), c.kept);
    EXPECT_EQ(filler.m_buffer, nullptr);
    EXPECT_EQ(filler.m_filter, nullptr);

    // Unbound, it drops what it is fed and leaves the old buffer alone.
    r.Start();
    r.Receive(ConstData("q"));
    r.ReceiveEnd();
    EXPECT_EQ(MakeString(buffer.Written()), c.kept);
  }
}

TEST(BufferFiller, FillsThroughAHexEncoder) {
  BufferOfSize<5> buffer;
  HexEncoder encoder;
  BufferFiller filler;
  filler.m_buffer = &buffer;
  // Three bytes make the six digits 01abcd; five places keep the first five, so the cut falls
  // inside the last byte.
  filler.m_filter = &encoder();
  filler.Start();
  filler.Receive(ConstData("\x01\xab\xcd"));
  filler.ReceiveEnd();
  EXPECT_EQ(MakeString(buffer.Written()), "01abc");
}

// ---- HexEncoder

TEST(HexEncoder, SplitsTheLastByteWhenOneByteOfRoomIsLeft) {
  const u8 bytes[] = {0, 255};
  HexEncoder encoder;

  BufferOfSize<4> four;
  ConstBuffer in4(ConstData(bytes, 2));
  encoder()(in4, four);
  EXPECT_EQ(MakeString(four.Written()), "00ff");
  EXPECT_TRUE(in4.Exhausted());
  EXPECT_EQ(encoder.m_pending, 0);

  BufferOfSize<3> three;
  ConstBuffer in3(ConstData(bytes, 2));
  // With three places, 0 takes two and 255 gets one: the input counts as read while its second
  // digit waits in m_pending. An exhausted input therefore does not mean that the output is
  // complete.
  DataFilter& filter = encoder();
  filter(in3, three);
  EXPECT_EQ(MakeString(three.Written()), "00f");
  EXPECT_TRUE(in3.Exhausted());
  EXPECT_EQ(encoder.m_pending, 'f');

  // A call into no room at all keeps the digit held.
  ConstBuffer none;
  filter(none, three);
  EXPECT_EQ(encoder.m_pending, 'f');

  three.Restart();
  filter(none, three);
  EXPECT_EQ(MakeString(three.Written()), "f");
  EXPECT_EQ(encoder.m_pending, 0);
}

TEST(HexEncoder, EncodesAStreamThroughSmallBuffersLikePython) {
  const std::string input = testsupport::RandomBytes(1000, 7);
  std::string expected = testsupport::RunPython("import sys; sys.stdout.write(sys.stdin.buffer.read().hex())", input);
  ASSERT_EQ(expected.size(), 2000u);

  for (std::size_t room : {1, 2, 3, 7, 64}) {
    HexEncoder encoder;
    DataFilter& filter = encoder();
    ConstBuffer in{ConstData(input)};
    std::string text;
    std::vector<u8> area(room);
    // Until the input is used up, then once more for a held digit.
    for (bool last = false; !last;) {
      // Taken before the call, so one more pass follows the one that used up the input. With room
      // 1 the 1999th call reads the last byte and writes its first digit, and the 2000th writes
      // the second.
      last = in.Exhausted();
      Buffer out(area.data(), room);
      filter(in, out);
      text += MakeString(out.Written());
    }
    EXPECT_EQ(text, expected) << "room " << room;
  }
}

// ---- DataFilter adapters, ignore receivers, case filters

TEST(DataFilter, AdaptersRunTheFilterOnceOverViewsAndCursors) {
  DataFilter& copy = DataFilter::copy();

  u8 area[4] = {'-', '-', '-', '-'};
  copy(ConstData("abcdef"), Data(area, 4));
  EXPECT_EQ(MakeString(ConstData(area, 4)), "abcd");
  copy(ConstData(), Data(area, 4));
  copy(ConstData("x"), Data());
  EXPECT_EQ(MakeString(ConstData(area, 4)), "abcd");

  ConstBuffer in{ConstData("123456")};
  copy(in, Data(area, 4));
  EXPECT_EQ(in.UnreadLength(), 2u);
  EXPECT_EQ(MakeString(ConstData(area, 4)), "1234");
  copy(in, Data());
  EXPECT_EQ(in.UnreadLength(), 2u);

  BufferOfSize<3> out;
  // A Buffer target is appended to: "xy" leaves one place, which "z" takes, and "w" is lost.
  copy(ConstData("xy"), out);
  copy(ConstData(), out);
  copy(ConstData("zw"), out);
  EXPECT_EQ(MakeString(out.Written()), "xyz");
}

TEST(DataFilter, CaseFiltersChangeOnlyAsciiLetters) {
  // '[' comes right after 'Z', and C4 and E4 differ by hex 20 just as ASCII case pairs do, so a
  // filter that tested its ranges loosely would change them.
  const std::string mixed = "HeLLo [_]\xC4\xE4";
  struct Case {
    DataFilter* filter;
    std::string expected;
  };
  const Case cases[] = {
      {&Ascii::lowerCase(), "hello [_]\xC4\xE4"},
      {&Ascii::raiseCase(), "HELLO [_]\xC4\xE4"},
      {&DataFilter::copy(), mixed},
  };
  for (const Case& c : cases) {
    std::string area(mixed.size(), '?');
    (*c.filter)(ConstData(mixed), Data(&area[0], area.size()));
    EXPECT_EQ(area, c.expected);

    // A short output takes what fits; the cursor shows how far it got.
    ConstBuffer in{ConstData(mixed)};
    BufferOfSize<4> out;
    (*c.filter)(in, out);
    EXPECT_EQ(MakeString(out.Written()), c.expected.substr(0, 4));
    EXPECT_EQ(in.UnreadLength(), mixed.size() - 4);
  }
  EXPECT_EQ(&Ascii::lowerCase(), &Ascii::lowerCase());
}

TEST(Receivers, IgnoreReceiversAreSharedAndAcceptAnything) {
  EXPECT_EQ(&DataReceiver::ignore(), &DataReceiver::ignore());
  EXPECT_EQ(&LineReceiver::ignore(), &LineReceiver::ignore());
  EXPECT_EQ(&DataFilter::copy(), &DataFilter::copy());

  DataReceiver& data = DataReceiver::ignore();
  data.Start();
  data.Receive(ConstData("abc"));
  data.ReceiveEnd();
  LineReceiver& lines = LineReceiver::ignore();
  lines.Start(0);
  lines.Receive(ConstData("abc"));
  lines.ReceiveLineBreak(Range<std::uint32_t>{3, 4});
  lines.ReceiveEnd(4);
}

}  // namespace
