/*
 * Checks the questions put to relays over HTTP: whether downloads are available and from where,
 * what a relay offers, which id it has and whether a computer is its descendant. Test relays with
 * scripted answers run on loopback addresses, and the fixture leads the queries to them through an
 * Environment installed before each test and removed after it. Tests compare the returned values
 * with the exact log lines in g_log and with the requests the relays recorded. The log, its hook
 * and the storage folder are shared by the whole suite, so its tests must not run at once in one
 * process.
 */
#include "RelayQueries.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileLocation.h"
#include "NetworkServices.h"
#include "HttpTestPeers.h"
#include "RelayEnvironment.h"
#include "TestRelay.h"
#include "TestSupport.h"
#include "StoragePath.h"

namespace {

using Relay = testsupport::TestRelay;
using testsupport::RelayRule;
using testsupport::RelayRules;

// Global because the log hook is a lambda without captures and can reach nothing else. Tests clear
// it before each call whose lines they compare.
std::vector<std::string> g_log;

// Answers each question from a plain field, so a test sets up a situation by assigning fields. An
// empty URL means that there is no such relay.
struct Environment : RelayEnvironment {
  bool unregistered = false, direct = false, directOnFail = false, bypass = false;
  std::string local, primary, secondary, mirror;
  std::vector<std::string> actionDebug;

  bool GetDownloadDirect() override { return direct; }
  bool GetDownloadDirectOnFail() override { return directOnFail; }
  bool DownloadMirrorBypass() override { return bypass; }
  bool IsUnregistered() override { return unregistered; }
  Stringy BuildLocalDownloadRelayUrl() override { return Stringy(local.c_str()); }
  Stringy PrimaryDownloadRelayUrl() override { return Stringy(primary.c_str()); }
  Stringy SecondaryDownloadRelayUrl() override { return Stringy(secondary.c_str()); }
  Stringy MirrorDownloadUrl() override { return Stringy(mirror.c_str()); }
  void ActionDebugMessage(std::uint32_t id, const char* text) override {
    actionDebug.push_back(std::to_string(id) + " " + text);
  }
};

// Records the last source reported. The flag is needed besides the URL, because a direct download
// is reported with an empty URL and would look like no report at all.
struct Source : DownloadSourceTarget {
  bool set = false;
  std::string url;
  std::uint32_t id = 0;
  void SetMirrorUrl(const Stringy& u, std::uint32_t actionId) override {
    set = true;
    url = u.Text();
    id = actionId;
  }
};

class RelayQueriesTest : public ::testing::Test {
protected:
  // One folder serves the whole suite, since the storage location is set once for the process. The
  // relays also get its path, so it must outlive them.
  static void SetUpTestSuite() {
    s_folder = new testsupport::TempDir;
    StoragePath::SetStorageLocation(FileLocation(s_folder->Path().c_str()));
  }
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
  }
  void SetUp() override {
    g_log.clear();
    TheNetworkServices().m_logEntry = [](const char* text) { g_log.push_back(text); };
    // Only a pointer to the fixture's member is handed over, so TearDown has to take it back
    // before the fixture is destroyed.
    SetRelayEnvironment(&m_environment);
  }
  void TearDown() override {
    SetRelayEnvironment(nullptr);
    TheNetworkServices().m_logEntry = nullptr;
  }
  std::unique_ptr<Relay> Start(const std::string& name, const std::string& address, const std::string& rules) {
    auto relay = std::make_unique<Relay>(s_folder->Path(), name, address, rules);
    // A function that returns a value cannot use ASSERT, so a relay that fails to start is
    // reported here and the test goes on.
    EXPECT_TRUE(relay->Ok()) << name;
    return relay;
  }
  // Asks for a free port and starts nothing on it, so a connection there should be refused.
  std::string DeadUrl(const char* address) {
    return std::string("http://") + address + ":" + std::to_string(httptest::FreePort(address)) + "/mirror";
  }

  static testsupport::TempDir* s_folder;
  Environment m_environment;
};

