/*
 * Drives the agent's registration against a local test relay whose replies are scripted per path.
 * A test stores settings, resets the options state, calls Register, and then checks the request
 * the relay received and what the reply left behind: stored values, log lines, registration state
 * and measure log. The version tests and the ComputerIdValueTest table use no relay and check
 * decisions made from stored or parsed text alone. The manager, options and registration state are
 * shared across rows and tests, so a loop that reuses them puts them back into a known state
 * before each row.
 */
#include "RegistrationManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientMeasureLogger.h"
#include "FileLocation.h"
#include "ReportManager.h"
#include "ReportingFixture.h"
#include "StoragePath.h"
#include "TestRelay.h"
#include "TestSupport.h"
#include "TimeText.h"

namespace {

using testsupport::RelayRule;

const std::string kId = "x-klonda-tovicant-computerid: ";
const std::string kStatus = "x-klonda-clientregister-status: ";
const std::string kVersion = "x-klonda-clientregister-version: ";
// The agent's clock in these tests, 1 Jan 2026 00:00:00 UTC.
constexpr std::int64_t kNow = 1767225600ll * 1000000;

// Fixture with the agent's clock pinned to kNow and a measure logger whose files lie in the global
// storage folder. The pinned clock makes the computed shift against a reply's Date header an exact
// number that a test can compare.
class RegistrationTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    RegistrationManager::s_now = [] { return kNow; };
    const std::string global = StoragePath::GetGlobalLocation().FullPathName();
    m_logPath = global + "/measure.log";
    m_logger = std::make_unique<ClientMeasureLogger>(FileLocation(m_logPath.c_str()),
                                                     FileLocation((global + "/measure.tmp").c_str()),
                                                     FileLocation((global + "/measure.tim").c_str()), 300);
  }

  // Sends one registration to the given relay path. The result tells whether the agent registered,
  // while rejected separately tells whether the relay turned it away: a failed call may leave
  // rejected false, as after a malformed reply.
  bool Register(const testsupport::TestRelay& relay, const std::string& path, bool& rejected,
                std::uint16_t minimum = 255, std::uint16_t maximum = 255) {
    return RegistrationManager::The().Register(Stringy(relay.Url(path).c_str()), rejected, minimum, maximum,
                                               *m_logger);
  }

  std::string m_logPath;
  std::unique_ptr<ClientMeasureLogger> m_logger;
};

// Returns an empty string when no request arrived, because back() on an empty vector is undefined;
// the comparison in the caller then fails with a readable message.
std::string LastRequest(const testsupport::TestRelay& relay) {
  const std::vector<std::string> requests = relay.Requests();
  return requests.empty() ? "" : requests.back();
}

// Checks the exact request target, the User-Agent line and the counter. RegCount is sent as the
// sequence number and goes up by one per registration, so the four rows send 3, 4, 5 and 6 and
// leave 4, 5, 6 and 7 stored.
TEST_F(RegistrationTest, TheRequestOnTheWire) {
  testsupport::TestRelay relay(m_work.Path(), "relay", "127.0.0.1",
                               "[" + RelayRule("/reg?", 200, {kId + "5,7,52311"}) + "]");
  ASSERT_TRUE(relay.Ok());
  Store("RegCount", "3");
  struct Row {
    std::uint16_t minimum, maximum;
    const char* hops;
  };
  // The hop limits are sent as a pair or not at all. 0/255 and 255/0 add nothing to the request,
  // while 1/254 and 254/1 are sent as given, even with the minimum above the maximum.
  const Row rows[] = {{0, 255, ""}, {1, 254, "&MinHops=1&MaxHops=254"}, {255, 0, ""}, {254, 1, "&MinHops=254&MaxHops=1"}};
  std::size_t request = 0;
  std::uint32_t count = 3;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hops);
    // The previous row's reply assigned id 5. Removing it makes each row start without an id,
    // which is what Body=0 in the expected target stands for.
    Store("ComputerId", nullptr);
    options::ResetState();
    bool rejected = true;
    EXPECT_TRUE(Register(relay, "/reg", rejected, row.minimum, row.maximum));
    ++request;
    const std::string target = std::string("/reg?RequestType=RegisterMe&ClientVersion=6.0.29.06&Body=0&SequenceNumber=") +
                               std::to_string(count) + "&MinRelayVersion=6.0.0.0" + row.hops;
    EXPECT_EQ(LastRequest(relay), target);
    ++count;
    // RawRequest counts from 1, so the counter is raised before it is used here.
    const std::string raw = relay.RawRequest(request);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the HTTP minor version is left open.
    EXPECT_EQ(raw.rfind("GET " + target + " HTTP/1.", 0), 0u) << raw;
    EXPECT_NE(raw.find("\r\nUser-Agent: (Klonda KLDClient 6.0.29.06)\r\n"), std::string::npos) << raw;
    EXPECT_EQ(Stored("RegCount"), std::to_string(count));
  }
}

