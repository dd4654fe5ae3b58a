// A content site whose data file restores one message into the advice
// list and whose masthead copy is missing, so that Load throws after the
// message entered the list: dropped as the start-up drops it, nothing of it
// stays in the advice list or the action manager's relevant actions, and
// every file of its folder stays.
#include <gtest/gtest.h>

#include <string>

#include "ActionManager.h"
#include "AdviceList.h"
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

}  // namespace
