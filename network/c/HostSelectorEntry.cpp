/*
 * Converts host entries to and from a big-endian byte form, compares them, and adjusts the range
 * of network distances each one carries. The writers check room once for the largest form and then
 * write without further checks, while the readers take lengths and counts from the input and limit
 * what they store. The minimum distance does double duty: it also decides how many gateway slots
 * count as filled, both for GatewayAddresses and for the written form. SetDistanceBySubnet narrows
 * a range from what the subnet shows, and ClearDistanceInformation opens it to the full range
 * again.
 */
#include "HostSelectorEntry.h"

#include <algorithm>

#include "ByteOrder.h"
#include "IPPackets.h"

namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
// Name length field, expiry, address, port, priority, weight: 18 bytes, plus
// the 4 that FlattenedLength has always counted on top.
constexpr std::uint32_t kHostInfoOverhead = 22;
// Two distances, two draw fields, the count and 20 addresses, less the 4
// bytes the HostInfo figure already counts on top: exactly the largest form.
constexpr std::uint32_t kEntryOverhead = 2 + 4 + 4 + 4 + 4 * HostSelectorEntry::kGatewaySlots - 4;

// Clamped because the distance can exceed the array: a minimum distance of 255 gives
// kGatewaySlots, and 0 gives no gateways at all.
std::size_t WrittenGatewayCount(const HostSelectorEntry& entry) {
  return std::min<std::size_t>(entry.m_minimumDistance, HostSelectorEntry::kGatewaySlots);
}

void CheckRoom(const Buffer& out, std::uint32_t needed) {
  if (out.UnusedLength() < needed) throw DataTooSmall();
}

}  // namespace

ConstArrayOf<IPAddress> HostSelectorEntry::GatewayAddresses() const {
  return ConstArrayOf<IPAddress>(m_gateways, WrittenGatewayCount(*this));
}

// Lengths are compared first, so std::equal cannot read past the end of a shorter b.m_name.
bool operator==(const HostInfo& a, const HostInfo& b) {
  return a.m_name.GetLength() == b.m_name.GetLength() &&
         std::equal(a.m_name.Text(), a.m_name.Text() + a.m_name.GetLength(), b.m_name.Text()) &&
         a.m_expiry == b.m_expiry && a.m_address == b.m_address && a.m_priority == b.m_priority &&
         a.m_weight == b.m_weight;
}

// Every gateway slot is compared, including those past the minimum distance that operator<< leaves
// out, so entries with the same written form can still differ.
bool operator==(const HostSelectorEntry& a, const HostSelectorEntry& b) {
  return static_cast<const HostInfo&>(a) == static_cast<const HostInfo&>(b) &&
         a.m_minimumDistance == b.m_minimumDistance && a.m_maximumDistance == b.m_maximumDistance &&
         a.m_drawPoolSize == b.m_drawPoolSize && a.m_drawPoolWeight == b.m_drawPoolWeight &&
         std::equal(a.m_gateways, a.m_gateways + HostSelectorEntry::kGatewaySlots, b.m_gateways);
}

std::uint32_t FlattenedLength(const HostInfo& info) { return info.m_name.GetLength() + kHostInfoOverhead; }

// With 20 slots this is the name length + 22 + 90. It does not depend on how many gateways are
// filled, so it bounds every entry with that name.
std::uint32_t FlattenedLength(const HostSelectorEntry& entry) {
  return FlattenedLength(static_cast<const HostInfo&>(entry)) + kEntryOverhead;
}

namespace {

// The fields of a HostInfo; room has been checked.
void WriteHostInfo(Buffer& out, const HostInfo& info) {
  const std::uint32_t length = info.m_name.GetLength();
  // Only whole seconds are written: an expiry of 1,999,999 microseconds goes out as 1 and reads
  // back as 1,000,000.
  const std::int64_t seconds = info.m_expiry.Microseconds() / kMicrosecondsPerSecond;
  out << BigEndian<4>(length) << ConstData(info.m_name.Text(), length);
  out << BigEndian<4>(static_cast<std::uint32_t>(seconds)) << BigEndian<4>(info.m_address.m_address)
      << BigEndian<2>(info.m_address.m_port) << BigEndian<2>(info.m_priority) << BigEndian<2>(info.m_weight);
}

}  // namespace

// Asks for 4 bytes more than it writes: a 5-byte name takes 23 bytes but needs 27 free. The check
// comes first, so a refusal leaves the buffer untouched.
Buffer& operator<<(Buffer& out, const HostInfo& info) {
  CheckRoom(out, FlattenedLength(info));
  WriteHostInfo(out, info);
  return out;
}

