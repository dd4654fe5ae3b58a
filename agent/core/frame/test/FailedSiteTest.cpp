// A site whose Load threw, dropped as the start-up drops it: nothing of it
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

TEST(FailedSiteTest, DroppingASiteWhoseLoadThrewLeavesNothingOfItsMessages) {
  SiteAdviceListAdapter::Install();
  sitetest::Storage storage;
  const std::string data = storage.MakeSite("s");
  const std::string content = storage.SiteFolder("s") + "/one";
  testsupport::WriteFile(content, "subject: a\r\nx-remedon-id: 21\r\n\r\nbody\r\n");
  // One message restored from the data file; the masthead copy is missing,
  // so Load throws after the message entered the advice list.
  sitetest::WriteSiteData(data, "url='http://r/s', files=[('one', __import__('os').path.getsize('" + content +
                                    "'), int(__import__('os').path.getmtime('" + content +
                                    "')), 0, [], [struct.pack('>IIIII', 0x20, 0, 21, 0, 5) + bytes(60)])]");
  const std::string find = "cd '" + storage.SiteFolder("s") + "' && find . | sort";
  const std::string before = testsupport::RunCommand(find).out;

  AdviceList& list = AdviceList::TheAdviceList();
  const std::uint32_t count = list.Count();
  EXPECT_ANY_THROW(Site::Load("s", nullptr));
  ASSERT_EQ(list.Count(), count + 1);
  ActionManager& actions = ActionManager::The();
  actions.ClearRelevantActionList();
  actions.AddRelevantAction(list.At(count), count);
  ASSERT_EQ(actions.RelevantActions().size(), 1u);

  Site::DropFailedSite("s");
  EXPECT_EQ(Site::FindSite(URL(ConstData("http://r/s"))), nullptr);
  EXPECT_EQ(list.Count(), count);
  EXPECT_TRUE(actions.RelevantActions().empty());
  EXPECT_EQ(testsupport::RunCommand(find).out, before);
  SiteMapHolder::ReleaseAll();
  Site::adviceList = nullptr;
}

}  // namespace
