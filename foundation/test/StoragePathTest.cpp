/*
 * Tests StoragePath, which derives folder and file locations from a storage root and keeps some of
 * them for the whole process. The fixture empties that cache and sets a temporary root around each
 * of its tests, because a location once built does not follow a later change of root. Asking for
 * the data, global or log folder creates it on disk, while many other calls only put a path
 * together. The remaining tests cover the naming rules: dates in log names, reserved names, unique
 * site folder names and numbered temporary names.
 */
#include "StoragePath.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileErrors.h"
#include "FileUtilities.h"
#include "FileUtilitiesPL.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Every test starts with an empty location cache and a storage root inside a
// temporary folder of its own.
class StoragePathTest : public ::testing::Test {
protected:
  // The cache goes first: locations built by an earlier test would otherwise still point below
  // that test's root.
  void SetUp() override {
    StoragePath::ReleaseLocations();
    StoragePath::SetStorageLocation(FileLocation(m_root.Path().c_str()));
  }
  // The cached paths lie below m_root, which does not outlive this test. The data location that
  // bounds the guarded delete is set back to an empty one for the same reason.
  void TearDown() override {
    StoragePath::ReleaseLocations();
    FileUtilities::SetDataLocation(FileLocation());
  }

  std::string Root() const { return m_root.Path(); }
  // Spelled out here rather than taken from StoragePath, so that the expected paths are
  // independent of the code under test.
  std::string Data() const { return m_root.Path() + "/__KLDData"; }

  testsupport::TempDir m_root;
};

// lstat does not follow links, so a link to a folder does not count as one.
bool IsFolder(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A link whose target is missing counts as existing, and a failing lstat of whatever cause counts
// as absent.
bool Exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// Every entry below the folder, as paths relative to it.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(fs::relative(entry.path(), folder).string());
  }
  // The iterator promises no order, so the entries are sorted to compare with a fixed list.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The number after the prefix at the end of a location's name.
unsigned long CounterIn(const FileLocation& location, const std::string& prefix) {
  std::string name = location.Name();
  EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
  std::string digits = name.substr(prefix.size());
  EXPECT_FALSE(digits.empty());
  // strtoul stops without complaint at the first other character, so the digits are checked before
  // it reads them. "__tmp12" with the prefix "__tmp" gives 12.
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
  return std::strtoul(digits.c_str(), nullptr, 10);
}

TEST_F(StoragePathTest, RootsMustBeSetBeforeAnythingIsBuilt) {
  // Takes away the root that SetUp has just set.
  StoragePath::ReleaseLocations();
  EXPECT_THROW(StoragePath::GetStorageLocation(), UnsetStorageLocation);
  EXPECT_THROW(StoragePath::GetLibLocation(), UnsetStorageLocation);
  EXPECT_THROW(StoragePath::GetDataLocation(), UnsetStorageLocation);
  EXPECT_THROW(StoragePath::GetLogLocation(), UnsetStorageLocation);
  EXPECT_THROW(StoragePath::ExistsDataLocation(), UnsetStorageLocation);
  // Create reports the missing root as false, where the getters throw.
  EXPECT_FALSE(StoragePath::Create());
  // The executable location does not depend on the root: unset, it is an empty path and not an
  // exception.
  EXPECT_STREQ(StoragePath::GetExecutableLocation().FullPathName(), "");

  StoragePath::SetExecutableLocation(FileLocation("/opt/KLDClient/KLDClient"));
  EXPECT_STREQ(StoragePath::GetExecutableLocation().FullPathName(), "/opt/KLDClient/KLDClient");
}

