/*
 * Registers with a local relay that gives prepared answers, and checks both the request that was
 * sent and what was stored from the reply. Agent supplies the id, the count and the server version
 * from which Register builds its request, and receives the values it writes back along with its
 * log lines. The first test runs a table of single answers, each with a new Agent. The second is
 * one sequence in which each call depends on the state left by the call before it.
 */
#include "RegistrationManager.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ClientMeasureLogger.h"
#include "FileLocation.h"
#include "StoragePath.h"
#include "TestRelay.h"
#include "TestSupport.h"

namespace {

// The stored values registration reads and writes.
struct Agent : RegistrationEnvironment {
  // A count of 3 becomes SequenceNumber=3 in the request and is 4 afterwards. "unset" lets a test
  // tell a control server that was never written from one written as empty.
  std::uint32_t id = 0, count = 3;
  std::uint16_t listenPort = 0;
  std::string version, controlServer = "unset";
  bool registered = false;
  std::vector<std::string> log;

  std::uint32_t ComputerId() override { return id; }
  void SetComputerId(std::uint32_t v) override { id = v; }
  std::uint32_t RegistrationCount() override { return count; }
  void SetRegistrationCount(std::uint32_t v) override { count = v; }
  void SetListenPort(std::uint16_t v) override { listenPort = v; }
  Stringy ServerVersion() override { return Stringy(version.c_str()); }
  void SetServerVersion(const Stringy& v) override { version = v.Text(); }
  void Registered() override { registered = true; }
  void SetRelayControlServer(const Stringy& v) override { controlServer = v.Text(); }
  // Entries are kept in order of arrival: in the table test the attempt is entry 0 and the outcome
  // entry 1.
  void LogEntry(const char* text) override { log.push_back(text); }
};

std::string Rule(const std::string& match, int status, const std::vector<std::string>& headers,
                 const std::string& body = "") {
  return testsupport::RelayRule(match, status, headers, body);
}

// The last request target the relay logged.
std::string LastRequest(const testsupport::TestRelay& relay) {
  // With no request logged the result is empty, since back() on an empty vector is undefined; a
  // search in it then simply finds nothing.
  const std::vector<std::string> requests = relay.Requests();
  return requests.empty() ? "" : requests.back();
}

class RegistrationManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    StoragePath::SetStorageLocation(FileLocation(m_folder.Path().c_str()));
    // The manager is given a pointer to a member of this fixture. TearDown therefore takes it away
    // again before the next test builds its own Agent.
    RegistrationManager::SetEnvironment(&m_agent);
  }
  void TearDown() override { RegistrationManager::SetEnvironment(nullptr); }

  testsupport::TempDir m_folder;
  Agent m_agent;
  ClientMeasureLogger m_logger;
};

// The value is a list of three numbers. From "5,7,52311" the id 5 and the listen port 52311 are
// stored; the 7 does not become the count, which ends at 4.
const char* kId = "x-klonda-tovicant-computerid: ";
const char* kStatus = "x-klonda-clientregister-status: ";

