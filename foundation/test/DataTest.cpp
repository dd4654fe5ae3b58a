/*
 * Tests the byte-range types and the buffers built on them: cutting copies, comparisons, searches,
 * queues, fixed-capacity values and ropes. The common rule is that a range copy takes what fits
 * and returns the rest, whereas appending a single byte or filling a capacity value throws when
 * there is no room. Bytes are turned back into strings for the comparisons.
 */
#include "Buffer.h"
#include "ConstDataOfCapacity.h"
#include "Data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Data, CopyCutsToTheTargetAndReturnsTheRest) {
  const char* source = "0123456789";
  u8 target[4];
  // Four bytes fit; the returned range covers the six source bytes left over.
  ConstData rest = ConstData(source) >> Data(target, 4);
  EXPECT_EQ(MakeString(ConstData(target, 4)), "0123");
  EXPECT_EQ(MakeString(rest), "456789");

  ConstData whole = ConstData(source) >> Data();
  EXPECT_EQ(whole.Length(), 10u);
}

TEST(Data, OverlappingCopyMatchesCopyThroughSeparateArray) {
  // Shifting by one in either direction catches a copy that runs the wrong way and reads bytes it
  // has already overwritten.
  for (int shift : {-1, 1}) {
    std::string bytes = "abcdefgh";
    std::string expected = bytes;
    std::string separate = bytes.substr(1, 6);
    if (shift > 0) {
      // source [0, 6) into target [1, 7)
      expected.replace(1, 6, bytes.substr(0, 6));
      Data(&bytes[1], 6) << ConstData(&bytes[0], 6);
    } else {
      expected.replace(0, 6, separate);
      Data(&bytes[0], 6) << ConstData(&bytes[1], 6);
    }
    EXPECT_EQ(bytes, expected) << "shift " << shift;
  }
}

TEST(Data, ByteAppendOnFullBufferThrowsAndChangesNothing) {
  BufferOfSize<2> buffer;
  buffer << 'a' << 'b';
  EXPECT_THROW(buffer << 'c', DataOverflow);
  EXPECT_EQ(MakeString(buffer.Written()), "ab");
  EXPECT_TRUE(buffer.Exhausted());

  // A range without storage counts as full from the start.
  Data empty;
  EXPECT_THROW(empty << static_cast<unsigned char>('x'), DataOverflow);
}

struct CompareCase {
  std::string a, b;
  int compare, reversed;
  bool less, lessEqual;
};

TEST(Data, Comparisons) {
  // Differing bytes compare as unsigned: 0xFF against 0x01 gives 254, where signed characters
  // would give -2. The reversed order starts at the last bytes, so "xa" and "ya" are decided only
  // by their first.
  const CompareCase cases[] = {
      {"abc", "abd", -1, -1, true, true},
      {"b", "a", 1, 1, false, false},
      {"ab", "abc", -1, -1, true, true},  // reversed: b against c at the ends
      {"", "", 0, 0, false, true},
      {"\xff", "\x01", 254, 254, false, false},
      {"xa", "ya", -1, -1, true, true},
      {"a", "ba", -1, -1, true, true},
      {"abc", "ab", 1, 1, false, false},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(Compare(c.a, c.b), c.compare);
    EXPECT_EQ(CompareReversed(c.a, c.b), c.reversed);
    EXPECT_EQ(ConstData(c.a) < ConstData(c.b), c.less);
    EXPECT_EQ(ConstData(c.a) <= ConstData(c.b), c.lessEqual);
  }
}

TEST(Data, Searches) {
  ConstData text("abcdef");
  EXPECT_TRUE(text.Contains(""));
  EXPECT_TRUE(ConstData().Contains(""));
  EXPECT_TRUE(text.Contains("cde"));
  EXPECT_TRUE(text.Contains("ef"));
  EXPECT_FALSE(text.Contains("fg"));
  // The pattern is longer than the text, so a match would have to read outside it.
  EXPECT_FALSE(ConstData("ab").StartsWith("abc"));
  EXPECT_FALSE(ConstData("ab").EndsWith("xab"));
  EXPECT_TRUE(text.StartsWith("abc"));
  EXPECT_TRUE(text.EndsWith("def"));
  EXPECT_TRUE(ConstData().Valid());
}

TEST(Data, BufferMasterShiftOut) {
  u8 storage[16];
  BufferMaster queue(Data(storage, sizeof storage));
  queue << ConstData("abcdef");
  queue.ShiftOut(3);
  EXPECT_EQ(MakeString(queue.Written()), "def");
  // The remaining bytes are moved to the front, so the write position is three past the start.
  EXPECT_EQ(queue.m_next, queue.m_start + 3);
  // Asks for more than the three bytes held; the queue is emptied and the length does not wrap
  // below zero.
  queue.ShiftOut(10);
  EXPECT_EQ(queue.UsedLength(), 0u);
}

TEST(Data, ConstBufferMovesWhatFits) {
  ConstBuffer in(ConstData("hello world"));
  BufferOfSize<5> out;
  // Takes from the source only what the target has room for, and moves the source's read position
  // by the same five bytes.
  out << in;
  EXPECT_EQ(MakeString(out.Written()), "hello");
  EXPECT_EQ(MakeString(in.Rest()), " world");
}

TEST(Data, CapacityValue) {
  std::string full(33, 'x');
  ConstDataOfCapacity<33> value{ConstData(full)};
  EXPECT_EQ(value.Length(), 33u);
  // A byte after the full 33 holds a closing zero; 34 bytes are refused rather than cut.
  EXPECT_EQ(value.Bytes()[33], 0);
  std::string over(34, 'x');
  EXPECT_THROW(ConstDataOfCapacity<33>{ConstData(over)}, ConstDataCapacityExceeded);
}

TEST(Data, Ropes) {
  EXPECT_EQ(TotalLength(ConstDataRopeReference{}), 0u);
  const ConstData pieces[] = {"ab", "cd"};
  ConstDataRopeReference rope{pieces, pieces + 2};
  u8 target[3];
  // The second piece is cut in the middle: "ab" fits whole, then one byte of "cd".
  Data rest = Data(target, 3) << rope;
  EXPECT_EQ(MakeString(ConstData(target, 3)), "abc");
  EXPECT_TRUE(rest.Empty());
  EXPECT_EQ(MakeString(rope), "abcd");
  ConstDataOfCapacity<4> joined{rope};
  EXPECT_STREQ(joined.CString(), "abcd");
}

}  // namespace