// Nothing here touches the disk: the library locations are only built.
TEST_F(StoragePathTest, LibraryFolderDefaultsBelowTheStorageRoot) {
  StoragePath::SetStorageLocation(FileLocation("/var/opt/KLDClient"));
  EXPECT_STREQ(StoragePath::GetLibLocation().FullPathName(), "/var/opt/KLDClient/KLDLib");
  EXPECT_STREQ(StoragePath::GetInspectLocation().FullPathName(), "/var/opt/KLDClient/KLDLib/Inspectors");
  EXPECT_STREQ(StoragePath::GetNewInspectLocation().FullPathName(), "/var/opt/KLDClient/KLDLib/NewInspectors");
  EXPECT_STREQ(StoragePath::GetEngineLocation().FullPathName(), "/var/opt/KLDClient/KLDLib/libEngine.so");

  // The library folder built above is cached, so the cache is emptied before another one is set.
  StoragePath::ReleaseLocations();
  StoragePath::SetStorageLocation(FileLocation("/var/opt/KLDClient"));
  StoragePath::SetLibLocation(FileLocation("/opt/KLDClient/KLDLib"));
  EXPECT_STREQ(StoragePath::GetLibLocation().FullPathName(), "/opt/KLDClient/KLDLib");
  // The engine's path is built on the library folder, so it moves with it although the storage
  // root is elsewhere.
  EXPECT_STREQ(StoragePath::GetEngineLocation().FullPathName(), "/opt/KLDClient/KLDLib/libEngine.so");
}

