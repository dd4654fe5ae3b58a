// The advice list receiver's index bookkeeping when a run of entries goes,
// and its number readers.
#include <gtest/gtest.h>

#include "AdviceList.h"
#include "AdvicePool.h"
#include "AdviceListReceiver.h"
#include "ContentFileFixture.h"

namespace {

TEST(AdviceListReceiverTest, AdjustIndicesMovesLaterIndicesAndReleasesOnesInsideTheRun) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"m"});
  struct Row {
    std::uint32_t index;
    bool fromWalk;
    std::uint32_t after;
    bool released;
    std::uint32_t restarts;
  };
  // The run is half open, [5, 8), so three entries go: 9 becomes 6, 8 is the first index past the
  // run and becomes 5, and 4 stays. Indices 5, 6 and 7 lie inside: the receiver lets go of its
  // file and keeps its index, and idle work is restarted once unless the walk itself made the
  // call.
  for (const Row& row : {Row{9, false, 6, false, 0}, Row{4, false, 4, false, 0}, Row{8, false, 5, false, 0},
                         Row{6, false, 6, true, 1}, Row{5, true, 5, true, 0}, Row{7, true, 7, true, 0}}) {
    AdviceListReceiver receiver(&content.File(), row.index);
    const std::uint32_t stops = AdvicePool::stopIdleCount;
    const std::uint32_t starts = AdvicePool::startIdleCount;
    AdviceList::TheAdviceList();
    receiver.AdjustIndices(5, 8, row.fromWalk);
    EXPECT_EQ(receiver.GetIndex(), row.after) << row.index;
    EXPECT_EQ(receiver.Released(), row.released) << row.index;
    EXPECT_EQ(receiver.GetMessageFile() == nullptr, row.released) << row.index;
    EXPECT_EQ(AdvicePool::stopIdleCount - stops, row.restarts) << row.index;
    EXPECT_EQ(AdvicePool::startIdleCount - starts, row.restarts) << row.index;
  }
  AdviceList::ReleaseAll();
}

TEST(AdviceListReceiverTest, NumberReaders) {
  struct Row {
    const char* text;
    std::uint32_t u32;
    std::uint8_t u8;
  };
  // The readers differ on foreign characters. The 32-bit one skips blanks but gives 0 for "12a",
  // while the 8-bit one stops there and keeps 12, so a leading blank gives 0. A value too large
  // for the type gives 0.
  for (const Row& row : {Row{" 1 2 3", 123, 0}, Row{"123", 123, 123}, Row{"12a", 0, 12}, Row{"4294967295", 4294967295u, 0},
                         Row{"4294967296", 0, 0}, Row{"", 0, 0}, Row{"255", 255, 255}, Row{"256", 256, 0}}) {
    EXPECT_EQ(AdviceListReceiver::ConstDataToUint32(ConstData(row.text)), row.u32) << row.text;
    EXPECT_EQ(AdviceListReceiver::ConstDataToUint8(ConstData(row.text)), row.u8) << row.text;
  }
}

TEST(AdviceListReceiverTest, FloorOfPeriods) {
  struct Row {
    std::int64_t t, p, floor;
  };
  // Integer division would round -7 / 2 toward zero to -3, where the floor is -4; the exact -8 / 2
  // must not be lowered further.
  for (const Row& row : {Row{7, 2, 3}, Row{-7, 2, -4}, Row{-8, 2, -4}, Row{0, 5, 0}, Row{5, 5, 1}})
    EXPECT_EQ(AdviceListReceiver::tfloor(TimeInterval(row.t), TimeInterval(row.p)), row.floor) << row.t;
}

}  // namespace
