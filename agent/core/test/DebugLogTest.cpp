#include "EMsg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileLocation.h"
#include "FileSizeLimit.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "Stringy.h"
#include "TestSupport.h"
#include "URL.h"

namespace {

const char* const kDetail = "_KLDClient_EMsg_Detail";
const char* const kMaxSize = "_KLDClient_EMsg_MaxSize";
const char* const kFile = "_KLDClient_EMsg_File";

// The time text of a line: "Sun, 04 Jan 2004 13:05:09 +0100".
const char* const kTimePattern =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
    "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}";

bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from) + "<no LF>");
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The texts of the lines, without their time and ": ". Lines are split by
// hand: they may be long.
std::vector<std::string> Texts(const std::string& path) {
  std::vector<std::string> texts;
  if (!Exists(path)) return texts;
  const std::regex time(kTimePattern);
  for (const std::string& line : Lines(testsupport::ReadFile(path))) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || !std::regex_match(line.substr(0, colon), time)) {
      texts.push_back("<malformed> " + line.substr(0, 80));
    } else {
      texts.push_back(line.substr(colon + 2));
    }
  }
  return texts;
}

class DebugLogTest : public ::testing::Test {
protected:
  std::string LogPath(const char* name = "debug.log") const { return m_dir.File(name); }

  // Stores the three settings (null leaves one absent) and applies them.
  void Configure(const char* detail, const char* file, const char* maxSize = nullptr) {
    for (const char* name : {kDetail, kFile, kMaxSize}) DeleteRegString(0, Section(name).c_str(), "value");
    if (detail) SetSettingValueString(kDetail, detail);
    if (file) SetSettingValueString(kFile, file);
    if (maxSize) SetSettingValueString(kMaxSize, maxSize);
    EMsg::SetLogDetail();
  }
  void Configure(const char* detail, const std::string& file, const char* maxSize = nullptr) {
    Configure(detail, file.c_str(), maxSize);
  }

  static std::string Section(const char* name) {
    return std::string("Software\\Klonda\\CorvaneClient\\Settings\\Client\\") + name;
  }

  settingsfiles::SettingsFiles m_settings;
  testsupport::TempDir m_dir;
};

TEST_F(DebugLogTest, LineIsLocalTimeColonBlankTextAndLineFeed) {
  Configure("10", LogPath());
  ASSERT_FALSE(Exists(LogPath()));
  EMsg::DebugMessage("hello there");
  const std::string text = testsupport::ReadFile(LogPath());
  ASSERT_TRUE(std::regex_match(text, std::regex(std::string("^") + kTimePattern + ": DebugMessage \\(hello there\\)\n$")))
      << text;

  // The time is now, in the local zone, as Python reads the same RFC 2822 text.
  const std::string verdict = testsupport::RunPython(
      "import sys, time, email.utils\n"
      "stamp = sys.stdin.read().split(': ', 1)[0]\n"
      "parsed = email.utils.parsedate_tz(stamp)\n"
      "now = time.time()\n"
      "ok = abs(email.utils.mktime_tz(parsed) - now) < 60 and parsed[9] == time.localtime(now).tm_gmtoff\n"
      "print('ok' if ok else 'bad ' + stamp)\n",
      text);
  EXPECT_EQ(verdict, "ok\n");
}

struct EventRow {
  const char* name;
  std::function<void()> write;
  const char* text;  // null: no line
};

