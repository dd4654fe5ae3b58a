/*
 * Builds DNS replies from lists of relay URLs and reads them back as relay candidates. MakeReply
 * and Read are the two directions, and Describe turns candidates into text lines that tests can
 * compare. Outside programs check the same format independently: a Python DNS reader and dig read
 * our replies, and dnsmasq supplies a reply for our reader. The remaining tests cover broken
 * replies, numeric address text and name lookups.
 */
#include "ServiceReply.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "HttpTestPeers.h"
#include "IPPackets.h"
#include "TestSupport.h"
#include "UnixPlatform.h"

namespace {

class NoInterruption : public Interruptor {
public:
  void operator()() const override {}
};

// A type of its own, so the test can tell the interruptor's exception from an error of the reply
// reader.
struct Abandon {};
class AbandonAtOnce : public Interruptor {
public:
  void operator()() const override { throw Abandon(); }
};

std::string MakeReply(const std::vector<ServiceURL>& urls, const char* service = "svc.", const char* domain = "corp.") {
  std::vector<u8> bytes(2048);
  Buffer out(bytes.data(), bytes.size());
  MakeDNSReplyFromServiceURLs(out, ConstData(service), urls, 80, ConstData(domain));
  // The buffer is larger than the message, so only the used part is returned. Tests rely on this
  // when they cut a byte off the end.
  return std::string(reinterpret_cast<const char*>(bytes.data()), out.UsedLength());
}

std::vector<ServiceURL> Urls(const std::vector<std::pair<const char*, std::uint16_t>>& list) {
  std::vector<ServiceURL> urls;
  // Weight starts at 0; a test that needs another sets it afterwards.
  for (const auto& [url, priority] : list) urls.push_back({ConstData(url), priority, 0});
  return urls;
}

// "name address:port priority weight" per candidate.
std::vector<std::string> Describe(const std::vector<HostSelectorEntry>& entries) {
  std::vector<std::string> lines;
  for (const HostSelectorEntry& entry : entries) {
    std::ostringstream line;
    line << entry.m_name.Text() << " " << IPAddressToText(entry.m_address.m_address).String() << ":"
         << entry.m_address.m_port << " " << entry.m_priority << " " << entry.m_weight;
    lines.push_back(line.str());
  }
  return lines;
}

// The domain is always corp. here, matching MakeReply's default. A service that differs from the
// one in the reply gives no candidates.
std::vector<HostSelectorEntry> Read(const std::string& reply, const char* service = "svc.", Instant now = Instant()) {
  return MakeHostListFromServiceReply(ConstData(service), ConstData("corp."), ConstData(reply), now,
                                      NoInterruption());
}

// One relay of each kind: a numeric host, which gets an address record of its own in the reply,
// and a named host, which the reader has to look up.
const std::vector<std::pair<const char*, std::uint16_t>> kExample = {{"http://10.0.0.5:443/", 1},
                                                                     {"http://relay1/", 2}};

TEST(ServiceReplyTest, AnIndependentReaderSeesTheRelayListAsAnswersAndAddresses) {
  const std::string out = testsupport::RunPython(
      "import sys, dns.message\n"
      "m = dns.message.from_wire(bytes.fromhex(sys.stdin.read()))\n"
      "print(len(m.question), sum(len(r) for r in m.answer), sum(len(r) for r in m.additional))\n"
      "for rrset in m.answer + m.additional:\n"
      "  for rr in rrset:\n"
      "    print(rrset.name, rrset.ttl, rr.to_text())\n",
      testsupport::Hex(MakeReply(Urls(kExample))));
  // The counts say no question, two answers and one additional record. Only the numeric relay has
  // an address record; relay1 becomes an absolute name without the domain.
  EXPECT_EQ(out,
            "0 2 1\n"
            "svc. 0 1 0 443 10_0_0_5.corp.\n"
            "svc. 0 2 0 80 relay1.\n"
            "10_0_0_5.corp. 0 10.0.0.5\n");
}

TEST(ServiceReplyTest, RepliesReadBackAsCandidatesInReplyOrderThenLookedUp) {
  Instant now(1000000LL * 5000);
  const std::vector<HostSelectorEntry> example = Read(MakeReply(Urls(kExample)), "svc.", now);
  // At least one and not exactly two, since a second candidate depends on whether this machine can
  // look up relay1.
  ASSERT_GE(example.size(), 1u);
  // The numeric relay keeps its target's name; relay1 is not known here.
  EXPECT_EQ(Describe({example[0]}), std::vector<std::string>{"10_0_0_5.corp. 10.0.0.5:443 1 0"});
  // The records have a time to live of 0, and the expiry is the very instant passed in.
  EXPECT_EQ(example[0].m_expiry, now);
  EXPECT_EQ(example[0].m_minimumDistance, 0);
  EXPECT_EQ(example[0].m_maximumDistance, 255);

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::uint16_t>> urls;
    const char* service;
    std::vector<std::string> candidates;
  };
  // Two URLs with one numeric host stay two candidates, while a host that no lookup finds is
  // dropped without an error. Ports above 65535 fall back to 80 and are not cut to 16 bits: 65617
  // is 65536 + 81, so cutting would have given 81.
  const std::vector<Case> cases = {
      {"a looked-up host", {{"http://10.0.0.5:443/", 1}, {"http://localhost/", 2}}, "svc.",
       {"10_0_0_5.corp. 10.0.0.5:443 1 0", "localhost. 127.0.0.1:80 2 0"}},
      {"one numeric host twice", {{"http://10.0.0.5/", 1}, {"http://10.0.0.5:81/", 2}}, "svc.",
       {"10_0_0_5.corp. 10.0.0.5:80 1 0", "10_0_0_5.corp. 10.0.0.5:81 2 0"}},
      {"no URLs", {}, "svc.", {}},
      {"another service", {{"http://10.0.0.5/", 1}}, "other.", {}},
      {"no service name", {{"http://10.0.0.5/", 1}}, "", {}},
      {"a host no lookup knows", {{"http://no-such-relay.invalid/", 1}}, "svc.", {}},
      {"ports above 65535", {{"http://10.0.0.5:70000/", 1}, {"http://10.0.0.6:65617/", 2}, {"http://10.0.0.7:65535/", 3}},
       "svc.",
       {"10_0_0_5.corp. 10.0.0.5:80 1 0", "10_0_0_6.corp. 10.0.0.6:80 2 0", "10_0_0_7.corp. 10.0.0.7:65535 3 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = MakeReply(Urls(c.urls));
    std::vector<std::string> got = Describe(Read(reply, c.service, now));
    // localhost may have more addresses than 127.0.0.1 in this sandbox.
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string& line) {
                               return line.rfind("localhost. ", 0) == 0 && line != "localhost. 127.0.0.1:80 2 0";
                             }),
              got.end());
    EXPECT_EQ(got, c.candidates);
  }
  // With no URLs the reply is just the 12-byte DNS header.
  EXPECT_EQ(MakeReply({}).size(), 12u);
  // The reply holds no address for localhost, so it needs a lookup. The interruptor is called
  // during the read, and its exception comes out unchanged.
  EXPECT_THROW(MakeHostListFromServiceReply(ConstData("svc."), ConstData(), ConstData(MakeReply(Urls({{"http://localhost/", 1}}))),
                                            now, AbandonAtOnce()),
               Abandon);
}

