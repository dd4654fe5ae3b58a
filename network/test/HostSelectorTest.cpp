/*
 * Runs the selector against a simulated network and checks which TTLs it probes, the order in
 * which it hands out relays and the distances and gateways it records. Each test describes its
 * relays, builds a selector on that network and draws hosts from it; the sends made meanwhile are
 * then read from the network. The selector's trace goes to g_trace through a service hook that the
 * fixture sets and removes. With nothing answering, the tests isolate the random draw among equal
 * candidates. The last test covers functions that work on a list of entries without any probing.
 */
#include "HostSelector.h"
#include "HostSelectorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "IPPackets.h"
#include "NetworkServices.h"
#include "UnixPlatform.h"

namespace {

using hostselectortest::Relay;
using hostselectortest::Router;
using hostselectortest::SimulatedNetwork;
using hostselectortest::Header;
using hostselectortest::Icmp;
using hostselectortest::kAgent;

// The selector's trace, one text per line.
class LineCollector : public DataReceiver {
public:
  // A line may arrive in several pieces, so text is gathered from here until ReceiveEnd, which
  // stores it unless it is empty.
  void Start() override { m_line.clear(); }
  void Receive(ConstData bytes) override { m_line.append(bytes.Chars(), bytes.Length()); }
  void ReceiveEnd() override {
    if (!m_line.empty()) m_lines.push_back(m_line);
    m_line.clear();
  }
  std::vector<std::string> m_lines;
  std::string m_line;
};
// At namespace scope because the log hook returns its address, which must stay valid as long as a
// selector may write to it.
LineCollector g_trace;

HostSelectorEntry Candidate(IPAddress address, std::uint16_t priority, std::uint16_t weight = 0) {
  HostSelectorEntry entry;
  entry.m_address = {address, 80};
  entry.m_priority = priority;
  entry.m_weight = weight;
  // A default entry has a minimum distance of 255. Setting 0 to 255 makes the range fully open, so
  // bounds found later come from probing.
  entry.m_minimumDistance = 0;
  entry.m_maximumDistance = 255;
  return entry;
}

HostSelectorEntry NoPrevious() { return HostSelectorEntry(); }

using hostselectortest::SelectAll;

std::vector<IPAddress> Addresses(const std::vector<HostSelectorEntry>& entries) {
  std::vector<IPAddress> out;
  for (const HostSelectorEntry& e : entries) out.push_back(e.m_address.m_address);
  return out;
}

class HostSelectorTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The collector outlives each test, so lines from an earlier one have to be removed.
    g_trace.m_lines.clear();
    TheNetworkServices().m_hostSelectorLog = [] { return static_cast<DataReceiver*>(&g_trace); };
  }
  // Resets the whole services object, so the log hook does not stay active for tests outside this
  // fixture.
  void TearDown() override { TheNetworkServices() = NetworkServices(); }
};

const IPAddress A = 0xCB007101, B = 0xCB007102, C = 0xCB007103, D = 0xCB007104;  // 203.0.113.x