// Runs one registration per reply and checks all its effects together. A refused reply must leave
// no id, no port, the old sequence, the old control server and an untouched measure log, even
// where its id header is well formed.
TEST_F(RegistrationTest, EachReplyIsJudgedAndStored) {
  const std::string skewed = "Date: Wed, 31 Dec 2025 23:00:00 GMT";  // an hour behind the agent
  // The id header holds the id, a second number, the port, and optionally a flag and a report
  // sequence. /big carries 2^32, one more than a 32-bit id can hold. /wrap carries the largest
  // 32-bit sequence, which has no successor to store.
  const std::string rules = testsupport::RelayRules({
      RelayRule("/plain?", 200, {kId + "5,7,52311", kVersion + " 6.0.0.400 beta", skewed}),
      RelayRule("/mark?", 200, {kId + "5,7,52311,1,40", kVersion + "6.0.0.400"}),
      RelayRule("/purge?", 200, {kId + "5,7,52311,0,40"}),
      RelayRule("/behind?", 200, {kId + "5,7,52311,1,5"}),
      RelayRule("/port?", 200, {kId + "5,7,65535"}),
      RelayRule("/zero?", 200, {kId + "0,7,52311"}),
      RelayRule("/short?", 200, {kId + "5,7"}),
      RelayRule("/big?", 200, {kId + "4294967296,7,52311"}),
      RelayRule("/wrap?", 200, {kId + "5,7,52311,1,4294967295"}),
      RelayRule("/reject?", 200, {kStatus + "relayrejectclient", kId + "5,7,52311"}),
      RelayRule("/old?", 200, {kId + "5,7,52311"}, "<html>Error: unknown request type</html>"),
      RelayRule("/busy?", 500, {kId + "5,7,52311"}),
      RelayRule("/huge?", 200, {kId + "5,7,52311"}, "", "\"body_size\": " + std::to_string(kLargestRegistrationReply + 1)),
  });
  testsupport::TestRelay relay(m_work.Path(), "relay", "127.0.0.1", rules);
  ASSERT_TRUE(relay.Ok());
  const char* bad = "RegisterOnce: Bad response format";
  static const char* const kWholeLog = "> 100,39\r\nS 101,0,5,0,,3,foo\r\n> 102,40\r\n";
  // The last two members have defaults, so a row names them only when the reply asks for a full
  // report or changes the measure log.
  struct Row {
    const char* path;
    bool ok, rejected;
    const char* id;        // stored "ComputerId"
    const char* port;      // stored "ListenPort"
    const char* sequence;  // stored "ReportSequenceNumber" (12 before)
    const char* logLine;
    bool refresh = false;
    const char* measureLog = kWholeLog;
  };
  // The stored sequence is 12. /mark sends flag 1 with 40, which is ahead, so 41 is stored.
  // /behind sends flag 1 with 5: a refresh is still requested, but 12 and the log stay. /purge
  // sends flag 0 with 40, which trims the log and leaves the sequence alone. /reject and /old show
  // that a status header or an error page outweighs a valid id, and /busy and /huge fail without
  // counting as a rejection.
  const Row rows[] = {
      {"/plain", true, false, "5", "52311", "12", "Registered"},
      // Ahead of the agent: a new sequence, a full report, the log reset.
      {"/mark", true, false, "5", "52311", "41", "Registered", true, ""},
      {"/purge", true, false, "5", "52311", "12", "Registered", false, "> 102,40\r\n"},
      {"/behind", true, false, "5", "52311", "12", "Registered", true},
      {"/port", false, false, "<absent>", "<absent>", "12", bad},
      {"/zero", false, false, "<absent>", "<absent>", "12", bad},
      {"/short", false, false, "<absent>", "<absent>", "12", bad},
      {"/big", false, false, "<absent>", "<absent>", "12", bad},
      {"/wrap", false, false, "<absent>", "<absent>", "12", bad},
      {"/reject", false, true, "<absent>", "<absent>", "12", "RegisterOnce: Server rejects client."},
      {"/old", false, true, "<absent>", "<absent>", "12",
       "RegisterOnce: Attempt to register with RegisterMe60 string led to error.  Assuming pre-6.0 relay and "
       "rejecting."},
      {"/busy", false, false, "<absent>", "<absent>", "12", "RegisterOnce: GetURL failed"},
      {"/huge", false, false, "<absent>", "<absent>", "12", "RegisterOnce: GetURL failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Clears what an earlier row stored; otherwise the "<absent>" checks of a failing row would
    // find the id and port of the last successful one.
    for (const char* name : {"ComputerId", "ListenPort", "LastRegistrationServerVersion", "LastKnownClockShift"}) {
      Store(name, nullptr);
    }
    Store("ReportSequenceNumber", "12");
    options::ResetState();
    // A refresh requested by one row must not carry over: /purge comes right after /mark and
    // expects none pending.
    ReportManager::The().ResetForTests();
    // A log with marks 39 and 40: a purge to 40 keeps the last line only.
    testsupport::WriteFile(m_logPath, kWholeLog);
    // Starts the row unregistered, so the later IsUnregistered check shows that success clears
    // this state and failure keeps it.
    RegistrationState::runUnregistered(false);
    OptionsManager::The().SetRelayControlServer(Stringy("earlier.example:52311"));
    // Starts as the opposite of the expected value, so the check below passes only if Register
    // really writes it.
    bool rejected = !row.rejected;
    EXPECT_EQ(Register(relay, row.path, rejected), row.ok);
    // A registration makes the relay it registered with the control server.
    EXPECT_EQ(std::string(OptionsManager::The().RelayControlServer().Text()),
              row.ok ? relay.HostPort() + "/" : "earlier.example:52311/");
    EXPECT_EQ(rejected, row.rejected);
    EXPECT_EQ(Stored("ComputerId"), row.id);
    EXPECT_EQ(Stored("ListenPort"), row.port);
    EXPECT_EQ(Stored("ReportSequenceNumber"), row.sequence);
    EXPECT_EQ(RegistrationState::IsUnregistered(), !row.ok);
    EXPECT_EQ(LastLine().find(row.logLine) != std::string::npos, true) << LastLine();
    EXPECT_EQ(ReportManager::The().GetRefreshPending(), row.refresh);
    EXPECT_EQ(testsupport::ReadFile(m_logPath), row.measureLog);
    if (std::string(row.path) == "/plain") {
      EXPECT_EQ(Stored("LastRegistrationServerVersion"), "6.0.0.400");
      // The shift is in seconds and positive when the server is behind: midnight less 23:00:00 the
      // evening before is 3600.
      EXPECT_EQ(Stored("LastKnownClockShift"), "3600");
      // The apparent server date runs from the reply's Date on.
      const std::int64_t apparent = RegistrationManager::The().GetApparentServerDate().Microseconds();
      EXPECT_GE(apparent, kNow - 3600ll * 1000000);
      // The upper bound leaves 600 seconds for the time that passes between the reply and this
      // call.
      EXPECT_LT(apparent, kNow - 3000ll * 1000000);
    }
  }
}

// A status of "Invalid Sequence Number" fails the call without rejecting the client. The next
// request then carries the old id 9 as its body and restarts the sequence at 1 in place of the
// stored 17, and success leaves RegCount at 2.
TEST_F(RegistrationTest, AnInvalidationReRegistersWithSequenceOne) {
  testsupport::TestRelay relay(m_work.Path(), "relay", "127.0.0.1",
                               testsupport::RelayRules({RelayRule("/invalid?", 200, {kStatus + "Invalid Sequence Number"}),
                                                        RelayRule("/ok?", 200, {kId + "9,1,6603"})}));
  ASSERT_TRUE(relay.Ok());
  Store("ComputerId", "9");
  Store("RegCount", "17");
  // The lowest version in the ServerVersionTests table that switches on RegisterMe60, which is why
  // the first request is expected to use that type.
  Store("LastRegistrationServerVersion", "6.0.0.347");
  options::ResetState();
  bool rejected = true;
  EXPECT_FALSE(Register(relay, "/invalid", rejected));
  EXPECT_FALSE(rejected);
  EXPECT_NE(LastLine().find("RegisterOnce: Server requests invalidation of my computer id."), std::string::npos);
  EXPECT_NE(LastRequest(relay).find("RequestType=RegisterMe60&"), std::string::npos);
  EXPECT_TRUE(Register(relay, "/ok", rejected));
  EXPECT_NE(LastRequest(relay).find("?RequestType=InvalidateAndReRegisterMe&ClientVersion=6.0.29.06&Body=9&SequenceNumber=1&"),
            std::string::npos);
  EXPECT_EQ(Stored("RegCount"), "2");
  // Registered: the next request is an ordinary one again.
  EXPECT_TRUE(Register(relay, "/ok", rejected));
  EXPECT_NE(LastRequest(relay).find("?RequestType=RegisterMe&"), std::string::npos);
}

TEST_F(RegistrationTest, ServerVersionTests) {
  struct Row {
    const char* version;
    bool activations, upload, logging, brokenUrls, registerMe60;
  };
  const Row rows[] = {
      {"", false, false, false, true, false},
      {"4.1.3.3", false, false, false, true, false},
      {"4.1.3.4", false, true, false, true, false},
      {"6.0.0.0", false, true, false, false, false},
      {"6.0.0.148", false, true, true, false, false},
      {"6.0.0.165", true, true, true, false, false},
      {"6.0.0.346", true, true, true, false, false},
      {"6.0.0.347", true, true, true, false, true},
      {"6.1", true, true, true, false, true},
      {"garbage", false, false, false, true, false},
  };
  RegistrationManager& manager = RegistrationManager::The();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    // The empty row removes the setting, so it covers an agent with no recorded server version.
    Store("LastRegistrationServerVersion", *row.version ? row.version : nullptr);
    options::ResetState();
    EXPECT_EQ(manager.IsActivationsCompatible(), row.activations);
    EXPECT_EQ(manager.IsUploadCompatible(), row.upload);
    EXPECT_EQ(manager.IsappLoggingCompatible(), row.logging);
    EXPECT_EQ(manager.ServerNeedsBrokenUrls(), row.brokenUrls);
    EXPECT_EQ(manager.ServerUsesRegisterMe60(), row.registerMe60);
    // Running unregistered makes logging compatible whatever the version, even for "garbage". The
    // state is set back to registered afterwards, because the next row's version check depends on
    // it.
    RegistrationState::runUnregistered(false);
    EXPECT_TRUE(manager.IsappLoggingCompatible());
    RegistrationState::registered();
  }
  // This setting overrides the version: 6.1 gave true in the table and gives false here.
  SetSettingValueString("_KLDClient_RegistrationManager_RegisterWith51Relays", "1");
  Store("LastRegistrationServerVersion", "6.1");
  options::ResetState();
  EXPECT_FALSE(manager.ServerUsesRegisterMe60());
}

