/*
 * Hands out hosts one at a time: by priority, then by network distance, then in weighted random
 * order. SelectHost works on one vector in which m_untriedBegin, m_distanceEnd and m_priorityEnd
 * mark the first host not yet returned, the end of the nearest group and the end of the current
 * priority. Distances come from ICMP echoes sent with a rising TTL; answers narrow a host's
 * minimum and maximum distance, and those bounds decide who is pinged again. Once the hosts are
 * used up, NoMoreHosts is thrown.
 */
#include "HostSelector.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ByteOrder.h"
#include "IPPackets.h"
#include "NetworkServices.h"
#include "UnixPlatform.h"

namespace {

// As a minimum distance 255 rules the host out; as a maximum it means that no distance is known
// yet.
constexpr std::uint8_t kUnreachable = 255;
constexpr std::uint8_t kUnknown = 255;
constexpr std::size_t kReceiveBufferSize = 1000;

bool ByPriority(const HostSelectorEntry& a, const HostSelectorEntry& b) { return a.m_priority < b.m_priority; }
bool ByDistance(const HostSelectorEntry& a, const HostSelectorEntry& b) {
  return a.m_maximumDistance < b.m_maximumDistance;
}

// Failures of a send that concern that destination only.
bool RefusedForDestination(int error) {
  return error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EPERM;
}

}  // namespace

// Uses 15 random bits, so the fraction stays below 1 and the result below n: r = 16384 with n = 10
// gives 5. For n = 0 the result is 0.
std::uint32_t RandomBelow(std::uint32_t n) {
  const int r = std::rand() & 32767;
  return static_cast<std::uint32_t>(static_cast<double>(r) / 32768.0 * n);
}

// Adds the time to the generator's next number, so earlier mixing carries over into the new seed.
// srand changes the state for the whole process.
void MixIntoRandomSeed(TimeInterval interval) {
  const unsigned next = static_cast<unsigned>(std::rand());
  std::srand(next + static_cast<unsigned>(static_cast<std::uint64_t>(interval.Microseconds()) & 0xFFFFFFFFu));
}

ICMPProbeChannel::ICMPProbeChannel() : m_socket(UnixPlatform::OpenICMPSocket()) {}

void ICMPProbeChannel::SetOutgoingTimeToLive(unsigned char ttl) { UnixPlatform::SetOutgoingTimeToLive(m_socket.Get(), ttl); }

void ICMPProbeChannel::SetReceiveTimeout(TimeInterval timeout) { UnixPlatform::SetReceiveTimeout(m_socket.Get(), timeout); }

void ICMPProbeChannel::Send(IPAddress address, ConstData bytes) { UnixPlatform::Send(m_socket.Get(), address, bytes); }

void ICMPProbeChannel::Receive(Buffer& buffer) { UnixPlatform::Receive(m_socket.Get(), buffer); }

Instant ICMPProbeChannel::Now() { return Instant::Now(); }

HostSelector::HostSelector(std::vector<HostSelectorEntry> hosts, unsigned char maximumTTL, TimeInterval pingDelay,
                           const HostSelectorEntry& previousSelection)
    : HostSelector(std::unique_ptr<ProbeChannel>(new ICMPProbeChannel), nullptr, std::move(hosts), maximumTTL,
                   pingDelay, previousSelection) {}

HostSelector::HostSelector(ProbeChannel& channel, std::vector<HostSelectorEntry> hosts, unsigned char maximumTTL,
                           TimeInterval pingDelay, const HostSelectorEntry& previousSelection)
    : HostSelector(nullptr, &channel, std::move(hosts), maximumTTL, pingDelay, previousSelection) {}

HostSelector::HostSelector(std::unique_ptr<ProbeChannel> own, ProbeChannel* channel,
                           std::vector<HostSelectorEntry> hosts, unsigned char maximumTTL, TimeInterval pingDelay,
                           const HostSelectorEntry& previousSelection)
    : m_ownChannel(std::move(own)),
      m_channel(m_ownChannel ? *m_ownChannel : *channel),
      m_pingDelay(pingDelay),
      m_maximumTTL(maximumTTL),
      m_echoIdentifier(UnixPlatform::ICMPProcessIdentifier()),
      m_hosts(std::move(hosts)),
      m_previousSelection(previousSelection),
      m_log(network::HostSelectorLog()) {
  // Equal priorities need no particular order: the weighted draw decides.
  std::sort(m_hosts.begin(), m_hosts.end(), ByPriority);
  CheckInvariant();
}