TEST_F(HostSelectorTest, DistancesAndGatewaysComeFromTheAnswersOfEachTTL) {
  struct Case {
    const char* what;
    std::vector<Relay> relays;
    std::vector<HostSelectorEntry> hosts;
    HostSelectorEntry previous;
    std::vector<unsigned> ttls;              // probed, in order
    std::vector<IPAddress> order;            // handed out
    std::vector<std::pair<int, int>> bounds;  // minimum and maximum distance, in that order
  };
  // The usual steps go from 14 to 16, so a probe at 15 can come only from this previous distance.
  HostSelectorEntry atFifteen = NoPrevious();
  atFifteen.m_maximumDistance = 15;
  // Each TTL is the one before plus 1 plus a tenth of it, rounded down: 9 gives 10, 20 gives 23
  // and 93 gives 103. After 249 would come 274, beyond the limit of 255.
  const std::vector<unsigned> allTTLs = {1,  2,  3,  4,  5,  6,  7,   8,   9,   10,  12,  14,  16,
                                         18, 20, 23, 26, 29, 32, 36,  40,  45,  50,  56,  62,  69,
                                         76, 84, 93, 103, 114, 126, 139, 153, 169, 186, 205, 226, 249};
  // Distance counts the routers in front of a relay. A router's report for TTL t sets the minimum
  // to t, and an answer to TTL t sets the maximum to at most t - 1. With 17 routers, the report at
  // 16 and the answer at 18 give 16 to 17. A relay with another priority number is probed from TTL
  // 1 again, as in the unreachable case.
  const std::vector<Case> cases = {
      {"the nearer answers first and ends probing",
       {{A, 4}, {B, 1}},
       {Candidate(A, 1), Candidate(B, 1)},
       NoPrevious(),
       {1, 2, 3, 4, 5},  // 2 again for A, whose group comes next
       {B, A},
       {{1, 1}, {4, 4}}},
      {"TTL 3, reply TTL 252: two routers", {{A, 2, false, false, 0, 0, 252}}, {Candidate(A, 1)}, NoPrevious(),
       {1, 2, 3}, {A}, {{2, 2}}},
      {"TTL 9, reply TTL 5: the reply's TTL tells one router", {{A, 1, false, false, 0, 9, 5}}, {Candidate(A, 1)},
       NoPrevious(), {1, 2, 3, 4, 5, 6, 7, 8, 9}, {A}, {{1, 1}}},
      {"no answers at all: every TTL up to 249", {{A, 0, true}}, {Candidate(A, 1)}, NoPrevious(), allTTLs, {A},
       {{0, 255}}},
      {"the previous distance and one more are probed", {{A, 17}, {B, 0, true}}, {Candidate(A, 1), Candidate(B, 1)},
       atFifteen, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15, 16, 18, 20, 23}, {A, B}, {{16, 17}, {0, 255}}},
      {"unreachable before answering: skipped", {{A, 2, false, true}, {B, 5}}, {Candidate(A, 1), Candidate(B, 2)},
       NoPrevious(), {1, 2, 3, 1, 2, 3, 4, 5, 6}, {B}, {{5, 5}}},
      {"a relay the kernel will not send to stops no other", {{A, 0, false, false, ENETUNREACH}, {B, 3}},
       {Candidate(A, 1), Candidate(B, 1)}, NoPrevious(), {1, 2, 3, 4}, {B}, {{3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedNetwork network(c.relays);
    HostSelector selector(network, c.hosts, 255, TimeInterval(200), c.previous);
    // Probes are sent while hosts are being selected, so the network's record is read after this
    // call.
    const std::vector<HostSelectorEntry> order = SelectAll(selector);
    // The silent relay of some cases is probed on to the end: compare the
    // start.
    std::vector<unsigned> ttls = network.TTLs();
    // Trimmed only when longer, so a list that stops too early still fails the comparison.
    if (ttls.size() > c.ttls.size()) ttls.resize(c.ttls.size());
    EXPECT_EQ(ttls, c.ttls);
    // Trimming would hide probes made after 249, so for the silent relay the full count is checked
    // as well.
    if (c.ttls == allTTLs) {
      EXPECT_EQ(network.TTLs().size(), 39u);
    }
    EXPECT_EQ(Addresses(order), c.order);
    std::vector<std::pair<int, int>> bounds;
    for (const HostSelectorEntry& e : order) bounds.push_back({e.m_minimumDistance, e.m_maximumDistance});
    EXPECT_EQ(bounds, c.bounds);
  }
}

TEST_F(HostSelectorTest, TimeExceededReportsRecordTheGatewaysUpToTwenty) {
  // B stays silent, which keeps the repeated passes going; A's routers report back and spare it
  // the repeats.
  SimulatedNetwork network({{A, 30}, {B, 0, true}});
  HostSelector selector(network, {Candidate(A, 1), Candidate(B, 1)}, 255, TimeInterval(200), NoPrevious());
  const HostSelectorEntry first = selector.SelectHost();
  EXPECT_EQ(first.m_address.m_address, A);
  EXPECT_EQ(first.m_minimumDistance, 29);  // the report for TTL 29
  EXPECT_EQ(first.m_maximumDistance, 31);  // answered TTL 32
  for (unsigned t = 1; t <= 20; ++t) {
    // The gateway for TTL t is kept in slot t - 1. Probing goes one by one to 10 and then in twos
    // to 20, so the slots for 11, 13, 15, 17 and 19 stay 0.
    const bool probed = t <= 10 || t % 2 == 0;
    EXPECT_EQ(first.m_gateways[t - 1], probed ? Router(t) : 0u) << t;
  }
  // Passes per TTL: 3 up to 3, 2 up to 7, then 1 (the silent relay counts).
  EXPECT_EQ(network.SendsAt(3, B), 3u);
  EXPECT_EQ(network.SendsAt(7, B), 2u);
  EXPECT_EQ(network.SendsAt(8, B), 1u);
  EXPECT_EQ(network.SendsAt(1, A), 1u);  // answered by its router at once
  EXPECT_NE(std::find(g_trace.m_lines.begin(), g_trace.m_lines.end(),
                      "Received time exceeded for 203.0.113.1 at distance 2 from gateway 10.9.0.2"),
            g_trace.m_lines.end());
  EXPECT_EQ(g_trace.m_lines.back(), "Selecting 203.0.113.1:80 at 29-31");
}

TEST_F(HostSelectorTest, ThePreviousRelaysNextTTLGetsFourPasses) {
  HostSelectorEntry previous = NoPrevious();
  previous.m_maximumDistance = 15;
  SimulatedNetwork network({{A, 17}, {B, 0, true}});
  HostSelector selector(network, {Candidate(A, 1), Candidate(B, 1)}, 255, TimeInterval(200), previous);
  selector.SelectHost();
  // The previous maximum of 15 makes 16 the favoured TTL. Other TTLs from 8 up get one pass, as 15
  // shows. B is counted because it is silent and so receives each pass.
  EXPECT_EQ(network.SendsAt(16, B), 4u);
  EXPECT_EQ(network.SendsAt(15, B), 1u);
}

TEST_F(HostSelectorTest, PacketsNotOursOrNotUnderstoodCountForNothing) {
  SimulatedNetwork network({});
  HostSelector selector(network, {Candidate(A, 1)}, 2, TimeInterval(200), NoPrevious());
  // An echo reply of another process, a TCP packet, and bytes that are no
  // packet at all.
  u8 data[4] = {0xCB, 0x00, 0x71, 0x01};
  std::string echo(8, '\0');
  ICMPEcho other;
  // One more than this process's identifier marks the reply as someone else's. The cast keeps it
  // within the 16-bit field.
  other.identifier = static_cast<std::uint16_t>(UnixPlatform::ICMPProcessIdentifier() + 1);
  other.sequence = 256;
  other.data = ConstData(data, 4);
  (void)(Data(&echo[0], echo.size()) << other);
  // The 12 is the payload length: 4 bytes of ICMP header and the 8 bytes of echo.
  const std::string stranger = Header(A, kAgent, 60, 12) + Icmp(0, 0, echo);
  std::string tcp = Header(A, kAgent, 60, 0);
  // Byte 9 of an IPv4 header is the protocol, and 6 is TCP.
  tcp[9] = 6;
  g_trace.m_lines.clear();
  // Well-formed packets that belong to others are passed over without a trace line, unlike the
  // damaged ones below.
  EXPECT_EQ(selector.ProcessIncomingPacket(ConstData(stranger)).answers, 0u);
  EXPECT_EQ(selector.ProcessIncomingPacket(ConstData(tcp)).answers, 0u);
  EXPECT_TRUE(g_trace.m_lines.empty());
  // In order: a single byte; a header that claims 60 bytes but has 20; two bytes where an ICMP
  // message should be; and the stranger's reply with its last byte changed from 0x01 to "x".
  for (const std::string& junk : {std::string("\x45"), "\x4F" + std::string(19, '\0'), Header(A, kAgent, 60, 2) + "ab",
                                  Header(A, kAgent, 60, 12) + Icmp(0, 0, echo).substr(0, 11) + "x"}) {
    EXPECT_EQ(selector.ProcessIncomingPacket(ConstData(junk)).answers, 0u);
  }
  EXPECT_EQ(g_trace.m_lines, std::vector<std::string>(4, "Received a packet we don't understand."));
}

TEST_F(HostSelectorTest, OtherSocketFailuresLeaveTheSelection) {
  SimulatedNetwork network({{A, 1}});
  // Unlike the relay with ENETUNREACH above, which is merely left out, this failure has to reach
  // the caller.
  network.m_failSends = true;
  HostSelector selector(network, {Candidate(A, 1)}, 255, TimeInterval(200), NoPrevious());
  EXPECT_THROW(selector.SelectHost(), SocketError);
}

TEST_F(HostSelectorTest, EqualDistancesAreOrderedByWeightedDraw) {
  // With nothing answering, the order is the draw's alone.
  auto draw = [](std::vector<HostSelectorEntry> hosts, const HostSelectorEntry& previous, unsigned seed) {
    // Seeding on each call makes a draw depend on its own seed and not on how many draws came
    // before.
    std::srand(seed);
    SimulatedNetwork network({});
    // A limit of 1 keeps probing to the first TTL, so thousands of draws stay quick.
    HostSelector selector(network, std::move(hosts), 1, TimeInterval(200), previous);
    return SelectAll(selector);
  };
  // A weight-0 candidate is never drawn before a weighted one; priority 0
  // comes before priority 1 whatever the weights.
  std::map<std::vector<IPAddress>, int> orders;
  for (unsigned seed = 1; seed <= 600; ++seed) {
    const auto order = draw({Candidate(B, 1), Candidate(C, 1), Candidate(D, 1), Candidate(A, 0)}, NoPrevious(), seed);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0].m_address.m_address, A);
    ++orders[{order[1].m_address.m_address, order[2].m_address.m_address, order[3].m_address.m_address}];
    // The pool size counts the candidates of the same priority still undrawn, this one included: 3
    // at the group's first draw and 1 at its last. A is in another group and does not count.
    EXPECT_EQ(order[1].m_drawPoolSize, 3u);
    EXPECT_EQ(order[3].m_drawPoolSize, 1u);
    EXPECT_EQ(draw({Candidate(B, 1, 0), Candidate(C, 1, 10)}, NoPrevious(), seed)[0].m_address.m_address, C);
  }
  // The shuffle of weight-0 candidates reaches every order, none rarely.
  EXPECT_EQ(orders.size(), 6u);
  for (const auto& [order, count] : orders) EXPECT_GT(count, 50) << count;
  // The same seed and clock give the same order.
  const std::vector<HostSelectorEntry> group = {Candidate(A, 1, 5), Candidate(B, 1, 3), Candidate(C, 1, 9),
                                                Candidate(D, 1, 0)};
  EXPECT_EQ(Addresses(draw(group, NoPrevious(), 7)), Addresses(draw(group, NoPrevious(), 7)));
  // Weights share the draw: 3 against 1 is about three to one.
  int heavy = 0;
  for (unsigned seed = 1; seed <= 800; ++seed)
    if (draw({Candidate(A, 1, 3), Candidate(B, 1, 1)}, NoPrevious(), seed)[0].m_address.m_address == A) ++heavy;
  // Three quarters of 800 is 600, with 100 allowed either way.
  EXPECT_GT(heavy, 500);
  EXPECT_LT(heavy, 700);
  const auto drawn = draw(group, NoPrevious(), 7);
  // The weights 5, 3, 9 and 0 add up to 17 at the first draw. D has weight 0, so it comes last and
  // finds nothing left in the pool.
  EXPECT_EQ(drawn[0].m_drawPoolWeight, 17u);
  EXPECT_EQ(drawn[0].m_drawPoolSize, 4u);
  EXPECT_EQ(drawn[3].m_address.m_address, D);
  EXPECT_EQ(drawn[3].m_drawPoolWeight, 0u);

  // The previous relay keeps first place while its group is unchanged.
  HostSelectorEntry previous = Candidate(D, 1, 0);
  previous.m_drawPoolSize = 4;
  previous.m_drawPoolWeight = 17;
  for (unsigned seed = 1; seed <= 50; ++seed) EXPECT_EQ(draw(group, previous, seed)[0].m_address.m_address, D);
  previous.m_drawPoolWeight = 16;  // the group changed: D (weight 0) comes last
  for (unsigned seed = 1; seed <= 50; ++seed) EXPECT_EQ(draw(group, previous, seed)[3].m_address.m_address, D);
}

