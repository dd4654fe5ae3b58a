#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GatherManager.h"
#include "ContentFileFixture.h"
#include "MessageLocation.h"
#include "Site.h"

namespace {

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const Site* site = Site::list; site; site = site->GetNext()) names.push_back(site->GetName().Text());
  return names;
}

TEST(SiteListTest, SitesJoinTheListByNameAndLeaveItWhenDestroyed) {
  ASSERT_EQ(Site::list, nullptr);
  auto b = std::make_unique<Site>("b", URL("http://x/b"));
  auto d = std::make_unique<Site>("d", URL("http://x/d"));
  auto a = std::make_unique<Site>("a", URL("http://x/a"));
  auto c = std::make_unique<Site>("c", URL("http://x/c"));
  auto b2 = std::make_unique<Site>("b", URL("http://x/b2"));  // after the equal name
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "b", "c", "d"}));
  EXPECT_EQ(Site::list->GetNext()->GetNext(), b2.get());
  b.reset();
  a.reset();
  EXPECT_EQ(Names(), (std::vector<std::string>{"b", "c", "d"}));
  d.reset();
  c.reset();
  b2.reset();
  EXPECT_EQ(Site::list, nullptr);
}

TEST(SiteListTest, DecodedLocatorAndStatistics) {
  Site site("s", URL("http://relay:52311/cgi-bin/a%20b%2Fc#frag"));
  EXPECT_STREQ(site.SiteLocatorDecoded().Text(), "http://relay:52311/cgi-bin/a b/c#frag");
  site.AddProcessingTime(TimeInterval(1500));
  site.AddProcessingTime(TimeInterval(500));
  site.FinishedSiteEvaluation();
  EXPECT_EQ(site.GetStatistics().m_processingTime, TimeInterval(2000));
  EXPECT_EQ(site.GetStatistics().m_evaluationCount, 1u);
}

TEST(GatherManagerTest, ANonTimerRetryMarksEverySite) {
  Site one("one", URL("http://x/1"));
  Site two("two", URL("http://x/2"));
  GatherManager& manager = GatherManager::The();
  manager.ClearGatherNow();
  EXPECT_FALSE(one.GetNonTimerGatherFlag());
  manager.TriggerNonTimerRetry();
  EXPECT_TRUE(manager.GetGatherNow());
  EXPECT_TRUE(one.GetNonTimerGatherFlag());
  EXPECT_TRUE(two.GetNonTimerGatherFlag());
  manager.ClearGatherNow();
}

TEST(MessageLocationTest, UserNotifySetsAndClearsOnlyItsBit) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"", "Patch 7"}, {17, 18});
  MessageLocation& location = content.Location(0);
  EXPECT_EQ(location.GetFlags(), 0u);
  location.SetUserNotify(true);
  EXPECT_EQ(location.GetFlags(), 0x40u);
  location.SetUserNotify(false);
  EXPECT_EQ(location.GetFlags(), 0u);
  EXPECT_EQ(location.GetMessageId(), 17u);
  EXPECT_EQ(MessageReference(location).GetName().GetLength(), 0u);
  EXPECT_STREQ(MessageReference(content.Location(1)).GetName().Text(), "Patch 7");
}

}  // namespace