testsupport::TempDir* RelayQueriesTest::s_folder = nullptr;

TEST_F(RelayQueriesTest, DownloadsComeFromTheFirstRelayThatAnswersWithOneByte) {
  // Behaviour by action id: 1 one byte, 2 two bytes, 3 empty, 4 not found,
  // 5 server errors until the mirror, 9 server errors everywhere.
  const std::string errors = RelayRule("/5/0", 503) + ", " + RelayRule("/9/0", 503) + ", " + RelayRule("/8/0", 503);
  auto primary = Start("primary", "127.0.0.2",
                       RelayRules({RelayRule("/1/0", 200, {}, "x"), RelayRule("/2/0", 200, {}, "xy"), RelayRule("/3/0", 200),
                              RelayRule("/4/0", 404), RelayRule("/6/0", 200, {}, "x"), errors}));
  // The secondary and the mirror hold more answers than a correct run asks for. The mirror would
  // say yes to id 4, so going on after the primary's 404 would show up as an available download.
  auto secondary = Start("secondary", "127.0.0.3", RelayRules({RelayRule("/6/0", 200, {}, "x"), errors}));
  auto mirror = Start("mirror", "127.0.0.4", RelayRules({RelayRule("/5/0", 200, {}, "x"), RelayRule("/6/0", 200, {}, "x"),
                                                    RelayRule("/9/0", 503), RelayRule("/4/0", 200, {}, "x")}));
  // Id 7 is known only to the local relay, so its answer cannot have come from elsewhere.
  auto local = Start("local", "127.0.0.5", RelayRules({RelayRule("/7/0", 200, {}, "x"), RelayRule("/8/0", 503)}));
  const std::string P = primary->Url("/mirror"), S = secondary->Url("/mirror"), M = mirror->Url("/mirror"),
                    L = local->Url("/mirror");
  const std::string deadPrimary = DeadUrl("127.0.0.2"), deadLocal = DeadUrl("127.0.0.5");

  struct Row {
    const char* what;
    std::uint32_t id;
    std::string primary, local;
    bool direct, directOnFail, unregistered, bypass;
    bool available;
    std::string source;  // "direct", a URL, or "" for none set
    const char* asked;   // relays asked, in order
  };
  // A server error or a refused connection leads on to the next relay, whereas any other answer
  // ends the search: for id 5, two 503s lead to the mirror, whose single byte makes it the source.
  // A local relay is asked alone and its failure is final, even with directOnFail. The direct
  // setting wins over the local relay and asks nobody. An unregistered agent asks nobody either,
  // and gets a direct download only through directOnFail.
  const Row rows[] = {
      {"one byte", 1, P, "", false, false, false, false, true, P, "primary"},
      {"two bytes", 2, P, "", false, false, false, false, false, "", "primary"},
      {"empty body", 3, P, "", false, false, false, false, false, "", "primary"},
      {"404 stops", 4, P, "", false, false, false, false, false, "", "primary"},
      {"404 stops direct-on-fail too", 4, P, "", false, true, false, false, false, "", "primary"},
      {"503 moves on to the mirror", 5, P, "", false, false, false, false, true, M, "primary secondary mirror"},
      {"mirror bypassed", 5, P, "", false, false, false, true, false, "", "primary secondary"},
      {"refused moves on", 6, deadPrimary, "", false, false, false, false, true, S, "secondary"},
      {"all 503, direct on fail", 9, P, "", false, true, false, false, true, "direct", "primary secondary mirror"},
      {"all 503", 9, P, "", false, false, false, false, false, "", "primary secondary mirror"},
      {"local relay", 7, P, L, false, false, false, false, true, L, "local"},
      {"local relay's no is final", 8, P, L, false, true, false, false, false, "", "local"},
      {"silent local relay is final", 1, P, deadLocal, false, true, false, false, false, "", ""},
      {"direct", 1, P, L, true, false, false, false, true, "direct", ""},
      {"unregistered asks nobody", 1, P, L, false, false, true, false, false, "", ""},
      {"unregistered, direct on fail", 1, P, L, false, true, true, false, true, "direct", ""},
  };
  const std::map<std::string, Relay*> relays = {
      {"primary", primary.get()}, {"secondary", secondary.get()}, {"mirror", mirror.get()}, {"local", local.get()}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::map<std::string, std::size_t> before;
    // The relays live through all rows and their request lists keep growing, so only entries
    // beyond this count belong to the current row.
    for (const auto& [name, relay] : relays) before[name] = relay->Requests().size();
    m_environment.primary = row.primary;
    m_environment.secondary = S;
    m_environment.mirror = M;
    m_environment.local = row.local;
    m_environment.direct = row.direct;
    m_environment.directOnFail = row.directOnFail;
    m_environment.unregistered = row.unregistered;
    m_environment.bypass = row.bypass;
    Source source;
    EXPECT_EQ(DownloadsAvailable(row.id, source), row.available);
    // A direct download is reported as an empty URL with id 0, while "" in the table means that no
    // source was set at all.
    const std::string expectedSource = row.source == "direct" ? "" : row.source;
    EXPECT_EQ(source.set, !row.source.empty());
    if (source.set) {
      EXPECT_EQ(source.url, expectedSource);
      EXPECT_EQ(source.id, row.source == "direct" ? 0u : row.id);
    }
    // Read from the relays' own logs, in the order the agent asked them.
    std::string asked;
    // Walks the relays in this fixed order and adds a name for each new request, so a relay asked
    // twice appears twice.
    for (const char* name : {"primary", "secondary", "mirror", "local"}) {
      const std::vector<std::string> requests = relays.at(name)->Requests();
      for (std::size_t i = before[name]; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i], "/mirror/" + std::to_string(row.id) + "/0");
        asked += (asked.empty() ? "" : " ") + std::string(name);
      }
    }
    EXPECT_EQ(asked, row.asked);
  }
}

