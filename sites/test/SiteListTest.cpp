#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GatherManager.h"
#include "ContentFileFixture.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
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

// The site's list of content files, newest first, as names.
std::vector<std::string> FileNames(const Site& site) {
  std::vector<std::string> names;
  for (const MessageFile* f = site.FirstMessageFile(); f; f = f->GetNext()) names.push_back(f->Location().Name());
  return names;
}

// FindMessageFile answers as a walk of the list would: locations compare
// ignoring case, and of two files at one location the newer is found until
// it goes. Unlinking from any place keeps the list whole.
TEST(SiteListTest, ContentFilesAreFoundByLocationAsTheListWalkFindsThem) {
  sitestest::TestSite site;
  const std::string folder = site.Get().GetFolder().FullPathName();
  auto make = [&](const char* name) {
    return new MessageFile(site.Get(), FileLocation((folder + "/" + name).c_str()), 0, Instant());
  };
  auto find = [&](const char* name) { return site.Get().FindMessageFile(FileLocation((folder + "/" + name).c_str())); };
  MessageFile* older = make("a.rmf");
  MessageFile* b = make("B.rmf");
  MessageFile* newer = make("a.rmf");  // a hand-made site data file may list a name twice
  MessageFile* c = make("c.rmf");
  EXPECT_EQ(FileNames(site.Get()), (std::vector<std::string>{"c.rmf", "a.rmf", "B.rmf", "a.rmf"}));
  const struct {
    const char* name;
    MessageFile* found;
  } cases[] = {{"A.RMF", newer}, {"a.rmf", newer}, {"b.rmf", b}, {"c.rmf", c}, {"d.rmf", nullptr}, {"a", nullptr}};
  for (const auto& k : cases) EXPECT_EQ(find(k.name), k.found) << k.name;
  EXPECT_EQ(site.Get().FindMessageFile(FileLocation("/elsewhere/a.rmf")), nullptr);

  site.Get().DeleteMessageFile(b);  // from the middle
  EXPECT_EQ(FileNames(site.Get()), (std::vector<std::string>{"c.rmf", "a.rmf", "a.rmf"}));
  EXPECT_EQ(find("b.rmf"), nullptr);
  site.Get().DeleteMessageFile(newer);
  EXPECT_EQ(find("a.rmf"), older);
  site.Get().DeleteMessageFile(c);  // the head
  EXPECT_EQ(FileNames(site.Get()), (std::vector<std::string>{"a.rmf"}));
  EXPECT_EQ(site.Get().MessageFileCount(), 1u);
  site.Get().DeleteMessageFile(older);  // the last
  EXPECT_EQ(find("a.rmf"), nullptr);
  EXPECT_EQ(site.Get().FirstMessageFile(), nullptr);
}

// A notation file is found by its exact path while it exists, and a content
// file whose notation file is listed cannot be added again.
TEST(SiteListTest, NotationFilesAreFoundByTheirExactPath) {
  sitestest::TestSite site;
  const std::string folder = site.Get().GetFolder().FullPathName();
  const FileLocation content((folder + "/n.rmf").c_str());
  MessageFile* file = site.Get().AddMessageFile(content);
  ASSERT_NE(file, nullptr);
  const FileLocation notation = file->GetNotationFileLocation();
  EXPECT_EQ(NotationFile::Find(notation), nullptr);  // made on first use
  NotationFile& made = file->GetNotationFile();
  EXPECT_EQ(NotationFile::Find(notation), &made);
  std::string other = notation.FullPathName();
  other.back() = 'T';  // ".daT": the path compares exactly
  EXPECT_EQ(NotationFile::Find(FileLocation(other.c_str())), nullptr);
  EXPECT_EQ(site.Get().AddMessageFile(content), nullptr);
  file->DeleteNotationFile(true);
  EXPECT_EQ(NotationFile::Find(notation), nullptr);
  MessageFile* again = site.Get().AddMessageFile(FileLocation((folder + "/m.rmf").c_str()));
  ASSERT_NE(again, nullptr);
  NotationFile& second = again->GetNotationFile();
  EXPECT_EQ(NotationFile::Find(again->GetNotationFileLocation()), &second);
  site.Get().DeleteMessageFile(again);
  site.Get().DeleteMessageFile(file);
}

}  // namespace
