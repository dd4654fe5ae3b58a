// HostInfo and HostSelectorEntry: one relay candidate and its persisted form.
//
// HostInfo is what a DNS service record says of a relay (name, address and
// port, priority, weight, expiry); HostSelectorEntry adds what ICMP probing
// learnt of its distance, the gateways on the way and how it was drawn. The
// agent stores the selected relay in this flattened form (all numbers
// big-endian, no version, no terminator):
//   HostInfo: name length (4), name bytes, expiry in whole seconds (low 32
//     bits of a signed division, 4), address (4), port (2), priority (2),
//     weight (2);
//   entry: HostInfo, minimum distance (1), maximum distance (1), draw pool
//     size (4), draw pool weight (4), gateway count c (4), c addresses (4 each),
//     where c is min(minimum distance, 20).
// A writer throws DataTooSmall and writes nothing when the room left is below
// FlattenedLength (the largest the form can be, not what this entry needs).
// A reader throws ConstDataTooSmall at the first field that does not fit,
// leaving the target with what was read so far; a name length beyond the
// bytes left is refused before anything is allocated. The expiry comes back
// rounded down to whole seconds, read as an unsigned count.
#pragma once

#include <cstdint>
#include <vector>

#include "Buffer.h"
#include "ConstArrayOf.h"
#include "DebuggingLog.h"
#include "IPAddress.h"
#include "Instant.h"
#include "Stringy.h"

class HostInfo {
public:
  std::uint16_t Weight() const { return m_weight; }

  // Empty for a relay known only by its numeric address.
  Stringy m_name;
  Instant m_expiry = Instant::Smallest();
  IPPortAddress m_address;
  std::uint16_t m_priority = 65535;  // lower is preferred
  std::uint16_t m_weight = 0;
};

class HostSelectorEntry : public HostInfo {
public:
  static constexpr std::size_t kGatewaySlots = 20;

  // The first min(minimum distance, 20) gateway slots.
  ConstArrayOf<IPAddress> GatewayAddresses() const;

  // 0: nothing known; 255: an ICMP destination-unreachable report named it.
  std::uint8_t m_minimumDistance = 255;
  // 255: unknown.
  std::uint8_t m_maximumDistance = 255;
  std::uint32_t m_drawPoolSize = 0;
  std::uint32_t m_drawPoolWeight = 0;
  // Slot t - 1 holds the router that reported the time to live exceeded for
  // a probe sent with TTL t; 0.0.0.0 where none did.
  IPAddress m_gateways[kGatewaySlots] = {};
};

bool operator==(const HostInfo& a, const HostInfo& b);
bool operator==(const HostSelectorEntry& a, const HostSelectorEntry& b);
inline bool operator!=(const HostSelectorEntry& a, const HostSelectorEntry& b) { return !(a == b); }

// n + 22 for a name of n bytes (4 more than the form takes).
std::uint32_t FlattenedLength(const HostInfo& info);
// n + 112: the form with all 20 gateway addresses.
std::uint32_t FlattenedLength(const HostSelectorEntry& entry);

Buffer& operator<<(Buffer& out, const HostInfo& info);
Buffer& operator<<(Buffer& out, const HostSelectorEntry& entry);
ConstBuffer& operator>>(ConstBuffer& in, HostInfo& info);
// Resets the target to the default entry first; of more than 20 stored
// gateway addresses the first 20 are kept and the rest read and dropped.
ConstBuffer& operator>>(ConstBuffer& in, HostSelectorEntry& entry);

// Removes every entry whose address (the port not considered) is one of the
// given ones; the others keep their order.
void EraseAddresses(std::vector<HostSelectorEntry>& entries, ConstArrayOf<IPAddress> addresses);
// A relay on the agent's own subnet (address and gateway agree under the
// mask) is 0 routers away; one off it at least 1, behind the gateway.
void SetDistanceBySubnet(HostSelectorEntry& entry, IPAddress gateway, IPAddress subnetMask);
void SetDistanceBySubnet(std::vector<HostSelectorEntry>& entries, IPAddress gateway, IPAddress subnetMask);
// Distances back to "nothing known": 0 to 255.
void ClearDistanceInformation(std::vector<HostSelectorEntry>& entries);

// Debug text: dotted decimal; the port in decimal; "address:port"; and
// "address:port at minimum-maximum".
const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, const IPPortAddress& address);
const DebuggingLog<1>& operator<<(const DebuggingLog<1>& log, const HostSelectorEntry& entry);
const DebuggingLog<1>& LogAddress(const DebuggingLog<1>& log, IPAddress address);