TEST(ServiceReplyTest, OnlyAnErrorFreeCompleteResponseIsRead) {
  const std::string good = MakeReply(Urls(kExample));
  struct Case {
    const char* what;
    std::size_t byte;
    u8 value;
  };
  // Each case replaces a whole flag byte of the header. In byte 2 the top bit marks a response and
  // 0x02 marks truncation, so 0x00 makes the message a query and 0x82 a truncated response. The
  // low four bits of byte 3 are the response code.
  for (const Case& c : {Case{"qr 0", 2, 0x00}, Case{"rcode 3", 3, 0x03}, Case{"tc 1", 2, 0x82}}) {
    std::string bad = good;
    bad[c.byte] = static_cast<char>(c.value);
    EXPECT_THROW(Read(bad), BadDNSReply) << c.what;
  }
  // The header still announces every record, but the last one is now a byte short.
  EXPECT_THROW(Read(good.substr(0, good.size() - 1)), BadDNSRecord);
  // One byte less than a DNS header needs.
  EXPECT_THROW(Read(good.substr(0, 11)), BadDNSMessageHeader);
  EXPECT_THROW(MakeReply(Urls({{"mailto:relay", 1}})), std::exception);  // no host
  // After the 12-byte header 28 bytes remain, but the first SRV record needs 36: 5 for the owner
  // svc., 10 for the fixed fields, 6 for priority, weight and port, and 15 for the target
  // 10_0_0_5.corp.
  std::vector<u8> small(40);
  Buffer out(small.data(), small.size());
  EXPECT_THROW(MakeDNSReplyFromServiceURLs(out, ConstData("svc."), Urls(kExample), 80, ConstData("corp.")),
               DNSRecordTooLong);
}

TEST(ServiceReplyTest, NumericAddressesAreFourPartsOfAtMost255) {
  // Leading zeros are allowed in any number, since the value of a part counts and not its digits.
  for (const char* text : {"1.2.3.4", "001.002.003.004", "255.255.255.255", "0000000001.2.3.4"})
    EXPECT_TRUE(IsNumericAddress(ConstData(text))) << text;
  // Exactly four parts are required, none empty, and nothing may follow the last, not even a dot
  // or a space.
  for (const char* text : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "1..3.4", "relay1", "", "1.2.3.", "1.2.3.4 ", "a.b.c.d"})
    EXPECT_FALSE(IsNumericAddress(ConstData(text))) << text;
}