TEST_F(RelayQueriesTest, DownloadsCheckLogsAndRemovesItsReplyFile) {
  auto primary = Start("logged", "127.0.0.2", RelayRules({RelayRule("/5/0", 503)}));
  auto mirror = Start("loggedmirror", "127.0.0.4", RelayRules({RelayRule("/5/0", 200, {}, "x")}));
  // The secondary URL stays empty, and the expected log goes straight from the primary to the
  // mirror: an unset relay is passed over without a line.
  m_environment.primary = primary->Url("/m");
  m_environment.mirror = mirror->Url("/m");
  Source source;
  ASSERT_TRUE(DownloadsAvailable(5, source));
  const std::vector<std::string> expected = {
      "DownloadsAvailable: checking for '" + primary->Url("/m") + "/5/0'",
      "DownloadsAvailable: false (action id 5)",
      "DownloadsAvailable: checking for '" + mirror->Url("/m") + "/5/0'",
      "DownloadsAvailable: true (action id 5)",
  };
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(m_environment.actionDebug,
            (std::vector<std::string>{"5 DownloadAvailable(false)", "5 DownloadAvailable(true)"}));
  // The reply of each check goes through a file in the storage folder; none with "tvc" in its name
  // may be left after the call.
  const std::string listing =
      testsupport::RunCommand("ls -A '" + s_folder->Path() + "/__KLDData' 2>/dev/null").out;
  EXPECT_EQ(listing.find("tvc"), std::string::npos) << listing;
}

