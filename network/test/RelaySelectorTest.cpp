/*
 * Drives the relay selection against a scripted agent, so that clock, settings, hop distances and
 * registration answers come from the test rather than the machine. A test fills in the agent,
 * starts the selection and makes single passes; the agent's configuration calls leave a text that
 * registration then uses both as its record and as the key to its answer, so one string shows what
 * was asked and why it succeeded or failed. Most tests go through the outer selector with its
 * timer and phases, and the last one calls the inner selector directly and checks its steps. Both
 * selectors are singletons that reach the agent through a global pointer, so the environment must
 * be installed before a start and the selector reset before its agent goes away.
 */
#include "RelaySelector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostSelectorTestSupport.h"
#include "InnerRelaySelector.h"
#include "NetworkServices.h"
#include "HttpTestPeers.h"
#include "RelayEnvironment.h"
#include "TestRelay.h"
#include "TestSupport.h"
#include "SelectedRelay.h"
#include "ServiceReply.h"
#include "StoragePath.h"

// Gives the logger type a complete definition so that the tests can create one. The fake agents
// take it by reference and read nothing from it.
class ClientMeasureLogger {};

namespace {

using hostselectortest::SimulatedNetwork;

// Instant and TimeInterval are built here from microsecond counts, so a test multiplies its
// seconds by this.
constexpr std::int64_t kSecond = 1000000;

// What registration answers for a configuration.
struct Outcome {
  // With both flags false the registration merely failed, which leaves room for a retry. A
  // rejection is a definite refusal and moves the selection on even when attempts remain.
  bool ok = false;
  bool rejected = false;
};

// An agent whose settings, clock, registration answers and relevance
// answers the test sets.
struct Agent : RelayEnvironment {
  // Time stands still until a test moves it, so pacing can be checked without waiting. A pass that
  // expects a timer to have run out must advance this first.
  Instant now{1000 * kSecond};
  std::uint32_t attemptCount = 2, minDelay = 30, maxDelay = 120;
  bool controlData = true, automatic = false, enableAutomatic = false, noIcmp = false;
  std::string primary, secondary, failover, domain;
  // Keyed by the exact expression text. An expression that is not listed fails to evaluate, which
  // is how a test says that a service or gateway does not exist.
  std::map<std::string, std::string> relevance;
  std::map<std::string, Outcome> outcomes;  // by configuration
  std::vector<IPAddress> own;
  std::string registrationList;  // the local relay's list file, when it keeps one
  // The host selector is built on a reference to this object, so tests replace the network before
  // they start a selection, not during one.
  std::unique_ptr<SimulatedNetwork> network{new SimulatedNetwork({})};
  // Holds the text of the latest configuration call. GetRegistrationUrl returns it and Register
  // looks up its outcome by it, so the selector must set a configuration before it registers;
  // "none" in a record would show that it did not.
  std::string configuration = "none";
  std::vector<std::string> registrations, messages, settings;
  int selected = 0;