HostSelectorEntry HostSelector::SelectHost() {
  CheckInvariant();
  MixIntoRandomSeed(TimeInterval(m_channel.Now().Microseconds()));
  MakeDistanceGroup();
  // Passing over an unreachable host can use up the distance group, so the group is renewed before
  // the next look. If no host is left, that call throws and ends the loop.
  while (m_hosts[m_untriedBegin].m_minimumDistance == kUnreachable) {
    ++m_untriedBegin;
    MakeDistanceGroup();
  }
  const HostSelectorEntry& chosen = m_hosts[m_untriedBegin];
  m_log << "Selecting " << chosen;
  m_log.ReceiveEnd();
  ++m_untriedBegin;
  return chosen;
}

// Steps by 1 below 10 and by about a tenth above, without jumping over the previous host's
// distance or the TTL after it. With a previous distance of 15 the steps run 10, 12, 14, 15, 16,
// 18.
unsigned HostSelector::NextTTL(unsigned ttl) const {
  const unsigned previous = m_previousSelection.m_maximumDistance;
  const unsigned next = ttl + ttl / 10 + 1;
  if (ttl < previous && next > previous) return previous;
  if (ttl <= previous && next > previous + 1) return previous + 1;
  return std::min<unsigned>(next, m_maximumTTL);
}

void HostSelector::MakeDistanceGroup() {
  if (m_untriedBegin < m_distanceEnd) return;
  CheckInvariant();
  MakePriorityGroup();
  const auto begin = m_hosts.begin() + static_cast<std::ptrdiff_t>(m_untriedBegin);
  const auto end = m_hosts.begin() + static_cast<std::ptrdiff_t>(m_priorityEnd);
  while (m_pingTTL < m_maximumTTL) {
    InvestigateThisDistance();
    std::stable_sort(begin, end, ByDistance);
    // After the sort the first host is the nearest, and one known distance is enough to stop.
    // m_pingTTL stays as it is, so the search for the next group resumes from here.
    if (begin->m_maximumDistance < kUnknown) break;
    m_pingTTL = NextTTL(m_pingTTL);
  }
  // Without probing (a maximum TTL of 1) the group is still in weighted
  // order; the stable sort keeps that order within each distance.
  std::stable_sort(begin, end, ByDistance);
  m_distanceEnd = static_cast<std::size_t>(std::upper_bound(begin, end, *begin, ByDistance) - m_hosts.begin());
}

void HostSelector::MakePriorityGroup() {
  if (m_untriedBegin < m_priorityEnd) return;
  if (m_untriedBegin == m_hosts.size()) throw NoMoreHosts();
  const auto begin = m_hosts.begin() + static_cast<std::ptrdiff_t>(m_untriedBegin);
  m_priorityEnd = static_cast<std::size_t>(std::upper_bound(begin, m_hosts.end(), *begin, ByPriority) - m_hosts.begin());
  OrderByWeight(m_untriedBegin, m_priorityEnd);
  m_pingTTL = 1;
}

