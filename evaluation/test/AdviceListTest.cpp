// The advice list: runs of content files and their removal, the rule for
// handing relevant actions over, groups and the engine's group lookup.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdviceListActions.h"
#include "AdviceListReceiver.h"
#include "AdvicePool.h"
#include "ContentFileFixture.h"
#include "InspectorContext.h"
#include "NotationFile.h"

namespace {

using namespace messageflags;

// Records what the advice list tells the action manager, and what the list
// looked like at that moment.
struct RecordingActions : AdviceListActions {
  void AddRelevantAction(MessageLocation& location, unsigned long index) override {
    handedOver.push_back(index);
    // The recorder must set this bit itself, because the rule test reads it from the entry after a
    // hand-over.
    location.SetLocationBits(location.GetLocationBits() | locationbits::kRelevantAction);
  }
  void RemoveAdviceIndices(unsigned long first, unsigned long last) override {
    removed.push_back({first, last});
    // Reading the list inside the call shows the order: while the run is still in place, its own
    // first id is found here; after the move it would be the id of a later entry, or no entry at
    // all when the last run goes.
    idAtFirstWhenTold = AdviceList::TheAdviceList()[first].GetMessageId();
  }
  void ClearRelevantActionList() override { ++cleared; }

  std::vector<unsigned long> handedOver;
  std::vector<Range<unsigned long>> removed;
  std::uint32_t idAtFirstWhenTold = 0;
  int cleared = 0;
};

// Tests only construct a receiver and never pass it to the list, yet the list reaches it when a
// run goes. The id is read before the base class adjusts the index.
struct RecordingReceiver : AdviceListReceiver {
  RecordingReceiver(MessageFile* file, std::uint32_t index) : AdviceListReceiver(file, index) {}
  void AdjustIndices(unsigned long first, unsigned long last, bool fromWalk) override {
    idAtFirstWhenTold = AdviceList::TheAdviceList()[first].GetMessageId();
    AdviceListReceiver::AdjustIndices(first, last, fromWalk);
  }
  std::uint32_t idAtFirstWhenTold = 0;
};

struct Entry {
  MessageFlags flags;
  // Counts entries back to the parent, so 1 is the entry just before; 0 means there is no parent.
  std::uint32_t parentOffset;
  bool leaderOnly;
};

class AdviceListTest : public testing::Test {
protected:
  void SetUp() override { AdviceListActions::port = &m_actions; }
  void TearDown() override {
    // The list goes first, while the port and the content files still exist: destroying it calls
    // ClearRelevantActionList through the port, and its entries were restored from those files.
    AdviceList::ReleaseAll();
    AdviceListActions::port = nullptr;
    m_files.clear();
  }

  // A content file with one message per entry (ids firstId, firstId + 1, ...),
  // restored into the list; returns its first index.
  unsigned long AddRun(Site& site, const std::vector<Entry>& entries, unsigned long firstId) {
    std::vector<std::string> subjects(entries.size(), "m");
    std::vector<unsigned long> ids;
    for (std::size_t i = 0; i < entries.size(); ++i) ids.push_back(firstId + i);
    // The number in the name is the count of files so far, which keeps the names of several runs
    // in one site apart.
    m_files.push_back(std::make_unique<sitestest::TestContentFile>(site, subjects, ids,
                                                                   "content" + std::to_string(m_files.size())));
    sitestest::TestContentFile& content = *m_files.back();
    // Problematic does nothing for a file already marked missing, so the removal tests depend on
    // this.
    content.File().SetFileMissing(false);  // as restored from the site data file
    AdviceList& list = AdviceList::TheAdviceList();
    const unsigned long first = list.Count();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Range<std::uint32_t> range = content.Location(i).GetRange();
      PersistentMessageLocationData data = content.Location(i).PersistentData();
      data.flags = entries[i].flags;
      data.parentOffset = entries[i].parentOffset;
      // The notation file gets the same flags and parent offset as the list entry, so a notation
      // read later agrees with it. Here i is the message's place in its file, not its index in the
      // list.
      content.File().GetNotationFile().Write(Notation(static_cast<std::uint32_t>(ids[i]), data), i);
      list.RestoreAdvice(content.File(), i, Range<unsigned long>{range.first, range.last}, entries[i].parentOffset,
                         entries[i].flags, InspectionFingerprint(), ids[i], entries[i].leaderOnly);
    }
    return first;
  }
  std::vector<std::uint32_t> Ids() const {
    std::vector<std::uint32_t> ids;
    const AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = 0; i < list.Count(); ++i) ids.push_back(list[i].GetMessageId());
    return ids;
  }

  RecordingActions m_actions;
  sitestest::TestSite m_site{"actions", "http://relay.example/actions"};
  sitestest::TestSite m_content{"content", "http://relay.example/content"};
  // Held by pointer so that a growing vector does not move a fixture whose file the list or a
  // receiver already refers to.
  std::vector<std::unique_ptr<sitestest::TestContentFile>> m_files;
};

