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
    sitetest::WriteSiteWithOneRestoredMessage(m_storage, "s", "http://r/s");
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

// A command's relevance refers to the action's site and message while its
// context is open; contexts nest.
TEST_F(FailedSiteTest, TheActionServicesOpenTheActionsEvaluationContext) {
  AdviceList& list = AdviceList::TheAdviceList();
  const std::uint32_t index = LoadThatThrows();
  Site* site = Site::FindSite(URL(ConstData("http://r/s")));
  ASSERT_NE(site, nullptr);
  ASSERT_NE(site->GetSiteMap(), nullptr);
  InstallSubsystemHooks();
  Site::mastheadGuard = nullptr;
  SiteMap* const before = SiteMapHolder::currentSite;
  const std::uint32_t beforeIndex = list.currentIndex;
  list.relevanceEvaluation = true;

  ActionServices& services = ActionServices::The();
  services.EnterEvaluationContext(site, index);
  EXPECT_EQ(SiteMapHolder::currentSite, site->GetSiteMap());
  EXPECT_EQ(list.currentIndex, index);
  EXPECT_FALSE(list.relevanceEvaluation);
  services.EnterEvaluationContext(nullptr, index + 5);
  EXPECT_EQ(SiteMapHolder::currentSite, nullptr);
  EXPECT_EQ(list.currentIndex, index + 5);
  services.LeaveEvaluationContext();
  EXPECT_EQ(SiteMapHolder::currentSite, site->GetSiteMap());
  EXPECT_EQ(list.currentIndex, index);
  services.LeaveEvaluationContext();
  EXPECT_EQ(SiteMapHolder::currentSite, before);
  EXPECT_EQ(list.currentIndex, beforeIndex);
  EXPECT_TRUE(list.relevanceEvaluation);
  services.LeaveEvaluationContext();  // none open: nothing changes
  EXPECT_EQ(SiteMapHolder::currentSite, before);
  list.relevanceEvaluation = false;
  agenttest::UninstallSubsystemHooks();
}

}  // namespace
