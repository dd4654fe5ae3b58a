#include "Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ClientLogFixture.h"
#include "FileErrors.h"
#include "FileItem.h"
#include "FileSizeLimit.h"
#include "MessageLocation.h"
#include "Site.h"
#include "SettingsStore.h"
#include "Stringy.h"
#include "TestSupport.h"
#include "URL.h"

namespace {

using clientlog::ClientLogFixture;
using clientlog::Exists;
using clientlog::Lines;
using clientlog::Shell;

// "At 13:05:09 +0100 - " and what follows it.
const std::regex kHeading("At ([0-9]{2}:[0-9]{2}:[0-9]{2}) ([+-][0-9]{4}) - (.*)");

bool IsHeading(const std::string& line) { return std::regex_match(line, kHeading); }

std::vector<std::string> Headings(const std::vector<std::string>& lines) {
  std::vector<std::string> headings;
  for (const std::string& line : lines) {
    if (IsHeading(line)) headings.push_back(line);
  }
  return headings;
}

// The part of a heading after " - ".
std::string HeadingSubject(const std::string& line) {
  std::smatch match;
  return std::regex_match(line, match, kHeading) ? match[3].str() : "<no heading: " + line + ">";
}

// `date` names of the days k days back, one per k, in one shell call.
std::vector<std::string> DayNamesBack(const std::vector<int>& ks) {
  std::string command = "for k in";
  for (int k : ks) command += " " + std::to_string(k);
  command += "; do date -d \"$k days ago\" +%Y%m%d; done";
  std::vector<std::string> names;
  std::istringstream lines(Shell(command));
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

class ClientLogTest : public ClientLogFixture {};

TEST_F(ClientLogTest, FileNamesAndDateLineAgreeWithDate) {
  struct Row {
    unsigned day;
    Month month;
    unsigned long year;
    const char* iso;
  };
  const Row rows[] = {
      {7, Month::March, 2007, "2007-03-07"},     {5, Month::January, 2024, "2024-01-05"},
      {29, Month::February, 2000, "2000-02-29"}, {31, Month::December, 1999, "1999-12-31"},
      {19, Month::January, 2038, "2038-01-19"},  {1, Month::October, 1971, "1971-10-01"},
      {30, Month::November, 2150, "2150-11-30"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.iso);
    const LogDate date(static_cast<unsigned char>(row.day), row.month, row.year);
    const std::string name = Shell(std::string("date -d ") + row.iso + " +%Y%m%d");
    EXPECT_EQ(date.PathLocation().FullPathName(), LogPath(name + ".log"));
    EXPECT_EQ(date.BackupPathLocation().FullPathName(), LogPath(name + ".bkg"));
    EXPECT_EQ(date.PrettyName().Text(), Shell(std::string("LC_ALL=C date -d ") + row.iso + " +'%B %-d, %Y'"));
  }
  EXPECT_STREQ(LogDate(5, static_cast<Month>(13), 2020).PrettyName().Text(), " 5, 2020");
  EXPECT_STREQ(LogDate(5, static_cast<Month>(0), 2020).PrettyName().Text(), " 5, 2020");
}

TEST_F(ClientLogTest, DaysBackAgreeWithDate) {
  const std::vector<int> ks = {0, 1, 2, 31, 365, 366, 400, 3000};
  const std::string before = clientlog::TodayName();
  std::vector<std::string> ours;
  for (int k : ks) ours.push_back(SimpleName::Make(LogDate(static_cast<unsigned long>(k)).PathLocation()).Text());
  const std::vector<std::string> theirs = DayNamesBack(ks);
  if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";
  EXPECT_EQ(ours, theirs);
  EXPECT_TRUE(LogDate() == LogDate(0));
  EXPECT_FALSE(LogDate(1) == LogDate(0));
}

TEST_F(ClientLogTest, ConvertsOnlyPlausibleDatesFromFileNames) {
  struct Row {
    const char* name;
    bool accepted;
    unsigned day, month, year;
  };
  const Row rows[] = {
      {"20240105.log", true, 5, 1, 2024},  {"20240105.bkg", true, 5, 1, 2024},
      {"19710101.log", true, 1, 1, 1971},  {"99981231.log", true, 31, 12, 9998},
      {"20240231.log", true, 31, 2, 2024},  // the day is not checked against its month
      {"20240105-old.log", true, 5, 1, 2024},
      {"19701231.log", false, 0, 0, 0},    {"99990101.log", false, 0, 0, 0},
      {"20241301.log", false, 0, 0, 0},    {"20240001.log", false, 0, 0, 0},
      {"20240100.log", false, 0, 0, 0},    {"20240132.log", false, 0, 0, 0},
      {"notes.log", false, 0, 0, 0},       {".log", false, 0, 0, 0},
      {"2024.log", false, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogDate date(9, Month::September, 1999);
    const bool accepted = LogDate::ConvertFileLocationToLogDate(FileLocation(LogPath(row.name).c_str()), date);
    EXPECT_EQ(accepted, row.accepted);
    if (row.accepted) {
      EXPECT_TRUE(date == LogDate(static_cast<unsigned char>(row.day), static_cast<Month>(row.month), row.year));
    } else {
      EXPECT_TRUE(date == LogDate(9, Month::September, 1999)) << "a refused name changed the date";
    }
  }
}

TEST_F(ClientLogTest, NewFileStartsWithDateLineAndEntriesShareTheirHeading) {
  const std::string before = clientlog::TodayName();
  const URL url(ConstData("http://relay.example/sites/content%20one"));
  Site site(Stringy("contentone"), url);
  WriteWithinSeconds([&] {
    Log::MakeEntry("first entry");
    Log::MakeEntry("second entry");
    Log::MakeEntry(site, "about the site");
    Log::MakeEntry("");
    Log::MakeEntry(static_cast<const char*>(nullptr));
  });
  if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";

  const std::vector<std::string> lines = clientlog::Lines(testsupport::ReadFile(TodayLog()));
  ASSERT_EQ(lines.size(), 10u) << testsupport::ReadFile(TodayLog());
  EXPECT_EQ(lines[0], Shell("LC_ALL=C date +'%B %-d, %Y'"));
  EXPECT_EQ(lines[1], "");
  ASSERT_TRUE(IsHeading(lines[2])) << lines[2];
  EXPECT_EQ(HeadingSubject(lines[2]), "");
  EXPECT_EQ(lines[3], "   first entry");
  EXPECT_EQ(lines[4], "   second entry");
  ASSERT_TRUE(IsHeading(lines[5])) << lines[5];
  EXPECT_EQ(HeadingSubject(lines[5]), "contentone (http://relay.example/sites/content one)");
  EXPECT_EQ(lines[5].substr(0, lines[5].find(" - ")), lines[2].substr(0, lines[2].find(" - ")));
  EXPECT_EQ(lines[6], "   about the site");
  EXPECT_EQ(lines[7], lines[2]);
  EXPECT_EQ(lines[8], "   ");
  EXPECT_EQ(lines[9], "   ");

  // The date line and the heading's time and zone name this moment, as
  // Python reads them.
  const std::string verdict = testsupport::RunPython(
      "import sys, time, datetime\n"
      "date, heading = sys.stdin.read().split('\\n')\n"
      "clock = heading[3:heading.index(' - ')]\n"
      "moment = datetime.datetime.strptime(date + ' ' + clock, '%B %d, %Y %H:%M:%S %z')\n"
      "now = time.time()\n"
      "ok = abs(moment.timestamp() - now) < 60 and moment.utcoffset().total_seconds() == "
      "time.localtime(now).tm_gmtoff\n"
      "print('ok' if ok else 'bad ' + date + ' ' + clock)\n",
      lines[0] + "\n" + lines[2]);
  EXPECT_EQ(verdict, "ok\n");
}

TEST_F(ClientLogTest, HeadingsFollowTheSecondAndTheSite) {
  struct Step {
    bool withSite;
    bool nextSecond;  // wait for the clock's next second first
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::size_t headings;
  };
  const Row rows[] = {
      {"two entries in one second", {{false, false}, {false, false}}, 1},
      {"two entries a second apart", {{false, false}, {false, true}}, 2},
      {"a site entry, then one without", {{true, false}, {false, false}}, 2},
      {"two entries of one site", {{true, false}, {true, false}}, 1},
      {"without, site, without", {{false, false}, {true, false}, {false, false}}, 3},
  };
  const URL url(ConstData("http://relay.example/site"));
  Site site(Stringy("siteone"), url);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = clientlog::TodayName();
    long long turns = 0;
    for (const Step& step : row.steps) turns += step.nextSecond ? 1 : 0;
    WriteWithinSeconds(
        [&] {
          for (const Step& step : row.steps) {
            if (step.nextSecond) clientlog::AwaitFreshSecond();
            if (step.withSite) {
              Log::MakeEntry(site, "entry");
            } else {
              Log::MakeEntry("entry");
            }
          }
        },
        turns);
    if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";
    const std::vector<std::string> lines = TodayLines();
    EXPECT_EQ(Headings(lines).size(), row.headings) << testsupport::ReadFile(TodayLog());
    EXPECT_EQ(lines.size(), 2 + row.headings + row.steps.size());
  }
}

TEST_F(ClientLogTest, ClosedLogReopensAndRepeatsItsHeading) {
  const std::string before = clientlog::TodayName();
  WriteWithinSeconds([] {
    Log::MakeEntry("before close");
    Log::Close();
    Log::Close();
    Log::MakeEntry("after close");
  });
  if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";
  const std::vector<std::string> lines = TodayLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "   before close");
  EXPECT_EQ(lines[4], lines[2]);
  EXPECT_EQ(lines[5], "   after close");
}

TEST_F(ClientLogTest, RollsToTheBackupOnceAndDiscardsLaterOverflows) {
  const std::string before = clientlog::TodayName();
  const std::string text(1000, 'x');
  const std::string backup = LogPath(before + ".bkg");
  // Fills today's file to the limit; returns its content.
  auto fill = [&] {
    while (clientlog::Size(TodayLog()) < Log::cMaximumFileSize) Log::MakeEntry(text.c_str());
    return testsupport::ReadFile(TodayLog());
  };

  const std::string first = fill();
  EXPECT_LT(first.size(), Log::cMaximumFileSize + text.size() + 64);
  EXPECT_FALSE(Exists(backup));
  Log::MakeEntry("after the first roll");
  EXPECT_EQ(testsupport::ReadFile(backup), first);
  std::vector<std::string> lines = TodayLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], Shell("LC_ALL=C date +'%B %-d, %Y'"));
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(IsHeading(lines[2])) << lines[2];
  EXPECT_EQ(lines[3], "   after the first roll");

  fill();
  Log::MakeEntry("after the second roll");
  if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";
  EXPECT_EQ(testsupport::ReadFile(backup), first) << "the backup keeps the day's first bytes";
  lines = TodayLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "   after the second roll");
}