// Draws without putting back: each place goes to a remaining host with a chance in proportion to
// its weight, and the entry records the pool's size and weight at its draw. total must stay equal
// to the summed weights from cursor on.
void HostSelector::OrderByWeight(std::size_t begin, std::size_t end) {
  std::uint32_t total = 0;
  for (std::size_t i = begin; i < end; ++i) total += m_hosts[i].Weight();
  std::size_t cursor = begin;
  // Puts the previous host first without a draw if this group has the same size and total weight
  // as the pool it was drawn from.
  if (begin < end && m_previousSelection.m_drawPoolSize == end - begin &&
      m_previousSelection.m_drawPoolWeight == total) {
    for (std::size_t i = cursor; i < end; ++i) {
      if (m_hosts[i].m_address != m_previousSelection.m_address) continue;
      std::swap(m_hosts[i], m_hosts[cursor]);
      total -= m_hosts[cursor].Weight();
      ++cursor;
    }
  }
  while (total != 0) {
    std::uint32_t r = RandomBelow(total);
    std::size_t i = cursor;
    // With weights 10, 30 and 60 and r = 45, the walk leaves 35, then 5, and stops at the third.
    // Zero weights are stepped over and stay for the even draw below.
    while (r >= m_hosts[i].Weight()) {
      r -= m_hosts[i].Weight();
      ++i;
    }
    std::swap(m_hosts[i], m_hosts[cursor]);
    m_hosts[cursor].m_drawPoolWeight = total;
    m_hosts[cursor].m_drawPoolSize = static_cast<std::uint32_t>(end - cursor);
    total -= m_hosts[cursor].Weight();
    ++cursor;
  }
  for (; cursor < end; ++cursor) {
    const std::uint32_t remaining = static_cast<std::uint32_t>(end - cursor);
    std::swap(m_hosts[cursor], m_hosts[cursor + RandomBelow(remaining)]);
    m_hosts[cursor].m_drawPoolSize = remaining;
    m_hosts[cursor].m_drawPoolWeight = 0;
  }
}

// True while the current TTL can still narrow the host's bounds. At TTL 5 a host with bounds 4 and
// 255 is probed; a time exceeded raises the minimum to 5, an echo reply lowers the maximum to 4 or
// less, and either ends it.
bool HostSelector::Probed(const HostSelectorEntry& entry) const {
  return entry.m_minimumDistance < m_pingTTL && m_pingTTL <= entry.m_maximumDistance;
}

std::uint32_t HostSelector::CountDesiredAnswers() const {
  std::uint32_t desired = 0;
  for (std::size_t i = m_untriedBegin; i < m_priorityEnd; ++i)
    if (Probed(m_hosts[i])) ++desired;
  return desired;
}

void HostSelector::InvestigateThisDistance() {
  m_channel.SetOutgoingTimeToLive(static_cast<unsigned char>(m_pingTTL));
  int passes = 1;
  // A host at distance d first answers at TTL d + 1, so the previous host is expected here and
  // gets the most tries.
  if (m_pingTTL == static_cast<unsigned>(m_previousSelection.m_maximumDistance) + 1) {
    passes = 4;
  } else if (m_pingTTL <= 3) {
    passes = 3;
  } else if (m_pingTTL <= 7) {
    passes = 2;
  }
  for (int pass = 0; pass < passes; ++pass) {
    // Further passes ping only the hosts still without an answer at this TTL.
    SendPingsToThisDistance();
    m_channel.SetReceiveTimeout(m_answerTimeout);
    Instant deadline = m_channel.Now();
    deadline += m_answerTimeout;
    // Counted after sending, so answers already taken in during the sending are not waited for
    // again.
    const std::uint32_t desired = CountDesiredAnswers();
    std::uint32_t answers = 0;
    while (answers < desired) {
      answers += ReceiveOneAnswer().answers;
      const Instant now = m_channel.Now();
      if (!(now < deadline)) break;
      MixIntoRandomSeed(deadline - now);
    }
  }
}

void HostSelector::SendPingsToThisDistance() {
  TimeInterval owed;
  TimeInterval lastTimeout;
  std::uint32_t outstanding = 0;
  for (std::size_t i = m_untriedBegin; i < m_priorityEnd; ++i) {
    if (!Probed(m_hosts[i])) continue;
    // Pays the delay in whole milliseconds and carries the rest: at 400 microseconds a ping, the
    // fourth host waits 1000 of the 1200 owed and 200 stay over.
    const TimeInterval wait(owed.Microseconds() - owed.Microseconds() % 1000);
    if (wait.Microseconds() > 0) {
      if (wait != lastTimeout) {
        m_channel.SetReceiveTimeout(wait);
        lastTimeout = wait;
      }
      Instant deadline = m_channel.Now();
      deadline += wait;
      std::uint32_t answers = 0, echoReplies = 0;
      for (;;) {
        const AnswerCount got = ReceiveOneAnswer();
        answers += got.answers;
        echoReplies += got.echoReplies;
        // A new echo reply shows that a host is in reach, so the remaining ones are not pinged in
        // this pass.
        if (echoReplies > 0) return;
        if (answers >= outstanding) break;
        if (!(m_channel.Now() < deadline)) break;
      }
      owed = owed - wait;
      outstanding -= answers;  // wraps when more came than were outstanding
    }
    // Answers can move candidates' bounds; one no longer probed is skipped.
    if (!Probed(m_hosts[i])) continue;
    if (!SendPing(m_hosts[i].m_address.m_address)) continue;
    ++outstanding;
    owed = owed + m_pingDelay;
  }
}

