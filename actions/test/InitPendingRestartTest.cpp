// The start-up clean-up of restart marks: what stays and what goes with and
// without a reboot since the restart was asked for.
#include <gtest/gtest.h>

#include "ActionFixture.h"
#include "ActionManager.h"
#include "ActionStateBlock.h"
#include "ActionTestSupport.h"
#include "NotationFile.h"
#include "UnixPlatform.h"

namespace {

// Each case plants the two state bytes, asks for a restart, perhaps moves the boot time, and runs
// InitPendingRestart. After a reboot the waiting bit goes, and code 220 goes together with its
// recorded bit; another code keeps both. In the third case only the waiting bit is lost: 217 and
// the 0x04 bit stay. A 220 without the recorded bit is left alone.
TEST(InitPendingRestart, AfterARebootTheRestartMarksAndResultsGoAndWithoutOneTheyStay) {
  struct Case {
    const char* what;
    bool rebooted;
    std::uint8_t flags;
    std::uint8_t code;
    std::uint8_t flagsAfter;
    std::uint8_t codeAfter;
  };
  const std::uint8_t kCode = ActionStateBlock::kCodeRecorded;
  const std::uint8_t kWaits = ActionStateBlock::kWaitsForRestart;
  const std::uint8_t kType = 0x10;  // a single action
  const Case cases[] = {
      {"rebooted, 220 and waiting", true, kType | kCode | kWaits, 220, kType, 0},
      {"rebooted, 220", true, kType | kCode, 220, kType, 0},
      {"rebooted, another code and waiting", true, kType | kCode | kWaits | 0x04, 217, kType | kCode | 0x04, 217},
      {"rebooted, 220 without the recorded bit", true, kType, 220, kType, 220},
      {"not rebooted, 220 and waiting", false, kType | kCode | kWaits, 220, kType | kCode | kWaits, 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    actiontest::RecordingServices services;
    sitestest::TestSite site("actions", "http://relay.example/actions");
    actiontest::MakeActionSite(site.Get());
    actiontest::ActionContentFile file(
        site.Get(), std::vector<std::string>{actiontest::MakeActionMessage(actiontest::ActionMessage())}, {100},
        messageflags::kLeaf | messageflags::kRelevant | messageflags::kComplete);
    const MessageLocation& location = AdviceList::TheAdviceList().At(file.First());
    {
      // The block ends this reference before the clean-up runs; the result is read through a new
      // one.
      NotationReference notation(location);
      notation.Set().StateBlock()[0] = c.flags;
      notation.Set().StateBlock()[1] = c.code;
    }
    UnixPlatform::SetGlobalRestartPending();  // asked for under the current boot
    // The boot time moves only after the restart was asked for. Moved earlier, the request would
    // belong to the new boot and still count as pending.
    if (c.rebooted) services.bootSeconds += 3600;
    EXPECT_EQ(UnixPlatform::IsAnyRestartPending(), !c.rebooted);
    ActionManager::The().InitPendingRestart();
    NotationReference notation(location);
    EXPECT_EQ(notation->StateBlock()[0], c.flagsAfter);
    EXPECT_EQ(notation->StateBlock()[1], c.codeAfter);
  }
}

// A member's restart mark is part of its group's state: clearing it marks
// the leader's notation changed.
TEST(InitPendingRestart, ClearingAMembersMarkChangesItsLeader) {
  for (const bool rebooted : {true, false}) {
    SCOPED_TRACE(rebooted ? "rebooted" : "not rebooted");
    actiontest::RecordingServices services;
    sitestest::TestSite site("actions", "http://relay.example/actions");
    actiontest::MakeActionSite(site.Get());
    const std::string member = actiontest::MakeActionMessage(actiontest::ActionMessage());
    // One byte on either side sets the member's range, 1 to 1 + its size, apart from the whole
    // text, which the leader covers.
    const std::string bytes = "x" + member + "x";
    const Range<unsigned long> whole{0, bytes.size()};
    const MessageFlags group = messageflags::kMultiActionGroup | messageflags::kRelevant;
    actiontest::ActionContentFile file(site.Get(), bytes,
                                       {{whole, 1, 0, 0},
                                        {whole, 200, group, 1},
                                        {{1, 1 + member.size()}, 201, group | messageflags::kLeaf, 1}},
                                       "group");
    AdviceList& list = AdviceList::TheAdviceList();
    // The ranges above are listed in the order of the indexes: First() + 1 is the group's leader,
    // First() + 2 the member, which alone has the leaf flag.
    const MessageLocation& leader = list.At(file.First() + 1);
    const MessageLocation& location = list.At(file.First() + 2);
    {
      NotationReference notation(location);
      // Only the waiting mark is set and no recorded code, so a change of the leader can come from
      // clearing the mark alone.
      notation.Set().StateBlock()[0] = 0x10 | ActionStateBlock::kWaitsForRestart;
      NotationReference leaderNotation(leader);
      // A known old date: any other value after the clean-up means the leader was marked changed.
      leaderNotation.SetMutable().SetDateChanged(Instant(1));
    }
    UnixPlatform::SetGlobalRestartPending();
    if (rebooted) services.bootSeconds += 3600;
    ActionManager::The().InitPendingRestart();
    NotationReference notation(location);
    // The | binds tighter than the ?:, so the second branch is 0x10 together with the waiting bit.
    EXPECT_EQ(notation->StateBlock()[0], rebooted ? 0x10 : 0x10 | ActionStateBlock::kWaitsForRestart);
    NotationReference leaderNotation(leader);
    EXPECT_EQ(leaderNotation->DateChanged() != Instant(1), rebooted);
  }
}

}  // namespace