  Instant Now() override { return now; }
  std::uint32_t GetRegisterAttemptCount() override { return attemptCount; }
  std::uint32_t GetMinRegisterAttemptDelaySeconds() override { return minDelay; }
  std::uint32_t GetMaxRegisterAttemptDelaySeconds() override { return maxDelay; }
  bool GetRelayControlData() override { return controlData; }
  bool GetRelaySelectAutomatic() override { return automatic; }
  bool GetRelayEnableAutomaticSelect() override { return enableAutomatic; }
  Stringy GetRelayDomain() override { return Stringy(domain.c_str()); }
  Stringy PrimaryDownloadRelayUrl() override { return Stringy(primary.c_str()); }
  Stringy SecondaryDownloadRelayUrl() override { return Stringy(secondary.c_str()); }
  Stringy FailoverRelayUrl() override { return Stringy(failover.c_str()); }
  std::vector<IPAddress> OwnAddresses() override { return own; }
  void SetConfigurationMain(bool viaLocal) override { configuration = viaLocal ? "main via local" : "main"; }
  void SetConfiguration(bool viaLocal, const Stringy& relay) override {
    configuration = std::string(relay.Text()) + (viaLocal ? " via local" : "");
  }
  void SetConfigurationDownloadsOnly() override { configuration = "downloads only"; }
  void SetConfigurationRoot() override { configuration = "root"; }
  Stringy GetRegistrationUrl() override { return Stringy(configuration.c_str()); }
  void SetSettingValueString(const char* name, const char* text) override {
    settings.push_back(std::string(name) + "=" + text);
  }
  bool GetRegString(const char* section, const char* name, std::uint32_t, Stringy& out) override {
    // Answers for this one value and only when a test has set a list file. Other names or sections
    // read as absent.
    if (registrationList.empty() || std::string(name) != "RegistrationList Location" ||
        std::string(section) != "SOFTWARE\\Klonda\\Corvane Server\\ClientRegister")
      return false;
    out = Stringy(registrationList.c_str());
    return true;
  }
  void RelaySelected(ConstData) override { ++selected; }
  void RelaySelectMessage(const char* text) override { messages.push_back(text); }
  void RelaySelectMessage(const char* text, const char* detail) override {
    messages.push_back(std::string(text) + " (" + detail + ")");
  }
  bool Register(const Stringy& url, bool& rejected, std::uint16_t minimum, std::uint16_t maximum,
                ClientMeasureLogger&) override {
    registrations.push_back(std::string(url.Text()) + " " + std::to_string(minimum) + "/" + std::to_string(maximum));
    // The index operator creates a default Outcome for a configuration the test did not mention,
    // so an unlisted relay fails without rejecting.
    const Outcome outcome = outcomes[url.Text()];
    rejected = outcome.rejected;
    return outcome.ok;
  }
  bool EvaluateRelevanceAsString(const char* text, Stringy& out) override {
    const auto found = relevance.find(text);
    if (found == relevance.end()) return false;
    // Appends to the caller's text instead of replacing it, so the result is the bare answer only
    // if the caller passes in an empty string.
    out += Stringy(found->second.c_str());
    return true;
  }
  std::unique_ptr<HostSelector> MakeHostSelector(std::vector<HostSelectorEntry> hosts, unsigned char ttl,
                                                 TimeInterval delay, const HostSelectorEntry& previous) override {
    // Stands for a system that refuses the raw ICMP socket. It is thrown before a selector exists,
    // so the caller gets no distances at all.
    if (noIcmp) throw SocketError(EPERM);
    return std::make_unique<HostSelector>(*network, std::move(hosts), ttl, delay, previous);
  }
};

// Global because the log callback set in SetUp captures nothing and so cannot reach the fixture.
std::vector<std::string> g_clientLog;

class RelaySelectorTest : public ::testing::Test {
protected:
  // The selector outlives a single test, so the state left by an earlier one is cleared here. The
  // agent is installed before Uninitialize, so the selector has a valid environment while it
  // resets.
  void SetUp() override {
    StoragePath::SetStorageLocation(FileLocation(m_folder.Path().c_str()));
    g_clientLog.clear();
    TheNetworkServices().m_logEntry = [](const char* text) { g_clientLog.push_back(text); };
    SetRelayEnvironment(&m_agent);
    SetSelectedHostSelectorEntry(HostSelectorEntry());
    RelaySelector::The().Uninitialize();
  }
  // The selector is shut down while the agent is still installed. The global pointer is cleared
  // afterwards because m_agent is destroyed with the fixture.
  void TearDown() override {
    RelaySelector::The().Uninitialize();
    SetRelayEnvironment(nullptr);
    TheNetworkServices().m_logEntry = nullptr;
    SetSelectedHostSelectorEntry(HostSelectorEntry());
  }
  void Initialize(const std::string& gather = "http://gather.example:52311/cgi-bin/site", bool previous = false) {
    // Kept in the fixture so that the text outlives this call and a test can compare the written
    // root server setting with it.
    m_gather = gather;
    RelaySelector::The().Initialize(URL(ConstData(m_gather.c_str())), FileLocation(m_folder.Path().c_str()), previous);
  }
  // One pass; the registrations it made, joined by ", ".
  std::string Pass(bool* finished = nullptr, bool* result = nullptr) {
    // Remembers where this pass begins in the shared record, so earlier passes do not appear in
    // the result. An empty result means that the pass registered with nobody.
    const std::size_t before = m_agent.registrations.size();
    bool done = false;
    const bool r = RelaySelector::The().DoWork(done, m_logger);
    if (finished) *finished = done;
    if (result) *result = r;
    std::string made;
    for (std::size_t i = before; i < m_agent.registrations.size(); ++i)
      made += (made.empty() ? "" : ", ") + m_agent.registrations[i];
    return made;
  }
  // Matches a whole message, including a detail in parentheses, against what has been said since
  // the test began or last cleared the list.
  bool Said(const std::string& message) const {
    return std::find(m_agent.messages.begin(), m_agent.messages.end(), message) != m_agent.messages.end();
  }
  // Builds the relay list as a DNS reply, the form in which the selector finds it in the storage
  // folder. The URLs are numbered by their place in the list, starting at 0.
  void WriteRelayList(const std::vector<std::string>& urls, const char* name, const char* domain) {
    std::vector<ServiceURL> services;
    for (std::size_t i = 0; i < urls.size(); ++i)
      services.push_back({ConstData(urls[i].c_str()), 1, static_cast<std::uint16_t>(i)});
    std::vector<unsigned char> bytes(32768);
    Buffer buffer(bytes.data(), bytes.size());
    MakeDNSReplyFromServiceURLs(buffer, ConstData(name), services, 80, ConstData(domain));
    // The 32768-byte buffer is larger than the reply, so just the written part is saved. The
    // length is given explicitly because a DNS reply contains zero bytes that would cut a C string
    // short.
    const ConstData written = buffer.Written();
    testsupport::WriteFile(m_folder.File("Relays.dat"), std::string(written.Chars(), written.Length()));
  }