bool HostSelector::SendPing(IPAddress address) {
  u8 addressBytes[4];
  Data(addressBytes, sizeof addressBytes) << BigEndian<4>(address);
  ICMPEcho echo;
  echo.identifier = m_echoIdentifier;
  // The high byte carries the TTL, so a reply tells which round it belongs to: TTL 5 gives 1280,
  // and 1280 >> 8 is 5 again.
  echo.sequence = static_cast<std::uint16_t>(m_pingTTL * 256);
  // The target travels in the data because ProcessEchoReply reads the host from there, not from
  // the packet's source.
  echo.data = ConstData(addressBytes, sizeof addressBytes);
  u8 echoBytes[8];
  const Data echoEnd = Data(echoBytes, sizeof echoBytes) << echo;
  ICMPMessage message;
  message.type = 8;
  message.code = 0;
  message.body = ConstData(echoBytes, echoEnd.m_start);
  u8 packet[12];
  const Data packetEnd = Data(packet, sizeof packet) << message;
  LogAddress(m_log << "Pinging ", address) << " at TTL " << static_cast<unsigned long long>(m_pingTTL);
  m_log.ReceiveEnd();
  try {
    m_channel.Send(address, ConstData(packet, packetEnd.m_start));
  } catch (const SocketError& error) {
    // One relay the kernel will not send to must not stop the others
    // being probed.
    if (!RefusedForDestination(error.errorNumber)) throw;
    MarkUnreachable(address);
    LogAddress(m_log << "Cannot send to ", address) << ": unreachable (error "
                                                   << static_cast<long long>(error.errorNumber) << ")";
    m_log.ReceiveEnd();
    return false;
  }
  return true;
}

HostSelector::AnswerCount HostSelector::ReceiveOneAnswer() {
  u8 bytes[kReceiveBufferSize];
  Buffer buffer(bytes, sizeof bytes);
  m_channel.Receive(buffer);
  // An empty buffer counts as no answer; the callers' deadline checks then decide whether to go
  // on.
  if (buffer.UsedLength() == 0) return {};
  return ProcessIncomingPacket(buffer.Written());
}

HostSelector::AnswerCount HostSelector::ProcessIncomingPacket(ConstData bytes) {
  try {
    IP4Packet packet;
    bytes >> IP4PacketIgnoringLength{packet};
    if (packet.protocol != 1) return {};
    ICMPMessage message;
    packet.payload >> message;
    switch (message.type) {
      case 0: return ProcessEchoReply(packet.timeToLive, message.body);
      case 3: return ProcessHostUnreachable(message.body);
      case 11: return ProcessTimeExceeded(message.body, packet.source);
      default: return {};
    }
  } catch (...) {
    // Parsing errors end here, so a malformed packet counts as no answer instead of aborting the
    // selection.
    m_log << "Received a packet we don't understand.";
    m_log.ReceiveEnd();
    return {};
  }
}

HostSelector::AnswerCount HostSelector::ProcessEchoReply(unsigned char receivedTTL, ConstData body) {
  ICMPEcho echo;
  body >> echo;
  if (echo.identifier != m_echoIdentifier || echo.data.Length() != 4) return {};
  const unsigned sent = echo.sequence >> 8;
  // A TTL of 0 would wrap in sent - 1 below. Late replies to lower TTLs are still used.
  if (sent < 1 || sent > m_pingTTL) return {};
  IPAddress address = 0;
  echo.data >> BigEndian<4>(address);
  const unsigned r = receivedTTL;
  // A reply that comes back with a TTL the same distance below what it was
  // sent with tells the distance of both ways; otherwise the request's TTL
  // bounds it.
  unsigned distance = sent - 1;
  // With sent = 12 and r = 4 the difference of 8 means 4 each way, so the distance is 3 instead of
  // 11.
  if (r + sent < 30 && r < sent && (sent - r) % 2 == 0) distance = (sent - r) / 2 - 1;
  return RecordEchoReply(address, static_cast<unsigned char>(distance));
}