TEST_F(DebugLogTest, EventTexts) {
  const FileLocation file("/var/opt/KLDClient/__Data/site/content.fxf");
  const Stringy site("actionsite");
  const URL url(ConstData("http://secret-free.example/site"));
  const EventRow rows[] = {
      {"FailedToLoadDivadeVovo", [] { EMsg::FailedToLoadDivadeVovo(); }, "FailedToLoadDivadeVovo"},
      {"UnexpectedEvaluationException", [] { EMsg::UnexpectedEvaluationException(); }, "UnexpectedEvaluationException"},
      {"UnexpectedError", [] { EMsg::UnexpectedError(); }, "UnexpectedError"},
      {"DiskFullError", [] { EMsg::DiskFullError(); }, "DiskFullError"},
      {"FilePermissionError", [] { EMsg::FilePermissionError(); }, "FilePermissionError"},
      {"MissingRegistrationUrl", [] { EMsg::MissingRegistrationUrl(); }, "MissingRegistrationUrl"},
      {"FormatError", [] { EMsg::FormatError(); }, "FormatError"},
      {"FileIOError", [] { EMsg::FileIOError(); }, "FileIOError"},
      {"MastheadLoadFailure", [] { EMsg::MastheadLoadFailure(); }, "MastheadLoadFailure"},
      {"MastheadIncompatible", [] { EMsg::MastheadIncompatible(); }, "MastheadIncompatible"},
      {"MastheadBadAssert", [] { EMsg::MastheadBadAssert(); }, "MastheadBadAssert"},
      {"MastheadInvalidSignature", [] { EMsg::MastheadInvalidSignature(); }, "MastheadInvalidSignature"},
      {"MastheadNotRelevant()", [] { EMsg::MastheadNotRelevant(); }, "MastheadNotRelevant"},
      {"ReplaceMastheadFailed", [] { EMsg::ReplaceMastheadFailed(); }, "ReplaceMastheadFailed"},
      {"Pausing", [] { EMsg::Pausing(); }, "Pausing"},
      {"Resuming", [] { EMsg::Resuming(); }, "Resuming"},
      {"RegistrationFailed", [] { EMsg::RegistrationFailed(); }, "RegistrationFailed"},
      {"ErrorLoadingInspector", [] { EMsg::ErrorLoadingInspector("/opt/lib/x.so"); },
       "ErrorLoadingInspector (/opt/lib/x.so)"},
      {"MessageLoadSiteFailed", [&] { EMsg::MessageLoadSiteFailed(site, url); },
       "MessageLoadSiteFailed (actionsite)"},
      {"FailedToLoadSite", [&] { EMsg::FailedToLoadSite(site, url); },
       "FailedToLoadSite (actionsite)"},
      {"MastheadNotRelevant(site)", [&] { EMsg::MastheadNotRelevant(site, url); },
       "MastheadNotRelevant (actionsite)"},
      {"PostReportError", [] { EMsg::PostReportError("timeout"); }, "PostReportError (timeout)"},
      {"GatheringFromSite", [&] { EMsg::GatheringFromSite(site); }, "GatheringFromSite (actionsite)"},
      {"DebugMessage", [] { EMsg::DebugMessage("x"); }, "DebugMessage (x)"},
      {"DebugMessage(null)", [] { EMsg::DebugMessage(static_cast<const char*>(nullptr)); }, "DebugMessage ()"},
      {"VerboseMessage", [] { EMsg::VerboseMessage("v"); }, "VerboseMessage (v)"},
      {"Starting", [] { EMsg::Starting(); }, "Starting client version 6.0.29.06"},
      {"MinimumSystemRequirements", [] { EMsg::MinimumSystemRequirements(); },
       "Klonda will not run on versions of Windows NT before 4.0."},
      {"HasRequiredPermissions", [] { EMsg::HasRequiredPermissions(); },
       "Klonda needs a minimal set of access privileges to operate."},
      {"MissingEngine", [] { EMsg::MissingEngine(); }, "A Klonda component (Engine.dll) is missing."},
      {"IncompatibleEngine", [] { EMsg::IncompatibleEngine(); },
       "A Klonda component (Engine.dll) is incompatible or damaged."},
      {"StorageCreationError", [] { EMsg::StorageCreationError(); }, "Cannot create local working directory."},
      {"IncompatibleInspector", [] { EMsg::IncompatibleInspector("/opt/lib/y.so"); },
       "IncompatibleInspector. (/opt/lib/y.so)"},
      {"SetStateRunning", [] { EMsg::SetStateRunning(); }, "Running"},
      {"RelaySelect(text)", [] { EMsg::RelaySelect("Going direct."); }, "Relay Selection:  (Going direct.)"},
      {"RelaySelect(text, detail)", [] { EMsg::RelaySelect("Attempt to select", "relay1"); },
       "Relay Selection: Attempt to select (relay1)"},
      {"SiteSynchronization", [&] { EMsg::SiteSynchronization(site, Stringy("ok")); },
       "SiteSynchronization: actionsite (ok)"},
      {"DownloadSuccess", [] { EMsg::DownloadSuccess("http://r/a", "200"); }, "Download success: http://r/a (200)"},
      {"DownloadError", [] { EMsg::DownloadError("http://r/b", "404"); }, "Download error: http://r/b (404)"},
      {"Unregistered", [] { EMsg::Unregistered(); }, "Running Unregistered"},
      {"EvaluationUnSideLinedFile", [&] { EMsg::EvaluationUnSideLinedFile(file); }, "UnSideLined file: content.fxf"},
      {"EvaluationSideLinedFile", [&] { EMsg::EvaluationSideLinedFile(file); },
       "SideLined file: /var/opt/KLDClient/__Data/site/content.fxf"},
      {"DebugMessage(text, detail)", [] { EMsg::DebugMessage("Saving", "site"); }, "DebugMessage Saving (site)"},
      {"DebugMessage(text, file)", [&] { EMsg::DebugMessage("Loaded", file); },
       "DebugMessage Loaded (/var/opt/KLDClient/__Data/site/content.fxf)"},
      {"NewCommandArrived used", [] { EMsg::NewCommandArrived(9, 4294967295u, 0, true); },
       "NewCommandArrived 9 4294967295 0 (used)"},
      {"NewCommandArrived not used", [] { EMsg::NewCommandArrived(1, 2, 3, false); },
       "NewCommandArrived 1 2 3 (not used)"},
      {"NewCommandUsed", [] { EMsg::NewCommandUsed(12, 0, 7); }, "NewCommandUsed 12 0 7"},
      {"ActionDebugMessage", [] { EMsg::ActionDebugMessage(42, "started"); }, "ActionDebugMessage (action 42 ) started"},
      {"NewDivadeVovoVersion", [] { EMsg::NewDivadeVovoVersion(1234); }, "New action site version 1234"},
      {"EvaluationSuspend", [] { EMsg::EvaluationSuspend("s", "f", 99); },
       "Evaluation stopped, saving site and file: s, f, offset = 99"},
      {"EvaluationSuspend empty", [] { EMsg::EvaluationSuspend("", nullptr, 0); },
       "Evaluation stopped, saving site and file: <no site>, <no file>, offset = 0"},
      {"EvaluationResumeSkipSite", [] { EMsg::EvaluationResumeSkipSite("s"); },
       "Evaluation resuming, skipping site: s"},
      {"EvaluationResumeSkipSite null", [] { EMsg::EvaluationResumeSkipSite(nullptr); },
       "Evaluation resuming, skipping site: <no site>"},
      {"EvaluationResumeSkipFile", [] { EMsg::EvaluationResumeSkipFile(""); },
       "Evaluation resuming, skipping file: <no file>"},
      {"EvaluationResumeNoSite", [] { EMsg::EvaluationResumeNoSite(); },
       "Evaluation resuming, Saved site not found or changed, resuming at start of site loop"},
      {"EvaluationResumeNoFile", [] { EMsg::EvaluationResumeNoFile(); },
       "Evaluation resuming, Saved file not found or changed, resuming at start of file loop"},
      {"EvaluationResumeAtSite", [] { EMsg::EvaluationResumeAtSite("s"); }, "Evaluation resuming at site: s"},
      {"EvaluationResumeAtFile", [] { EMsg::EvaluationResumeAtFile(nullptr); },
       "Evaluation resuming at file: <no file>"},
      {"EvaluationResumeSiteNotMarked", [] { EMsg::EvaluationResumeSiteNotMarked("s"); },
       "Evaluation resume postponed, site not marked for evaluation: s"},
      {"EvaluationResumeAtOffset", [] { EMsg::EvaluationResumeAtOffset(4096); }, "Evaluation resuming at 4096"},
      {"ResetResumeState", [] { EMsg::ResetResumeState(); }, "Evaluation resume state reset"},
      {"ConnectionEvent", [] { EMsg::ConnectionEvent(); }, "Client detected possible network connection event."},
      {"EvaluationFileTime", [] { EMsg::EvaluationFileTime("a.fxf", "12 ms"); }, "a.fxf (12 ms)"},
      {"EvaluationFileTime no file", [] { EMsg::EvaluationFileTime(nullptr, "12 ms"); }, nullptr},
      {"EvaluationFileTime no time", [] { EMsg::EvaluationFileTime("a.fxf", nullptr); }, nullptr},
  };
  Configure("4294967295", LogPath());
  for (const EventRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = Texts(LogPath()).size();
    row.write();
    const std::vector<std::string> texts = Texts(LogPath());
    if (!row.text) {
      EXPECT_EQ(texts.size(), before);
      continue;
    }
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_EQ(texts.back(), row.text);
  }
}

