// What the host-selection tests share.
#pragma once

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ByteOrder.h"
#include "HostSelector.h"
#include "IPPackets.h"
#include "UnixPlatform.h"

namespace hostselectortest {

// Every candidate in the order handed out, until NoMoreHosts.
inline std::vector<HostSelectorEntry> SelectAll(HostSelector& selector) {
  std::vector<HostSelectorEntry> out;
  for (;;) {
    try {
      out.push_back(selector.SelectHost());
    } catch (const NoMoreHosts&) {
      return out;
    }
  }
}

constexpr IPAddress kAgent = 0xC0000201;  // 192.0.2.1

inline IPAddress Router(unsigned hop) { return 0x0A090000u + hop; }  // 10.9.0.hop

// One relay as the simulated network answers for it.
struct Relay {
  IPAddress address;
  unsigned distance = 0;     // routers in between
  bool silent = false;       // never answers, no router reports it
  bool unreachable = false;  // the last router reports it unreachable
  int sendError = 0;         // the kernel refuses to send to it
  unsigned answersFrom = 0;  // echo replies only to requests of this TTL or more
  int replyTTL = -1;         // the reply's IPv4 TTL; -1: 64 less the distance
};

inline std::string Header(IPAddress source, IPAddress destination, std::uint8_t ttl, std::size_t payload) {
  std::string h(20, '\0');
  Data d(&h[0], h.size());
  const std::uint16_t total = static_cast<std::uint16_t>(20 + payload);
  const std::uint16_t zero = 0;
  d = d << BigEndian<1>(std::uint8_t{0x45}) << BigEndian<1>(std::uint8_t{0}) << BigEndian<2>(total)
        << BigEndian<2>(std::uint16_t{7}) << BigEndian<2>(std::uint16_t{0x4000}) << BigEndian<1>(ttl)
        << BigEndian<1>(std::uint8_t{1}) << BigEndian<2>(zero) << BigEndian<4>(source) << BigEndian<4>(destination);
  const std::uint16_t checksum = IP4Checksum(ConstData(h));
  Data(&h[10], 2) << BigEndian<2>(checksum);
  return h;
}

inline std::string Icmp(std::uint8_t type, std::uint8_t code, const std::string& body) {
  std::string bytes(4 + body.size(), '\0');
  ICMPMessage message;
  message.type = type;
  message.code = code;
  message.body = ConstData(body);
  (void)(Data(&bytes[0], bytes.size()) << message);
  return bytes;
}

// A network of relays behind a chain of routers, fed to the selector.
class SimulatedNetwork : public ProbeChannel {
public:
  explicit SimulatedNetwork(std::vector<Relay> relays) {
    for (const Relay& relay : relays) m_relays[relay.address] = relay;
  }

  void SetOutgoingTimeToLive(unsigned char ttl) override { m_ttl = ttl; }
  void SetReceiveTimeout(TimeInterval timeout) override { m_timeout = timeout; }
  void Send(IPAddress address, ConstData bytes) override {
    const auto found = m_relays.find(address);
    if (found != m_relays.end() && found->second.sendError) throw SocketError(found->second.sendError);
    if (m_failSends) throw SocketError(EBADF);
    m_sends.push_back({m_ttl, address});
    if (found == m_relays.end() || found->second.silent) return;
    const Relay& relay = found->second;
    const std::string request(bytes.Chars(), bytes.Length());
    const std::string sent = Header(kAgent, address, m_ttl, request.size()) + request;
    if (m_ttl <= relay.distance) {
      // The router at hop m_ttl drops it; it quotes the datagram as it
      // arrived (TTL 1 left) and only its first 8 payload bytes.
      std::string quoted = Header(kAgent, address, 1, request.size()) + request.substr(0, 8);
      Queue(Header(Router(m_ttl), kAgent, 64, 8 + quoted.size()) + Icmp(11, 0, std::string(4, '\0') + quoted));
    } else if (relay.unreachable) {
      Queue(Header(Router(relay.distance), kAgent, 64, 8 + sent.size()) + Icmp(3, 1, std::string(4, '\0') + sent));
    } else if (m_ttl >= relay.answersFrom) {
      std::string reply = request;
      reply[0] = 0;  // echo reply, same identifier, sequence and data
      reply[2] = reply[3] = 0;
      const std::uint16_t checksum = IP4Checksum(ConstData(reply));
      Data(&reply[2], 2) << BigEndian<2>(checksum);
      const int ttl = relay.replyTTL >= 0 ? relay.replyTTL : 64 - static_cast<int>(relay.distance);
      Queue(Header(address, kAgent, static_cast<std::uint8_t>(ttl), reply.size()) + reply);
    }
  }
  void Receive(Buffer& buffer) override {
    if (m_queue.empty()) {
      m_now += m_timeout;  // the wait ran out
      return;
    }
    buffer << ConstData(m_queue.front());
    m_queue.pop_front();
  }
  Instant Now() override { return m_now; }

  void Queue(const std::string& packet) { m_queue.push_back(packet); }

  // The TTLs probed, in order, each once.
  std::vector<unsigned> TTLs() const {
    std::vector<unsigned> ttls;
    for (const auto& [ttl, address] : m_sends)
      if (ttls.empty() || ttls.back() != ttl) ttls.push_back(ttl);
    return ttls;
  }
  unsigned SendsAt(unsigned ttl, IPAddress address) const {
    return static_cast<unsigned>(std::count(m_sends.begin(), m_sends.end(), std::make_pair(ttl, address)));
  }

  bool m_failSends = false;

private:
  std::map<IPAddress, Relay> m_relays;
  std::deque<std::string> m_queue;
  std::vector<std::pair<unsigned, IPAddress>> m_sends;
  unsigned char m_ttl = 64;
  TimeInterval m_timeout;
  Instant m_now{1000000};
};

}  // namespace hostselectortest