TEST_F(StoragePathTest, CreateBuildsTheDataGlobalAndLogFoldersOnly) {
  EXPECT_FALSE(StoragePath::ExistsDataLocation());
  EXPECT_FALSE(Exists(Data())) << "the existence test must not create the folder";

  ASSERT_TRUE(StoragePath::Create());
  // The stage and library folders are absent: their locations can be asked for below, but Create
  // does not make them.
  EXPECT_EQ(Tree(Root()), (std::vector<std::string>{"__KLDData", "__KLDData/__Global", "__KLDData/__Global/Logs"}));
  EXPECT_TRUE(StoragePath::ExistsDataLocation());

  struct Row {
    // A reference suffices because these getters return objects that StoragePath keeps.
    const FileLocation& location;
    std::string path;
  };
  const Row rows[] = {
      {StoragePath::GetDataLocation(), Data()},
      {StoragePath::GetTemporaryLocation(), Data()},
      {StoragePath::GetModuleStageLocation(), Data() + "/__Stage"},
      {StoragePath::GetGlobalLocation(), Data() + "/__Global"},
      {StoragePath::GetGlobalOptionsFileLocation(), Data() + "/__Global/Options"},
      {StoragePath::GetTemporaryBitmapFileLocation(), Data() + "/__Global/addsite.bmp"},
      {StoragePath::GetLogLocation(), Data() + "/__Global/Logs"},
      {StoragePath::GetLibLocation(), Root() + "/KLDLib"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.location.FullPathName(), row.path);
  // The temporary folder of the file utilities is the data folder as well.
  EXPECT_EQ(FileUtilitiesPL::GetTempDirectory().FullPathName(), Data());
  // Built locations are kept: the same object every time.
  EXPECT_EQ(&StoragePath::GetGlobalLocation(), &StoragePath::GetGlobalLocation());
  // Folders that are already there count as success.
  EXPECT_TRUE(StoragePath::Create());
}

TEST_F(StoragePathTest, ExistsDataLocationSeesAFolderMadeByOthers) {
  // Made without StoragePath, so the answer must come from the disk and not from a note of what
  // Create did.
  ASSERT_TRUE(fs::create_directory(Data()));
  EXPECT_TRUE(StoragePath::ExistsDataLocation());
}

// A failed creation is not kept: the next call tries again, and succeeds
// once the parent is there.
TEST_F(StoragePathTest, AFailedCreationIsRetriedNotReportedAsDone) {
  std::string root = Root() + "/missing";
  StoragePath::SetStorageLocation(FileLocation(root.c_str()));
  EXPECT_FALSE(StoragePath::Create());
  EXPECT_FALSE(StoragePath::Create());
  // Only the data folder itself is created, not a missing parent, and the getter tells the cause
  // that Create reduces to false.
  EXPECT_THROW(StoragePath::GetDataLocation(), FileNotFoundError);
  EXPECT_FALSE(StoragePath::ExistsDataLocation());

  ASSERT_TRUE(fs::create_directory(root));
  EXPECT_TRUE(StoragePath::Create());
  EXPECT_TRUE(IsFolder(root + "/__KLDData/__Global/Logs"));
}

TEST_F(StoragePathTest, AFileInTheWayFailsCreate) {
  testsupport::WriteFile(Data(), "not a folder");
  EXPECT_FALSE(StoragePath::Create());
  // Something does exist at this path but is no folder, so the error type differs from that of a
  // missing parent.
  EXPECT_THROW(StoragePath::GetDataLocation(), DirectoryNotFoundError);
}

TEST_F(StoragePathTest, SettingANewRootKeepsLocationsAlreadyBuilt) {
  ASSERT_TRUE(StoragePath::Create());
  testsupport::TempDir other;
  StoragePath::SetStorageLocation(FileLocation(other.Path().c_str()));
  // The root changes at once, unlike the locations already derived from it.
  EXPECT_EQ(StoragePath::GetStorageLocation().FullPathName(), other.Path());
  // Create built this one below the old root. Code that switches roots has to call
  // ReleaseLocations first, as SetUp does.
  EXPECT_EQ(StoragePath::GetDataLocation().FullPathName(), Data());
}

// The data folder is registered with the guarded tree delete when built.
TEST_F(StoragePathTest, TheDataFolderBoundsTheGuardedDelete) {
  // This call must come before the deletes, since building the location is what registers it.
  const FileLocation& data = StoragePath::GetDataLocation();
  std::string site = Data() + "/Site";
  fs::create_directories(site + "/__Local");
  testsupport::WriteFile(site + "/__Local/SiteData", "x");
  FileUtilities::DeleteBelowDataDirectoryTree(StoragePath::SiteAdviceLocation("Site"));
  EXPECT_FALSE(Exists(site));
  // The limit itself is refused; only what lies below it can be deleted.
  EXPECT_THROW(FileUtilities::DeleteBelowDataDirectoryTree(data), DirectoryNotFoundError);
  EXPECT_TRUE(IsFolder(Data()));
}

TEST_F(StoragePathTest, ManyThreadsShareOneBuiltLocation) {
  // One slot for each thread: they write to different elements and so need no lock.
  std::vector<const FileLocation*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = &StoragePath::GetLogLocation(); });
  }
  // The slots may be read only after all threads have ended.
  for (std::thread& thread : threads) thread.join();
  // Equal addresses show that the threads racing for the first build all got the same object.
  for (const FileLocation* location : seen) EXPECT_EQ(location, seen[0]);
  EXPECT_TRUE(IsFolder(Data() + "/__Global/Logs"));
}