TEST(HostSelectorEntrySubnetTest, TheSubnetRulePlacesRelaysOnOrOffTheLocalSubnet) {
  struct Case {
    IPAddress address;
    int minimum, maximum;
    int newMinimum, newMaximum;
    IPAddress gateway1;
  };
  const IPAddress gateway = 0xC0A80101, mask = 0xFFFFFF00;
  const std::vector<Case> cases = {
      {0xC0A80114, 0, 255, 0, 0, 0},        {0x0A010101, 0, 255, 1, 255, gateway},
      {0x0A010101, 0, 1, 0, 1, 0},          {0xC0A80114, 3, 5, 0, 0, 0},
      {0xC0A80114, 255, 255, 0, 0, 0},      {0x0A010101, 2, 255, 2, 255, 0},
      {0xC0A80114, 0, 0, 0, 0, 0},
  };
  std::vector<HostSelectorEntry> entries;
  // Entries are added in the order of the cases, so one index serves both lists below.
  for (const Case& c : cases) {
    HostSelectorEntry entry;
    entry.m_address.m_address = c.address;
    entry.m_minimumDistance = static_cast<std::uint8_t>(c.minimum);
    entry.m_maximumDistance = static_cast<std::uint8_t>(c.maximum);
    entries.push_back(entry);
  }
  SetDistanceBySubnet(entries, gateway, mask);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].m_minimumDistance, cases[i].newMinimum);
    EXPECT_EQ(entries[i].m_maximumDistance, cases[i].newMaximum);
    EXPECT_EQ(entries[i].m_gateways[0], cases[i].gateway1);
  }
  // Three of the seven entries have this address, which leaves four.
  const IPAddress forbidden[] = {0x0A010101};
  EraseAddresses(entries, ConstArrayOf<IPAddress>(forbidden, 1));
  EXPECT_EQ(entries.size(), 4u);
  // The remaining entries stand at 0 to 0 after the subnet rule, so the open range checked below
  // shows that clearing widens even a settled distance.
  ClearDistanceInformation(entries);
  for (const HostSelectorEntry& e : entries) EXPECT_TRUE(e.m_minimumDistance == 0 && e.m_maximumDistance == 255);
}

}  // namespace
