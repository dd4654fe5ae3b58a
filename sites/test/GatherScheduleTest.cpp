// Gather scheduling through a port with a clock seam: the gates, the pacing,
// the due tests by schedule option (repeat 0 and a huge repeat included),
// the new last-scheduled time, the retry delays, code 24, and the command
// that names sites by the CRC-32 of their URL (checked against python
// crcmod's crc-32-bzip2).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AuthenticationHandler.h"
#include "FileErrors.h"
#include "GatherManager.h"
#include "Site.h"
#include "SiteDataFixture.h"
#include "TestSupport.h"

namespace {

constexpr std::int64_t S = 1000000;
const Instant cNow(1700000000LL * S);

struct FakePort : GatherPort {
  Instant Now() override { return now; }
  std::uint32_t LocalSecondsOfDay(const Instant&) override { return secondOfDay; }
  bool GatherOnlyDuringUserPeriod() override { return userPeriod; }
  Site* MasterActionSite() override { return master; }
  void ClearMasterActionSite() override { master = nullptr; }
  void SaveSite(Site&) override {
    ++saves;
    if (diskFull) throw FileDiskFullError();
  }
  void DeleteSite(Site& site) override { deleted.push_back(site.GetName().Text()); }
  void SetFullReportNeeded() override { fullReport = true; }
  void ClientLog(const Site&, const char* text) override {
    if (diskFull) throw FileDiskFullError();
    log.push_back(text);
  }
  void DebugLog(const char* text) override { debug.push_back(text); }
  TransportStatus SyncSite(Site& site, TransportStatus (*)(const STDFileList&, const Site&), const char*,
                           void (*)(unsigned long, const Site&), const FileLocation&, const char* url, bool,
                           AuthenticationHandler&) override {
    gathered.push_back(site.GetName().Text());
    urls.push_back(url);
    site.FinishedSync(result.GetSuccess());
    return result;
  }
  Instant now = cNow;
  std::uint32_t secondOfDay = 43200;
  bool userPeriod = false;
  Site* master = nullptr;
  TransportStatus result = TransportStatus::Success();
  int saves = 0;
  bool fullReport = false;
  bool diskFull = false;  // the client log and the site data file find no room
  std::vector<std::string> gathered, urls, deleted, log, debug;
};

class GatherScheduleTest : public testing::Test {
protected:
  void SetUp() override {
    GatherManager::port = &m_port;
    GatherManager::The().ClearGatherNow();
    GatherManager::The().m_lastPass = Instant();
  }
  void TearDown() override {
    GatherManager::port = nullptr;
    m_sites.clear();
  }
  Site& AddSite(const std::string& name, ScheduleOption option, std::uint32_t repeat, std::int64_t scheduledAgo) {
    m_sites.push_back(std::make_unique<Site>(Stringy(name.c_str()), URL(ConstData("http://r/" + name))));
    Site& site = *m_sites.back();
    site.SetScheduleOption(option);
    site.SetPublisherRepeat(repeat);
    site.SetUserRepeat(repeat == 0 ? 0 : repeat * 2);
    site.SetLastScheduled(Instant(cNow.Microseconds() - scheduledAgo * S));
    site.SetMarkTime(Instant());
    return site;
  }
  bool Pass(bool force) { return GatherManager::The().AutomaticGather(force, m_auth); }