TEST_F(AdviceListTest, RemovingAMiddleRunShiftsLaterIndicesAfterTellingEveryone) {
  AddRun(m_content.Get(), {{kLeaf, 0, false}, {kLeaf, 0, false}}, 10);
  // The three runs take the indices 0 to 1, 2 to 4 and 5 to 6, so the one removed below is [2, 5).
  const unsigned long middle = AddRun(m_content.Get(), {{kLeaf, 0, false}, {kLeaf, 0, false}, {kLeaf, 0, false}}, 20);
  AddRun(m_content.Get(), {{kLeaf, 0, false}, {kLeaf, 0, false}}, 30);
  AdviceList& list = AdviceList::TheAdviceList();
  // A cached subject of a later entry follows the entry to its new place.
  MessageReference{list[5]};
  // The temporary reference has already ended, so the message is now held by the cache alone.
  ASSERT_NE(list[5].GetMessage(), nullptr);

  // Index 6 lies behind the run and must drop by three to 3; index 3 lies inside it, so that
  // receiver must lose its file.
  RecordingReceiver later(&m_files[2]->File(), 6);
  RecordingReceiver inside(&m_files[1]->File(), 3);
  const std::uint32_t changes = list.ChangeCount();
  const std::uint32_t restarts = AdvicePool::stopIdleCount;
  list.Problematic(m_files[1]->File(), false);

  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{10, 11, 30, 31}));
  ASSERT_EQ(m_actions.removed.size(), 1u);
  EXPECT_EQ(m_actions.removed[0], (Range<unsigned long>{middle, middle + 3}));
  EXPECT_EQ(m_actions.idAtFirstWhenTold, 20u);  // told before the move
  EXPECT_EQ(later.idAtFirstWhenTold, 20u);
  EXPECT_EQ(later.GetIndex(), 3u);
  EXPECT_EQ(inside.GetMessageFile(), nullptr);
  // One restart, for the receiver inside the run; the one that merely moved causes none.
  EXPECT_EQ(AdvicePool::stopIdleCount, restarts + 1);
  EXPECT_EQ(list.ChangeCount(), changes + 1);
  EXPECT_TRUE(list.Changed());
  EXPECT_TRUE(m_files[1]->File().GetFileMissing());
  ASSERT_NE(list[2].GetMessage(), nullptr);
  // Old index 5 is now 2. The cached message points back at its entry, so that pointer has to be
  // moved along with the entry.
  EXPECT_EQ(&list[2].GetMessage()->Location(), &list[2]);

  // Again: the file is missing already, so nothing happens.
  list.Problematic(m_files[1]->File(), false);
  EXPECT_EQ(m_actions.removed.size(), 1u);
}

TEST_F(AdviceListTest, RemovingTheLastRunDropsItsEntries) {
  AddRun(m_content.Get(), {{kLeaf, 0, false}}, 10);
  AddRun(m_content.Get(), {{kLeaf, 0, false}, {kLeaf, 0, false}}, 20);
  AdviceList& list = AdviceList::TheAdviceList();
  const MessageLocation* first = &list[0];
  RecordingReceiver walker(&m_files[1]->File(), 1);
  const std::uint32_t restarts = AdvicePool::stopIdleCount;
  list.Problematic(m_files[1]->File(), true);
  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{10}));
  // Entries before the run keep their addresses.
  EXPECT_EQ(&list[0], first);
  EXPECT_EQ(walker.GetMessageFile(), nullptr);
  EXPECT_EQ(AdvicePool::stopIdleCount, restarts);  // from the walk: no restart
}