TEST_F(DebugLogTest, DetailLevelDecidesWhatIsWritten) {
  struct Row {
    const char* detail;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"1", {"UnexpectedError"}},
      {"2", {"UnexpectedError", "FormatError"}},
      {"5", {"UnexpectedError", "FormatError", "RegistrationFailed"}},
      {"9", {"UnexpectedError", "FormatError", "RegistrationFailed", "GatheringFromSite (s)"}},
      {"10", {"UnexpectedError", "FormatError", "RegistrationFailed", "GatheringFromSite (s)", "DebugMessage (x)"}},
      {"999",
       {"UnexpectedError", "FormatError", "RegistrationFailed", "GatheringFromSite (s)", "DebugMessage (x)"}},
      {"1000",
       {"UnexpectedError", "FormatError", "RegistrationFailed", "GatheringFromSite (s)", "DebugMessage (x)",
        "VerboseMessage (v)"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    const std::string path = LogPath(("levels" + std::to_string(++n)).c_str());
    Configure(row.detail, path);
    EXPECT_EQ(EMsg::GetLogDetail(), std::stoul(row.detail));
    EMsg::UnexpectedError();                // 1
    EMsg::FormatError();                    // 2
    EMsg::RegistrationFailed();             // 5
    EMsg::GatheringFromSite(Stringy("s"));  // 9
    EMsg::DebugMessage("x");                // 10
    EMsg::VerboseMessage("v");              // 1000
    EXPECT_EQ(Texts(path), row.expected);
  }
}

TEST_F(DebugLogTest, DetailZeroCreatesNoFile) {
  Configure("0", LogPath(), "1000");
  Configure(nullptr, LogPath("other.log"));  // absent: detail 0 as well
  EXPECT_EQ(EMsg::GetLogDetail(), 0u);
  EMsg::UnexpectedError();
  EMsg::DebugMessage("x");
  EXPECT_FALSE(Exists(LogPath()));
  EXPECT_FALSE(Exists(LogPath("other.log")));
}

TEST_F(DebugLogTest, DetailZeroKeepsTheFileForLater) {
  Configure("5", LogPath());
  EMsg::Pausing();
  Configure("0", LogPath("ignored.log"));
  EMsg::Resuming();
  Configure("5", nullptr);  // no file setting: the earlier name stays
  EMsg::RegistrationFailed();
  EXPECT_EQ(Texts(LogPath()), (std::vector<std::string>{"Pausing", "RegistrationFailed"}));
  EXPECT_FALSE(Exists(LogPath("ignored.log")));
}

TEST_F(DebugLogTest, EmptyOrOverlongFileSetting) {
  Configure("10", LogPath());
  EMsg::DebugMessage("first");
  Configure("10", std::string(1024, 'a'));  // does not fit: the name stays
  EMsg::DebugMessage("second");
  Configure("10", "");  // empty: nothing is written
  EMsg::DebugMessage("third");
  EXPECT_EQ(Texts(LogPath()), (std::vector<std::string>{"DebugMessage (first)", "DebugMessage (second)"}));
}

TEST_F(DebugLogTest, MaximumSizeStopsAppendingOnceReached) {
  struct Row {
    const char* name;
    int initialSize;  // -1: no file
    const char* maxSize;
    std::vector<std::string> texts;  // of the lines written after the initial ones
  };
  const Row rows[] = {
      {"below the limit: one more line, which crosses it", 99, "100", {"DebugMessage (one)"}},
      {"at the limit exactly", 100, "100", {}},
      {"past the limit", 101, "100", {}},
      {"a missing file is always started", -1, "0", {"DebugMessage (one)"}},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = LogPath(("sized" + std::to_string(++n)).c_str());
    std::vector<std::string> expected;
    if (row.initialSize >= 0) {
      testsupport::WriteFile(path, std::string(static_cast<std::size_t>(row.initialSize) - 1, 'x') + "\n");
      expected.push_back("<malformed> " + std::string(std::min(row.initialSize - 1, 80), 'x'));
    }
    Configure("10", path, row.maxSize);
    EMsg::DebugMessage("one");
    EMsg::DebugMessage("two");
    expected.insert(expected.end(), row.texts.begin(), row.texts.end());
    EXPECT_EQ(Texts(path), expected);
  }
}

// A write the system stops short (here the file-size limit; a full disk or
// a quota alike) leaves no fragment for the next line to be glued to.
TEST_F(DebugLogTest, ALineTheSystemTakesOnlyInPartIsCutOffAgain) {
  Configure("10", LogPath());
  auto Size = [this] {
    struct stat status {};
    return ::stat(LogPath().c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  };
  const int status = filesizelimit::InChild([&] {
    EMsg::DebugMessage("line one");
    const std::uint64_t before = Size();
    if (before == 0 || !filesizelimit::LimitTo(before + 40)) return 2;
    EMsg::DebugMessage(("line two, " + std::string(200, 'x')).c_str());
    const bool cut = Size() == before;
    if (!filesizelimit::Lift()) return 3;
    EMsg::DebugMessage("line three");
    return cut ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: the part written stayed in the file";
  EXPECT_EQ(Texts(LogPath()), (std::vector<std::string>{"DebugMessage (line one)", "DebugMessage (line three)"}));
}

TEST_F(DebugLogTest, MaximumSizeSettingOutOfRangeReadsAsDefault) {
  Configure("10", LogPath(), "1073741825");
  std::uint32_t stored = 0;
  ASSERT_TRUE(GetSettingValueNumeric(kMaxSize, stored, 0, 4294967295u, 0));
  EXPECT_EQ(stored, 536870912u);
}

TEST_F(DebugLogTest, LinesOfConcurrentWritersAreNeverTorn) {
  Configure("10", LogPath());
  constexpr int kThreads = 16;
  constexpr int kLines = 150;
  constexpr std::size_t kLength = 6000;
  auto Payload = [](int thread, int line) {
    std::string text = std::to_string(thread) + "/" + std::to_string(line) + ":";
    text.append(kLength, static_cast<char>('a' + (thread * 7 + line) % 26));
    return text;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &Payload] {
      for (int i = 0; i < kLines; ++i) EMsg::DebugMessage(Payload(t, i).c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> texts = Texts(LogPath());
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
  for (const std::string& text : texts) {
    // "DebugMessage (" thread "/" line ":" letters ")"
    ASSERT_EQ(text.rfind("DebugMessage (", 0), 0u) << text.substr(0, 80);
    const std::size_t slash = text.find('/');
    const std::size_t colon = text.find(':');
    ASSERT_NE(slash, std::string::npos) << text.substr(0, 80);
    ASSERT_NE(colon, std::string::npos) << text.substr(0, 80);
    const int t = std::stoi(text.substr(14, slash - 14));
    const int i = std::stoi(text.substr(slash + 1, colon - slash - 1));
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << text.substr(0, 80);
    EXPECT_EQ(text, "DebugMessage (" + Payload(t, i) + ")");
    EXPECT_FALSE(seen[t][i]);
    seen[t][i] = true;
  }
}

TEST_F(DebugLogTest, SecretsNeverReachTheFile) {
  struct Row {
    const char* text;
    const char* written;
    const char* secret;  // must not occur in the file
  };
  // What follows "DebugMessage (": a hidden part may take the closing
  // parenthesis with it.
  const Row rows[] = {
      {"Download url: 'http://agent:s3cr3t@relay.example:52311/file'",
       "Download url: 'http://agent:****@relay.example:52311/file')", "s3cr3t"},
      {"https://u:pw1@a/x and ftp://v:pw2@b", "https://u:****@a/x and ftp://v:****@b)", "pw2"},
      {"http://u:p@ss@host/", "http://u:****@host/)", "ss@"},
      {"Command succeeded setting \"_KLDClient_Comm_ProxyPass\"=\"hunter2\" on \"Sun, 04 Jan 2004\" for client",
       "Command succeeded setting \"_KLDClient_Comm_ProxyPass\" ****", "hunter2"},
      {"_kldclient_comm_proxypass=hunter3", "_kldclient_comm_proxypass ****", "hunter3"},
      {"Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA==", "Proxy-Authorization: Basic ****", "dXNlcjpw"},
      {"authorization: Basic Zm9vOmJhcg== next", "authorization: Basic **** next)", "Zm9vOmJhcg"},
      // Nothing secret: unchanged.
      {"http://user@host:8080/path", "http://user@host:8080/path)", nullptr},
      {"http://host:8080/a@b", "http://host:8080/a@b)", nullptr},
      {"mailto:someone@example.com", "mailto:someone@example.com)", nullptr},
      {"http://u:@host/", "http://u:@host/)", nullptr},
      {"Gathering http://user@host/path", "Gathering http://user@host/path)", nullptr},
      {"user@host: http://a@b/c", "user@host: http://a@b/c)", nullptr},
  };
  Configure("10", LogPath());
  for (const Row& row : rows) EMsg::DebugMessage(row.text);
  EMsg::DownloadError("http://a:topsecret@h/f", "401");
  EMsg::RelaySelect("Attempt to select", "http://b:topsecret@relay/");

  const std::vector<std::string> texts = Texts(LogPath());
  ASSERT_EQ(texts.size(), sizeof rows / sizeof rows[0] + 2);
  for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    EXPECT_EQ(texts[i], std::string("DebugMessage (") + rows[i].written);
  }
  const std::string file = testsupport::ReadFile(LogPath());
  for (const Row& row : rows) {
    if (row.secret) {
      EXPECT_EQ(file.find(row.secret), std::string::npos) << row.secret;
    }
  }
  EXPECT_EQ(file.find("topsecret"), std::string::npos);
}

}  // namespace
