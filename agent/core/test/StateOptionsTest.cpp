// The behaviour around the settings: cached communication values, the
// full-report marker, locations, state values and the action lock.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DateTimeText.h"
#include "FileItem.h"
#include "OptionsFixture.h"
#include "ReservedNames.h"
#include "SettingsManager.h"
#include "StoragePath.h"
#include "TimeText.h"
#include "URL.h"

namespace {

using optionstest::StoredSetting;
using optionstest::StoredState;
using optionstest::StoreSetting;
using optionstest::StoreState;

class StateOptionsTest : public optionstest::OptionsTest {};

bool Exists(const FileLocation& location) { return FileItem().TryToGet(location); }

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

std::string UtcText(Instant instant) { return TimeToText(instant, TimeZone(0)).String(); }

TEST_F(StateOptionsTest, CommunicationControlsReportEachChange) {
  struct Step {
    const char* user;
    const char* server;
    const char* port;
    bool changed;
    const char* expectedServer;
    unsigned expectedPort;
  };
  const Step steps[] = {
      {nullptr, nullptr, nullptr, false, "", 0},
      {"me", "proxy.example.net", "3128", true, "proxy.example.net", 3128},
      {"me", "proxy.example.net", "3128", false, "proxy.example.net", 3128},
      {"me", nullptr, "3128", true, "", 3128},  // removing the server
      {"me", nullptr, "3128", false, "", 3128},
      {"me", nullptr, "70000", true, "", 0},  // repaired to 0
      {"me", nullptr, nullptr, false, "", 0},
      {nullptr, nullptr, "8080", true, "", 8080},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(&step - steps);
    StoreSetting("_KLDClient_Comm_ProxyUser", step.user);
    StoreSetting("_KLDClient_Comm_ProxyServer", step.server);
    StoreSetting("_KLDClient_Comm_ProxyPort", step.port);
    EXPECT_EQ(Options().RefreshCommunicationControls(), step.changed);
    EXPECT_STREQ(Options().GetProxyServer().Text(), step.expectedServer);
    EXPECT_EQ(Options().GetProxyPort(), step.expectedPort);
  }
}

TEST_F(StateOptionsTest, MaximumRegisterDelayIsNeverBelowTheMinimum) {
  struct Row {
    const char* minimum;
    const char* maximum;
    std::uint32_t expected;
  };
  const Row rows[] = {{"60", "10", 60}, {"10", "60", 60}, {nullptr, nullptr, 120}, {"120", nullptr, 120}};
  for (const Row& row : rows) {
    StoreSetting("_KLDClient_Register_AttemptMinDelaySeconds", row.minimum);
    StoreSetting("_KLDClient_Register_AttemptMaxDelaySeconds", row.maximum);
    EXPECT_EQ(Options().GetMaxRegisterAttemptDelaySeconds(), row.expected);
  }
}

TEST_F(StateOptionsTest, ListenPortIsTakenOnceAndStored) {
  StoreState("ListenPort", "65535");
  EXPECT_EQ(Options().ListenPort(), 6603);
  StoreState("ListenPort", "0");
  EXPECT_EQ(Options().ListenPort(), 0);
  StoreState("ListenPort", "7000");
  EXPECT_EQ(Options().ListenPort(), 0);  // the cache no longer holds 6603
  EXPECT_TRUE(Options().SetListenPort(52311));
  m_settings.Reload();
  EXPECT_EQ(StoredState("ListenPort"), "52311");
  EXPECT_EQ(Options().ListenPort(), 52311);
}

TEST_F(StateOptionsTest, FullReportMarkerFollowsTheSetting) {
  const FileLocation marker(StoragePath::GetGlobalLocation(), "__fullReportNeeded");
  ::unlink(marker.FullPathName());
  StoreSetting("_KLDClient_Report_FullReportEnable", "0");
  Options().SetFullReportNeeded(true);
  EXPECT_FALSE(Exists(marker));
  ::close(::open(marker.FullPathName(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_FALSE(Options().GetFullReportNeeded());
  Options().SetFullReportNeeded(false);
  EXPECT_TRUE(Exists(marker));  // not the options' to remove while disabled

  StoreSetting("_KLDClient_Report_FullReportEnable", nullptr);  // default: enabled
  EXPECT_TRUE(Options().GetFullReportNeeded());
  Options().SetFullReportNeeded(false);
  EXPECT_FALSE(Exists(marker));
  EXPECT_FALSE(Options().GetFullReportNeeded());
  Options().SetFullReportNeeded(false);  // nothing to remove
  Options().SetFullReportNeeded(true);
  Options().SetFullReportNeeded(true);  // opened anew
  EXPECT_TRUE(Options().GetFullReportNeeded());
  EXPECT_EQ(FileItem(marker).Length(), 0u);
}

TEST_F(StateOptionsTest, LocationsAndTheRevocationStore) {
  EXPECT_STREQ(Options().StoragePath().FullPathName(), "/var/opt/KLDClient");
  EXPECT_STREQ(Options().LibPath().FullPathName(), "/opt/KLDClient/KLDLib");
  EXPECT_STREQ(Options().LogFileLocation().FullPathName(), "");
  StoreState("StoragePath", "/srv/agent/");
  StoreState("EMsgFile", "/srv/debug.log");
  EXPECT_STREQ(Options().StoragePath().FullPathName(), "/srv/agent");
  EXPECT_STREQ(Options().LogFileLocation().FullPathName(), "/srv/debug.log");
  StoreState("EMsgFile", nullptr);
  EXPECT_STREQ(Options().LogFileLocation().FullPathName(), "/srv/debug.log");
  const FileLocation revocations(StoragePath::GetGlobalLocation(), cRESERVED_FILENAME_REVOCATIONSTORE);
  const OptionsManager& readOnly = Options();  // a const caller may ask
  EXPECT_EQ(readOnly.GetRevocationLocation(), revocations);
}

TEST_F(StateOptionsTest, ActionMastheadComesFromTheEnvironment) {
  ::unsetenv("KLDClientActionMastheadPath");
  ::testing::internal::CaptureStderr();
  EXPECT_STREQ(Options().ActionMasthead().FullPathName(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KLDClientActionMastheadPath must be set\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Options().SetActionMasthead(FileLocation(m_dir.File("any").c_str())));
  ::testing::internal::GetCapturedStderr();

  const std::string folder = m_dir.File("site");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string target = folder + "/actionsite.afxm";
  testsupport::WriteFile(target, "old masthead");
  ::setenv("KLDClientActionMastheadPath", target.c_str(), 1);
  EXPECT_STREQ(Options().ActionMasthead().FullPathName(), target.c_str());

  ::unsetenv("KLDClientActionMastheadPath");
  ::testing::internal::CaptureStderr();
  EXPECT_STREQ(Options().ActionMasthead().FullPathName(), target.c_str());  // the location last set
  ::testing::internal::GetCapturedStderr();
  ::setenv("KLDClientActionMastheadPath", target.c_str(), 1);

  EXPECT_TRUE(Options().SetActionMasthead(FileLocation(target.c_str())));  // itself: nothing copied
  EXPECT_EQ(testsupport::ReadFile(target), "old masthead");

  EXPECT_FALSE(Options().SetActionMasthead(FileLocation(m_dir.File("missing").c_str())));
  EXPECT_EQ(testsupport::ReadFile(target), "old masthead");

  const std::string source = m_dir.File("new.afxm");
  testsupport::WriteFile(source, "new masthead");
  EXPECT_TRUE(Options().SetActionMasthead(FileLocation(source.c_str())));
  EXPECT_EQ(testsupport::ReadFile(target), "new masthead");
  // The copy went through a temporary beside the target: nothing else is left.
  EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"actionsite.afxm"});
}

TEST_F(StateOptionsTest, RelaySelectTimeIsKeptInWholeSeconds) {
  Instant time;
  EXPECT_FALSE(Options().GetLastRelaySelectTime(time));
  EXPECT_TRUE(Options().SetLastRelaySelectTime(Instant(1700000000999999)));
  EXPECT_TRUE(Options().GetLastRelaySelectTime(time));
  EXPECT_EQ(time, Instant(1700000000000000));
  EXPECT_EQ(StoredState("LastRelaySelectTime"), "1700000000");
  EXPECT_TRUE(Options().SetLastRelaySelectTime(Instant(-1500000)));  // toward zero
  EXPECT_EQ(StoredState("LastRelaySelectTime"), "-1");
}

TEST_F(StateOptionsTest, EngineFailureRecordsTheLocalTimeAndContent) {
  const Instant before = Instant::Now();
  EXPECT_TRUE(Options().SetRelevanceResetFailed("reset failed here"));
  m_settings.Reload();
  EXPECT_EQ(StoredSetting("_KLDClient_EngineFailure_Content"), "reset failed here");
  const std::string text = StoredSetting("_KLDClient_EngineFailure_Time");
  const Instant stored(TextToTime(ConstData(text)));
  EXPECT_GE(stored, before) << text;
  EXPECT_LE(stored, Instant::Now()) << text;
  EXPECT_EQ(text, TimeToText(stored, TimeZone::Local()).String());
}

TEST_F(StateOptionsTest, ActionLockControllerIsOneOfThreeWords) {
  struct Row {
    const char* text;
    ActionLockController controller;
    const char* stored;
  };
  const Row rows[] = {
      {"client", ActionLockClient, "client"}, {"CONSOLE", ActionLockConsole, "CONSOLE"},
      {"Nobody", ActionLockNobody, "Nobody"}, {"operator", ActionLockNobody, "nobody"},
      {"", ActionLockNobody, "nobody"},       {nullptr, ActionLockNobody, "nobody"},
  };
  EXPECT_EQ(Options().GetActionLockController(), ActionLockNobody);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? row.text : "null");
    Options().SetActionLockController(row.text);
    EXPECT_EQ(Options().GetActionLockController(), row.controller);
    m_settings.Reload();
    EXPECT_EQ(StoredState("ActionLockController"), row.stored);
  }
}

TEST_F(StateOptionsTest, OmitListHoldsEachSiteOnce) {
  Options().SetActionLockOmitSite("Patches");
  Options().SetActionLockOmitSite("Patches");
  Options().SetActionLockOmitSite("");
  EXPECT_TRUE(Options().GetActionLockOmitSite("Patches"));
  EXPECT_FALSE(Options().GetActionLockOmitSite("patches"));  // exact
  EXPECT_TRUE(Options().GetActionLockOmitSite(""));
  EXPECT_EQ(options::State().m_actionLockOmitSites.size(), 2u);
  Options().ResetActionLockOmit();
  EXPECT_FALSE(Options().GetActionLockOmitSite("Patches"));
}

TEST_F(StateOptionsTest, LockStateReadsAsItsThreeForms) {
  struct Row {
    const char* stored;
    bool valid;
    Instant expire;
  };
  const Row rows[] = {
      {nullptr, false, Instant()},
      {"", false, Instant()},
      {"true", true, Instant(0)},
      {"TRUE", true, Instant(0)},
      {"False", true, Instant(1)},
      {"Mon, 02 Feb 2004 10:00:00 +0100", true, Instant(1075712400000000)},
      {"soon", false, Instant()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored ? row.stored : "absent");
    StoreSetting("__LockState", row.stored);
    Instant expire(12345);
    EXPECT_EQ(Options().GetActionLockExpireDate(expire), row.valid);
    if (row.valid) {
      EXPECT_EQ(expire, row.expire);
    }
  }
}

TEST_F(StateOptionsTest, LockStateIsWrittenWithItsEffectiveDate) {
  const Instant march(1078401600000000);  // Thu, 04 Mar 2004 12:00:00 +0000
  const Instant february(1075896000000000);
  const Instant until(1100000000000000);
  struct Step {
    Instant expire;
    Instant effective;
    const char* value;
    Instant date;
  };
  const Step steps[] = {
      {until, march, nullptr, march},            // locked until a time
      {Instant(1), february, nullptr, march},    // older: ignored
      {Instant(0), march, "true", march},        // same date: applied
      {Instant(1), march + TimeInterval(1000000), "false", march + TimeInterval(1000000)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(&step - steps);
    EXPECT_TRUE(Options().SetActionLockExpireDate(step.expire, step.effective));
    m_settings.Reload();
    const std::string value = step.value ? step.value : UtcText(until);
    EXPECT_EQ(StoredSetting("__LockState"), value);
    unsigned char date[64];
    bool exists = false;
    ASSERT_TRUE(GetSettingDateString("__LockState", date, sizeof date, exists));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(date)), UtcText(step.date));
  }
}