// A leader is an entry with the group flag whose parent lacks it. Of the relevant entries of an
// action site, leaders are handed over even when suppressed, plain leaves unless suppressed, and
// group members not at all. Suppressing a leaf or a member still sets the location bit, which is
// why the two results have separate columns.
TEST_F(AdviceListTest, RelevantActionRule) {
  struct Row {
    const char* name;
    bool actionSite;
    std::vector<Entry> run;  // the last entry is the one examined
    bool handedOver;
    bool flagged;  // location bit 0x10
  } rows[] = {
      {"relevant leaf of an action site", true, {{kLeaf | kRelevant, 0, false}}, true, true},
      {"relevant leaf of a content site", false, {{kLeaf | kRelevant, 0, false}}, false, false},
      {"leaf not relevant", true, {{kLeaf, 0, false}}, false, false},
      {"group leader", true, {{0, 0, false}, {kMultiActionGroup | kRelevant, 1, false}}, true, true},
      {"group member", true,
       {{0, 0, false}, {kMultiActionGroup, 1, false}, {kLeaf | kMultiActionGroup | kRelevant, 1, false}}, false,
       false},
      {"group member, suppressed", true,
       {{0, 0, false}, {kMultiActionGroup, 1, false}, {kLeaf | kMultiActionGroup | kRelevant, 1, true}}, false, true},
      {"leaf, suppressed", true, {{kLeaf | kRelevant, 0, true}}, false, true},
      {"group leader, suppress ignored", true, {{0, 0, false}, {kMultiActionGroup | kRelevant, 1, true}}, true, true},
      {"group flag with a parent offset beyond the list", true, {{kMultiActionGroup | kRelevant, 5, false}}, false,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_actions.handedOver.clear();
    Site& site = row.actionSite ? m_site.Get() : m_content.Get();
    // Has to come before AddRun, since the hand-over is decided while the entries are being
    // restored.
    site.SetActionSite(row.actionSite);
    // The list is not emptied between rows, so each run starts behind the earlier ones and the
    // examined index has to be computed.
    const unsigned long first = AddRun(site, row.run, 100);
    const unsigned long last = first + row.run.size() - 1;
    const AdviceList& list = AdviceList::TheAdviceList();
    // Tests for empty first because back() on an empty vector is undefined.
    EXPECT_EQ(!m_actions.handedOver.empty() && m_actions.handedOver.back() == last, row.handedOver);
    EXPECT_EQ((list[last].GetLocationBits() & locationbits::kRelevantAction) != 0, row.flagged);
  }
}

TEST_F(AdviceListTest, UpdateRelevanceHandsOverOnceAndKeepsTheTargetedFlag) {
  m_site.Get().SetActionSite(true);
  AddRun(m_site.Get(), {{kLeaf, 0, false}}, 7);
  AdviceList& list = AdviceList::TheAdviceList();
  GuardResult relevant;
  relevant.relevant = true;
  relevant.fingerprint.m_words[0] = 42;
  // The entry was restored as not relevant, so this is its change to relevant: it is handed over,
  // and the flags and the fingerprint are stored in it.
  list.UpdateRelevance(list.At(0), 0, relevant, true, false, false);
  EXPECT_TRUE(list.Changed());
  EXPECT_EQ(m_actions.handedOver, (std::vector<unsigned long>{0}));
  EXPECT_EQ(list[0].GetFlags() & (kRelevant | kHasBeenRelevant | kBeenTargeted),
            kRelevant | kHasBeenRelevant | kBeenTargeted);
  EXPECT_TRUE(list[0].GetFingerprint() == relevant.fingerprint);
  {
    // The new flag must reach the notation as well as the entry. The inner scope ends the
    // reference before the next update.
    NotationReference notation(list[0]);
    EXPECT_TRUE(notation->Flags() & kRelevant);
  }
  // Still relevant, no longer targeted: nothing changes, nothing handed over again.
  list.UpdateRelevance(list.At(0), 0, relevant, false, false, false);
  EXPECT_EQ(m_actions.handedOver.size(), 1u);
  // Being targeted is remembered: a later result that is not targeted leaves the flag set.
  EXPECT_TRUE(list[0].GetFlags() & kBeenTargeted);
}

TEST_F(AdviceListTest, GroupLeaders) {
  // Entry 1 leads, as its parent 0 has no group flag. Entry 2 reaches it one step back and entry 3
  // two steps back. In the second run, entry 4 has the flag but no parent, so it is no leader and
  // entry 5 finds none.
  AddRun(m_content.Get(),
         {{0, 0, false},
          {kMultiActionGroup, 1, false},
          {kMultiActionGroup | kLeaf, 1, false},
          {kMultiActionGroup | kLeaf, 2, false}},
         1);
  AddRun(m_content.Get(), {{kMultiActionGroup, 0, false}, {kMultiActionGroup | kLeaf, 1, false}}, 10);
  const AdviceList& list = AdviceList::TheAdviceList();
  EXPECT_TRUE(list.IsMultiActionGroupLeader(1));
  EXPECT_FALSE(list.IsMultiActionGroupLeader(2));
  // An index equal to the count is allowed and answers false.
  EXPECT_FALSE(list.IsMultiActionGroupLeader(list.Count()));
  EXPECT_EQ(&list.GetMultiActionGroupLeader(3), &list[1]);
  EXPECT_EQ(&list.GetMultiActionGroupLeader(1), &list[1]);
  // The chain reaches an entry with no parent and no leader.
  EXPECT_THROW(list.GetMultiActionGroupLeader(5), NoGroupLeader);
  EXPECT_THROW(list.GetMultiActionGroupLeader(0), NoGroupLeader);
  // Entry 2 is only a group member, but being a leaf is enough.
  EXPECT_TRUE(list.IsLeafOrGroupLeader(list[2], 2));
}

// Global because the callback takes no argument through which a counter could be passed.
int yields = 0;
void CountYield() { ++yields; }

TEST_F(AdviceListTest, GetGroupFromIdSearchesAroundTheCurrentIndexAndYields) {
  m_site.Get().SetActionSite(true);
  std::vector<Entry> run(25, Entry{kLeaf, 0, false});
  // Index 3 carries id 103, the one relevant entry; the ids run from 100 to 124.
  run[3].flags |= kRelevant;
  AddRun(m_site.Get(), run, 100);
  AdviceList& list = AdviceList::TheAdviceList();
  list.currentIndex = 20;
  InspectorGroupData out;
  yields = 0;
  EXPECT_TRUE(list.GetGroupFromId(103, m_site.Get().GetURL(), &out, CountYield));
  EXPECT_EQ(out.m_relevant, 1);
  EXPECT_EQ(out.m_messageId, 103u);
  // Indices 20 down to 4 are the 17 that do not match, and index 3 is the match; that distance
  // brings exactly one yield.
  EXPECT_EQ(yields, 1);  // 17 examined going back from 20
  yields = 0;
  EXPECT_TRUE(list.GetGroupFromId(103, m_site.Get().GetURL(), &out, CountYield));  // the remembered answer
  EXPECT_EQ(yields, 0);
  // Index 22 lies ahead of the current index, so the search must cover that side too. An entry
  // that is not relevant is still found, with m_relevant 0, and a null yield function is accepted.
  EXPECT_TRUE(list.GetGroupFromId(122, m_site.Get().GetURL(), &out, nullptr));
  EXPECT_EQ(out.m_relevant, 0);
  // The id exists, but the site's URL has to match as well.
  EXPECT_FALSE(list.GetGroupFromId(122, URL(ConstData("http://elsewhere/")), &out, nullptr));
  EXPECT_FALSE(list.GetGroupFromId(999, m_site.Get().GetURL(), &out, nullptr));
  EXPECT_FALSE(list.GetGroupFromId(103, m_site.Get().GetURL(), nullptr, nullptr));
}

TEST_F(AdviceListTest, DestroyingTheListClearsTheRelevantActions) {
  AddRun(m_content.Get(), {{kLeaf, 0, false}}, 1);
  AdviceList::TheAdviceList().MarkForAnalysis(1);  // the count: nothing
  EXPECT_FALSE(AdviceList::TheAdviceList()[0].GetFlags() & kUserNotify);
  AdviceList::TheAdviceList().MarkForAnalysis(0);
  EXPECT_TRUE(AdviceList::TheAdviceList()[0].GetFlags() & kUserNotify);
  AdviceList::ReleaseAll();
  // Checked before TearDown releases the list again.
  EXPECT_EQ(m_actions.cleared, 1);
}

std::vector<std::string> logged;
void Log(const char* entry) { logged.push_back(entry); }

// A site-data stream: count, records, then "next".
std::string Stream(const std::vector<NotationBuffer>& records) {
  std::string bytes(4, '\0');
  // The count is four bytes, highest first; only the lowest is filled, so a stream made here can
  // hold at most 255 records.
  bytes[3] = static_cast<char>(records.size());
  for (const NotationBuffer& r : records) bytes.append(reinterpret_cast<const char*>(r.bytes), NotationBuffer::kSize);
  // The trailing text stands for whatever follows the records, so a reader that goes too far shows
  // in its position.
  return bytes + "next";
}

NotationBuffer Record(std::uint32_t id, std::uint32_t start, std::uint32_t end, std::uint32_t parent, MessageFlags flags,
                      std::uint8_t state) {
  NotationBuffer r;
  r.SetWord(0, flags);
  r.SetWord(4, start);
  r.SetWord(8, end);
  r.SetWord(12, parent);
  r.SetWord(16, id);
  r.bytes[40] = state;
  return r;
}

TEST_F(AdviceListTest, RestoreNotationsHandsRecordsOverOrAsksForAFreshReading) {
  NotationFile::clientLog = Log;
  m_site.Get().SetActionSite(true);
  m_files.push_back(std::make_unique<sitestest::TestContentFile>(m_site.Get(), std::vector<std::string>{"g", "a"}));
  MessageFile& file = m_files.back()->File();
  const std::string path = m_site.Folder().File("stream");
  struct Row {
    const char* name;
    std::vector<NotationBuffer> records;
    bool inSync;
    bool restored;
    const char* log;
  } rows[] = {
      {"restored",
       {Record(1, 0, 60, 0, 0, 0x20), Record(2, 30, 60, 1, kMultiActionGroup | kRelevant, 0x20),
        Record(3, 40, 50, 1, kLeaf | kMultiActionGroup | kRelevant, 0x10)},
       true, true, nullptr},
      {"parent offset equal to the count", {Record(1, 0, 30, 0, 0, 0), Record(2, 30, 60, 2, kLeaf, 0)}, true, false,
       "NotationFile::RestoreNotations bad notation data file "},
      {"parent offset beyond the record", {Record(1, 0, 30, 1, 0, 0), Record(2, 30, 60, 0, kLeaf, 0)}, true, false,
       "NotationFile::RestoreNotations bad notation data file "},
      {"content file changed", {Record(1, 0, 30, 0, 0, 0)}, false, false, "NotationFile::RestoreNotations file changed "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    logged.clear();
    // Each row needs an empty list, because the counts and indices checked below start from 0.
    AdviceList::ReleaseAll();
    std::ofstream(path, std::ios::binary) << Stream(row.records);
    if (row.inSync) {
      file.FileInSync();
    } else {
      // Changes the content file on disk after it was last noted as in sync, so its saved records
      // no longer apply.
      testsupport::RunCommand("printf x >> '" + m_files.back()->Path() + "'");
    }
    FileReadingPath stream{FileLocation(path.c_str())};
    FileReader reader(stream, 0);
    EXPECT_EQ(NotationFile::RestoreNotations(file, reader, AdviceList::TheAdviceList(), false), row.restored);
    // Refused records are read to their end too, so the caller can go on with what follows: three
    // records end at 4 + 240 = 244.
    EXPECT_EQ(reader.Position(), 4 + 80 * row.records.size());
    if (row.log) {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_EQ(logged[0], row.log + m_files.back()->Path());
    } else {
      EXPECT_TRUE(logged.empty());
    }
    const AdviceList& list = AdviceList::TheAdviceList();
    // Otherwise the file was read afresh: to the walk it is one message.
    EXPECT_EQ(list.Count(), row.restored ? row.records.size() : 1u);
    if (!row.restored) continue;
    EXPECT_EQ(list[1].GetParentOffset(), 1u);
    EXPECT_EQ(list[1].GetMessageId(), 2u);
    // The record's flags did not include kComplete; restoring adds it.
    EXPECT_TRUE(list[1].GetFlags() & kComplete);
    // The leader is of a known type other than an action (leader only): it
    // goes to the action manager, its member does not.
    EXPECT_EQ(m_actions.handedOver, (std::vector<unsigned long>{1}));
  }
  // The hook is static and would otherwise stay set for later tests.
  NotationFile::clientLog = nullptr;
}

}  // namespace
