// Host selection over real routers. These cases run only inside the
// namespaces that data/RelayNamespaces.sh builds (CTest's RelayNamespaces
// test); anywhere else they are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "HostSelector.h"
#include "HostSelectorTestSupport.h"
#include "IPPackets.h"
#include "ServiceReply.h"
#include "TestSupport.h"
#include "UnixPlatform.h"

namespace {

// Only the presence of the variable counts; an empty value enables the tests as well.
bool InNamespaces() { return std::getenv("KLD_RELAY_NAMESPACES") != nullptr; }

IPAddress Address(const char* text) { return TextToIPAddress(ConstData(text)); }

// Starts with the widest distance range, so that the range found after selection must have been
// measured. All candidates share one priority, which leaves distance alone to order them.
HostSelectorEntry Candidate(const char* address) {
  HostSelectorEntry entry;
  entry.m_address = {Address(address), 80};
  entry.m_priority = 1;
  entry.m_minimumDistance = 0;
  entry.m_maximumDistance = 255;
  return entry;
}

// The hops traceroute finds to the address, the last one the address itself.
std::vector<std::string> Traceroute(const char* address) {
  // Numeric output and a single probe per hop put one address in the second field of each line,
  // which the parsing below relies on.
  const std::string out =
      testsupport::RunCommand(std::string("traceroute -I -n -w 2 -q 1 -m 10 ") + address + " 2>/dev/null").out;
  std::istringstream lines(out);
  std::vector<std::string> hops;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, hop;
    // Skips the heading, whose first word is the program's name, and lines with fewer than two
    // fields.
    if (fields >> number >> hop && number != "traceroute") hops.push_back(hop);
  }
  return hops;
}

using hostselectortest::SelectAll;

// Deliberately not in order of distance: the first entry is the farthest of the reachable ones.
// The third has an unreachable route and the fourth has none.
const char* const kRelays[] = {"203.0.113.66", "198.51.100.2", "203.0.113.130", "192.0.2.5", "203.0.113.2"};

std::vector<HostSelectorEntry> SelectTheRelays() {
  std::vector<HostSelectorEntry> hosts;
  for (const char* relay : kRelays) hosts.push_back(Candidate(relay));
  HostSelector selector(hosts, 255, TimeInterval(200), HostSelectorEntry());
  return SelectAll(selector);
}

TEST(RelayNamespaceTest, DistancesAndGatewaysAreThoseTracerouteFinds) {
  if (!InNamespaces()) GTEST_SKIP() << "needs the namespaces of data/RelayNamespaces.sh";
  const std::vector<HostSelectorEntry> selected = SelectTheRelays();
  // The unreachable route and the address without a route are skipped, the
  // others come nearest first.
  ASSERT_EQ(selected.size(), 3u);
  // Nearest first, at distances 0, 1 and 2.
  const char* const order[] = {"198.51.100.2", "203.0.113.2", "203.0.113.66"};
  for (std::size_t i = 0; i < selected.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const HostSelectorEntry& entry = selected[i];
    EXPECT_EQ(IPAddressToText(entry.m_address.m_address).String(), order[i]);
    const std::vector<std::string> hops = Traceroute(order[i]);
    // Stops here on an empty list, because back() would be undefined and size() - 1 would wrap to
    // a huge number.
    ASSERT_FALSE(hops.empty());
    EXPECT_EQ(hops.back(), order[i]);
    // Distance counts the routers in between, not the host: three hops give a distance of 2.
    EXPECT_EQ(entry.m_maximumDistance, hops.size() - 1);
    // The range of 0 to 255 has shrunk to the one measured value.
    EXPECT_EQ(entry.m_minimumDistance, entry.m_maximumDistance);
    // Leaves out the last hop, which is the host itself and no gateway.
    for (std::size_t hop = 0; hop + 1 < hops.size(); ++hop)
      EXPECT_EQ(IPAddressToText(entry.m_gateways[hop]).String(), hops[hop]) << hop;
  }
  // traceroute sees the unreachable route as !H from the second router.
  const std::string unreachable =
      testsupport::RunCommand("traceroute -I -n -w 2 -q 1 -m 5 203.0.113.130 2>/dev/null").out;
  EXPECT_NE(unreachable.find("!H"), std::string::npos) << unreachable;
}