TEST_F(RegistrationManagerTest, OneRequestReadsTheRelaysAnswer) {
  testsupport::TestRelay relay(m_folder.Path(), "relay", "127.0.0.2",
                     "[" + Rule("/ok?", 200, {std::string(kId) + "5,7,52311", "x-klonda-clientregister-version:  6.0.0.400 beta"}) +
                         ", " + Rule("/reject?", 200, {std::string(kStatus) + "relayrejectclient", std::string(kId) + "5,7,52311"}) +
                         ", " + Rule("/old?", 200, {std::string(kId) + "5,7,52311"}, "Error: unknown request type") +
                         ", " + Rule("/port?", 200, {std::string(kId) + "5,7,65535"}) +
                         ", " + Rule("/zero?", 200, {std::string(kId) + "0,7,52311"}) +
                         ", " + Rule("/short?", 200, {std::string(kId) + "5,7"}) +
                         ", " + Rule("/busy?", 500, {}) + "]");
  ASSERT_NE(relay.Port(), 0);
  struct Row {
    const char* path;
    std::uint16_t minimum, maximum;
    bool ok, rejected;
    const char* logLine;
    const char* hops;
  };
  // The hop limits appear in the request for 1 to 254 and for 2 to 3, but not for 0 to 255 or 255
  // to 255. Port 65535, id 0 and a list of two numbers are all refused as a bad format, which is a
  // failure but not a rejection.
  const Row rows[] = {
      {"/ok", 1, 254, true, false, "Registered", "&MinHops=1&MaxHops=254"},
      {"/ok", 0, 255, true, false, "Registered", ""},
      {"/reject", 2, 3, false, true, "RegisterOnce: Server rejects client.", "&MinHops=2&MaxHops=3"},
      {"/old", 255, 255, false, true,
       "RegisterOnce: Attempt to register with RegisterMe60 string led to error.  Assuming pre-6.0 relay and "
       "rejecting.",
       ""},
      {"/port", 255, 255, false, false, "RegisterOnce: Bad response format", ""},
      {"/zero", 255, 255, false, false, "RegisterOnce: Bad response format", ""},
      {"/short", 255, 255, false, false, "RegisterOnce: Bad response format", ""},
      {"/busy", 255, 255, false, false, "RegisterOnce: GetURL failed", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Assigning in place resets the values and keeps the address, so the pointer given to the
    // manager in SetUp stays valid.
    m_agent = Agent();
    // Starts as the opposite of the expected value, so a call that never wrote the flag would fail
    // the check.
    bool rejected = !row.rejected;
    const Stringy url(relay.Url(row.path).c_str());
    EXPECT_EQ(RegistrationManager::The().Register(url, rejected, row.minimum, row.maximum, m_logger), row.ok);
    EXPECT_EQ(rejected, row.rejected);
    ASSERT_EQ(m_agent.log.size(), 2u);
    EXPECT_EQ(m_agent.log[1], row.logLine);
    // The stored version is empty in each row, which gives the plain RegisterMe request.
    const std::string target = std::string(row.path) +
                               "?RequestType=RegisterMe&ClientVersion=6.0.29.06&Body=0&SequenceNumber=3"
                               "&MinRelayVersion=6.0.0.0" +
                               row.hops;
    EXPECT_EQ(LastRequest(relay), target);
    EXPECT_EQ(m_agent.log[0], "RegisterOnce: Attempting to register with 'http://127.0.0.2:" +
                                  std::to_string(relay.Port()) + target + "'");
    // The count goes up for failed attempts as well, even when the relay answers with status 500.
    EXPECT_EQ(m_agent.count, 4u);
    EXPECT_EQ(m_agent.registered, row.ok);
    if (row.ok) {
      EXPECT_EQ(m_agent.id, 5u);
      EXPECT_EQ(m_agent.listenPort, 52311);
      EXPECT_EQ(m_agent.version, "6.0.0.400");
      EXPECT_EQ(m_agent.controlServer, "127.0.0.2:" + std::to_string(relay.Port()));
    } else {
      // A failed attempt must leave the stored id and control server as they were.
      EXPECT_EQ(m_agent.id, 0u);
      EXPECT_EQ(m_agent.controlServer, "unset");
    }
  }
}

TEST_F(RegistrationManagerTest, RequestTypeFollowsTheServerAndAnInvalidation) {
  testsupport::TestRelay relay(m_folder.Path(), "relay", "127.0.0.2", "[" + Rule("/invalid?", 200, {std::string(kStatus) + "Invalid Sequence Number"}) +
                                   ", " + Rule("/ok?", 200, {std::string(kId) + "9,1,6603"}) + "]");
  ASSERT_NE(relay.Port(), 0);
  bool rejected = true;
  m_agent.id = 9;
  m_agent.version = "6.0.0.347";
  EXPECT_FALSE(RegistrationManager::The().Register(Stringy(relay.Url("/invalid").c_str()), rejected, 255, 255, m_logger));
  // The flag was true before the call; a demand for invalidation fails the registration but clears
  // it, as this is no rejection.
  EXPECT_FALSE(rejected);
  EXPECT_EQ(m_agent.log.back(), "RegisterOnce: Server requests invalidation of my computer id.");
  // The closing "&" matters in these searches: it keeps RegisterMe from matching RegisterMe60.
  EXPECT_NE(LastRequest(relay).find("RequestType=RegisterMe60&"), std::string::npos);
  // The next request asks for a new id and restarts the sequence.
  EXPECT_TRUE(RegistrationManager::The().Register(Stringy(relay.Url("/ok").c_str()), rejected, 255, 255, m_logger));
  // The old id 9 is still sent as Body, so the invalidation does not erase it beforehand. The
  // sequence restarts at 1 instead of going on from the stored count, and the count is 2
  // afterwards.
  EXPECT_NE(LastRequest(relay).find("RequestType=InvalidateAndReRegisterMe&ClientVersion=6.0.29.06&Body=9&SequenceNumber=1&"),
            std::string::npos);
  EXPECT_EQ(m_agent.count, 2u);
  // Registered: the next one is ordinary again; 6.0.0.346 is not new enough
  // for the newer request.
  m_agent.version = "6.0.0.346";
  EXPECT_TRUE(RegistrationManager::The().Register(Stringy(relay.Url("/ok").c_str()), rejected, 255, 255, m_logger));
  EXPECT_NE(LastRequest(relay).find("RequestType=RegisterMe&"), std::string::npos);

  m_agent.log.clear();
  // An empty URL fails before anything is logged, so not even the line about the attempt appears.
  EXPECT_FALSE(RegistrationManager::The().Register(Stringy(""), rejected, 255, 255, m_logger));
  EXPECT_TRUE(m_agent.log.empty());
}

}  // namespace
