// Relay selection end to end over real routers, with the agent's own
// options, settings store and registration. These cases run only inside the
// namespaces that network/test/data/RelayNamespaces.sh builds (CTest's
// RelaySelectionNamespaces test); anywhere else they are skipped.
//
//   198.51.100.2  relay0, in router r1 (no router between)
//   203.0.113.2   relay1, in router r2 (one router between)
//   203.0.113.66  relay2 (two routers between)
//   198.51.100.1  this computer; 127.0.0.1 the root; 127.0.0.2 the failover
//   203.0.113.130 listed, but r2 has no route to it
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClientMeasureLogger.h"
#include "ConnectionState.h"
#include "ControlManager.h"
#include "HostAddresses.h"
#include "OptionsFixture.h"
#include "RelayEnvironmentSetup.h"
#include "RelaySelector.h"
#include "RunStateAccess.h"
#include "SelectedRelay.h"
#include "SettingsFiles.h"
#include "TestRelay.h"

namespace {

using testsupport::RelayRule;
using testsupport::RelayRules;
using testsupport::TestRelay;

constexpr const char* kPort = "52311";
const std::string kGather = "http://127.0.0.1:52311/cgi-bin/site";
const std::string kRegister = "/cgi-bin/rovuvever/clientregister.exe?RequestType=RegisterMe&";

std::int64_t g_now = 1000000000000;

bool InNamespaces() { return std::getenv("KLD_RELAY_NAMESPACES") != nullptr; }

// A relay that answers everything a selection asks; registration as given.
std::string RelayAnswering(const std::string& registration) {
  return RelayRules({registration, RelayRule("RequestType=Version", 200, {"x-klonda-tovicant-status: ok"}),
                     RelayRule("RequestType=GetComputerID", 200, {"x-klonda-tovicant-getcomputerid-result: 12"}),
                     RelayRule("RequestType=IsDescendant", 200, {"x-klonda-tovicant-isdescendant-result: false"}),
                     RelayRule("/0", 200, {}, "x")});
}

std::string Accepts() {
  return RelayRule("RequestType=RegisterMe", 200, {"x-klonda-tovicant-computerid: 5,7,52311"});
}
std::string Answers(int status, const std::string& header = "", const std::string& body = "") {
  return RelayRule("RequestType=RegisterMe", status,
                   header.empty() ? std::vector<std::string>{} : std::vector<std::string>{header}, body);
}

class RelaySelectionNamespaceTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!InNamespaces()) GTEST_SKIP() << "runs inside RelayNamespaces.sh";
    optionstest::StorageRoot();
    options::ResetState();
    ControlManagerTestAccess::Restart();
    ControlManagerTestAccess::SliceSleep() = [](unsigned long) {};
    ControlManager::The();
    RelayEnvironmentSeams::s_now = [] { return g_now; };
    SetSelectedHostSelectorEntry(HostSelectorEntry());
    RelaySelector::The().Uninitialize();
    Setting("_KLDClient_Comm_ListenEnable", "0");
    Setting("_KLDClient_Relay_SelectDomain", "corp.");
    Setting("_KLDClient_Relay_SelectMastheadName", "gather");
    Setting("_KLDClient_Register_AttemptCount", "1");
    Setting("_KLDClient_RelaySelect_PingDelayMicroSeconds", "0");
    Setting("__RelaySelect_Automatic", "1");
    OptionsManager::The().SetDivadeVovoInfo(URL(ConstData(kGather.c_str())));
    std::vector<IPAddress> own;
    ASSERT_TRUE(ReadHostIPv4Addresses(own));
    ConnectionState::The().m_addresses = own;
    WriteRelayList();
  }
  void TearDown() override {
    if (!InNamespaces()) return;
    RelaySelector::The().Uninitialize();
    RelayEnvironmentSeams::s_now = nullptr;
    testsupport::RunCommand("ip netns exec relay2 sysctl -qw net.ipv4.icmp_echo_ignore_all=0");
  }
  static void Setting(const char* name, const char* value) { ASSERT_TRUE(SetSettingValueString(name, value)); }

  // Relays.dat, written by dnspython: one SRV record per relay under the
  // service name, their addresses as additional records.
  void WriteRelayList() {
    testsupport::RunPython(
        "import sys, dns.message, dns.rrset, dns.flags\n"
        "m = dns.message.Message(id=0)\n"
        "m.flags |= dns.flags.QR | dns.flags.AA\n"
        "hosts = ['198.51.100.2', '203.0.113.2', '203.0.113.66', '198.51.100.1', '203.0.113.130']\n"
        "names = [h.replace('.', '_') + '.corp.' for h in hosts]\n"
        "m.answer.append(dns.rrset.from_text_list('gather.', 300, 'IN', 'SRV',\n"
        "    ['1 0 52311 ' + n for n in names]))\n"
        "for h, n in zip(hosts, names):\n"
        "    m.additional.append(dns.rrset.from_text(n, 300, 'IN', 'A', h))\n"
        "open('" + m_folder.File("Relays.dat") + "', 'wb').write(m.to_wire())\n");
  }
  std::unique_ptr<TestRelay> Start(const std::string& name, const char* address, const char* netns,
                                   const std::string& registration) {
    auto relay = std::make_unique<TestRelay>(m_folder.Path(), name, address, RelayAnswering(registration), 52311,
                                             netns);
    EXPECT_TRUE(relay->Ok()) << name;
    return relay;
  }
  // The registration requests a relay received.
  static std::vector<std::string> Registrations(const TestRelay& relay) {
    std::vector<std::string> out;
    for (const std::string& request : relay.Requests())
      if (request.find("RequestType=RegisterMe") != std::string::npos) out.push_back(request);
    return out;
  }
  void Initialize(bool previous) {
    RelaySelector::The().Initialize(URL(ConstData(kGather.c_str())), FileLocation(m_folder.Path().c_str()), previous);
  }
  // Passes until one registers or the selection ends; the number made.
  int RunSelection(bool& registered) {
    int passes = 0;
    bool finished = false;
    registered = false;
    while (!registered && !finished && passes < 50) {
      g_now += 1000 * 1000000LL;
      registered = RelaySelector::The().DoWork(finished, m_logger);
      ++passes;
    }
    return passes;
  }
  // The stored relay record, decoded by python: name, address:port,
  // min-max, gateways.
  static std::string StoredRecord() {
    return testsupport::RunPython(
        "import sys, struct, urllib.parse, socket\n"
        "b = urllib.parse.unquote_to_bytes(sys.stdin.read())\n"
        "n, = struct.unpack('>I', b[:4]); name = b[4:4+n].decode(); r = b[4+n:]\n"
        "exp, addr, port, prio, weight, mn, mx, size, pw, count = struct.unpack('>IIHHHBBIII', r[:28])\n"
        "gw = [socket.inet_ntoa(r[28+4*i:32+4*i]) for i in range(count)]\n"
        "sys.stdout.write('%s %s:%d %d-%d %s' % (name, socket.inet_ntoa(struct.pack('>I', addr)), port, mn, mx,"
        " ','.join(gw)))\n",
        optionstest::StoredState("HostSelector"));
  }

  // Relays.dat and the relays' files live in the site folder.
  testsupport::TempDir m_folder;
  settingsfiles::SettingsFiles m_settings;
  ClientMeasureLogger m_logger;
};