TEST(ComputerIdValueTest, EveryFieldIsCheckedBeforeAnyEffect) {
  struct Row {
    const char* text;
    bool ok;
    std::uint32_t id, port;
    bool mark, flag;
    std::uint32_t sequence;
  };
  // The flag and the sequence are optional, but a sequence needs a flag before it: "5,7,52311,1"
  // sets the flag and no report mark. Ports 0 and 65535 are refused, as is id 0. The second number
  // must fit 32 bits although no member is checked for it. The largest sequence taken is
  // 4294967294, and empty fields, trailing commas, trailing letters and a flag of 2 fail the whole
  // text.
  const Row rows[] = {
      {"5,7,52311", true, 5, 52311, false, false, 0},
      {"5,7,52311,1,40", true, 5, 52311, true, true, 40},
      {"5,7,52311,0,40", true, 5, 52311, true, false, 40},
      {"5,7,52311,1", true, 5, 52311, false, true, 0},
      {"4294967295,4294967295,1,1,4294967294", true, 4294967295u, 1, true, true, 4294967294u},
      {"5,7,52311,1,4294967295", false, 0, 0, false, false, 0},
      {"5,7,52311,1,4294967296", false, 0, 0, false, false, 0},
      {"4294967296,7,52311", false, 0, 0, false, false, 0},
      {"5,99999999999,52311", false, 0, 0, false, false, 0},
      {"5,7,65535", false, 0, 0, false, false, 0},
      {"5,7,0", false, 0, 0, false, false, 0},
      {"0,7,52311", false, 0, 0, false, false, 0},
      {"5,7", false, 0, 0, false, false, 0},
      {"5,,52311", false, 0, 0, false, false, 0},
      {"5,7,52311,", false, 0, 0, false, false, 0},
      {"5,7,52311,2,40", false, 0, 0, false, false, 0},
      {"5,7,52311,1,", false, 0, 0, false, false, 0},
      {"5,7,52311,1,40x", false, 0, 0, false, false, 0},
      {"5,7,52311x", false, 0, 0, false, false, 0},
      {"", false, 0, 0, false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ComputerIdValue value;
    // 77 appears as an id in no row, so finding it after a failed parse shows that the id was not
    // written before the later fields were checked.
    value.id = 77;
    ASSERT_EQ(ParseComputerIdValue(ConstData(row.text), value), row.ok);
    if (!row.ok) {
      EXPECT_EQ(value.id, 77u);
      continue;
    }
    EXPECT_EQ(value.id, row.id);
    EXPECT_EQ(value.port, row.port);
    EXPECT_EQ(value.hasReportMark, row.mark);
    EXPECT_EQ(value.flag, row.flag);
    EXPECT_EQ(value.reportSequence, row.sequence);
  }
}

}  // namespace