TEST_F(RelayQueriesTest, RelayInfoIdAndDescendantAnswers) {
  const std::string gatherText = "http://gather.example:52311/cgi-bin/site?actionsite";
  const std::string version = "RequestType=Version";
  const std::string id = "RequestType=GetComputerID";
  // The gather URL comes back with its scheme and host in other letter case and must still match.
  // A matching URL is what gives Control.
  auto both = Start("both", "127.0.0.2",
                    RelayRules({RelayRule(version, 200, {"x-klonda-tovicant-status: ok",
                                               "X-Remedon-Site-Gather-Url: HTTP://GATHER.example:52311/cgi-bin/site?actionsite"}),
                           RelayRule(id, 200, {"x-klonda-tovicant-getcomputerid-result: 1234"})}));
  // Without a gather URL header the relay still serves downloads, but Control is false. Its id
  // "12ab" is not a whole number and must not be read as 12.
  auto downloadsOnly = Start("downloads", "127.0.0.3",
                             RelayRules({RelayRule(version, 200, {"x-klonda-tovicant-status: ok"}),
                                    RelayRule(id, 200, {"x-klonda-tovicant-getcomputerid-result: 12ab"})}));
  // A gather URL that differs makes the whole query fail, unlike a missing one.
  auto mismatched = Start("mismatched", "127.0.0.4",
                          RelayRules({RelayRule(version, 200,
                                      {"x-klonda-tovicant-status: ok", "x-remedon-site-gather-url: http://other/"}),
                                 RelayRule(id, 200)}));
  // Sends the right gather URL but no status header, which alone makes the answer count as failed.
  auto noStatus = Start("nostatus", "127.0.0.5",
                        RelayRules({RelayRule(version, 200, {"x-remedon-site-gather-url: " + gatherText}), RelayRule(id, 404)}));
  // An answer whose body passes the queries' bound is no answer.
  auto flooding = Start("flooding", "127.0.0.6",
                        RelayRules({RelayRule(version, 200, {"x-klonda-tovicant-status: ok"}, "",
                                              "\"body_size\": " + std::to_string(64 << 20))}));
  // Nothing listens on this port, so the row covers a relay that cannot be reached.
  const std::string dead = "127.0.0.2:" + std::to_string(httptest::FreePort("127.0.0.2"));
  const std::string path = "/cgi-bin/rovuvever/clientregister.exe?";
  const URLInfo gather{ConstData(gatherText.c_str())};

  struct InfoRow {
    std::string address;
    bool result, downloads, control;
    std::string line;
  };
  const InfoRow infoRows[] = {
      {both->HostPort(), true, true, true, "GetRelayInfo: Downloads = true, Control = true"},
      {downloadsOnly->HostPort(), true, true, false, "GetRelayInfo: Downloads = true, Control = false"},
      {mismatched->HostPort(), false, false, false, "GetRelayInfo: Mismatched gather url"},
      {noStatus->HostPort(), false, false, false, "GetRelayInfo: GetURL failed"},
      {flooding->HostPort(), false, false, false, "GetRelayInfo: GetURL failed"},
      {dead, false, false, false, "GetRelayInfo: GetURL failed"},
  };
  for (const InfoRow& row : infoRows) {
    SCOPED_TRACE(row.address);
    g_log.clear();
    // Both start as true, so a row that expects false proves that the call itself cleared them.
    bool downloads = true, control = true;
    EXPECT_EQ(GetRelayInfo(ConstData(row.address.c_str()), gather, downloads, control), row.result);
    EXPECT_EQ(downloads, row.downloads);
    EXPECT_EQ(control, row.control);
    EXPECT_EQ(g_log, (std::vector<std::string>{"GetRelayInfo: checking 'http://" + row.address + path + version + "'",
                                                row.line}));
  }
  g_log.clear();
  bool downloads = true, control = true;
  // An empty address fails before any request and logs nothing, yet both flags are still set to
  // false.
  EXPECT_FALSE(GetRelayInfo(ConstData(""), gather, downloads, control));
  EXPECT_FALSE(downloads || control);
  EXPECT_TRUE(g_log.empty());
  // The request list counts from the relay's start, so entry 0 belongs to the first row above.
  EXPECT_EQ(both->Requests().at(0), path + version);

  struct IdRow {
    std::string address;
    std::uint32_t id;
    std::vector<std::string> lines;
  };
  // Zero stands for no id in every failing case, and only the log line tells the causes apart. For
  // "12ab" the header text is logged as it came although the result is 0.
  const IdRow idRows[] = {
      {both->HostPort(), 1234, {"GetIdOfRelay: checking 'http://" + both->HostPort() + path + id + "'", "GetIdOfRelay: id = 1234"}},
      {downloadsOnly->HostPort(), 0, {"GetIdOfRelay: checking 'http://" + downloadsOnly->HostPort() + path + id + "'", "GetIdOfRelay: id = 12ab"}},
      {mismatched->HostPort(), 0, {"GetIdOfRelay: checking 'http://" + mismatched->HostPort() + path + id + "'", "GetIdOfRelay: Missing computer id header"}},
      {noStatus->HostPort(), 0, {"GetIdOfRelay: checking 'http://" + noStatus->HostPort() + path + id + "'", "GetIdOfRelay: GetURL failed"}},
      {"", 0, {"GetIdOfRelay: Empty address"}},
  };
  for (const IdRow& row : idRows) {
    SCOPED_TRACE(row.address);
    g_log.clear();
    EXPECT_EQ(GetIdOfRelay(ConstData(row.address.c_str()), gather), row.id);
    EXPECT_EQ(g_log, row.lines);
  }

  // The local relay answers on the gather URL's port at 127.0.0.1.
  Relay localRelay(s_folder->Path(), "localrelay", "127.0.0.1",
                   RelayRules({RelayRule("ComputerID=11", 200, {"x-klonda-tovicant-isdescendant-result: false"}),
                          RelayRule("ComputerID=22", 200, {"x-klonda-tovicant-isdescendant-result: FALSE"}),
                          RelayRule("ComputerID=33", 200, {"x-klonda-tovicant-isdescendant-result: true"}),
                          RelayRule("ComputerID=44", 200), RelayRule("ComputerID=55", 500)}));
  // Ends the test at once, because the URLs below are built from this relay's port.
  ASSERT_TRUE(localRelay.Ok());
  // Only the port of this URL is used for the request; its host name is not, as the logged URL
  // shows.
  const std::string localGatherText = "http://gather.example:" + std::to_string(localRelay.Port()) + "/site";
  const URLInfo localGather{ConstData(localGatherText.c_str())};
  struct DescendantRow {
    std::uint32_t id;
    bool result;
    const char* line;
  };
  // The answer is true unless the header says false, in either letter case. A missing header (44)
  // and a server error (55) both count as a descendant, so a doubtful answer never excludes a
  // computer.
  const DescendantRow descendantRows[] = {
      {11, false, "IsDencendant: returning false"},     {22, false, "IsDencendant: returning false"},
      {33, true, "IsDencendant: returning true"},       {44, true, "IsDencendant: Missing decendant header"},
      {55, true, "IsDencendant: GetURL failed"},
  };
  for (const DescendantRow& row : descendantRows) {
    SCOPED_TRACE(row.id);
    g_log.clear();
    EXPECT_EQ(IsDencendant(row.id, localGather), row.result);
    const std::string url = "http://127.0.0.1:" + std::to_string(localRelay.Port()) + path +
                            "RequestType=IsDescendant&ComputerID=" + std::to_string(row.id);
    EXPECT_EQ(g_log, (std::vector<std::string>{"IsDencendant: checking '" + url + "'", row.line}));
  }
  // The recorded target starts at the path; scheme, host and port do not appear in it.
  EXPECT_EQ(localRelay.Requests().at(0), path + "RequestType=IsDescendant&ComputerID=11");
  // Id 11 was answered with false while the relay ran. With the relay stopped the same question
  // gives true, so neither a remembered answer nor a failed connection yields false.
  localRelay.Stop();
  g_log.clear();
  EXPECT_TRUE(IsDencendant(11, localGather));
  // Looks at the last line only, since the line that names the URL comes before it.
  EXPECT_EQ(g_log.back(), "IsDencendant: GetURL failed");

  // A gather URL without a scheme cannot name the request.
  const URLInfo noScheme{ConstData("gather.example/site")};
  // The relay itself is running and answers this query elsewhere in the test, so the exception can
  // only come from the gather URL.
  EXPECT_ANY_THROW(GetRelayInfo(ConstData(both->HostPort().c_str()), noScheme, downloads, control));
}

}  // namespace