TEST_F(RelaySelectionNamespaceTest, TheNearestAnsweringRelayIsRegisteredWithAndKept) {
  testsupport::RunCommand("ip netns exec relay2 sysctl -qw net.ipv4.icmp_echo_ignore_all=1");
  auto relay0 = Start("relay0", "198.51.100.2", "r1", Accepts());
  auto relay1 = Start("relay1", "203.0.113.2", "r2", Accepts());
  auto relay2 = Start("relay2", "203.0.113.66", "relay2", Accepts());
  auto self = Start("self", "198.51.100.1", "", Accepts());
  auto root = Start("root", "127.0.0.1", "", Accepts());

  Initialize(false);
  bool registered = false;
  RunSelection(registered);
  ASSERT_TRUE(registered);
  ASSERT_EQ(Registrations(*relay0).size(), 1u);
  // Distance 0 (no router between) is not sent as a hop count.
  EXPECT_EQ(Registrations(*relay0)[0].find("Hops="), std::string::npos) << Registrations(*relay0)[0];
  EXPECT_EQ(StoredRecord(), "198_51_100_2.corp. 198.51.100.2:52311 0-0 ");
  EXPECT_EQ(optionstest::StoredState("GatherUrl"), kGather);

  // Failover: the chosen relay's server dies; a registration is due.
  relay0->Stop();
  Initialize(true);
  RunSelection(registered);
  ASSERT_TRUE(registered);
  ASSERT_EQ(Registrations(*relay1).size(), 1u);
  EXPECT_NE(Registrations(*relay1)[0].find("&MinHops=1&MaxHops=1"), std::string::npos);
  EXPECT_EQ(StoredRecord(), "203_0_113_2.corp. 203.0.113.2:52311 1-1 198.51.100.2");

  // Never asked: this computer's own address, and a relay that answers no
  // probe.
  EXPECT_TRUE(self->Requests().empty());
  EXPECT_TRUE(relay2->Requests().empty());
  EXPECT_TRUE(root->Requests().empty());
}