TEST_F(StoragePathTest, SiteLocations) {
  const std::string d = Data();
  const Stringy site("Corp");
  const FileLocation f("/f");
  struct Row {
    // Held by value, so a row stays valid however long the returned object lives.
    FileLocation location;
    std::string path;
  };
  // Calls given a site name build below the data folder, and an empty name just drops that level.
  // Calls given a folder append to it. The notation names replace only the last extension, so
  // abc.def.rmf becomes abc.def.dat. MakeTempFileLocation puts "__" before the name, takes a
  // folder with or without a final slash, and treats a null name as empty.
  const Row rows[] = {
      {StoragePath::SiteAdviceLocation("Corp"), d + "/Corp"},
      {StoragePath::GetSiteDataFileLocation(site), d + "/Corp/__Local/SiteData"},
      {StoragePath::GetSiteDataTempFileLocation(site), d + "/Corp/__Local/SiteTemp"},
      {StoragePath::GetSiteMastheadLocation(site), d + "/Corp/__Local/Masthead"},
      {StoragePath::GetSiteDeletedStoreLocation(site), d + "/Corp/__Local/Deleted"},
      {StoragePath::GetUIImageLocation(site), d + "/Corp/_clientui.ico"},
      {StoragePath::SiteProfileLocation(site), d + "/Corp/__Local/SiteVars"},
      {StoragePath::SiteProfileFileLocation(site), d + "/Corp/Profile.htm"},
      {StoragePath::GetSiteDataFileLocation(Stringy()), d + "/__Local/SiteData"},
      {StoragePath::SiteDataLocation(f), "/f/__Local"},
      {StoragePath::SiteNotationLocation(f), "/f/Tmp"},
      {StoragePath::SiteGatherLocation(f), "/f/Get"},
      {StoragePath::SiteDownloadLocation(f), "/f/__Download"},
      {StoragePath::SiteFileList(f), "/f/FileList"},
      {StoragePath::SiteFileListNew(f), "/f/FileLNew"},
      {StoragePath::SiteMastheadLocation(f), "/f/Masthead"},
      {StoragePath::SiteAlternateMastheadLocation(f), "/f/masthead"},
      {StoragePath::SiteIconLocation(f), "/f/siteicon.bmp"},
      {StoragePath::SiteSmallIconLocation(f), "/f/siteicos.bmp"},
      {StoragePath::SiteLargeIconLocation(f), "/f/siteicol.bmp"},
      {StoragePath::SiteProfileLocation(f), "/f/SiteVars"},
      {StoragePath::SiteProfileFileLocation(f), "/f/Profile.htm"},
      {StoragePath::TempProfileFileLocation(f), "/f/__ofile.htm"},
      {StoragePath::SiteComplianceDoc(f, "doc.xml"), "/f/__Compliance/doc.xml"},
      {StoragePath::LocalSiteFile(f, "a.rmf"), "/f/a.rmf"},
      {StoragePath::StageLocation(f, "b"), "/f/b"},
      {StoragePath::GetNotationFileLocation(f, FileLocation("/x/y/abc.def.rmf")), "/f/abc.def.dat"},
      {StoragePath::GetTempNotationFileLocation(f, FileLocation("/x/y/abc.rmf")), "/f/abc.tmp"},
      {StoragePath::MakeTempFileLocation("/a/b/", "x"), "/a/b/__x"},
      {StoragePath::MakeTempFileLocation("/a/b", nullptr), "/a/b/__"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.location.FullPathName(), row.path);
}

TEST_F(StoragePathTest, LogFileNamesOfADate) {
  struct Row {
    std::uint32_t year;
    Month month;
    std::uint8_t day;
    std::string name;
  };
  // The year is padded to four digits but not cut: 5 gives 0005, while 12345 makes a name of nine
  // digits. Month and day take two digits each.
  const Row rows[] = {
      {2024, Month::January, 5, "20240105"},
      {1999, Month::December, 31, "19991231"},
      {987, Month::January, 5, "09870105"},
      {5, Month::July, 4, "00050704"},
      {12345, Month::November, 30, "123451130"},
      {4294967295u, Month::February, 29, "42949672950229"},
  };
  for (const Row& row : rows) {
    DateRecord date;
    date.m_year = row.year;
    date.m_month = row.month;
    date.m_day = row.day;
    std::string logs = Data() + "/__Global/Logs/";
    EXPECT_EQ(StoragePath::GetLogFileLocation(date).FullPathName(), logs + row.name + ".log");
    EXPECT_EQ(StoragePath::GetBackupLogFileLocation(date).FullPathName(), logs + row.name + ".bkg");

    // Starting values that no row expects, so a result left unwritten is noticed.
    unsigned long year = 99, month = 99, day = 99;
    StoragePath::GetDateFromNameInFileLocation(StoragePath::GetLogFileLocation(date), year, month, day);
    // The name is read back as one number, and 2147483647 is the largest accepted. 123451130 still
    // fits, the 14 digits of the last row do not.
    if (row.name.size() <= 9) {
      EXPECT_EQ(year, row.year);
      EXPECT_EQ(month, static_cast<unsigned long>(row.month));
      EXPECT_EQ(day, row.day);
    }
  }
}

// The independent clock: the names of a run of days as date(1) spells them.
TEST_F(StoragePathTest, LogFileNamesMatchTheDateCommand) {
  // The offsets reach across the leap day: 59 days after 2023-12-31 is 2024-02-28, 60 is
  // 2024-02-29, and 366 is 2024-12-31.
  testsupport::CommandResult dates = testsupport::RunCommand(
      "for i in 0 40 59 60 365 366 1000; do date -u -d \"2023-12-31 +$i days\" +'%Y %m %d %Y%m%d'; done");
  ASSERT_EQ(dates.status, 0);
  std::istringstream lines(dates.out);
  unsigned year, month, day;
  std::string expected;
  int count = 0;
  // Extraction is decimal, so a month of 08 reads as 8. The fourth field is the same date joined
  // up by the date command.
  while (lines >> year >> month >> day >> expected) {
    DateRecord date;
    date.m_year = year;
    // The cast relies on Month numbering January as 1 and December as 12.
    date.m_month = static_cast<Month>(month);
    date.m_day = static_cast<std::uint8_t>(day);
    EXPECT_STREQ(StoragePath::GetLogFileLocation(date).Name(), (expected + ".log").c_str());
    ++count;
  }
  // Without this count the test would also pass if no line could be read.
  EXPECT_EQ(count, 7);
}

TEST(StoragePathNames, DateFromALogFileName) {
  struct Row {
    const char* path;
    unsigned long year, month, day;
  };
  // The leading digits form one number that is split from the right: two digits of day, two of
  // month, the rest year. So 123 gives month 1 and day 23, and 2024x0105 stops at the x and gives
  // month 20 and day 24. The parts are not checked as a date. A number above 2147483647, a minus
  // sign or no digits give three zeros.
  const Row rows[] = {
      {"/l/20240105.log", 2024, 1, 5},
      {"/l/19991231.bkg", 1999, 12, 31},
      {"/l/abc.log", 0, 0, 0},
      {"/l/.log", 0, 0, 0},
      {"/l/", 0, 0, 0},
      {"/l/123", 0, 1, 23},
      {"/l/2024x0105.log", 0, 20, 24},
      {"/l/2147483647.log", 214748, 36, 47},
      {"/l/2147483648.log", 0, 0, 0},
      {"/l/99999999999999999999999.log", 0, 0, 0},
      {"/l/-20240105.log", 0, 0, 0},
  };
  for (const Row& row : rows) {
    // Every row must overwrite the 7s, also those that expect zeros.
    unsigned long year = 7, month = 7, day = 7;
    StoragePath::GetDateFromNameInFileLocation(FileLocation(row.path), year, month, day);
    EXPECT_EQ(year, row.year) << row.path;
    EXPECT_EQ(month, row.month) << row.path;
    EXPECT_EQ(day, row.day) << row.path;
  }
}

TEST(StoragePathNames, ReservedFileNames) {
  struct Row {
    const char* path;
    bool reserved;
  };
  // A name is reserved when it starts with two underscores, unless "ok" follows in upper or lower
  // case; "__o" is too short for that exception. Only the last component counts, so /d/__x/b is
  // free, but a final slash does not hide the name in /__x/.
  const Row rows[] = {
      {"/d/__Local", true},  {"/d/__KLDData", true}, {"/d/__X", true},     {"/d/__", true},
      {"/__tmp0", true},     {"/d/__ok", false},     {"/d/__OKfile", false}, {"/d/__okay", false},
      {"/d/__oK", false},    {"/d/__o", true},       {"/d/_x", false},     {"/d/x__", false},
      {"/d/", false},        {"", false},            {"/d/__x/b", false},  {"/__x/", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StoragePath::IsReservedFileLocation(FileLocation(row.path)), row.reserved) << row.path;
  }
}

TEST(StoragePathNames, SiteIconFiles) {
  struct Row {
    const char* path;
    bool icon;
  };
  // The whole last component has to match, in upper or lower case. A longer name or a folder
  // called siteicon.bmp above the file does not count.
  const Row rows[] = {
      {"/s/siteicon.bmp", true}, {"/s/SITEICOL.BMP", true}, {"/s/SiteIcos.bmp", true},
      {"/s/siteicon.bmpx", false}, {"/s/siteico.bmp", false}, {"/s/_clientui.ico", false},
      {"/siteicon.bmp", true}, {"/siteicon.bmp/x", false},
  };
  for (const Row& row : rows) EXPECT_EQ(StoragePath::IsSiteIconFile(FileLocation(row.path)), row.icon) << row.path;
}

TEST(StoragePathNames, ConditionNameComponent) {
  struct Row {
    const char* text;
    const char* component;
  };
  // Both kinds of slash separate, and the last one of either kind decides. Text that ends in a
  // slash leaves an empty component.
  const Row rows[] = {
      {"a/b\\c", "c"}, {"a\\b/c.d", "c.d"}, {"abc", "abc"}, {"a/", ""}, {"", ""}, {"/", ""}, {"\\x", "x"},
  };
  for (const Row& row : rows) {
    // The text is copied into a string within the statement, before the temporary Stringy is
    // destroyed.
    EXPECT_EQ(std::string(StoragePath::ConditionNameComponent(Stringy(row.text)).Text()), row.component) << row.text;
  }
  EXPECT_EQ(MakeString(StoragePath::GetTechSupportSiteName()), "Klonda");
}

// A site map as the sites subsystem would answer for it.
class FakeSiteMap : public SiteNameDirectory {
public:
  FakeSiteMap(std::map<std::string, std::string> urls, std::vector<std::string> names)
      : m_urls(std::move(urls)), m_names(std::move(names)) {}

  // Matches the URL exactly and writes siteName only when it finds one.
  bool SiteNameForURL(ConstData urlText, Stringy& siteName) const override {
    auto found = m_urls.find(MakeString(urlText));
    if (found == m_urls.end()) return false;
    siteName = found->second.c_str();
    return true;
  }
  // Ignores case, so "corp" counts as taken when "CORP" is listed. URLs and names are separate
  // lists, and a test can fill one without the other.
  bool HasSiteName(const Stringy& siteName) const override {
    for (const std::string& name : m_names) {
      if (::strcasecmp(name.c_str(), siteName.Text()) == 0) return true;
    }
    return false;
  }

private:
  std::map<std::string, std::string> m_urls;
  std::vector<std::string> m_names;
};

TEST(StoragePathNames, SiteFolderNameFromAMasthead) {
  const std::string gather = "http://relay.example:52311/cgi-bin/bfgather.exe/divadevovo";
  FakeSiteMap empty({}, {});
  FakeSiteMap known({{"http://relay.example/cgi-bin/bfgather.exe/known", "Known Site"}}, {"Known Site"});
  FakeSiteMap unnamedTaken({}, {"Unnamed", "unnamed.0"});
  // The taken names differ in case from the wanted "corp", and two numbered forms are gone too, so
  // the first free one is corp.2.
  FakeSiteMap corpTaken({}, {"CORP", "corp.0", "Corp.1"});
  // A reserved name loses its extra underscores first. With "_Global" taken as well, "__Global"
  // has to go on to _Global.0.
  FakeSiteMap reservedTaken({}, {"_Global"});

  struct Row {
    std::string url;
    std::string name;
    // Refers to the maps declared above, which outlive the rows.
    const SiteNameDirectory& siteMap;
    std::string folder;
  };
  // A URL the map knows decides at once. Otherwise the given name is used, or the URL's last
  // component when the name is empty. From that only the part after the last slash and before a
  // dot stays, without characters such as <, >, : and | and without outer blanks; if nothing is
  // left, it becomes "Unnamed". The literal with \x01 is split in two because a hex escape would
  // take in the following b.
  const Row rows[] = {
      {gather, "", empty, "divadevovo"},
      {gather, "My.Site", empty, "My"},
      {gather, " .x", empty, "Unnamed"},
      {gather, "a:b", empty, "ab"},
      {gather, "  My Site  ", empty, "My Site"},
      {gather, "<>x|", empty, "x"},
      {gather, "a\x01" "b\xC3\xA9" "c", empty, "abc"},
      {gather, "dir/sub\\Final.txt", empty, "Final"},
      {"", "", empty, "Unnamed"},
      {"http://x/a.b/", "", empty, "Unnamed"},
      {"http://x/c#frag", "", empty, "c#frag"},
      {"?*", "", unnamedTaken, "Unnamed.1"},
      {gather, "corp", corpTaken, "corp.2"},
      {"http://relay.example/cgi-bin/bfgather.exe/known", "Other", known, "Known Site"},
      {"http://relay.example/cgi-bin/bfgather.exe/new", "Known Site", known, "Known Site.0"},
      // Never one of the agent's own names in the data folder.
      {gather, "__Global", empty, "_Global"},
      {gather, "__KLDData", empty, "_KLDData"},
      {gather, "____", empty, "_"},
      {gather, "__", empty, "_"},
      {gather, "__Global", reservedTaken, "_Global.0"},
      {gather, "__okSite", empty, "__okSite"},
      {gather, "_x", empty, "_x"},
  };
  for (const Row& row : rows) {
    Stringy folder = StoragePath::CreateSiteNameFromMasthead(ConstData(row.url), Stringy(row.name.c_str()), row.siteMap);
    EXPECT_EQ(std::string(folder.Text()), row.folder) << row.url << " / " << row.name;
    // Holds for every row: a site folder must not look like one of the reserved names. "__okSite"
    // passes because of the "ok" exception.
    EXPECT_FALSE(StoragePath::IsReservedFileLocation(FileLocation(FileLocation("/d"), folder.Text())));
  }
}

TEST(StoragePathNames, SiteFolderNameRunsOutAfterAThousandAndOneTries) {
  std::vector<std::string> names{"Site"};
  // Together with plain "Site" this takes 1001 names, so the next free one is Site.1000.
  for (int i = 0; i <= 999; ++i) names.push_back("Site." + std::to_string(i));
  FakeSiteMap almost({}, names);
  EXPECT_STREQ(StoragePath::CreateSiteNameFromMasthead(ConstData(""), Stringy("Site"), almost).Text(), "Site.1000");
  // 1000 is the last number tried. The upper case form blocks it too, as names are compared
  // without case.
  names.push_back("SITE.1000");
  FakeSiteMap full({}, names);
  Stringy none = StoragePath::CreateSiteNameFromMasthead(ConstData(""), Stringy("Site"), full);
  // Running out shows as an empty name and not as an exception, so a caller has to check for it.
  EXPECT_EQ(none.GetLength(), 0u);
}

TEST(StoragePathNames, DirectoryNameOfAPathText) {
  struct Row {
    const char* path;
    const char* directory;
  };
  // Everything from the last slash on is cut off. A bare name, an entry directly below the root
  // and a null pointer all give an empty text.
  const Row rows[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"}, {"abc", ""}, {"/abc", ""}, {"", ""}, {nullptr, ""}, {"a/b", "a"},
  };
  for (const Row& row : rows) EXPECT_STREQ(DirectoryName(row.path), row.directory) << (row.path ? row.path : "null");
  // More than 5000 characters, beyond the usual Linux path limit of 4096, to show that the result
  // is not shortened.
  std::string longPath = "/" + std::string(5000, 'x') + "/name";
  // 5 is the length of "/name".
  EXPECT_EQ(std::string(DirectoryName(longPath.c_str())), longPath.substr(0, longPath.size() - 5));
}

TEST_F(StoragePathTest, SiblingLocatorNeedsAnExistingLocation) {
  std::string file = Root() + "/present.txt";
  // The file has to be there: the same call for an absent one throws below, although the sibling
  // need not exist.
  testsupport::WriteFile(file, "x");
  EXPECT_EQ(std::string(StoragePath::SiblingLocator(FileLocation(file.c_str()), "other").Text()), Root() + "/other");
  EXPECT_THROW(StoragePath::SiblingLocator(FileLocation((Root() + "/absent").c_str()), "other"), FileItemError);
}

TEST_F(StoragePathTest, TemporaryHTMLNamesCountUpWhateverNumberIsPassed) {
  FileLocation folder("/f");
  // The 42 does not appear in the name; the number comes from a running counter.
  FileLocation first = StoragePath::SiteTempHTMLFileLocation(folder, 42);
  FileLocation second = StoragePath::SiteTempHTMLFileLocation(folder, 42);
  std::string name = first.Name();
  // "__" and ".htm" are six characters, so a longer name has room for at least one digit.
  ASSERT_GT(name.size(), 6u);
  ASSERT_EQ(name.substr(name.size() - 4), ".htm");
  // Skips the two underscores, and strtoul stops at the dot. The counter may have been used
  // before, so its value is read here and not assumed.
  unsigned long n = std::strtoul(name.c_str() + 2, nullptr, 10);
  EXPECT_EQ(std::string(first.FullPathName()), "/f/__" + std::to_string(n) + ".htm");
  EXPECT_EQ(std::string(second.FullPathName()), "/f/__" + std::to_string(n + 1) + ".htm");
}

TEST_F(StoragePathTest, TemporaryDataFilesCountUpAndClearTheirName) {
  FileLocation first, second, third;
  TemporaryClientDataFileLocation(first, "tmp");
  TemporaryClientDataFileLocation(second, "tmp");
  // Later names are worked out from this number, so nothing else may draw on the counter in
  // between.
  unsigned long n = CounterIn(first, "__tmp");
  EXPECT_EQ(std::string(first.FullPathName()), Data() + "/__tmp" + std::to_string(n));
  EXPECT_EQ(std::string(second.FullPathName()), Data() + "/__tmp" + std::to_string(n + 1));

  // Whatever a previous run left under the next name goes.
  std::string left = Data() + "/__tmp" + std::to_string(n + 2);
  testsupport::WriteFile(left, "stale");
  TemporaryClientDataFileLocation(third, "tmp");
  EXPECT_EQ(std::string(third.FullPathName()), left);
  // The old file is deleted and its name reused, not passed over for the next number.
  EXPECT_FALSE(Exists(left));
}

TEST_F(StoragePathTest, TemporaryFileLocationsOfTheFileUtilities) {
  FileLocation first, second;
  EXPECT_TRUE(FileUtilities::MakeTemporaryFileLocation(first, "rep"));
  // The free function and the one in FileUtilities share a counter, so their numbers follow each
  // other.
  EXPECT_TRUE(MakeTemporaryFileLocation(second, "rep"));
  unsigned long n = CounterIn(first, "__rep");
  EXPECT_EQ(std::string(first.FullPathName()), Data() + "/__rep" + std::to_string(n));
  EXPECT_EQ(std::string(second.FullPathName()), Data() + "/__rep" + std::to_string(n + 1));

  FileLocation plain = LocationForTemporaryFile();
  EXPECT_EQ(std::string(FileUtilities::DirectoryName(plain).FullPathName()), Data());
  // Called only for its checks that digits alone follow the underscores; the number is not needed.
  CounterIn(plain, "__");
  // Only a name is handed out. Creating the file is left to the caller.
  EXPECT_FALSE(Exists(plain.FullPathName()));
}

}  // namespace
