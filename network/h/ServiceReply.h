// ServiceReply: relay lists in the form of a DNS reply (SRV records for a
// service name, A records for their targets), built from configured relay
// URLs and read back into HostSelectorEntry candidates.
//
// A relay named by a dotted-decimal address gets the target name
// "a_b_c_d." + domain, with an A record for it; any other host is its own
// target. Reading matches each service record's target to the address
// records of that name; a target without one is looked up with the
// platform's resolver. Every candidate is named by its target's dotted text.
#pragma once

#include <cstdint>
#include <vector>

#include "Buffer.h"
#include "DNSMessage.h"
#include "Exceptions.h"
#include "HostSelectorEntry.h"
#include "IPAddress.h"
#include "Instant.h"
#include "URLInfo.h"

// A reply that is not an error-free, complete response.
DECLARE_SIGNAL(BadDNSReply);

struct ServiceURL {
  ConstData url;
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
};

struct ServiceRecord {
  DNSName name;
  DNSName target;
  std::uint16_t port = 0;
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  Instant expiry;
};

struct AddressRecord {
  DNSName name;
  IPAddress address = 0;
  Instant expiry;
};

// Returns while the work may go on; throws to abandon it.
class Interruptor {
public:
  virtual ~Interruptor() = default;
  virtual void operator()() const = 0;
};

// The URL's port, or defaultPort when it gives none or one above 65535
// (InvalidPortNumber for one that is no number).
IPPort PortOrDefault(const URLInfo& url, IPPort defaultPort);

// Writes one reply at the cursor of out and advances it: an SRV record
// (class 1, TTL 0) per URL as answers, one A record per distinct numeric
// address as additional records, no question; each record's port is
// PortOrDefault. The DNS writers' exceptions (a full buffer, a bad name) and
// the URL's (no host, a port that is no number) pass.
Buffer& MakeDNSReplyFromServiceURLs(Buffer& out, ConstData serviceName, const std::vector<ServiceURL>& urls,
                                    IPPort defaultPort, ConstData domain);

// The candidates of a reply, in the order of its service records, then
// those found by lookups (last service record first). Records of a class
// other than 1 are skipped; SRV records count only when their owner is
// serviceName (none when it is empty). Expiry: now + the record's TTL (the
// earlier of the two records; for a looked-up address at most an hour).
// BadDNSReply, the DNS readers' exceptions and the interruptor's pass.
std::vector<HostSelectorEntry> MakeHostListFromServiceReply(ConstData serviceName, ConstData domain, ConstData reply,
                                                            Instant now, const Interruptor& interruptor);

// Exactly four "."-separated parts of one or more digits, each at most 255
// (leading zeros allowed).
bool IsNumericAddress(ConstData text);