TEST_F(StateOptionsTest, InitialLockComesFromTheMastheadOnlyWithoutAState) {
  const Instant now(1100000000000000);
  struct Row {
    const char* masthead;
    const char* value;
  };
  const std::string inAnHour = UtcText(now + TimeInterval(3600000000));
  const Row rows[] = {
      {"", "false"}, {"OFF", "false"}, {"On", "true"}, {"3600", inAnHour.c_str()}, {"-60", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.masthead);
    StoreSetting("__LockState", nullptr);
    SetSettingDateString("__LockState", "");
    Options().SetActionLockInitialMastheadValue(row.masthead);
    Options().SetActionLockInitial(now);
    m_settings.Reload();
    const std::string expected = row.value ? row.value : UtcText(now - TimeInterval(60000000));
    EXPECT_EQ(StoredSetting("__LockState"), expected);
    unsigned char date[64];
    bool exists = false;
    ASSERT_TRUE(GetSettingDateString("__LockState", date, sizeof date, exists));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(date)), UtcText(Instant(0)));
  }
  // A stored state is never replaced, and any dated command overrides the
  // masthead's.
  Options().SetActionLockInitialMastheadValue("on");
  Options().SetActionLockInitial(now);
  EXPECT_EQ(StoredSetting("__LockState"), UtcText(now - TimeInterval(60000000)));
  EXPECT_TRUE(Options().SetActionLockExpireDate(Instant(1), Instant(1000000)));
  EXPECT_EQ(StoredSetting("__LockState"), "false");
  Options().TransferOldActionLock();
  EXPECT_EQ(StoredSetting("__LockState"), "false");
}