TEST_F(RelaySelectionNamespaceTest, RefusingRelaysArePassedOverAndBusyOnesRetried) {
  Setting("_KLDClient_Register_AttemptCount", "2");
  auto relay0 = Start("relay0", "198.51.100.2", "r1", Answers(500));
  auto relay1 = Start("relay1", "203.0.113.2", "r2", Answers(200, "", "Error: unknown request type"));
  auto relay2 = Start("relay2", "203.0.113.66", "relay2", Answers(200, "x-klonda-clientregister-status: RelayRejectClient"));
  auto root = Start("root", "127.0.0.1", "", Accepts());
  Initialize(false);
  bool registered = false;
  RunSelection(registered);
  ASSERT_TRUE(registered);
  EXPECT_EQ(Registrations(*relay0).size(), 2u);  // tried again after the delay
  EXPECT_EQ(Registrations(*relay1).size(), 1u);
  EXPECT_EQ(Registrations(*relay2).size(), 1u);
  EXPECT_EQ(Registrations(*root).size(), 1u);
  EXPECT_EQ(StoredRecord().rfind(" 0.0.0.0:0 255-255 ", 0), 0u) << StoredRecord();
}

TEST_F(RelaySelectionNamespaceTest, ConfiguredRelaysAreTriedInOrderThenTheRoot) {
  Setting("__RelaySelect_Automatic", "0");
  auto primary = Start("primary", "203.0.113.66", "relay2", Answers(500));
  auto secondary = Start("secondary", "203.0.113.2", "r2", Answers(500));
  auto failover = Start("failover", "127.0.0.2", "", Answers(500));
  auto root = Start("root", "127.0.0.1", "", Accepts());
  OptionsManager::The().SetPrimaryDownloadRelayUrl(Stringy("http://203.0.113.66:52311"));
  OptionsManager::The().SetSecondaryDownloadRelayUrl(Stringy("http://203.0.113.2:52311"));
  Setting("_KLDClient_RelaySelect_FailoverRelay", "http://127.0.0.2:52311");
  Initialize(false);
  bool registered = false;
  EXPECT_EQ(RunSelection(registered), 4);
  ASSERT_TRUE(registered);
  // The primary is registered with at its own address and port, though the
  // relay domain ends in a dot.
  ASSERT_EQ(Registrations(*primary).size(), 1u);
  EXPECT_NE(Registrations(*primary)[0].find("&MinHops=2&MaxHops=2"), std::string::npos);
  EXPECT_EQ(Registrations(*secondary).size(), 1u);
  EXPECT_EQ(Registrations(*failover).size(), 1u);
  EXPECT_EQ(Registrations(*root).size(), 1u);
}

TEST_F(RelaySelectionNamespaceTest, WithEveryListedRelayDownTheFailoverThenTheRoot) {
  auto failover = Start("failover", "127.0.0.2", "", Answers(500));
  auto root = Start("root", "127.0.0.1", "", Accepts());
  Setting("_KLDClient_RelaySelect_FailoverRelay", "http://127.0.0.2:52311");
  Initialize(false);
  bool registered = false;
  // The three listed relays that answer probes, the failover, the root.
  EXPECT_EQ(RunSelection(registered), 5);
  ASSERT_TRUE(registered);
  EXPECT_EQ(Registrations(*failover).size(), 1u);
  EXPECT_EQ(Registrations(*root).size(), 1u);
  EXPECT_EQ(optionstest::StoredState("GatherUrl"), kGather);
  EXPECT_EQ(StoredRecord().rfind(" 0.0.0.0:0 255-255 ", 0), 0u) << StoredRecord();
}

// Without distances the listed relays are not tried; the failover is, as it
// is configured, unprobed; the root follows when it refuses.
TEST_F(RelaySelectionNamespaceTest, WithoutRawSocketsTheFailoverAndThenTheRootAreRegisteredWith) {
  if (!std::getenv("KLD_NO_NET_RAW")) GTEST_SKIP() << "runs without CAP_NET_RAW";
  for (const bool failoverAccepts : {true, false}) {
    SCOPED_TRACE(failoverAccepts);
    const std::string round = failoverAccepts ? "-accepting" : "-refusing";
    auto relay0 = Start("relay0" + round, "198.51.100.2", "r1", Accepts());
    auto failover = Start("failover" + round, "127.0.0.2", "", failoverAccepts ? Accepts() : Answers(500));
    auto root = Start("root" + round, "127.0.0.1", "", Accepts());
    Setting("_KLDClient_RelaySelect_FailoverRelay", "http://127.0.0.2:52311");
    Initialize(false);
    bool registered = false;
    RunSelection(registered);
    ASSERT_TRUE(registered);
    EXPECT_TRUE(relay0->Requests().empty());
    EXPECT_EQ(Registrations(*failover).size(), 1u);
    EXPECT_EQ(Registrations(*root).size(), failoverAccepts ? 0u : 1u);
  }
}

}  // namespace