TEST(ServiceReplyTest, NameLookupsGiveIPv4AddressesOnly) {
  const std::vector<IPAddress> local = UnixPlatform::NameToIP4Addresses(ConstData("localhost."));
  // Addresses are numbers with the first part in the highest byte, so 0x7F000001 is 127.0.0.1. It
  // only has to be among the results, as localhost may have others.
  EXPECT_NE(std::find(local.begin(), local.end(), 0x7F000001u), local.end());
  EXPECT_EQ(UnixPlatform::NameToIP4Addresses(ConstData("127.0.0.2")), std::vector<IPAddress>{0x7F000002u});
  // The explicit length of 11 keeps the null byte and the x in the name. A lookup that stopped at
  // the null would find localhost; the expected result is nothing.
  EXPECT_TRUE(UnixPlatform::NameToIP4Addresses(ConstData(std::string("localhost\0x", 11))).empty());
  EXPECT_TRUE(UnixPlatform::NameToIP4Addresses(ConstData("no-such-relay.invalid.")).empty());
  EXPECT_TRUE(UnixPlatform::NameToIP4Addresses(ConstData("")).empty());
}

// A DNS server or responder on 127.0.0.1, asked by dig and by our codec.
class DNSPeerTest : public ::testing::Test {
protected:
  // Error output is merged into the result, because callers search it for warnings and for a
  // refused connection.
  std::string Dig(std::uint16_t port, const char* name) {
    return testsupport::RunCommand("dig @127.0.0.1 -p " + std::to_string(port) + " SRV " + name +
                                   " +noall +answer +additional +tries=5 +time=1 2>&1")
        .out;
  }

  // Our query for the SRV records of name; the reply, or empty.
  std::string Ask(std::uint16_t port, const char* name) {
    // The query is built in place: writing the header returns the space after it, and writing the
    // question returns the space after that. The distance from the buffer's start to rest is then
    // the length to send.
    std::vector<u8> query(512);
    DNSMessageHeader header;
    header.id = 0x4B4C;
    header.rd = true;
    header.qdcount = 1;
    Data rest = Data(query.data(), query.size()) << header;
    // A DNS name takes at most 255 bytes, so 300 are enough.
    std::vector<u8> nameBytes(300);
    WriteAbsoluteDNSName(Data(nameBytes.data(), nameBytes.size()), ConstData(name));
    // It gets the whole message buffer because compression pointers count from the start of the
    // message.
    DNSNameCompressor compressor(Data(query.data(), query.size()));
    // 33 is the SRV record type and 1 the Internet class.
    rest = WriteDNSQuestion(rest, DNSName(nameBytes.data(), ConstData(nameBytes.data(), nameBytes.size())), 33, 1,
                            compressor);
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // UDP may lose a packet, so the query is sent up to five times with a wait of up to one second
    // each. If no answer comes, reply stays empty and the caller has to check for that.
    for (int attempt = 0; attempt < 5 && reply.empty(); ++attempt) {
      ::sendto(sock, query.data(), static_cast<std::size_t>(rest.m_start - query.data()), 0,
               reinterpret_cast<const sockaddr*>(&server), sizeof server);
      pollfd ready{sock, POLLIN, 0};
      if (::poll(&ready, 1, 1000) == 1) {
        char bytes[4096];
        const ssize_t got = ::recv(sock, bytes, sizeof bytes, 0);
        if (got > 0) reply.assign(bytes, static_cast<std::size_t>(got));
      }
    }
    ::close(sock);
    return reply;
  }

  testsupport::TempDir m_dir;
  // Declared after m_dir, so it is destroyed before the folder that holds the peer's log.
  httptest::ChildProcess m_peer;
};

