// A content site whose data file restores one message into the advice
// list and whose masthead copy is missing, so that Load throws after the
// message entered the list: dropped as the start-up drops it, nothing of it
// stays in the advice list or the action manager's relevant actions, and
// every file of its folder stays. Its restored message also carries the
// action state that the agent's action services mark.
#include <gtest/gtest.h>

#include <string>

#include "ActionManager.h"
#include "ActionServices.h"
#include "ActionStateBlock.h"
#include "AdviceList.h"
#include "AgentPlatform.h"
#include "HookReset.h"
#include "NotationFile.h"
#include "Site.h"
#include "SiteAdviceListAdapter.h"
#include "SiteDataFixture.h"
#include "SiteMap.h"

namespace {

class FailedSiteTest : public testing::Test {
protected:
  void SetUp() override {
    SiteAdviceListAdapter::Install();
    const std::string data = m_storage.MakeSite("s");
    const std::string content = m_storage.SiteFolder("s") + "/one";
    testsupport::WriteFile(content, "subject: a\r\nx-remedon-id: 21\r\n\r\nbody\r\n");
    sitetest::WriteSiteData(data, "url='http://r/s', files=[('one', __import__('os').path.getsize('" + content +
                                      "'), int(__import__('os').path.getmtime('" + content +
                                      "')), 0, [], [struct.pack('>IIIII', 0x20, 0, 21, 0, 5) + bytes(60)])]");
  }
  void TearDown() override {
    if (Site::FindSite(URL(ConstData("http://r/s")))) Site::DropFailedSite("s");
    SiteMapHolder::ReleaseAll();
    Site::adviceList = nullptr;
  }

  // Loads the site, which throws; the index of its message in the list.
  std::uint32_t LoadThatThrows() {
    AdviceList& list = AdviceList::TheAdviceList();
    const std::uint32_t count = list.Count();
    EXPECT_ANY_THROW(Site::Load("s", nullptr));
    EXPECT_EQ(list.Count(), count + 1);
    return count;
  }

  std::string Find() const {
    return testsupport::RunCommand("cd '" + m_storage.SiteFolder("s") + "' && find . | sort").out;
  }

  sitetest::Storage m_storage;
};

TEST_F(FailedSiteTest, DroppingASiteWhoseLoadThrewLeavesNothingOfItsMessages) {
  const std::string before = Find();
  AdviceList& list = AdviceList::TheAdviceList();
  const std::uint32_t index = LoadThatThrows();
  ASSERT_EQ(list.Count(), index + 1);
  ActionManager& actions = ActionManager::The();
  actions.ClearRelevantActionList();
  actions.AddRelevantAction(list.At(index), index);
  ASSERT_EQ(actions.RelevantActions().size(), 1u);

  Site::DropFailedSite("s");
  EXPECT_EQ(Site::FindSite(URL(ConstData("http://r/s"))), nullptr);
  EXPECT_EQ(list.Count(), index);
  EXPECT_TRUE(actions.RelevantActions().empty());
  EXPECT_EQ(Find(), before);
}

// "action requires restart" marks the action's notation once; the other
// state bits stay; an index past the list is an error for the command.
TEST_F(FailedSiteTest, TheActionServicesMarkTheActionAsWaitingForARestart) {
  AdviceList& list = AdviceList::TheAdviceList();
  const std::uint32_t index = LoadThatThrows();
  ASSERT_EQ(list.Count(), index + 1);
  // After the load: the masthead guard it installs needs a loaded engine.
  InstallSubsystemHooks();
  Site::mastheadGuard = nullptr;
  {
    NotationReference notation(list[index]);
    notation.Set().StateBlock()[0] = ActionStateBlock::kCodeRecorded;
  }
  ActionServices& services = ActionServices::The();
  for (int time = 0; time < 2; ++time) {
    services.MarkWaitingForRestart(index);
    NotationReference notation(list[index]);
    EXPECT_EQ(notation->StateBlock()[0], ActionStateBlock::kCodeRecorded | ActionStateBlock::kWaitsForRestart);
  }
  EXPECT_ANY_THROW(services.MarkWaitingForRestart(index + 1));
  agenttest::UninstallSubsystemHooks();
}

}  // namespace
