#include <gtest/gtest.h>

#include <string>

#include "AdviceList.h"
#include "SiteAdviceListAdapter.h"
#include "SiteDataFixture.h"

namespace {

// A content site whose data file restores one message and whose masthead
// copy is missing: Load throws after the message entered the advice list.
TEST(SiteAdviceListTest, DroppingASiteWhoseLoadThrewTakesItsMessagesOut) {
  SiteAdviceListAdapter::Install();
  sitetest::Storage storage;
  const std::string content = sitetest::WriteSiteWithOneRestoredMessage(storage, "s", "http://r/s");
  const std::string data = storage.SiteFolder("s") + "/__Local/SiteData";
  const std::uint32_t before = AdviceList::TheAdviceList().Count();
  EXPECT_ANY_THROW(Site::Load("s", nullptr));
  ASSERT_NE(Site::FindSite(URL(ConstData("http://r/s"))), nullptr);
  EXPECT_EQ(AdviceList::TheAdviceList().Count(), before + 1);
  Site::DropFailedSite("s");
  EXPECT_EQ(AdviceList::TheAdviceList().Count(), before);
  EXPECT_EQ(testsupport::RunCommand("test -f '" + data + "' && test -f '" + content + "'").status, 0);
  SiteMapHolder::ReleaseAll();
  Site::adviceList = nullptr;
}

}  // namespace
