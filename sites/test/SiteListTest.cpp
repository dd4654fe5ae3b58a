#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GatherManager.h"
#include "ContentFileFixture.h"
#include "MessageLocation.h"
#include "Site.h"
#include "SiteDataFixture.h"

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

// The failed construction frees the site: it must be in no list then. A
// name too long for a folder (a 300-letter masthead site name, a long
// custom-site tag), and a file where the site's local folder goes.
TEST(SiteListTest, ASiteWhoseFoldersCannotBeMadeIsInNoList) {
  sitetest::Storage storage;
  testsupport::RunCommand("mkdir '" + storage.SiteFolder("blocked") + "' && touch '" + storage.SiteFolder("blocked") +
                          "/__Local'");
  for (const std::string& name : {std::string(300, 'n'), std::string("blocked")}) {
    SCOPED_TRACE(name);
    Site kept("kept", URL("http://x/kept"));
    EXPECT_THROW(Site::CreateSite(SiteType(), URL("http://x/failed"), name.c_str(), ""), DirectoryNotFoundError);
    EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(Site::FindSite(URL("http://x/failed")), nullptr);
    EXPECT_TRUE(Site::SiteNameAvailable(name.c_str()));
    EXPECT_EQ(SiteMapHolder::SearchForSiteName(name.c_str()), nullptr);
  }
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