namespace {

// Lives at namespace scope so that the captureless lambda placed in s_setClock can write to it.
std::int64_t g_clockSetTo = 0;

TEST_F(RegistrationTest, ASyncRequestSetsTheClockFromTheServersDate) {
  testsupport::TestRelay relay(m_work.Path(), "relay", "127.0.0.1",
                               testsupport::RelayRules({RelayRule("/dated?", 200,
                                                                  {kId + "5,7,52311", "Date: Wed, 31 Dec 2025 23:00:00 GMT"}),
                                                        RelayRule("/undated?", 200, {kId + "5,7,52311"})}));
  ASSERT_TRUE(relay.Ok());
  g_clockSetTo = 0;
  // Records the seconds and reports success, so the test can see the value without changing the
  // machine's clock.
  RegistrationManager::s_setClock = [](std::int64_t seconds) {
    g_clockSetTo = seconds;
    return true;
  };
  bool rejected = false;
  // Without a request the clock is left alone.
  EXPECT_TRUE(Register(relay, "/dated", rejected));
  EXPECT_EQ(g_clockSetTo, 0);
  EXPECT_TRUE(RegistrationManager::The().SyncToServerTime());
  // A sync request also forces a registration, because the server's date arrives with a
  // registration reply.
  EXPECT_TRUE(ControlManagerTestAccess::ForceRegisterSet());
  EXPECT_TRUE(Register(relay, "/dated", rejected));
  // The server's date plus the little time since the reply.
  EXPECT_GE(g_clockSetTo, 1767222000);
  // 1767222000 is kNow in seconds, 1767225600, less the 3600 by which the reply's Date lies
  // behind.
  EXPECT_LT(g_clockSetTo, 1767222000 + 60);
  // The request was used up.
  g_clockSetTo = 0;
  EXPECT_TRUE(Register(relay, "/undated", rejected));
  EXPECT_EQ(g_clockSetTo, 0);
  EXPECT_NE(ClientLog().find("Computer id changed, starting client reset"), std::string::npos);
}

}  // namespace