TEST_F(ClientLogTest, FirstEntrySweepsFilesOlderThanTheKeptDays) {
  const std::vector<int> ks = {0, 1, 9, 10, 11, 30, 366, 367, 5000};
  // Dated or not, these are never the sweep's business.
  const std::vector<std::string> strangers = {"notes.log",    "19700101.log", "20241301.log", "20240100.log",
                                              "20000101.txt", "20000101.LOG", "20000101"};
  struct Row {
    const char* days;  // null: no setting
    int kept;          // files of k <= kept days back survive
  };
  const Row rows[] = {{nullptr, 10}, {"10", 10}, {"0", 0}, {"1", 1}, {"366", 366}, {"367", 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.days ? row.days : "no setting");
    LogTestAccess::Reset();
    if (row.days) {
      SetSettingValueString("_KLDClient_Log_Days", row.days);
    } else {
      DeleteRegString(0, Section("_KLDClient_Log_Days").c_str(), "value");
    }
    const std::string before = clientlog::TodayName();
    const std::vector<std::string> names = DayNamesBack(ks);
    ASSERT_EQ(names.size(), ks.size());
    ::mkdir(m_root.File("__KLDData").c_str(), 0777);
    ::mkdir(m_root.File("__KLDData/__Global").c_str(), 0777);
    ::mkdir(LogFolder().c_str(), 0777);
    for (const std::string& name : names) {
      testsupport::WriteFile(LogPath(name + ".log"), "old log\r\n");
      testsupport::WriteFile(LogPath(name + ".bkg"), "old backup\r\n");
    }
    for (const std::string& name : strangers) testsupport::WriteFile(LogPath(name), "not a log\r\n");
    ::mkdir(LogPath("20000102.log").c_str(), 0777);  // a folder, not a file

    Log::MakeEntry("sweep");
    if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";

    for (std::size_t i = 0; i < ks.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const bool keep = ks[i] <= row.kept;
      EXPECT_EQ(Exists(LogPath(names[i] + ".log")), keep);
      EXPECT_EQ(Exists(LogPath(names[i] + ".bkg")), keep);
    }
    for (const std::string& name : strangers) EXPECT_TRUE(Exists(LogPath(name))) << name;
    EXPECT_TRUE(Exists(LogPath("20000102.log")));
    EXPECT_EQ(LastLine(), "   sweep");
    ::rmdir(LogPath("20000102.log").c_str());
  }
}