TEST(RelayNamespaceTest, AConcurrentPingChangesNothing) {
  if (!InNamespaces()) GTEST_SKIP() << "needs the namespaces of data/RelayNamespaces.sh";
  const pid_t ping = ::fork();
  // Must come before the kill below: a failed fork returns -1, and kill with -1 signals every
  // process the caller may signal.
  ASSERT_GE(ping, 0);
  // The child becomes ping. If that fails it leaves through _exit, so that it neither goes on with
  // the tests nor runs the parent's exit handlers.
  if (ping == 0) {
    ::execlp("ping", "ping", "-q", "-i", "0.01", "203.0.113.66", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(100000);
  // Selects while the ping sends its own echo requests to one of the same hosts; replies meant for
  // ping must not be taken for the selector's.
  const std::vector<HostSelectorEntry> selected = SelectTheRelays();
  ::kill(ping, SIGTERM);
  ::waitpid(ping, nullptr, 0);
  // Checked only after the child is stopped and reaped, since a failing ASSERT returns at once and
  // would leave it running.
  ASSERT_EQ(selected.size(), 3u);
  const int distances[] = {0, 1, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(selected[i].m_maximumDistance, distances[i]);
    EXPECT_EQ(selected[i].m_minimumDistance, distances[i]);
  }
}

// The reply parser wants an interruptor; this one does nothing and so never breaks off a lookup.
class NoInterruption : public Interruptor {
public:
  void operator()() const override {}
};

TEST(RelayNamespaceTest, RelayNamesComeFromTheHostsFile) {
  if (!InNamespaces()) GTEST_SKIP() << "needs the namespaces of data/RelayNamespaces.sh";
  EXPECT_EQ(UnixPlatform::NameToIP4Addresses(ConstData("relay2.example.")), std::vector<IPAddress>{Address("203.0.113.66")});
  std::vector<u8> bytes(1024);
  Buffer out(bytes.data(), bytes.size());
  // The number after each URL is its priority: relay2 has 1 and relay1 has 2.
  const std::vector<ServiceURL> urls = {{ConstData("http://relay2.example:8080/"), 1, 0},
                                        {ConstData("http://relay1.example/"), 2, 0}};
  MakeDNSReplyFromServiceURLs(out, ConstData("svc."), urls, 80, ConstData("corp."));
  std::vector<HostSelectorEntry> hosts =
      MakeHostListFromServiceReply(ConstData("svc."), ConstData("corp."), out.Written(), Instant(), NoInterruption());
  ASSERT_EQ(hosts.size(), 2u);
  // Looked up from the last service record to the first.
  EXPECT_STREQ(hosts[0].m_name.Text(), "relay1.example.");
  EXPECT_EQ(hosts[1].m_address.m_address, Address("203.0.113.66"));
  EXPECT_EQ(hosts[1].m_address.m_port, 8080);
  HostSelector selector(hosts, 255, TimeInterval(200), HostSelectorEntry());
  // relay2 comes first although it is one router farther away, so priority weighs more than
  // distance.
  const std::vector<HostSelectorEntry> selected = SelectAll(selector);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_STREQ(selected[0].m_name.Text(), "relay2.example.");  // priority 1
  EXPECT_EQ(selected[0].m_maximumDistance, 2);
  EXPECT_EQ(selected[1].m_maximumDistance, 1);
}

TEST(RelayNamespaceTest, WithoutRawSocketsTheSelectorCannotBeMade) {
  // Has a variable of its own because it needs a process without the capability, not the
  // namespaces.
  if (!std::getenv("KLD_NO_NET_RAW")) GTEST_SKIP() << "needs a process without CAP_NET_RAW";
  // Caught by hand instead of with EXPECT_THROW, because the error number has to be EPERM and not
  // just any socket error.
  try {
    HostSelector selector({Candidate("203.0.113.66")}, 255, TimeInterval(200), HostSelectorEntry());
    ADD_FAILURE() << "a raw socket opened without CAP_NET_RAW";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.errorNumber, EPERM);
  }
}

}  // namespace
