// HostSelector: orders relay candidates and hands them out one at a time.
//
// The order: lowest priority value first; within a priority, the nearest by
// ICMP probing; within a distance, a weighted random draw (RFC 2782), in
// which the relay selected last time keeps first place while its group is
// unchanged. Candidates reported unreachable before they answered are
// skipped. Probing sends echo requests with a growing TTL (1, 2, ... 10,
// then a tenth more plus one each time, always including the previous
// relay's distance and one more) until a candidate answers or the maximum
// TTL is reached: an echo reply to TTL s bounds the distance from above, a
// time-exceeded report from below (and names the gateway). A send that the
// kernel refuses for one destination (no route, an unreachable or prohibit
// route) marks that candidate unreachable and probing goes on.
//
// The probes go through a ProbeChannel: the raw ICMP socket in the agent, a
// packet-feeding stand-in in the tests. One selection, one thread; the C
// library's random generator (reseeded from the clock) is process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Buffer.h"
#include "DebuggingLog.h"
#include "Exceptions.h"
#include "HostSelectorEntry.h"
#include "Instant.h"
#include "UnixPlatform.h"

DECLARE_SIGNAL(NoMoreHosts);

// Where echo requests go and their answers come from.
class ProbeChannel {
public:
  virtual ~ProbeChannel() = default;
  virtual void SetOutgoingTimeToLive(unsigned char ttl) = 0;
  virtual void SetReceiveTimeout(TimeInterval timeout) = 0;
  // SocketError on failure.
  virtual void Send(IPAddress address, ConstData bytes) = 0;
  // One datagram (IPv4 header and ICMP message) into the buffer, or the
  // cursor unmoved when none came within the time-out.
  virtual void Receive(Buffer& buffer) = 0;
  virtual Instant Now() = 0;
};

// The raw ICMP socket (SocketError at construction without CAP_NET_RAW).
class ICMPProbeChannel : public ProbeChannel {
public:
  ICMPProbeChannel();
  void SetOutgoingTimeToLive(unsigned char ttl) override;
  void SetReceiveTimeout(TimeInterval timeout) override;
  void Send(IPAddress address, ConstData bytes) override;
  void Receive(Buffer& buffer) override;
  Instant Now() override;

private:
  AutoICMPSocket m_socket;
};

class HostSelector {
public:
  struct AnswerCount {
    std::uint32_t answers = 0;
    std::uint32_t echoReplies = 0;
  };

  // Opens the ICMP socket (its SocketError passes) and sorts the
  // candidates by priority.
  HostSelector(std::vector<HostSelectorEntry> hosts, unsigned char maximumTTL, TimeInterval pingDelay,
               const HostSelectorEntry& previousSelection);
  // The same over a channel the caller keeps alive.
  HostSelector(ProbeChannel& channel, std::vector<HostSelectorEntry> hosts, unsigned char maximumTTL,
               TimeInterval pingDelay, const HostSelectorEntry& previousSelection);
  HostSelector(const HostSelector&) = delete;
  HostSelector& operator=(const HostSelector&) = delete;

  // The next candidate; NoMoreHosts when every one was handed out or
  // skipped; the channel's SocketError passes.
  HostSelectorEntry SelectHost();

  // One received datagram (exposed for the fuzz target).
  AnswerCount ProcessIncomingPacket(ConstData bytes);
  // The TTL probed after ttl.
  unsigned NextTTL(unsigned ttl) const;
  // The candidates in their present order.
  const std::vector<HostSelectorEntry>& Hosts() const { return m_hosts; }

  static constexpr std::int64_t kAnswerTimeoutMicroseconds = 30000;

private:
  // Owns the channel when own is set, else uses channel.
  HostSelector(std::unique_ptr<ProbeChannel> own, ProbeChannel* channel, std::vector<HostSelectorEntry> hosts,
               unsigned char maximumTTL, TimeInterval pingDelay, const HostSelectorEntry& previousSelection);
  void CheckInvariant() const {}
  void MakeDistanceGroup();
  void MakePriorityGroup();
  void OrderByWeight(std::size_t begin, std::size_t end);
  void InvestigateThisDistance();
  void SendPingsToThisDistance();
  std::uint32_t CountDesiredAnswers() const;
  bool Probed(const HostSelectorEntry& entry) const;
  // False when the kernel refused to send to that address.
  bool SendPing(IPAddress address);
  AnswerCount ReceiveOneAnswer();
  AnswerCount ProcessEchoReply(unsigned char receivedTTL, ConstData body);
  AnswerCount ProcessHostUnreachable(ConstData body);
  AnswerCount ProcessTimeExceeded(ConstData body, IPAddress gateway);
  AnswerCount RecordEchoReply(IPAddress address, unsigned char distance);
  AnswerCount RecordTimeExceeded(IPAddress address, unsigned char ttl, IPAddress gateway);
  AnswerCount RecordHostUnreachable(IPAddress address);
  bool MarkUnreachable(IPAddress address);

  std::unique_ptr<ProbeChannel> m_ownChannel;
  ProbeChannel& m_channel;
  TimeInterval m_pingDelay;
  TimeInterval m_answerTimeout{kAnswerTimeoutMicroseconds};
  unsigned char m_maximumTTL;
  std::uint16_t m_echoIdentifier;
  std::vector<HostSelectorEntry> m_hosts;
  std::size_t m_untriedBegin = 0;
  std::size_t m_priorityEnd = 0;
  std::size_t m_distanceEnd = 0;
  // Wider than a TTL: the step after 249 is 274, which ends probing.
  unsigned m_pingTTL = 1;
  HostSelectorEntry m_previousSelection;
  DebuggingLog<1> m_log;
};

// A uniform value below n from the C library's generator, reduced to 0 to
// 32767.
std::uint32_t RandomBelow(std::uint32_t n);
// Reseeds the generator with its next value plus the interval's low 32 bits
// of microseconds.
void MixIntoRandomSeed(TimeInterval interval);