TEST_F(ClientLogTest, TheSweepPassesOverAnEntryItCannotReadAndGoesOn) {
  SetSettingValueString("_KLDClient_Log_Days", "10");
  const std::string before = clientlog::TodayName();
  const std::vector<std::string> names = DayNamesBack({0, 11, 5000});
  ::mkdir(m_root.File("__KLDData").c_str(), 0777);
  ::mkdir(m_root.File("__KLDData/__Global").c_str(), 0777);
  ::mkdir(LogFolder().c_str(), 0777);
  for (const std::string& name : names) {
    testsupport::WriteFile(LogPath(name + ".log"), "old log\r\n");
    testsupport::WriteFile(LogPath(name + ".bkg"), "old backup\r\n");
  }
  // Dangling links named like old logs; the loop lists its entries sorted,
  // so each comes before every dated file above, and "20000101.bkg" is the
  // first entry of its sweep.
  const std::vector<std::string> dangling = {"20000101.log", "20000101.bkg", "20000103.log"};
  for (const std::string& name : dangling) {
    ASSERT_EQ(::symlink(m_root.File("no such file").c_str(), LogPath(name).c_str()), 0) << name;
  }

  Log::MakeEntry("sweep");
  if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";

  for (const std::string& name : {names[1], names[2]}) {
    EXPECT_FALSE(Exists(LogPath(name + ".log"))) << name;
    EXPECT_FALSE(Exists(LogPath(name + ".bkg"))) << name;
  }
  EXPECT_TRUE(Exists(LogPath(names[0] + ".bkg")));
  EXPECT_EQ(LastLine(), "   sweep");
  for (const std::string& name : dangling) {
    struct stat status;
    EXPECT_EQ(::lstat(LogPath(name).c_str(), &status), 0) << name << " is not the sweep's to remove";
  }
}

