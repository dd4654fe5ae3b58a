// Carrying notations over when a content file is read again: by message id,
// with the messages that went away reported to the deleted store.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ContentFileFixture.h"
#include "FileItem.h"
#include "NotationFile.h"
#include "NotationHolder.h"

namespace {

using namespace messageflags;

// Writes a kept record (a leaf) with flags and a state byte at index.
void WriteOld(MessageFile& file, unsigned long index, std::uint32_t id, MessageFlags flags, std::uint8_t state,
              std::int64_t dateTrueSeconds) {
  PersistentMessageLocationData data;
  data.flags = kLeaf | flags;
  // Each index gets its own range, so index 2 runs from 20 to 25. No old range ends at 9, the end
  // the tests give their new data, so the two can be told apart.
  data.rangeStart = 10 * index;
  data.rangeEnd = 10 * index + 5;
  Notation notation(id, data);
  notation.StateBlock()[0] = state;
  // Instant counts microseconds, hence the factor: 111 seconds is stored as 111000000.
  notation.SetDateTrue(Instant(dateTrueSeconds * 1000000));
  file.GetNotationFile().Write(notation, index);
}

// Global because Dropped is passed as a plain function and has nowhere else to leave its results.
// Clear it before a transfer whose reports are to be compared.
std::vector<std::pair<unsigned long, std::string>> droppedIds;
void Dropped(unsigned long id, const Site& site) { droppedIds.push_back({id, site.GetName().Text()}); }

// Opened in binary so that the \r\n line ends are compared as written. A file that can't be opened
// gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NotationHolder, TransferRemainingReportsTheMessagesThatWentAway) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a", "b", "c", "d", "e"});
  MessageFile& file = content.File();
  WriteOld(file, 0, 100, kRelevant, 0x20, 0);                  // stays
  WriteOld(file, 1, 101, kRelevant, 0x20, 0);                  // gone, relevant: "!"
  WriteOld(file, 2, 102, kRelevant | kUserNotify, 0x01, 0);    // gone, notify: "-"
  WriteOld(file, 3, 103, kRelevant, notationtype::kSingleAction, 0);  // gone, an action: no line
  WriteOld(file, 4, 104, 0, 0x20, 0);                          // gone, never relevant: no line
  const std::string store = site.Folder().File("Deleted");
  // The temporary stream closes at the end of this statement, so the line is on disk before the
  // holder runs. It must survive, which shows that the store is appended to.
  std::ofstream(store) << "!7\r\n";
  droppedIds.clear();
  {
    // The block ends the holder's life before the files are checked below.
    NotationHolder holder(file);
    PersistentMessageLocationData data;
    data.flags = kLeaf;
    data.rangeStart = 0;
    data.rangeEnd = 9;
    // Claims id 100. Ids 101 to 104 are then what TransferRemaining finds left over, so the order
    // of these two calls matters.
    holder.TransferNotation(file, 100, 0, data, false);
    holder.TransferRemaining(FileLocation(store.c_str()), Dropped);
    holder.Commit();
  }
  EXPECT_EQ(Contents(store), "!7\r\n!101\r\n-102\r\n");
  // The callback hears of all four lost messages, including 103 and 104, which get no line in the
  // store.
  EXPECT_EQ(droppedIds, (std::vector<std::pair<unsigned long, std::string>>{
                            {101, "site"}, {102, "site"}, {103, "site"}, {104, "site"}}));
  EXPECT_FALSE(FileItem().TryToGet(file.GetTempNotationFileLocation()));
  EXPECT_EQ(file.GetNotationFile().RecordCount(), 1u);
}

// Old records 0 and 1 share id 5 but differ in date and in kRelevant, so both the returned flags
// and the date read back tell which one was used.
TEST(NotationHolder, BothNewMessagesWithOneIdTakeTheFirstOldRecord) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a", "b", "c"});
  MessageFile& file = content.File();
  WriteOld(file, 0, 5, kRelevant, 0x20, 111);
  WriteOld(file, 1, 5, 0, 0x20, 222);
  WriteOld(file, 2, 6, 0, 0x20, 333);
  {
    NotationHolder holder(file);
    PersistentMessageLocationData data;
    data.flags = kLeaf;
    data.rangeStart = 0;
    data.rangeEnd = 9;
    for (unsigned long i = 0; i < 2; ++i) {
      const MessageFlags flags = holder.TransferNotation(file, 5, i, data, false);
      EXPECT_EQ(flags, kLeaf | kRelevant) << i;
    }
    // Not a leaf and no group leader: fresh and relevant.
    data.flags = 0;
    // The old record with id 6 has no kRelevant, so these flags show that it was not carried over.
    EXPECT_EQ(holder.TransferNotation(file, 6, 2, data, false), kRelevant | kHasBeenRelevant);
    holder.Commit();
  }
  for (unsigned long i = 0; i < 2; ++i) {
    Notation back;
    file.GetNotationFile().Read(back, i);
    EXPECT_EQ(back.DateTrue().Microseconds(), 111 * 1000000) << i;
    EXPECT_EQ(back.MessageId(), 5u);
    EXPECT_EQ(back.LocationData().rangeEnd, 9u);  // the new range stays
  }
}

TEST(NotationHolder, AHoldNotCommittedPutsTheOldNotationsBack) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a", "b"});
  MessageFile& file = content.File();
  WriteOld(file, 0, 1, kRelevant, 0x20, 50);
  WriteOld(file, 1, 2, 0, 0x20, 60);
  { NotationHolder holder(file); }
  // The holder above was destroyed without a Commit, so restoring both records was left to its
  // destructor.
  EXPECT_EQ(file.GetNotationFile().RecordCount(), 2u);
  Notation back;
  file.GetNotationFile().Read(back, 1);
  EXPECT_EQ(back.DateTrue().Microseconds(), 60 * 1000000);
}

}  // namespace