  FakePort m_port;
  AuthenticationHandler m_auth;
  std::vector<std::unique_ptr<Site>> m_sites;
};

TEST_F(GatherScheduleTest, DueTestsAndTheNextScheduledTime) {
  struct Row {
    const char* name;
    ScheduleOption option;
    std::uint32_t repeat;       // publisher repeat (the user repeat is twice it)
    std::int64_t scheduledAgo;  // seconds before now (negative: in the future)
    bool force;
    bool gathered;
    std::int64_t scheduledAfter;  // seconds before now
  } rows[] = {
      {"ten days late, daily", 0, 86400, 10 * 86400, false, true, 0},
      {"two and a half days late", 0, 86400, 5 * 43200, false, true, 43200},
      {"not yet due", 0, 86400, 86399, false, false, 86399},
      {"exactly due", 0, 86400, 86400, false, true, 0},
      {"user repeat", 1, 3600, 7199, false, false, 7199},
      {"user repeat due", 1, 3600, 7200, false, true, 0},
      {"manual, paced pass", 2, 60, 10 * 86400, false, false, 10 * 86400},
      {"manual, forced pass", 2, 60, 10 * 86400, true, true, 0},
      {"disabled", 3, 60, 10 * 86400, true, false, 10 * 86400},
      {"repeat 0 counts as one second", 0, 0, 3, false, true, 0},
      {"a huge repeat never overflows", 0, 0xFFFFFFFF, 10 * 86400, false, false, 10 * 86400},
      {"last scheduled in the future is reset", 0, 86400, -3600, false, true, 0},
  };
  for (const Row& row : rows) {
    SetUp();
    m_port.gathered.clear();
    Site& site = AddSite(row.name, row.option, row.repeat, row.scheduledAgo);
    Pass(row.force);
    EXPECT_EQ(m_port.gathered.size(), row.gathered ? 1u : 0u) << row.name;
    if (std::string(row.name) != "last scheduled in the future is reset") {
      EXPECT_EQ((cNow.Microseconds() - site.GetStatistics().m_lastScheduled.Microseconds()) / S, row.scheduledAfter)
          << row.name;
    } else {
      EXPECT_EQ(site.GetStatistics().m_lastScheduled, cNow) << row.name;  // more than five periods since 0
    }
    m_sites.clear();
  }
}

TEST_F(GatherScheduleTest, GatesAndPacing) {
  AddSite("s", 0, 1, 100);
  m_port.userPeriod = true;
  struct Row {
    std::uint32_t second;
    bool force;
    bool runs;
  } rows[] = {{21599, false, false}, {21600, false, true}, {79200, false, true}, {79201, false, false}, {21599, true, true}};
  for (const Row& row : rows) {
    GatherManager::The().m_lastPass = Instant();
    m_port.gathered.clear();
    m_port.secondOfDay = row.second;
    m_sites[0]->SetLastScheduled(Instant(cNow.Microseconds() - 100 * S));
    Pass(row.force);
    EXPECT_EQ(!m_port.gathered.empty(), row.runs) << row.second;
  }
  m_port.userPeriod = false;

  // Two paced passes 59 seconds apart: the second does nothing, unless the
  // network came back.
  GatherManager::The().m_lastPass = Instant();
  m_port.gathered.clear();
  auto due = [&] { m_sites[0]->SetLastScheduled(Instant(m_port.now.Microseconds() - 100 * S)); };
  due();
  Pass(false);
  m_port.now = Instant(cNow.Microseconds() + 59 * S);
  due();
  Pass(false);
  EXPECT_EQ(m_port.gathered.size(), 1u);
  GatherManager::The().TriggerNonTimerRetry();
  Pass(false);
  EXPECT_EQ(m_port.gathered.size(), 2u);
  EXPECT_FALSE(GatherManager::The().GetGatherNow());

  // The clock set back an hour: the pass runs; a mark time 40 minutes ahead
  // becomes now + 1 s and the site waits.
  m_port.now = Instant(cNow.Microseconds() - 3600 * S);
  m_sites[0]->SetLastScheduled(Instant(m_port.now.Microseconds() - 100 * S));
  m_sites[0]->SetMarkTime(Instant(m_port.now.Microseconds() + 2400 * S));
  Pass(false);
  EXPECT_EQ(m_port.gathered.size(), 2u);
  EXPECT_EQ(m_sites[0]->GetMarkTime().Microseconds(), m_port.now.Microseconds() + S);
}

TEST_F(GatherScheduleTest, FailuresWaitLongerAndTheFourthDropsTheRequiredVersion) {
  Site& site = AddSite("s", 0, 1, 100);
  site.SetRequiredVersion(9);
  m_port.result = TransportStatus(TransportStatus::eServerNotAvailable);
  const std::int64_t delays[] = {60, 300, 1800, 1800};
  for (int i = 0; i < 4; ++i) {
    site.SetMarkTime(Instant());
    site.SetLastScheduled(Instant(m_port.now.Microseconds() - 100 * S));
    GatherManager::The().m_lastPass = Instant();
    Pass(false);
    EXPECT_EQ(site.GetMarkTime().Microseconds() - m_port.now.Microseconds(), delays[i] * S) << i;
    EXPECT_EQ(site.GetRequiredVersion(), i < 3 ? 9u : 0u) << i;
  }
  EXPECT_EQ(m_port.log.back(), "FAILED to Synchronize - Server is not available, try again later.");
  // The non-timer flag: a failure sets no delay.
  site.SetMarkTime(Instant());
  site.SetNonTimerGatherFlag(true);
  GatherManager::The().m_lastPass = Instant();
  Pass(false);
  EXPECT_EQ(site.GetMarkTime(), Instant());
  EXPECT_FALSE(site.GetNonTimerGatherFlag());
}

// On a full disk neither the client-log line nor the save after the gather
// can be written: the pass ends as for any failure, its retry delay stored,
// and the following passes wait for it.
TEST_F(GatherScheduleTest, AFullDiskIsAFailureLikeAnyOther) {
  Site& site = AddSite("s", 0, 1, 100);
  m_port.diskFull = true;
  m_port.result = TransportStatus(TransportStatus::eLocalFile, "No space left on device writing FileLNew");
  EXPECT_FALSE(Pass(true));
  EXPECT_EQ(site.GetMarkTime().Microseconds() - m_port.now.Microseconds(), 60 * S);
  EXPECT_EQ(m_port.saves, 1);
  EXPECT_TRUE(m_port.fullReport);
  EXPECT_TRUE(site.IsDirty());
  EXPECT_NE(std::find(m_port.debug.begin(), m_port.debug.end(),
                      "FAILED to Synchronize - Unable to open/write/read local file. - No space left on device "
                      "writing FileLNew"),
            m_port.debug.end());
  for (int second = 1; second < 60; second += 5) {
    m_port.now = Instant(cNow.Microseconds() + second * 61 * S / 60);
    GatherManager::The().m_lastPass = Instant();
    Pass(false);
  }
  EXPECT_EQ(m_port.gathered.size(), 1u) << "asked again before the retry delay";
  // A successful gather whose save fails keeps the site changed, for the
  // next save.
  m_port.result = TransportStatus::Success();
  site.SetMarkTime(Instant());
  EXPECT_FALSE(Pass(true));
  EXPECT_EQ(m_port.gathered.size(), 2u);
  EXPECT_TRUE(site.IsDirty());
}

TEST_F(GatherScheduleTest, CodeTwentyFourDeletesTheSiteAndEndsThePass) {
  Site& master = AddSite("master", 0, 1, 100);
  master.SetMasterActionType();
  master.SetActionSite(true);
  AddSite("other", 0, 1, 100);
  m_port.master = &master;
  m_port.result = TransportStatus(TransportStatus::eSiteDataCorrupted);
  EXPECT_TRUE(Pass(true));
  EXPECT_EQ(m_port.gathered, (std::vector<std::string>{"master"}));
  EXPECT_EQ(m_port.deleted, (std::vector<std::string>{"master"}));
  EXPECT_EQ(m_port.master, nullptr);
  EXPECT_TRUE(m_port.fullReport);
}

TEST_F(GatherScheduleTest, MatchingSitesByTheChecksumOfTheirURL) {
  // Marking a site stamps it with the system's clock, a moment after this
  // (the python call below takes a while): the pass's clock runs two seconds
  // ahead so that the mark can never lie after the pass.
  m_port.now = Instant(Instant::Now().Microseconds() + 2 * S);
  Site& one = AddSite("one", 0, 86400, 0);
  AddSite("two", 0, 86400, 0).SetLastScheduled(m_port.now);  // not due
  one.SetVersion(4);
  const std::string crc = testsupport::RunPython(
      "import crcmod.predefined\nprint(crcmod.predefined.mkCrcFun('crc-32-bzip2')(b'http://r/one'))\n");
  const unsigned long checksum = std::stoul(crc);
  EXPECT_EQ(SiteURLChecksum(one), checksum);
  bool action = true, other = true, current = false;
  EXPECT_FALSE(GatherManager::The().GatherMatchingSites(action, other, current, 4, checksum, m_auth));
  EXPECT_TRUE(current);
  EXPECT_FALSE(action || other);
  EXPECT_TRUE(m_port.gathered.empty());
  EXPECT_TRUE(GatherManager::The().GatherMatchingSites(action, other, current, 5, checksum, m_auth));
  EXPECT_TRUE(other);
  EXPECT_EQ(m_port.gathered, (std::vector<std::string>{"one"}));
}

// The gather repeat count comes only from the site data file: a huge one
// saturates the due test instead of wrapping; a small one multiplies the
// repeat.
TEST_F(GatherScheduleTest, TheRepeatCountOfTheSiteDataFile) {
  sitetest::Storage storage;
  Site master(Stringy("master"), URL(ConstData("http://r/master")));
  m_port.master = &master;
  m_port.now = Instant::Now();
  master.SetLastScheduled(m_port.now);  // not due itself
  const std::uint32_t now = static_cast<std::uint32_t>(m_port.now.Microseconds() / S);
  struct Row {
    const char* name;
    std::uint32_t count;
    std::uint32_t repeat;
    std::uint32_t ago;
    bool gathered;
  } rows[] = {
      // (2^32) x (2^32 - 1) seconds: far past what 64-bit microseconds hold.
      {"huge count and repeat", 0xFFFFFFFF, 0xFFFFFFFF, 100000, false},
      {"three, not yet", 3, 60, 239, false},
      {"three, due", 3, 60, 240, true},
  };
  for (const Row& row : rows) {
    const std::string name = std::string("c") + std::to_string(row.count) + "-" + std::to_string(row.ago);
    sitetest::WriteSiteData(storage.MakeSite(name),
                            "type='>Custom Site:t', url='http://r/" + name + "', option=0, pub=" +
                                std::to_string(row.repeat) + ", repeat=" +
                                std::to_string(row.count) + ", sched=" + std::to_string(now - row.ago) +
                                ", start=" + std::to_string(now - 200000));
    std::unique_ptr<Site> site(Site::Load(Stringy(name.c_str()), &master));
    ASSERT_NE(site, nullptr) << row.name;
    ASSERT_EQ(site->GetStatistics().m_gatherRepeatCount, row.count) << row.name;
    m_port.gathered.clear();
    GatherManager::The().m_lastPass = Instant();
    Pass(false);
    EXPECT_EQ(m_port.gathered.size(), row.gathered ? 1u : 0u) << row.name;
  }
  SiteMapHolder::ReleaseAll();
}

}  // namespace