TEST_F(StateOptionsTest, ComputerIdIsWrittenToTheDebugLog) {
  const std::string log = DebugLogToFile();
  EXPECT_TRUE(Options().SetComputerId(4242));
  DebugLogOff();
  EXPECT_EQ(Options().ComputerId(), 4242u);
  EXPECT_NE(testsupport::ReadFile(log).find(": DebugMessage Computer ID (4242)\n"), std::string::npos);
}

TEST_F(StateOptionsTest, SecretsStayOutOfTheDebugLog) {
  const std::string log = DebugLogToFile();
  StoreSetting("_KLDClient_Comm_ProxyUser", "proxyuser");
  StoreSetting("_KLDClient_Comm_ProxyPass", "Pr0xySecret");
  StoreSetting("_KLDClient_Comm_ProxyServer", "proxy.example.net");
  EXPECT_TRUE(Options().RefreshCommunicationControls());
  EXPECT_STREQ(Options().GetProxyPass().Text(), "Pr0xySecret");
  // A server password in the action site's URL reaches every URL built
  // from it, and through them the debug lines.
  OptionsManager& o = Options();
  o.SetDivadeVovoInfo(URL(ConstData("http://agent:S3rverSecret@action.example.com:52311/actionsite.fxf")));
  Stringy url;
  o.SetConfigurationMain(true);
  o.GetRegistrationUrl(url);
  o.SetConfigurationMain(false);
  o.GetRegistrationUrl(url);
  EXPECT_NE(std::string(url.Text()).find("S3rverSecret"), std::string::npos);  // the URL itself keeps it
  o.SetConfigurationRoot();
  o.GetRegistrationUrl(url);
  o.SetRelayControlServer("http://agent:S3rverSecret@relay.example.net/");
  o.SetComputerId(1);
  o.SetRelevanceResetFailed("engine");
  DebugLogOff();
  const std::string text = testsupport::ReadFile(log);
  EXPECT_NE(text.find("Attempting to register"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pr0xySecret"), std::string::npos) << text;
  EXPECT_EQ(text.find("S3rverSecret"), std::string::npos) << text;
}

}  // namespace