TEST_F(DNSPeerTest, DigReadsOurCompressedReplyWithoutAWarning) {
  std::vector<ServiceURL> urls = Urls({{"http://10.0.0.5:443/", 1}, {"http://relay1.corp/", 2}, {"http://10.0.0.6/", 3}});
  urls[1].weight = 7;
  const std::string reply = MakeReply(urls, "_relay._tcp.corp.", "corp.");
  // The responder gets the finished reply as hex on its command line, so dig sees exactly the
  // bytes MakeReply produced.
  ASSERT_TRUE(m_peer.Start({testsupport::kPython, KLD_TEST_DATA_DIR "/DNSResponder.py", testsupport::Hex(reply)},
                           m_dir.File("responder.log")));
  // The responder's first output line is the port to ask. An empty line is caught below, before
  // stoi would throw on it.
  const std::string port = m_peer.ReadLine(10000);
  ASSERT_FALSE(port.empty());
  const std::string out = Dig(static_cast<std::uint16_t>(std::stoi(port)), "_relay._tcp.corp.");
  // Leaving out the first letter matches both "Warning" and "warning"; the next check does the
  // same for "error".
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  std::istringstream lines(out);
  std::vector<std::string> records;
  // dig pads its columns with varying white space, so each line is split into fields and joined
  // again with single spaces. Blank lines are dropped.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field, joined;
    while (fields >> field) joined += (joined.empty() ? "" : " ") + field;
    if (!joined.empty()) records.push_back(joined);
  }
  // The relay1.corp. target has no address line, because only numeric hosts get one.
  EXPECT_EQ(records, (std::vector<std::string>{"_relay._tcp.corp. 0 IN SRV 1 0 443 10_0_0_5.corp.",
                                               "_relay._tcp.corp. 0 IN SRV 2 7 80 relay1.corp.",
                                               "_relay._tcp.corp. 0 IN SRV 3 0 80 10_0_0_6.corp.",
                                               "10_0_0_5.corp. 0 IN A 10.0.0.5", "10_0_0_6.corp. 0 IN A 10.0.0.6"}));
  // The service name is written once; every later owner is a pointer.
  std::size_t owners = 0;
  // In a DNS message a label is its length byte followed by its text, here 6 and _relay. Three SRV
  // records share this owner, so without compression the count would be 3.
  for (std::size_t at = reply.find("\x06_relay"); at != std::string::npos; at = reply.find("\x06_relay", at + 1)) ++owners;
  EXPECT_EQ(owners, 1u);
}

TEST_F(DNSPeerTest, CandidatesFromARealServerMatchWhatDigPrints) {
  const std::uint16_t port = testsupport::FreeLoopbackUdpPort();
  // The names differ in letter case on purpose, so targets and address records match only if case
  // is ignored. relay1 has two addresses and gives two candidates, relay2 gives one, lonely has no
  // address and gives none, and other is no target at all.
  ASSERT_TRUE(m_peer.Start({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--port=" + std::to_string(port),
                            "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
                            "--conf-file=/dev/null", "--pid-file=", "--user=", "--log-facility=" + m_dir.File("dns.log"),
                            "--srv-host=_Relay._TCP.Corp.,Relay1.CORP.,8080,1,10",
                            "--srv-host=_relay._tcp.corp.,relay2.Corp.,80,2,0",
                            "--srv-host=_relay._tcp.corp.,lonely.corp.,81,3,0",
                            "--host-record=RELAY1.corp.,10.0.0.5", "--host-record=relay1.corp.,10.0.0.7",
                            "--host-record=Relay2.corp.,10.0.0.6", "--host-record=other.corp.,10.0.0.9"},
                           m_dir.File("dnsmasq.err")));
  // dnsmasq binds its port a moment after it starts: ask until it answers.
  std::string dig;
  for (int attempt = 0; attempt < 100; ++attempt) {
    dig = Dig(port, "_relay._tcp.corp.");
    // Any output other than a refused connection ends the wait. The pauses add up to at most ten
    // seconds.
    if (dig.find("connection refused") == std::string::npos) break;
    ::usleep(100000);
  }
  // The candidates dig's records make: every SRV target with each of its
  // addresses.
  const std::string expected = testsupport::RunPython(
      "import sys\n"
      "srv, a = [], {}\n"
      "for line in sys.stdin:\n"
      "  f = line.split()\n"
      "  if len(f) == 8 and f[3] == 'SRV': srv.append((f[7], f[6], f[4], f[5]))\n"
      "  if len(f) == 5 and f[3] == 'A': a.setdefault(f[0].lower(), []).append(f[4])\n"
      "out = []\n"
      "for target, port, prio, weight in srv:\n"
      "  for address in a.get(target.lower(), []):\n"
      "    out.append('%s %s:%s %s %s' % (target, address, port, prio, weight))\n"
      "print('\\n'.join(sorted(out)))\n",
      dig);
  // Makes sure dig's output gave at least one expected candidate, so that two empty lists cannot
  // pass as equal.
  ASSERT_NE(expected.find("10.0.0.5"), std::string::npos) << dig;
  const std::string reply = Ask(port, "_relay._tcp.corp.");
  ASSERT_FALSE(reply.empty());
  // The service name is given in other letter case and without its final dot, and must still match
  // the owner in the reply.
  std::vector<std::string> got = Describe(MakeHostListFromServiceReply(
      ConstData("_RELAY._tcp.CORP"), ConstData(), ConstData(reply), Instant(), NoInterruption()));
  // The order of records in a server's reply is not fixed, so both sides are compared sorted.
  std::sort(got.begin(), got.end());
  std::string joined;
  // Each line ends in a line feed, as the text printed by the Python script does.
  for (const std::string& line : got) joined += line + "\n";
  EXPECT_EQ(joined, expected);
}

}  // namespace