TEST_F(ClientLogTest, NewDayOpensItsOwnFileAndSweepsWithTheDaysReadAgain) {
  SetSettingValueString("_KLDClient_Log_Days", "10");
  const std::string before = clientlog::TodayName();
  const std::vector<std::string> names = DayNamesBack({1, 4, 5});
  Log::MakeEntry("late yesterday");
  ASSERT_EQ(LogTestAccess::LogDays(), 10u);
  // Make the open file yesterday's, as if the day had turned meanwhile.
  ASSERT_EQ(std::rename(TodayLog().c_str(), LogPath(names[0] + ".log").c_str()), 0);
  LogTestAccess::SetLogDate(LogDate(1));
  testsupport::WriteFile(LogPath(names[1] + ".log"), "four days back\r\n");
  testsupport::WriteFile(LogPath(names[2] + ".bkg"), "five days back\r\n");
  SetSettingValueString("_KLDClient_Log_Days", "4");

  Log::MakeEntry("early today");
  if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";
  EXPECT_EQ(LogTestAccess::LogDays(), 4u);
  const std::vector<std::string> today = TodayLines();
  ASSERT_EQ(today.size(), 4u);
  EXPECT_EQ(today[0], Shell("LC_ALL=C date +'%B %-d, %Y'"));
  EXPECT_EQ(today[1], "");
  EXPECT_TRUE(IsHeading(today[2]));
  EXPECT_EQ(today[3], "   early today");
  const std::vector<std::string> yesterday = Lines(testsupport::ReadFile(LogPath(names[0] + ".log")));
  ASSERT_EQ(yesterday.size(), 4u);
  EXPECT_EQ(yesterday[3], "   late yesterday");
  EXPECT_TRUE(Exists(LogPath(names[1] + ".log")));
  EXPECT_FALSE(Exists(LogPath(names[2] + ".bkg")));
}

