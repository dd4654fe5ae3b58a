/*
 * Checks how site types are parsed and printed, and how the site map is filled from the data
 * folder, searched and changed. FindAll scans the site folders, reads each site data file into a
 * SiteMap entry, settles duplicates by URL, and hands unreadable folders to a callback. The map is
 * static state in SiteMapHolder, so tests that fill it end with ReleaseAll to leave an empty list
 * for the next one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "SiteDataFixture.h"
#include "SiteMap.h"
#include "SiteType.h"

namespace {

// One text and what parsing it must give. Text that fits no form isn't an error: it yields the
// default type, with sequence 0 and empty names. A null asString means the type prints exactly as
// it was written.
struct TypeCase {
  const char* text;
  bool action, operatorSite, custom;
  std::uint32_t sequence;
  const char* name;
  const char* tag;
  const char* asString;  // what AsString gives back
};

TEST(SiteTypeTest, TextFormsParseAndPrint) {
  // The operator form needs a colon, digits alone, and a second colon, though the name after it
  // may be empty. For the wrapped number, 5000000000 - 4294967296 = 705032704, which is also what
  // gets printed.
  const TypeCase cases[] = {
      {">Remedon Remote Site", false, false, false, 0, "", "", ">Remedon Remote Site"},
      {">Master Action Site", true, false, false, 0, "", "", ">Master Action Site"},
      {">Operator Action Site:12:Ops", true, true, false, 12, "Ops", "", ">Operator Action Site:12:Ops"},
      {">Operator Action Site:0:", true, true, false, 0, "", "", ">Operator Action Site:0:"},
      {">Operator Action Site:1a:Ops", false, false, false, 0, "", "", ">Remedon Remote Site"},
      {">Operator Action Site:12", false, false, false, 0, "", "", ">Remedon Remote Site"},
      {">Operator Action Site:", false, false, false, 0, "", "", ">Remedon Remote Site"},
      {">Operator Action Site12:Ops", false, false, false, 0, "", "", ">Remedon Remote Site"},
      // The number wraps in 32 bits, but no digit may follow 4294967195.
      {">Operator Action Site:4294967195:X", true, true, false, 4294967195u, "X", "", nullptr},
      {">Operator Action Site:42949671950:X", false, false, false, 0, "", "", ">Remedon Remote Site"},
      {">Operator Action Site:5000000000:X", true, true, false, 705032704u, "X", "",
       ">Operator Action Site:705032704:X"},
      {">Custom Site:", false, false, true, 0, "", "", ">Custom Site:"},
      {">Custom Site:tag:x", false, false, true, 0, "", "tag:x", ">Custom Site:tag:x"},
      {">Custom Site", false, false, false, 0, "", "", ">Remedon Remote Site"},
      {"anything", false, false, false, 0, "", "", ">Remedon Remote Site"},
      {"", false, false, false, 0, "", "", ">Remedon Remote Site"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.text);
    SiteType type(c.text);
    EXPECT_EQ(type.IsAction(), c.action);
    EXPECT_EQ(type.IsOperator(), c.operatorSite);
    EXPECT_EQ(type.IsCustom(), c.custom);
    EXPECT_EQ(type.GetSequenceNumber(), c.sequence);
    EXPECT_STREQ(type.GetOperatorName().Text(), c.name);
    EXPECT_STREQ(type.GetCustomSiteTag().Text(), c.tag);
    EXPECT_STREQ(type.AsString().Text(), c.asString ? c.asString : c.text);
    // The printed form must parse back to an equal type. This holds for refused texts too, as they
    // print as the default type.
    EXPECT_EQ(SiteType(type.AsString().Text()), type);
  }
}

TEST(SiteTypeTest, ConstructorRulesAndMasterType) {
  // A tag wins over the operator values, so this is custom and not an action site. Without a tag
  // the same values give an operator site, and with a false first argument both the operator
  // values and the tag are ignored.
  SiteType custom(true, 3, "Ops", "tag");
  EXPECT_TRUE(custom.IsCustom());
  EXPECT_FALSE(custom.IsAction());
  EXPECT_FALSE(custom.IsOperator());
  SiteType op(true, 3, "Ops", "");
  EXPECT_TRUE(op.IsOperator());
  EXPECT_STREQ(op.AsString().Text(), ">Operator Action Site:3:Ops");
  SiteType content(false, 3, "Ops", "tag");
  EXPECT_STREQ(content.AsString().Text(), ">Remedon Remote Site");
  // AsString was already called on this object, so a text kept from before the change would show
  // up in the next check.
  op.SetMasterActionType();
  EXPECT_STREQ(op.AsString().Text(), ">Master Action Site");  // the cached text went too
  EXPECT_EQ(op, SiteType(">Master Action Site"));
  EXPECT_NE(op, SiteType());
}

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (const SiteMap* e = SiteMapHolder::list; e; e = e->m_next) names.push_back(e->m_name.Text());
  return names;
}

// Filled by the callback, which is given no context of its own. It outlives a test, so it must be
// cleared before each scan whose result is compared.
std::vector<std::string> g_bad;
void RecordBad(const Stringy& name, const URL&) { g_bad.push_back(name.Text()); }

// Goes by the exit status of the shell's test command, 0 when the path exists. The path is put in
// single quotes and so must not contain one.
bool Exists(const std::string& path) { return testsupport::RunCommand("test -e '" + path + "'").status == 0; }

TEST(SiteMapTest, FindAllKeepsTheLaterGatherDeletesUnreadableAndNeverFollowsLinks) {
  sitetest::Storage storage;
  // MakeSite prepares the folder and returns the path where the site data file belongs; the fields
  // are then written there.
  auto site = [&](const std::string& name, const std::string& fields) {
    sitetest::WriteSiteData(storage.MakeSite(name), fields);
  };
  site("a", "url='http://r/same', last=100, order=1");
  site("b", "url='http://r/same', last=200, order=1");   // later: a goes
  site("c", "url='http://r/tie', last=50");
  site("d", "url='http://r/tie', last=50");              // tie: the first (c) stays
  site("e", "url='http://r/e', type='>Master Action Site', ver=7, option=1, user=900, pub=1800");
  site("f", "url='http://r/f', version='>Version 1.0.4'");  // foreign version
  storage.MakeSite("g");                                     // no SiteData
  site("h", "url='http://r/h', cut=40");                     // cut inside the head
  site("__hidden", "url='http://r/x'");                      // reserved: not a site
  site("__okay", "url='http://r/okay'");                     // the exception to the marker
  // A link to a folder outside the data folder whose head is unreadable.
  testsupport::TempDir outside;
  testsupport::WriteFile(outside.File("keep"), "x");
  // The link sits among the site folders and leads to a folder with no site data. Deleting it as a
  // bad site must not reach the file "keep" behind it.
  ASSERT_EQ(::symlink(outside.Path().c_str(), storage.SiteFolder("link").c_str()), 0);

  g_bad.clear();
  EXPECT_FALSE(SiteMapHolder::FindAll(true, nullptr, RecordBad));
  // Sorted by order first and name second: b has order 1 and comes last, the others have 0, and
  // '_' sorts before the lower-case letters.
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"__okay", "c", "e", "b"}));
  // Two reasons meet here: a and d lost to another site with the same URL, while f, g and h
  // couldn't be read. Only the second kind is reported to the callback, as the g_bad check shows.
  for (const char* gone : {"a", "d", "f", "g", "h"}) EXPECT_FALSE(Exists(storage.SiteFolder(gone))) << gone;
  for (const char* kept : {"b", "c", "e", "__hidden", "__okay"}) EXPECT_TRUE(Exists(storage.SiteFolder(kept))) << kept;
  EXPECT_TRUE(Exists(outside.File("keep")));
  EXPECT_EQ(g_bad, (std::vector<std::string>{"f", "g", "h", "link"}));

  // Stored as "e", found as "E": names are matched ignoring case.
  const SiteMap* e = SiteMapHolder::SearchForSiteName("E");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->m_type.IsAction());
  EXPECT_EQ(e->m_version, 7u);
  EXPECT_EQ(e->m_scheduleOption, 1u);
  EXPECT_EQ(e->m_userRepeat, 900u);
  EXPECT_EQ(e->m_publisherRepeat, 1800u);
  EXPECT_EQ(e->m_startDate.Microseconds(), 1000000);
  // Both a and b had this URL; b stays because its last gather, 200, is later than 100.
  EXPECT_EQ(SiteMapHolder::SearchForSiteLocator(URL(ConstData("http://r/same")))->m_name, "b");
  EXPECT_EQ(SiteMapHolder::SearchForSiteLocator(URL()), nullptr);

  // Without deleteBad nothing is removed.
  storage.MakeSite("g2");
  EXPECT_FALSE(SiteMapHolder::FindAll(false, nullptr, RecordBad));
  EXPECT_TRUE(Exists(storage.SiteFolder("g2")));
  SiteMapHolder::ReleaseAll();
}

// A save stopped after its temporary file was whole but before the move
// over the site data file: the start takes the temporary, and only a whole
// one, and only where no site data file stands.
TEST(SiteMapTest, FindAllTakesAWholeTemporaryWhereTheSiteDataFileIsMissing) {
  sitetest::Storage storage;
  auto temporary = [&](const std::string& name) {
    // Called for the folders it makes; the returned path is dropped, so no site data file exists
    // unless the test writes one.
    storage.MakeSite(name);
    return storage.SiteFolder(name) + "/__Local/SiteTemp";
  };
  const char* record = "('one', 1, 2, 0, [], [bytes(80)])";
  sitetest::WriteSiteData(temporary("whole"), std::string("url='http://r/whole', ver=4, files=[") + record + "]");
  // Read before the scan, because the scan moves the temporary away.
  const std::string whole = testsupport::ReadFile(temporary("whole"));
  sitetest::WriteSiteData(temporary("cut"), std::string("url='http://r/cut', files=[") + record + "], cut=120");
  sitetest::WriteSiteData(temporary("trailing"), "url='http://r/trailing'");
  // One byte too many is enough to make a temporary count as not whole, just like one that was cut
  // short.
  testsupport::WriteFile(temporary("trailing"), testsupport::ReadFile(temporary("trailing")) + "x");
  sitetest::WriteSiteData(storage.MakeSite("both"), "url='http://r/both', ver=3");
  // The versions differ, 3 in the site data file and 9 in the temporary, to show which of them was
  // read.
  sitetest::WriteSiteData(temporary("both"), "url='http://r/both', ver=9");

  g_bad.clear();
  SiteMapHolder::FindAll(true, nullptr, RecordBad);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"both", "whole"}));
  EXPECT_EQ(g_bad, (std::vector<std::string>{"cut", "trailing"}));
  // The same bytes under the new name: the temporary was taken over as it stood and not written
  // afresh.
  EXPECT_EQ(testsupport::ReadFile(storage.SiteFolder("whole") + "/__Local/SiteData"), whole);
  EXPECT_FALSE(Exists(storage.SiteFolder("whole") + "/__Local/SiteTemp"));
  EXPECT_EQ(SiteMapHolder::SearchForSiteName("whole")->m_version, 4u);
  EXPECT_EQ(SiteMapHolder::SearchForSiteName("both")->m_version, 3u);
  SiteMapHolder::ReleaseAll();
}

TEST(SiteMapTest, OrderSetterAndRemoval) {
  // Enters a site straight into the map with fixed values for the rest, so this test needs no
  // folders on disk.
  auto add = [](const char* name, unsigned long order, const char* url) {
    return SiteMapHolder::SiteAdded(FileLocation("/x"), name, URL(ConstData(url)), SiteType(), order, Instant(),
                                    Instant(), 0, 0, 86400, 86400);
  };
  // The counter isn't reset between tests, so it is compared by difference: three added entries
  // raise it by 3.
  std::uint32_t before = SiteMapHolder::instance;
  add("b", 0, "http://r/b");
  add("z", 1, "http://r/z");
  add("a", 0, "http://r/a");
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"a", "b", "z"}));
  EXPECT_EQ(SiteMapHolder::instance, before + 3);
  // The same name, URL and type: the entry stays as it is.
  const SiteMap* b = SiteMapHolder::SearchForSiteName("b");
  // The same pointer comes back even though the name is given as "B".
  EXPECT_EQ(add("B", 0, "http://r/b"), b);
  // Another URL replaces it.
  EXPECT_NE(add("b", 0, "http://r/b2"), nullptr);
  EXPECT_EQ(SiteMapHolder::SearchForSiteName("b")->m_url, URL(ConstData("http://r/b2")));

  // The entry is found by its old URL and given the new one; the decoded form must follow, with
  // %20 turned into a blank.
  SiteMapHolder::SetSiteLocator(URL(ConstData("http://r/a")), URL(ConstData("http://r/a%20b")));
  EXPECT_STREQ(SiteMapHolder::SearchForSiteName("a")->SiteLocatorDecoded().Text(), "http://r/a b");
  SiteMapHolder::SetGatherState("A", Instant(5), 9);
  EXPECT_EQ(SiteMapHolder::SearchForSiteName("a")->m_version, 9u);

  // The head is "a", the entry deleted next. currentSite must then become null, or it would point
  // to a freed entry.
  SiteMapHolder::currentSite = SiteMapHolder::list;
  SiteMapHolder::SiteDeleted("a");
  EXPECT_EQ(SiteMapHolder::currentSite, nullptr);
  // An unknown name changes nothing.
  SiteMapHolder::SiteDeleted("nobody");
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"b", "z"}));

  SiteMapDirectory directory;
  Stringy name;
  // The directory object holds no entries of its own here: it answers from the static map, where
  // "z" is still listed.
  EXPECT_TRUE(directory.SiteNameForURL(ConstData("http://r/z"), name));
  EXPECT_EQ(name, "z");
  EXPECT_FALSE(directory.SiteNameForURL(ConstData(""), name));
  EXPECT_TRUE(directory.HasSiteName("Z"));
  SiteMapHolder::ReleaseAll();
  EXPECT_EQ(SiteMapHolder::list, nullptr);
}

}  // namespace