// Room is needed for all slots even when few are filled, so a nearly full buffer may be refused
// although the actual bytes would fit. HostInfo goes first because the reader expects it there.
Buffer& operator<<(Buffer& out, const HostSelectorEntry& entry) {
  CheckRoom(out, FlattenedLength(entry));
  WriteHostInfo(out, entry);
  const std::uint32_t count = static_cast<std::uint32_t>(WrittenGatewayCount(entry));
  out << BigEndian<1>(entry.m_minimumDistance) << BigEndian<1>(entry.m_maximumDistance)
      << BigEndian<4>(entry.m_drawPoolSize) << BigEndian<4>(entry.m_drawPoolWeight) << BigEndian<4>(count);
  for (std::uint32_t i = 0; i < count; ++i) out << BigEndian<4>(entry.m_gateways[i]);
  return out;
}

ConstBuffer& operator>>(ConstBuffer& in, HostInfo& info) {
  std::uint32_t length = 0;
  in >> BigEndian<4>(length);
  // The length is outside input: never allocate more than the bytes there.
  if (length > in.UnreadLength()) throw ConstDataTooSmall();
  // The name must be taken before Advance, since m_next is where it starts.
  info.m_name = Stringy(in.m_next, length);
  in.Advance(in.Rest().From(length));
  std::uint32_t seconds = 0;
  in >> BigEndian<4>(seconds);
  info.m_expiry = Instant(static_cast<std::int64_t>(seconds) * kMicrosecondsPerSecond);
  in >> BigEndian<4>(info.m_address.m_address) >> BigEndian<2>(info.m_address.m_port) >>
      BigEndian<2>(info.m_priority) >> BigEndian<2>(info.m_weight);
  return in;
}

ConstBuffer& operator>>(ConstBuffer& in, HostSelectorEntry& entry) {
  // Reset first, so slots the input does not fill hold no addresses from an earlier use of the
  // entry.
  entry = HostSelectorEntry();
  in >> static_cast<HostInfo&>(entry);
  std::uint32_t count = 0;
  in >> BigEndian<1>(entry.m_minimumDistance) >> BigEndian<1>(entry.m_maximumDistance) >>
      BigEndian<4>(entry.m_drawPoolSize) >> BigEndian<4>(entry.m_drawPoolWeight) >> BigEndian<4>(count);
  // Surplus addresses are still read, so that the buffer ends up behind the entry: with a count of
  // 25 and 20 slots, the last 5 are read and dropped.
  for (std::uint32_t i = 0; i < count; ++i) {
    IPAddress address = 0;
    in >> BigEndian<4>(address);
    if (i < HostSelectorEntry::kGatewaySlots) entry.m_gateways[i] = address;
  }
  return in;
}

// Matches on the address alone, whatever the port. The entries that stay keep their order.
void EraseAddresses(std::vector<HostSelectorEntry>& entries, ConstArrayOf<IPAddress> addresses) {
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const HostSelectorEntry& entry) {
                                 return std::find(addresses.begin(), addresses.end(), entry.m_address.m_address) !=
                                        addresses.end();
                               }),
                entries.end());
}

void SetDistanceBySubnet(HostSelectorEntry& entry, IPAddress gateway, IPAddress subnetMask) {
  if (((entry.m_address.m_address ^ gateway) & subnetMask) == 0) {
    if (entry.m_maximumDistance > 0) {
      entry.m_maximumDistance = 0;
      // Keeps the minimum from exceeding the maximum that was just lowered.
      if (entry.m_minimumDistance > entry.m_maximumDistance) entry.m_minimumDistance = 0;
    }
  } else if (entry.m_minimumDistance < 1 && entry.m_maximumDistance > 1) {
    entry.m_minimumDistance = 1;
    // A minimum distance of 1 makes slot 0 count as filled, so the gateway has to be stored along
    // with it.
    entry.m_gateways[0] = gateway;
  }
}

void SetDistanceBySubnet(std::vector<HostSelectorEntry>& entries, IPAddress gateway, IPAddress subnetMask) {
  for (HostSelectorEntry& entry : entries) SetDistanceBySubnet(entry, gateway, subnetMask);
}

// The slots keep their old addresses, but a minimum distance of 0 hides them from GatewayAddresses
// and from operator<<.
void ClearDistanceInformation(std::vector<HostSelectorEntry>& entries) {
  for (HostSelectorEntry& entry : entries) {
    entry.m_minimumDistance = 0;
    entry.m_maximumDistance = 255;
  }
}

const DebuggingLog<1>& LogAddress(const DebuggingLog<1>& log, IPAddress address) {
  return log << static_cast<ConstData>(IPAddressToText(address));
}

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, const IPPortAddress& address) {
  return LogAddress(log, address.m_address) << ":" << static_cast<unsigned long long>(address.m_port);
}

const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, const HostSelectorEntry& entry) {
  return log << entry.m_address << " at " << static_cast<unsigned long long>(entry.m_minimumDistance) << "-"
             << static_cast<unsigned long long>(entry.m_maximumDistance);
}