TEST_F(ClientLogTest, EntriesAreMirroredToTheDebugLog) {
  const URL url(ConstData("http://relay.example/site"));
  Site site(Stringy("siteone"), url);
  Log::MakeEntry("plain entry");
  Log::MakeEntry(site, "site entry");
  const std::vector<std::string> expected = {"DebugMessage (plain entry)", "DebugMessage (site entry)"};
  EXPECT_EQ(clientlog::DebugTexts(DebugPath()), expected);
}

TEST_F(ClientLogTest, PasswordsNeverReachTheClientLog) {
  const URL url(ConstData("http://operator:s3cretSite@relay.example/site"));
  Site site(Stringy("siteone"), url);
  Log::MakeEntry("Download 'http://user:s3cretUrl@relay.example/file.exe'");
  Log::MakeEntry("Setting _KLDClient_Comm_ProxyPass=pr0xySecret applied");
  Log::MakeEntry("Sent Proxy-Authorization: Basic dXNlcjpzM2NyZXRC");
  Log::MakeEntry(site, "gathered");
  Log::MakeEntry("Gathering http://user@relay.example/site");
  const std::string text = testsupport::ReadFile(TodayLog());
  for (const char* secret : {"s3cretSite", "s3cretUrl", "pr0xySecret", "dXNlcjpzM2NyZXRC"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_EQ(testsupport::ReadFile(DebugPath()).find(secret), std::string::npos) << secret;
  }
  const std::vector<std::string> lines = TodayLines();
  EXPECT_EQ(lines[3], "   Download 'http://user:****@relay.example/file.exe'");
  EXPECT_EQ(HeadingSubject(lines[6]), "siteone (http://operator:****@relay.example/site)");
  EXPECT_EQ(LastLine(), "   Gathering http://user@relay.example/site");
}

// Decoded, a password holding a slash or a blank would no longer be seen as
// one; it is hidden in the URL as stored, before the heading decodes it.
TEST_F(ClientLogTest, ASitePasswordWithEncodedDelimitersIsHiddenToo) {
  const URL url(ConstData("http://operator:p%2Fs3cret%20w0rd@relay.example/a%20site"));
  Site site(Stringy("sitetwo"), url);
  Log::MakeEntry(site, "gathered");
  const std::string text = testsupport::ReadFile(TodayLog());
  for (const char* secret : {"s3cret", "w0rd"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
  const std::vector<std::string> lines = TodayLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(HeadingSubject(lines[lines.size() - 2]), "sitetwo (http://operator:****@relay.example/a site)");
}

TEST_F(ClientLogTest, SiteHeadingsShowWhatTheSiteHas) {
  struct Row {
    const char* name;
    const char* url;
    const char* subject;
  };
  const Row rows[] = {
      {"siteone", "http://relay.example/site", "siteone (http://relay.example/site)"},
      {"siteone", "", "siteone"},
      {"", "http://relay.example/site", " (http://relay.example/site)"},
      {"", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.url);
    LogTestAccess::Reset();
    std::remove(TodayLog().c_str());
    const std::string before = clientlog::TodayName();
    Site site(Stringy(row.name), URL(ConstData(row.url)));
    Log::MakeEntry(site, "entry");
    if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";
    const std::vector<std::string> lines = TodayLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(HeadingSubject(lines[2]), row.subject);
  }
}

// A write the system stops short (here the file-size limit; a full disk or
// a quota alike) fails the entry and leaves no part of it behind.
TEST_F(ClientLogTest, AnEntryTheSystemTakesOnlyInPartIsCutOffAgain) {
  const std::string before = clientlog::TodayName();
  const URL url(ConstData("http://relay.example/site"));
  Site site(Stringy("siteone"), url);
  SetDebugDetail("0");  // the debug log is another file under the same limit
  clientlog::AwaitRoomInSecond();
  const int status = filesizelimit::InChild([&] {
    Log::MakeEntry("entry one");
    const std::uint64_t size = clientlog::Size(TodayLog());
    if (size == 0 || !filesizelimit::LimitTo(size + 20)) return 2;
    bool failed = false;
    try {
      Log::MakeEntry(site, ("entry two, " + std::string(200, 'x')).c_str());
    } catch (const FileIOError&) {
      failed = true;
    }
    const bool cut = clientlog::Size(TodayLog()) == size;
    if (!filesizelimit::Lift()) return 3;
    Log::MakeEntry(site, "entry three");
    return !failed ? 4 : !cut ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "1: the part written stayed in the file; 4: the entry did not fail";
  if (clientlog::TodayName() != before) GTEST_SKIP() << "midnight passed during the test";
  const std::vector<std::string> lines = TodayLines();
  ASSERT_EQ(lines.size(), 6u) << testsupport::ReadFile(TodayLog());
  EXPECT_EQ(lines[3], "   entry one");
  EXPECT_EQ(HeadingSubject(lines[4]), "siteone (http://relay.example/site)") << "the heading of the lost entry";
  EXPECT_EQ(lines[5], "   entry three");
}

TEST_F(ClientLogTest, ClientShutdownWritesItsEntryAndStoresTheReason) {
  Log::ClientShutdown("Service manager stop request");
  EXPECT_EQ(LastLine(), "   Client shutdown (Service manager stop request)");
  unsigned char stored[256];
  bool exists = false;
  ASSERT_TRUE(GetSettingValueString("_KLDClient_LastShutdown_Reason", stored, sizeof stored, exists));
  EXPECT_STREQ(reinterpret_cast<const char*>(stored), "Service manager stop request");
}

TEST_F(ClientLogTest, FileFailuresReachTheCallerAndTheShutdownReasonIsStillStored) {
  StoragePath::ReleaseLocations();
  StoragePath::SetStorageLocation(FileLocation(m_root.File("missing/root").c_str()));
  EXPECT_THROW(Log::MakeEntry("lost"), FileIOError);
  LogTestAccess::Reset();
  EXPECT_THROW(Log::ClientShutdown("Unexpected error"), FileIOError);
  unsigned char stored[256];
  bool exists = false;
  ASSERT_TRUE(GetSettingValueString("_KLDClient_LastShutdown_Reason", stored, sizeof stored, exists));
  EXPECT_STREQ(reinterpret_cast<const char*>(stored), "Unexpected error");
}

}  // namespace