HostSelector::AnswerCount HostSelector::ProcessTimeExceeded(ConstData body, IPAddress gateway) {
  ICMPError error;
  body >> error;
  IP4Packet quoted;
  error.quotedDatagram >> IP4PacketIgnoringLength{quoted};
  if (quoted.protocol != 1) return {};
  ICMPMessage message;
  // Routers may quote just the IP header and 8 bytes, too little to verify the checksum.
  // Identifier and sequence fit into those bytes but the address data does not, so the host is
  // taken from the quoted destination.
  quoted.payload >> ICMPMessageIgnoringChecksum{message};
  if (message.type != 8 || message.code != 0) return {};
  ICMPEcho echo;
  message.body >> echo;
  if (echo.identifier != m_echoIdentifier) return {};
  const unsigned sent = echo.sequence >> 8;
  if (sent < 1 || sent > m_pingTTL) return {};
  return RecordTimeExceeded(quoted.destination, static_cast<unsigned char>(sent), gateway);
}

HostSelector::AnswerCount HostSelector::ProcessHostUnreachable(ConstData body) {
  ICMPError error;
  body >> error;
  IP4Packet quoted;
  error.quotedDatagram >> quoted;
  return RecordHostUnreachable(quoted.destination);
}

HostSelector::AnswerCount HostSelector::RecordEchoReply(IPAddress address, unsigned char distance) {
  bool changed = false;
  for (std::size_t i = m_untriedBegin; i < m_priorityEnd; ++i) {
    HostSelectorEntry& entry = m_hosts[i];
    if (entry.m_address.m_address != address || entry.m_maximumDistance <= distance) continue;
    entry.m_maximumDistance = distance;
    // Keeps the minimum from exceeding the maximum. This also brings back a host marked
    // unreachable: a reply at distance 6 drops its minimum from 255 to 6.
    if (entry.m_minimumDistance > entry.m_maximumDistance) entry.m_minimumDistance = entry.m_maximumDistance;
    changed = true;
  }
  LogAddress(m_log << "Received echo reply from ", address) << " at distance "
                                                           << static_cast<unsigned long long>(distance);
  m_log.ReceiveEnd();
  if (!changed) return {};
  return {1, 1};
}

HostSelector::AnswerCount HostSelector::RecordTimeExceeded(IPAddress address, unsigned char ttl, IPAddress gateway) {
  bool changed = false;
  for (std::size_t i = m_untriedBegin; i < m_priorityEnd; ++i) {
    HostSelectorEntry& entry = m_hosts[i];
    if (entry.m_address.m_address != address) continue;
    // A TTL outside the open range between the bounds adds nothing, so duplicates are ignored and
    // do not count as answers.
    if (!(entry.m_minimumDistance < ttl && ttl < entry.m_maximumDistance)) continue;
    entry.m_minimumDistance = ttl;
    if (ttl <= HostSelectorEntry::kGatewaySlots) entry.m_gateways[ttl - 1] = gateway;
    changed = true;
  }
  LogAddress(LogAddress(m_log << "Received time exceeded for ", address)
                 << " at distance " << static_cast<unsigned long long>(ttl) << " from gateway ",
             gateway);
  m_log.ReceiveEnd();
  if (!changed) return {};
  return {1, 0};
}

bool HostSelector::MarkUnreachable(IPAddress address) {
  bool changed = false;
  for (std::size_t i = m_untriedBegin; i < m_priorityEnd; ++i) {
    HostSelectorEntry& entry = m_hosts[i];
    if (entry.m_address.m_address != address) continue;
    // A host with a known maximum distance is left alone, and one already marked does not count as
    // changed again.
    if (!(entry.m_minimumDistance < kUnreachable && entry.m_maximumDistance == kUnknown)) continue;
    entry.m_minimumDistance = kUnreachable;
    changed = true;
  }
  return changed;
}

HostSelector::AnswerCount HostSelector::RecordHostUnreachable(IPAddress address) {
  const bool changed = MarkUnreachable(address);
  LogAddress(m_log << "Received host unreachable for ", address);
  m_log.ReceiveEnd();
  if (!changed) return {};
  return {1, 0};
}