namespace {

// Counts the calls of the stop callback, which has no captures and so cannot use a local counter.
int g_passes = 0;

// RegisterAgent has two outcomes when no relay answers. With a stored id it returns true and the
// agent runs unregistered; without one it repeats its attempts until the callback asks it to stop,
// and then returns false.
TEST_F(RegistrationTest, WithoutARegistrationTheStoredIdRunsUnregistered) {
  SetDebugDetail("100");
  const FileLocation folder(m_work.Path().c_str());
  const URL url(ConstData("http://127.0.0.1:9/cgi-bin/actionsite"));
  // No relay registers (none is installed): a stored id is used at once.
  Store("ComputerId", "5");
  options::ResetState();
  EXPECT_TRUE(RegisterAgent(url, folder, true, *m_logger));
  EXPECT_TRUE(RegistrationState::IsUnregistered());
  EXPECT_NE(testsupport::ReadFile(DebugPath()).find("Running Unregistered"), std::string::npos);

  // Without one the agent keeps trying until a stop.
  RegistrationState::registered();
  Store("ComputerId", nullptr);
  options::ResetState();
  g_passes = 0;
  // The callback returns false six times and true on the seventh call, which gives the agent
  // several passes and still ends the loop.
  EXPECT_FALSE(RegisterAgent(url, folder, true, *m_logger, [] { return ++g_passes > 6; }));
  EXPECT_NE(testsupport::ReadFile(DebugPath()).find("RegistrationFailed"), std::string::npos);
  // Stopping without an id must not switch to the unregistered state, which was cleared before
  // this second run.
  EXPECT_FALSE(RegistrationState::IsUnregistered());
}

}  // namespace