  testsupport::TempDir m_folder;
  Agent m_agent;
  ClientMeasureLogger m_logger;
  std::string m_gather;
};

// The times in a row bracket the delay instead of fixing it: with a minimum of 30 seconds, a pass
// at 29 must stay silent and one at 46 must register. The moment in between is left open.
TEST_F(RelaySelectorTest, AttemptsArePacedByTheRegistrationTimer) {
  // Manual selection with nothing configured: every attempt goes to the
  // root. Each row is one pass: seconds since the start, forced or not,
  // whether it registers, and the phase after it.
  struct PassRow {
    std::int64_t at;
    bool forced;
    bool registers;
    std::uint32_t phase;
  };
  struct Row {
    const char* what;
    std::uint32_t count, minDelay, maxDelay;
    std::vector<PassRow> passes;
  };
  // In the second row two forced passes at 0 leave all three attempts unused: the unforced ones at
  // 0, 46 and 130 spend them, and the third brings phase 6. In the third row the maximum of 40
  // caps the growing delay, so gaps of 41 seconds, from 46 to 87 and from 87 to 128, are enough.
  const Row rows[] = {
      {"two attempts 30/120",
       2, 30, 120,
       {{0, false, true, 5}, {1, false, false, 5}, {29, false, false, 5}, {46, false, true, 6}, {500, false, false, 6}}},
      {"forced passes use no attempt",
       3, 30, 120,
       {{0, true, true, 5}, {0, true, true, 5}, {0, false, true, 5}, {1, false, false, 5}, {2, true, true, 5},
        {46, false, true, 5}, {60, false, false, 5}, {130, false, true, 6}}},
      {"delays grow to the maximum",
       4, 30, 40,
       {{0, false, true, 5}, {46, false, true, 5}, {87, false, true, 5}, {128, false, true, 6}}},
      {"one attempt", 1, 30, 120, {{0, false, true, 6}, {1, false, false, 6}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    m_agent.attemptCount = row.count;
    m_agent.minDelay = row.minDelay;
    m_agent.maxDelay = row.maxDelay;
    // Row times count from here, since the clock keeps running on from row to row.
    const Instant start = m_agent.now;
    Initialize();
    for (const PassRow& pass : row.passes) {
      SCOPED_TRACE(pass.at);
      m_agent.now = start + TimeInterval(pass.at * kSecond);
      // Set again for each forced pass because the request lasts for one pass: in the second row
      // the unforced pass at 1 second stays silent.
      if (pass.forced) RelaySelector::The().SetForceRetry();
      EXPECT_EQ(Pass(), pass.registers ? "main 255/255" : "");
      EXPECT_EQ(RelaySelector::The().GetPhase(), pass.phase);
    }
    // Moves the clock well past the last row's times, so that a delay left over from it cannot
    // hold back the next row.
    m_agent.now = start + TimeInterval(10000 * kSecond);
  }
  // Running out of attempts is an ordinary end and puts nothing in the client log.
  EXPECT_TRUE(g_clientLog.empty());
}

TEST_F(RelaySelectorTest, WithOneAttemptEveryStepIsTriedOnceInOrder) {
  // With a single attempt a failed step is done at once, so the passes below walk through the
  // steps without moving the clock.
  m_agent.attemptCount = 1;
  m_agent.primary = "http://10.0.0.5:8080";
  m_agent.secondary = "http://10.0.0.6";
  m_agent.failover = "http://10.0.0.7:81";
  m_agent.network.reset(new SimulatedNetwork({{0x0A000005, 1}, {0x0A000006, 2}, {0x0A000007, 3}}));
  Initialize();
  bool finished = false;
  EXPECT_EQ(Pass(&finished), "10.0.0.5:8080 1/1");
  // The secondary URL names no port, so it is registered on port 80.
  EXPECT_EQ(Pass(&finished), "10.0.0.6:80 2/2");
  EXPECT_EQ(Pass(&finished), "10.0.0.7:81 3/3");
  EXPECT_FALSE(finished);
  EXPECT_EQ(Pass(&finished), "main 255/255");
  EXPECT_TRUE(finished);
  EXPECT_TRUE(Said("Finished (no relay selected)."));
  // Finished: nobody is asked, and no error is logged, until the next start.
  EXPECT_EQ(Pass(&finished), "");
  EXPECT_FALSE(finished);
  EXPECT_TRUE(g_clientLog.empty());

  // A restart begins again at the primary, which still fails, and then the secondary accepts. The
  // failover and the root are not reached this time.
  m_agent.outcomes["10.0.0.6:80"] = {true, false};
  Initialize();
  bool result = false;
  Pass();
  EXPECT_EQ(Pass(&finished, &result), "10.0.0.6:80 2/2");
  EXPECT_TRUE(result && finished);
  EXPECT_TRUE(Said("Finished (selected secondary)."));
  EXPECT_EQ(RelayAddressOfEntry(SelectedHostSelectorEntry()), "10.0.0.6:80");
  // The first walk ended without a relay and the second with one, so the agent is told of a
  // selection once, not once per finish.
  EXPECT_EQ(m_agent.selected, 1);
}

// A URL without a scheme uses up the step's attempt: the first pass neither sends a probe nor
// registers, although the address is reachable in the simulated network.
TEST_F(RelaySelectorTest, AConfiguredRelayWithoutSchemeFailsItsStepUnprobed) {
  m_agent.attemptCount = 1;
  m_agent.primary = "10.0.0.5:8080";
  m_agent.network.reset(new SimulatedNetwork({{0x0A000005, 1}}));
  Initialize();
  EXPECT_EQ(Pass(), "");
  EXPECT_TRUE(m_agent.network->TTLs().empty());
  EXPECT_EQ(Pass(), "main 255/255");  // secondary and failover unset: the root
}

TEST_F(RelaySelectorTest, AutomaticPassTriesListedRelaysNearestFirst) {
  // 203.0.113.1 is this computer, .2 answers no probe, .3 is 3 hops away
  // and rejects, .4 is 1 hop away and fails without rejection, .5 is 2 hops
  // away and accepts.
  m_agent.automatic = true;
  m_agent.primary = "http://10.0.0.9";  // skipped by the automatic pass
  // 0xCB007101 is 203.0.113.1. The agent's own address must be left out of the candidates, or the
  // computer could choose itself at distance 0.
  m_agent.own = {0xCB007101};
  // The number after an address is its hop count, and a true after that makes the host ignore
  // probes.
  m_agent.network.reset(new SimulatedNetwork(
      {{0xCB007101, 0}, {0xCB007102, 1, true}, {0xCB007103, 3}, {0xCB007104, 1}, {0xCB007105, 2}}));
  WriteRelayList({"http://203.0.113.1", "http://203.0.113.2", "http://203.0.113.3:8080", "http://203.0.113.4",
                  "http://203.0.113.5:52311"},
                 "KLDrelays", "corp.");
  m_agent.domain = "corp.";
  m_agent.outcomes["203.0.113.3:8080"] = {false, true};
  m_agent.outcomes["203.0.113.5:52311"] = {true, false};
  // The host name is made of the relay list's name and domain, "KLDrelays" and "corp.".
  Initialize("http://KLDrelays.corp:52311/cgi-bin/site");
  EXPECT_EQ(Pass(), "203.0.113.4:80 1/1");
  EXPECT_TRUE(Said("Initializing automatic selection."));
  EXPECT_EQ(Pass(), "");  // the retry waits for the timer
  m_agent.now += TimeInterval(46 * kSecond);
  EXPECT_EQ(Pass(), "203.0.113.4:80 1/1");  // its last attempt
  // The clock has not moved since the previous pass: the timer holds back a retry of the same
  // relay, not the step to the next one. The relay three hops away is not asked, because this one
  // accepts first.
  EXPECT_EQ(Pass(), "203.0.113.5:52311 2/2");
  EXPECT_EQ(RelaySelector::The().GetPhase(), RelaySelector::kFinished);
  EXPECT_TRUE(Said("Finished (selected nearby relay)."));
  const HostSelectorEntry& selected = SelectedHostSelectorEntry();
  EXPECT_EQ(selected.m_address.m_address, 0xCB007105u);
  EXPECT_EQ(selected.m_address.m_port, 52311);
  // An accepted relay is also kept as the previous selection, which a later start can use.
  EXPECT_EQ(PreviousHostSelectorEntry(), selected);

  // A rejecting relay is not tried again: the next pass asks the next one.
  m_agent.outcomes["203.0.113.5:52311"] = {false, false};
  m_agent.outcomes["203.0.113.4:80"] = {false, true};
  Initialize("http://KLDrelays.corp:52311/cgi-bin/site");
  m_agent.now += TimeInterval(1000 * kSecond);
  EXPECT_EQ(Pass(), "203.0.113.4:80 1/1");
  m_agent.now += TimeInterval(46 * kSecond);
  EXPECT_EQ(Pass(), "203.0.113.5:52311 2/2");
  // Looks through both selections: neither the computer itself nor the silent relay may have been
  // registered with at any point.
  for (const std::string& made : m_agent.registrations) {
    EXPECT_EQ(made.find("203.0.113.1"), std::string::npos);
    EXPECT_EQ(made.find("203.0.113.2"), std::string::npos);
  }
}

// Without the raw socket the listed relays cannot be ordered: the selection
// starts at the failover, which is tried unprobed (its distance unknown),
// and ends at the root when it fails. The client log says why, once.
TEST_F(RelaySelectorTest, WithoutIcmpTheSelectionStartsAtFailoverAndEndsAtTheRoot) {
  struct Row {
    bool failoverAccepts;
    std::vector<std::string> passes;
    const char* finishedWith;
  };
  // The range 0/255 is what an unmeasured relay gets: it may be at any distance. The root's
  // 255/255 is the same as in the tests that do measure.
  const Row rows[] = {
      {true, {"10.0.0.7:80 0/255"}, "Finished (selected failover)."},
      {false, {"10.0.0.7:80 0/255", "main 255/255"}, "Finished (selected root)."},
  };
  m_agent.automatic = true;
  m_agent.noIcmp = true;
  m_agent.attemptCount = 1;
  m_agent.failover = "http://10.0.0.7";
  // The root would accept in both rows, but the first does not get that far because the failover
  // accepts before it.
  m_agent.outcomes["main"] = {true, false};
  WriteRelayList({"http://203.0.113.3"}, "KLDrelays", "corp.");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.finishedWith);
    m_agent.outcomes["10.0.0.7:80"] = {row.failoverAccepts, false};
    // Clears what the row before said, so its finish message cannot satisfy this row's check.
    m_agent.messages.clear();
    Initialize();
    bool finished = false, result = false;
    for (std::size_t i = 0; i < row.passes.size(); ++i) {
      EXPECT_EQ(Pass(&finished, &result), row.passes[i]) << i;
      // Only the pass that selects something returns true; the failed failover in the second row
      // returns false and the selection goes on.
      EXPECT_EQ(result, i + 1 == row.passes.size()) << i;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(Said(row.finishedWith));
  }
  // Both rows start without the socket, yet one line is expected from the two together. The
  // comparison covers just the start of the line, so text may follow it.
  EXPECT_EQ(std::count_if(g_clientLog.begin(), g_clientLog.end(),
                          [](const std::string& line) {
                            return line.rfind("Relay distances cannot be measured: the raw ICMP socket needs root or "
                                              "CAP_NET_RAW.", 0) == 0;
                          }),
            1);
}

TEST_F(RelaySelectorTest, LocalServicesDecideTheFirstPhases) {
  // Main gather service: the root at 127.0.0.1, distance 0.
  m_agent.relevance["exists main gather service"] = "True";
  // A plain failure keeps the selection in phase 1 for another try, while the rejection set below
  // finishes it within the same pass.
  m_agent.outcomes["root"] = {false, false};
  Initialize();
  EXPECT_EQ(Pass(), "root 255/255");
  EXPECT_EQ(RelaySelector::The().GetPhase(), 1u);
  m_agent.outcomes["root"] = {false, true};
  Initialize();
  bool finished = false;
  EXPECT_EQ(Pass(&finished), "root 255/255");
  EXPECT_TRUE(finished);
  m_agent.outcomes["root"] = {true, false};
  Initialize();
  EXPECT_EQ(Pass(), "root 255/255");
  // The entry is built from the gather URL, with its host name and port, but with the loopback
  // address 0x7F000001, since the root runs on this computer.
  const HostSelectorEntry& root = SelectedHostSelectorEntry();
  EXPECT_EQ(root.m_name, "gather.example");
  EXPECT_EQ(root.m_address.m_address, 0x7F000001u);
  EXPECT_EQ(root.m_address.m_port, 52311);
  EXPECT_EQ(root.m_minimumDistance, 0);
  EXPECT_EQ(root.m_maximumDistance, 0);
  EXPECT_TRUE(Said("Main Relay"));

  // Relay control data off: downloads only, the default entry stored.
  m_agent.relevance.clear();
  m_agent.controlData = false;
  m_agent.outcomes["downloads only"] = {true, false};
  Initialize();
  EXPECT_EQ(Pass(), "downloads only 255/255");
  // The root entry stored by the selection just before must be overwritten, so this checks a
  // replacement and not merely an untouched value.
  EXPECT_EQ(SelectedHostSelectorEntry(), HostSelectorEntry());
  EXPECT_TRUE(m_agent.settings.empty());

  // Neither: the root server setting is written, then the agent-only path.
  m_agent.controlData = true;
  Initialize();
  Pass();
  EXPECT_EQ(m_agent.settings.back(), "__Relay_Control_RootServer=" + m_gather);
  EXPECT_TRUE(Said("For agent only."));
}

// The limit of five attempts is above the three registrations made here, so the phase stays at the
// local relay throughout and the change of route comes from the probes alone.
TEST_F(RelaySelectorTest, ASilentLocalRelayIsProbedThreeTimesThenBypassed) {
  m_agent.relevance["exists relay service"] = "True";
  m_agent.attemptCount = 5;
  // A free port has nobody listening, so a probe of the local relay fails.
  const std::string gather = "http://gather.example:" + std::to_string(httptest::FreePort("127.0.0.1")) + "/site";
  Initialize(gather);
  struct Row {
    std::int64_t after;
    const char* registers;
    std::uint32_t probes;
  };
  // Each time counts from the pass before, so the passes fall at 0, 1, 201, 401 and 601 seconds.
  // The first two failed probes cost their pass its registration; the third is the last and lets
  // its pass register directly.
  const Row rows[] = {
      {0, "", 1},               // probe 1 fails: no attempt
      {1, "main 255/255", 1},   // before the next probe is due: direct
      {200, "", 2},             // probe 2 fails
      {200, "main 255/255", 3}, // probe 3 fails and registers at once
      {200, "main 255/255", 3}, // no more probes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.probes);
    m_agent.now += TimeInterval(row.after * kSecond);
    EXPECT_EQ(Pass(), row.registers);
    EXPECT_EQ(RelaySelector::The().ProbeCount(), row.probes);
    EXPECT_EQ(RelaySelector::The().GetPhase(), RelaySelector::kLocalRelay);
  }
  EXPECT_TRUE(Said("Local relay not responding, going direct."));
}

TEST_F(RelaySelectorTest, ThroughALocalRelayACandidateMustServeControlAndCloseNoLoop) {
  using Relay = testsupport::TestRelay;
  using testsupport::RelayRule;
  using testsupport::RelayRules;
  // The local relay answers on the gather URL's port at 127.0.0.1.
  const std::uint16_t port = httptest::FreePort("127.0.0.1");
  const std::string gather = "http://gather.example:" + std::to_string(port) + "/cgi-bin/site";
  // A relay that serves control data names its gather site in this header. The downloads-only
  // relay below leaves it out, and that is the sole difference in its version answer.
  const std::string both = "x-remedon-site-gather-url: " + gather;
  // Plays the local relay and also knows its descendants: it says yes for computer 77 and no for
  // 88. Those are the ids that two of the candidates below give for themselves.
  Relay local(m_folder.Path(), "local", "127.0.0.1",
              RelayRules({RelayRule("RequestType=Version", 200, {"x-klonda-tovicant-status: ok", both}),
                     RelayRule("ComputerID=77", 200, {"x-klonda-tovicant-isdescendant-result: true"}),
                     RelayRule("ComputerID=88", 200, {"x-klonda-tovicant-isdescendant-result: false"})}),
              port);
  Relay downloadsOnly(m_folder.Path(), "downloads", "127.0.0.2",
                      RelayRules({RelayRule("RequestType=Version", 200, {"x-klonda-tovicant-status: ok"})}));
  Relay descendant(m_folder.Path(), "descendant", "127.0.0.3",
                   RelayRules({RelayRule("RequestType=Version", 200, {"x-klonda-tovicant-status: ok", both}),
                          RelayRule("GetComputerID", 200, {"x-klonda-tovicant-getcomputerid-result: 77"})}));
  Relay good(m_folder.Path(), "good", "127.0.0.4",
             RelayRules({RelayRule("RequestType=Version", 200, {"x-klonda-tovicant-status: ok", both}),
                    RelayRule("GetComputerID", 200, {"x-klonda-tovicant-getcomputerid-result: 88"})}));
  // Answers the version request but has no rule for the id request, so its id reads as 0.
  Relay noId(m_folder.Path(), "noid", "127.0.0.5",
             RelayRules({RelayRule("RequestType=Version", 200, {"x-klonda-tovicant-status: ok", both})}));
  // Stops the test here if a relay could not start, since its silence would otherwise look like a
  // refusal by the selector.
  ASSERT_TRUE(local.Ok() && downloadsOnly.Ok() && descendant.Ok() && good.Ok() && noId.Ok());

  m_agent.relevance["exists relay service"] = "True";
  m_agent.attemptCount = 1;
  m_agent.primary = downloadsOnly.Url();
  m_agent.secondary = descendant.Url();
  m_agent.failover = good.Url();
  m_agent.network.reset(
      new SimulatedNetwork({{0x7F000002, 0}, {0x7F000003, 0}, {0x7F000004, 0}, {0x7F000005, 0}}));
  // Acceptance is set up for the relays that may be refused as well, so an empty pass can only
  // come from the selector's own checks.
  m_agent.outcomes[descendant.HostPort() + " via local"] = {true, false};
  m_agent.outcomes[good.HostPort() + " via local"] = {true, false};

  // Without a registration list a control relay needs no loop test.
  Initialize(gather);
  // The attempt is announced, but the version answer lacks the gather site, so the relay is
  // dropped before registration. With one attempt per step, the next pass goes on to the
  // secondary.
  EXPECT_EQ(Pass(), "");  // the primary serves downloads only: refused unasked
  EXPECT_TRUE(Said("Attempt to select (" + downloadsOnly.HostPort() + ")"));
  // Compares just the beginning, so the distances that follow are left open.
  EXPECT_EQ(Pass().rfind(descendant.HostPort() + " via local ", 0), 0u);
  // One request each means that the descendant was asked for its version but not its id, and that
  // the local relay was not asked about descendants.
  EXPECT_TRUE(descendant.Requests().size() == 1 && local.Requests().size() == 1);

  // With a recent one, a relay that gives no id and the local relay's
  // descendant are refused too.
  m_agent.registrationList = m_folder.File("registrations.list");
  // An empty file is enough: it exists and has just been written, which switches the loop test on.
  testsupport::WriteFile(m_agent.registrationList, "");
  m_agent.primary = noId.Url();
  m_agent.outcomes[noId.HostPort() + " via local"] = {true, false};
  Initialize(gather);
  EXPECT_EQ(Pass(), "");
  EXPECT_TRUE(Said("ID of potential relay is (0)"));
  // The count covers both starts, one request in each. Id 0 identifies no computer, so the
  // candidate is refused without a question to the local relay.
  EXPECT_EQ(local.Requests().size(), 2u);  // the loop test did not ask the local relay about id 0
  // The secondary gives id 77, the local relay confirms it as a descendant, and choosing it would
  // have the two relays depend on each other.
  EXPECT_EQ(Pass(), "");
  EXPECT_TRUE(Said("This relay is a decendant.  Rejecting."));
  EXPECT_EQ(Pass().rfind(good.HostPort() + " via local ", 0), 0u);
  EXPECT_TRUE(Said("This relay is not a decendant.  Accepting."));
  EXPECT_EQ(local.Requests().back(),
            "/cgi-bin/rovuvever/clientregister.exe?RequestType=IsDescendant&ComputerID=88");
}

// The agent of the selector's own table: the probe TTL setting, a
// registration that throws, a stop request, and a record of every selector
// made ("ttl <n> after <previous name> <address>: <address> <min>-<max>
// [via <gateway>], ...").
struct ProbedAgent : Agent {
  std::uint8_t maximumTTL = 255;
  // The attempt is recorded by the base agent before the exception is thrown, so it still appears
  // among the registrations.
  std::string throwsFor;  // a configuration whose registration throws
  std::vector<std::string> selectors;

  std::uint8_t GetRelaySelectMaximumTTLToPing() override { return maximumTTL; }
  bool Register(const Stringy& url, bool& rejected, std::uint16_t minimum, std::uint16_t maximum,
                ClientMeasureLogger& logger) override {
    const bool ok = Agent::Register(url, rejected, minimum, maximum, logger);
    if (throwsFor == url.Text()) throw std::runtime_error("registration failed");
    return ok;
  }
  std::unique_ptr<HostSelector> MakeHostSelector(std::vector<HostSelectorEntry> hosts, unsigned char ttl,
                                                 TimeInterval delay, const HostSelectorEntry& previous) override {
    // The text is built before the hosts are moved on to the base class, after which the vector
    // must not be read. A selector is noted even if making it then fails.
    std::string made = "ttl " + std::to_string(ttl) + " after " + previous.m_name.Text() + " " +
                       IPAddressToText(previous.m_address.m_address).String() + ":";
    for (const HostSelectorEntry& host : hosts) {
      made += std::string(" ") + IPAddressToText(host.m_address.m_address).String() + " " +
              std::to_string(host.m_minimumDistance) + "-" + std::to_string(host.m_maximumDistance);
      // A first gateway of zero means that none is set, and the record then shows just the
      // distance range.
      if (host.m_gateways[0]) made += std::string(" via ") + IPAddressToText(host.m_gateways[0]).String();
    }
    selectors.push_back(made);
    return Agent::MakeHostSelector(std::move(hosts), ttl, delay, previous);
  }
};

bool g_stop = false;

// Calls the inner selector directly, without the outer timer, so an attempt is due on each call
// and the clock is not moved. Whether a failure may be retried is decided by the argument alone.
TEST_F(RelaySelectorTest, TheInnerSelectorWalksItsStepsOneAttemptAtATime) {
  // Each row sets up the agent (automatic on unless said, the relays of
  // "Relays.dat" in domain corp., relays at 203.0.113.x), then makes calls:
  // whether a failed attempt may be retried, the registrations the call
  // made, registrationAttempted, the result and the step after it.
  struct Call {
    bool canRetry;
    const char* registers;
    bool attempted;
    bool result;
    std::uint32_t step;
  };
  struct Row {
    const char* what;
    std::vector<std::string> listed;  // "Relays.dat"; none when empty
    // Runs after the agent is installed and the relay list written, but before the selection
    // starts, so it can change the settings and the previous selection.
    std::function<void(ProbedAgent&)> setUp;
    std::vector<Call> calls;
    std::vector<std::string> selectors;
  };
  using Sim = SimulatedNetwork;
  const HostSelectorEntry noPrevious;
  HostSelectorEntry previous;
  previous.m_name = Stringy("203_0_113_5.corp.");
  previous.m_address = {0xCB007105, 80};
  previous.m_maximumDistance = 2;
  // Has the same address and distance as the other entry and differs in the name alone, so a
  // different result must come from the missing name.
  HostSelectorEntry unnamedPrevious = previous;
  unnamedPrevious.m_name = Stringy();
  // The attempted flag is false where the automatic pass has nothing left to try and the next step
  // registers in the same call, even if that succeeds. It is true where a call goes straight to a
  // candidate or a configured step.
  const Row rows[] = {
      {"a relay that answered no probe is dropped: the pass tried nothing, the root is asked",
       {"http://203.0.113.2"},
       [](ProbedAgent& a) { a.network.reset(new Sim({{0xCB007102, 1, true}})); },
       {{false, "main 255/255", false, false, 6}},
       {"ttl 255 after  0.0.0.0: 203.0.113.2 0-255"}},
      {"no relay list: an empty pass, then the root in the same call",
       {},
       [](ProbedAgent& a) { a.outcomes["main"] = {true, false}; },
       {{false, "main 255/255", false, true, 6}},
       {"ttl 255 after  0.0.0.0:"}},
      {"automatic selection skips the primary and secondary, not the failover",
       {},
       [](ProbedAgent& a) {
         a.primary = "http://10.0.0.5";
         a.secondary = "http://10.0.0.6";
         a.failover = "http://10.0.0.7";
         // All three relays can be reached, so their absence from the selector record shows that
         // the first two were skipped and not found missing.
         a.network.reset(new Sim({{0x0A000005, 1}, {0x0A000006, 2}, {0x0A000007, 3}}));
       },
       {{false, "10.0.0.7:80 3/3", false, false, 5}, {false, "main 255/255", true, false, 6}},
       {"ttl 255 after  0.0.0.0:", "ttl 255 after  0.0.0.0: 10.0.0.7 0-255"}},
      {"manual selection: each configured step once, then the root",
       {"http://203.0.113.3"},
       [](ProbedAgent& a) {
         a.automatic = false;
         a.primary = "http://10.0.0.5:70000";  // above 65535: the default port
         a.secondary = "http://10.0.0.6:8080";
         a.network.reset(new Sim({{0x0A000005, 1}, {0x0A000006, 2}}));
         a.outcomes["10.0.0.6:8080"] = {true, false};
       },
       {{false, "10.0.0.5:80 1/1", true, false, 3}, {false, "10.0.0.6:8080 2/2", true, true, 6}},
       {"ttl 255 after  0.0.0.0: 10.0.0.5 0-255", "ttl 255 after  0.0.0.0: 10.0.0.6 0-255"}},
      {"a rejected configured step is not retried; one that only failed is",
       {},
       [](ProbedAgent& a) {
         a.automatic = false;
         a.primary = "http://10.0.0.5";
         a.secondary = "http://10.0.0.6";
         a.network.reset(new Sim({{0x0A000005, 1}, {0x0A000006, 2}}));
         a.outcomes["10.0.0.5:80"] = {false, true};
       },
       {{true, "10.0.0.5:80 1/1", true, false, 3},
        {true, "10.0.0.6:80 2/2", true, false, 3},
        {false, "10.0.0.6:80 2/2", true, false, 4},
        {true, "main 255/255", true, false, 5}},
       {"ttl 255 after  0.0.0.0: 10.0.0.5 0-255", "ttl 255 after  0.0.0.0: 10.0.0.6 0-255",
        "ttl 255 after  0.0.0.0: 10.0.0.6 0-255"}},
      {"a rejected root ends the selection even when it may retry",
       {},
       [](ProbedAgent& a) {
         a.automatic = false;
         a.outcomes["main"] = {false, true};
       },
       {{true, "main 255/255", true, false, 6}},
       {}},
      {"a rejected candidate of the pass is not retried; one that only failed is",
       {"http://203.0.113.3", "http://203.0.113.4"},
       [](ProbedAgent& a) {
         a.network.reset(new Sim({{0xCB007103, 3}, {0xCB007104, 1}}));
         // The rejected relay at one hop is asked once, the failing one at three hops until retry
         // is false. The whole pass works from a single selector, so its retries do not probe
         // again.
         a.outcomes["203.0.113.4:80"] = {false, true};
       },
       {{true, "203.0.113.4:80 1/1", true, false, 1},
        {true, "203.0.113.3:80 3/3", true, false, 1},
        {true, "203.0.113.3:80 3/3", true, false, 1},
        {false, "203.0.113.3:80 3/3", true, false, 1},
        {false, "main 255/255", false, false, 6}},
       {"ttl 255 after  0.0.0.0: 203.0.113.3 0-255 203.0.113.4 0-255"}},
      {"configured relays are probed up to 255 whatever the setting; the pass up to the setting",
       {"http://203.0.113.3"},
       [](ProbedAgent& a) {
         // Both relays are 20 hops away. The pass stops at 5 and does not find its candidate; the
         // failover is probed up to 255 and found, with a range of 20 to 22 instead of one exact
         // distance.
         a.maximumTTL = 5;
         a.failover = "http://10.0.0.7";
         a.network.reset(new Sim({{0xCB007103, 20}, {0x0A000007, 20}}));
         a.outcomes["10.0.0.7:80"] = {true, false};
       },
       {{false, "10.0.0.7:80 20/22", false, true, 6}},
       {"ttl 5 after  0.0.0.0: 203.0.113.3 0-255", "ttl 255 after  0.0.0.0: 10.0.0.7 0-255"}},
      {"the subnet rule: on the gateway's subnet distance 0, elsewhere at least 1 through the gateway",
       {"http://10.1.0.9", "http://10.2.0.9"},
       [](ProbedAgent& a) {
         a.relevance["addresses of gateway lists of adapters of network"] = "10.1.0.1";
         a.relevance["subnet masks of adapters whose (exists address of gateway lists of it) of network"] =
             "255.255.0.0";
         a.network.reset(new Sim({{0x0A010009, 0}, {0x0A020009, 3}}));
         a.outcomes["10.1.0.9:80"] = {true, false};
       },
       {{false, "10.1.0.9:80 0/0", true, true, 6}},
       {"ttl 255 after  0.0.0.0: 10.1.0.9 0-0 10.2.0.9 1-255 via 10.1.0.1"}},
      {"a gateway text that is no address leaves the distances alone",
       {"http://10.1.0.9"},
       [](ProbedAgent& a) {
         a.relevance["addresses of gateway lists of adapters of network"] = "gateway";
         a.relevance["subnet masks of adapters whose (exists address of gateway lists of it) of network"] =
             "255.255.0.0";
         a.network.reset(new Sim({{0x0A010009, 1}}));
         a.outcomes["10.1.0.9:80"] = {true, false};
       },
       {{false, "10.1.0.9:80 1/1", true, true, 6}},
       {"ttl 255 after  0.0.0.0: 10.1.0.9 0-255"}},
      {"the previous selection is handed to the pass",
       {"http://203.0.113.5"},
       [&previous](ProbedAgent& a) {
         // Done here because the loop clears the selection before it calls this function.
         SetSelectedHostSelectorEntry(previous);
         a.network.reset(new Sim({{0xCB007105, 2}}));
         a.outcomes["203.0.113.5:80"] = {true, false};
       },
       {{false, "203.0.113.5:80 2/2", true, true, 6}},
       {"ttl 255 after 203_0_113_5.corp. 203.0.113.5: 203.0.113.5 0-255"}},
      {"a previous selection without a name is none",
       {"http://203.0.113.5"},
       [&unnamedPrevious](ProbedAgent& a) {
         SetSelectedHostSelectorEntry(unnamedPrevious);
         a.network.reset(new Sim({{0xCB007105, 2}}));
         a.outcomes["203.0.113.5:80"] = {true, false};
       },
       {{false, "203.0.113.5:80 2/2", true, true, 6}},
       {"ttl 255 after  0.0.0.0: 203.0.113.5 0-255"}},
      {"a candidate whose attempt throws is passed over in the same call",
       {"http://203.0.113.4", "http://203.0.113.5"},
       [](ProbedAgent& a) {
         a.network.reset(new Sim({{0xCB007104, 1}, {0xCB007105, 2}}));
         // The nearer relay throws and the next one is asked in the same call, so both appear in
         // one record and the call still succeeds.
         a.throwsFor = "203.0.113.4:80";
         a.outcomes["203.0.113.5:80"] = {true, false};
       },
       {{false, "203.0.113.4:80 1/1, 203.0.113.5:80 2/2", true, true, 6}},
       {"ttl 255 after  0.0.0.0: 203.0.113.4 0-255 203.0.113.5 0-255"}},
      {"a stop request ends the pass before any candidate; the later steps follow",
       {"http://203.0.113.4"},
       [](ProbedAgent& a) {
         // The selector is still made with the candidate in it, but nobody from the pass is asked.
         // The root is, so a stop ends the pass and not the selection.
         g_stop = true;
         a.network.reset(new Sim({{0xCB007104, 1}}));
         a.outcomes["203.0.113.4:80"] = {true, false};
       },
       {{false, "main 255/255", false, false, 6}},
       {"ttl 255 after  0.0.0.0: 203.0.113.4 0-255"}},
  };
  TheNetworkServices().m_stopRequest = [] { return g_stop; };
  const std::string gather = "http://KLDrelays.corp:52311/cgi-bin/site";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ProbedAgent agent;
    agent.automatic = true;
    agent.domain = "corp.";
    // The stop row sets this, so it is cleared before each row's own set-up.
    g_stop = false;
    SetRelayEnvironment(&agent);
    SetSelectedHostSelectorEntry(noPrevious);
    // Without this a row that wants no relay list would find the one written for an earlier row.
    std::remove(m_folder.File("Relays.dat").c_str());
    if (!row.listed.empty()) WriteRelayList(row.listed, "KLDrelays", "corp.");
    row.setUp(agent);
    InnerRelaySelector& selector = InnerRelaySelector::The();
    selector.StartSelection(false, false, URLInfo(ConstData(gather.c_str())), FileLocation(m_folder.Path().c_str()));
    for (const Call& call : row.calls) {
      const std::size_t before = agent.registrations.size();
      // Starts as the opposite of the expected value, so the check passes only if the call really
      // sets it.
      bool attempted = !call.attempted;
      const bool result = selector.RelaySelect(call.canRetry, attempted, m_logger);
      std::string made;
      for (std::size_t i = before; i < agent.registrations.size(); ++i)
        made += (made.empty() ? "" : ", ") + agent.registrations[i];
      EXPECT_EQ(made, call.registers);
      EXPECT_EQ(attempted, call.attempted);
      EXPECT_EQ(result, call.result);
      EXPECT_EQ(selector.GetStep(), call.step);
    }
    // Compares the whole list in order, so an extra probe round fails the row as surely as a
    // missing one.
    EXPECT_EQ(agent.selectors, row.selectors);
    // After the end a further call throws even if it allows a retry; the selection has to be
    // started again first.
    if (selector.GetStep() == InnerRelaySelector::kFinished) {
      bool attempted = false;
      EXPECT_THROW(selector.RelaySelect(true, attempted, m_logger), RelaySelectorFinished);
    }
    // The row's agent is destroyed at the end of this iteration, so the selector is reset while it
    // still exists and the global pointer then goes back to the fixture's agent.
    selector.Reset();
    SetRelayEnvironment(&m_agent);
  }
  g_stop = false;
  // The fixture's teardown does not clear this callback, so it is removed here to keep it from
  // later tests.
  TheNetworkServices().m_stopRequest = nullptr;
  SetSelectedHostSelectorEntry(noPrevious);
}

}  // namespace
