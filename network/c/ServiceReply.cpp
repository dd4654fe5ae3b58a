/*
 * Converts between service URLs and DNS messages in both directions. The writer turns each URL
 * into a service record and, for a host given as a number, makes up a name of the form a_b_c_d in
 * the domain with an address record to match. The reader takes a reply apart, joins the target of
 * each service record to the address records by name, and asks the platform's resolver about
 * targets the reply gave no address for. Its result is one candidate for each pair of service and
 * address.
 */
#include "ServiceReply.h"

#include <algorithm>
#include <string>

#include "ByteOrder.h"
#include "URLInfo.h"
#include "UnixPlatform.h"

namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeSRV = 33;
constexpr std::uint16_t kClassInternet = 1;
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
// The platform's lookup returns addresses without a lifetime, so candidates made from them are
// given at most this one.
constexpr std::int64_t kLookupLifetimeSeconds = 3600;

// The value of a part of a numeric address; false when it is not one.
bool ReadPart(ConstData part, std::uint32_t& value) {
  if (part.Empty()) return false;
  value = 0;
  for (std::size_t i = 0; i < part.Length(); ++i) {
    if (part[i] < '0' || part[i] > '9') return false;
    value = value * 10 + (part[i] - '0');
    // Checking after each digit keeps the value at 2559 or below, so a long run of digits cannot
    // overflow it. Leading zeros are accepted: "007" is 7.
    if (value > 255) return false;
  }
  return true;
}

// The four parts of a numeric address; false when the text is not one.
bool ParseNumericAddress(ConstData text, IPAddress& address) {
  address = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = 0;
    while (end < text.Length() && text[end] != '.') ++end;
    if (part < 3 && end == text.Length()) return false;
    // The fourth part must reach the end of the text, which refuses both 1.2.3.4.5 and a closing
    // dot.
    if (part == 3 && end != text.Length()) return false;
    std::uint32_t value = 0;
    if (!ReadPart(text.Sub(0, end), value)) return false;
    address = (address << 8) | value;
    text = part < 3 ? text.From(end + 1) : text.From(end);
  }
  return true;
}

// "a_b_c_d" + domain as an uncompressed name.
Data WriteAddressName(Data out, IPAddress address, ConstData domain) {
  std::string label;
  for (int shift = 24; shift >= 0; shift -= 8) {
    label += std::to_string((address >> shift) & 255);
    if (shift) label += '_';
  }
  // The longest label, 255_255_255_255, takes 15 characters and a length byte, so 16 bytes are
  // demanded whatever this label needs.
  if (out.Length() < 16) throw DNSNameTooLong();
  return WriteAbsoluteDNSName(WriteDNSNameComponent(out, ConstData(label)), domain);
}

// A scratch area that holds any name written from a text of that length.
std::vector<u8> NameScratch(std::size_t textLength) { return std::vector<u8>(textLength + 18); }

Instant Expiry(Instant now, std::uint32_t ttl) {
  // The ttl is widened before the multiplication: one day, 86400 seconds, is 86400000000
  // microseconds and does not fit in 32 bits.
  now += TimeInterval(static_cast<std::int64_t>(ttl) * kMicrosecondsPerSecond);
  return now;
}

HostSelectorEntry Candidate(const std::string& name, Instant expiry, IPAddress address, const ServiceRecord& service) {
  HostSelectorEntry entry;
  entry.m_name = Stringy(name.data(), static_cast<unsigned long>(name.size()));
  entry.m_expiry = expiry;
  entry.m_address.m_address = address;
  entry.m_address.m_port = service.port;
  entry.m_priority = service.priority;
  entry.m_weight = service.weight;
  entry.m_minimumDistance = 0;
  entry.m_maximumDistance = 255;
  return entry;
}

}  // namespace

IPPort PortOrDefault(const URLInfo& url, IPPort defaultPort) {
  if (!url.HasPort()) return defaultPort;
  const std::uint32_t port = url.Port();
  // A port above 65535 gives way to the default rather than being cut down to some unrelated port.
  return port <= 65535 ? static_cast<IPPort>(port) : defaultPort;
}

bool IsNumericAddress(ConstData text) {
  IPAddress address = 0;
  return ParseNumericAddress(text, address);
}

// Throws when the space in out is too small for the header. As out is advanced only at the very
// end, an exception on the way leaves its position as it was.
Buffer& MakeDNSReplyFromServiceURLs(Buffer& out, ConstData serviceName, const std::vector<ServiceURL>& urls,
                                    IPPort defaultPort, ConstData domain) {
  const Data space = out.Window();
  if (space.Length() < 12) throw DNSMessageHeaderTooLong();
  DNSNameCompressor compressor(space);
  // The records start after the 12 bytes of the header, which is written last because the number
  // of address records is not known until duplicates are gone.
  Data rest(space.m_start + 12, space.m_end);

  std::vector<u8> ownerBytes = NameScratch(serviceName.Length());
  WriteAbsoluteDNSName(Data(ownerBytes.data(), ownerBytes.size()), serviceName);
  const DNSName owner(ownerBytes.data(), ConstData(ownerBytes.data(), ownerBytes.size()));

  std::vector<IPAddress> addresses;
  for (const ServiceURL& service : urls) {
    const URLInfo info(service.url);
    const ConstData host = info.Host();
    // Six bytes hold priority, weight and port. The rest must fit the target name, either the host
    // itself or the made-up label, which with its dot adds up to 16 characters to the domain.
    std::vector<u8> data(6 + NameScratch(std::max(host.Length(), domain.Length() + 16)).size());
    const IPPort port = PortOrDefault(info, defaultPort);
    Data target = Data(data.data(), data.size()) << BigEndian<2>(service.priority) << BigEndian<2>(service.weight)
                                                  << BigEndian<2>(port);
    IPAddress address = 0;
    Data end;
    if (ParseNumericAddress(host, address)) {
      addresses.push_back(address);
      end = WriteAddressName(target, address, domain);
    } else {
      end = WriteAbsoluteDNSName(target, host);
    }
    // The name writers return the space still free, so the start of end marks where the record's
    // data stops.
    rest = WriteDNSRecord(rest, owner, kTypeSRV, kClassInternet, 0, ConstData(data.data(), end.m_start), compressor);
  }

  // Sorting brings equal addresses together, as std::unique drops only neighbours. Two URLs with
  // the same numeric host then share one address record.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  for (IPAddress address : addresses) {
    std::vector<u8> nameBytes = NameScratch(domain.Length() + 16);
    WriteAddressName(Data(nameBytes.data(), nameBytes.size()), address, domain);
    const DNSName name(nameBytes.data(), ConstData(nameBytes.data(), nameBytes.size()));
    u8 data[4];
    Data(data, sizeof data) << BigEndian<4>(address);
    rest = WriteDNSRecord(rest, name, kTypeA, kClassInternet, 0, ConstData(data, sizeof data), compressor);
  }

  DNSMessageHeader header;
  header.qr = true;
  header.ancount = static_cast<std::uint16_t>(urls.size());
  header.arcount = static_cast<std::uint16_t>(addresses.size());
  space << header;
  out.Advance(rest);
  return out;
}

std::vector<HostSelectorEntry> MakeHostListFromServiceReply(ConstData serviceName, ConstData domain, ConstData reply,
                                                            Instant now, const Interruptor& interruptor) {
  (void)domain;  // candidates keep their target's name, in the domain or not
  DNSMessageHeader header;
  ConstData rest = reply >> header;
  // Refuses a message that is a query, carries an error code or was truncated, since a partial
  // list could pass for the whole one.
  if (!header.qr || header.rcode != 0 || header.tc) throw BadDNSReply();
  // The questions are not used, but they vary in length and must be read to find where the records
  // begin.
  for (std::uint32_t i = 0; i < header.qdcount; ++i) {
    DNSQuestion question;
    rest = rest >> question;
  }
  std::vector<ServiceRecord> services;
  std::vector<AddressRecord> addresses;
  // The three sections are read as one run, so an address counts wherever the reply put it. The
  // sum is made in 32 bits because three 16-bit counts can pass 65535.
  const std::uint32_t records =
      static_cast<std::uint32_t>(header.ancount) + header.nscount + header.arcount;
  for (std::uint32_t i = 0; i < records; ++i) {
    DNSRecord record;
    rest = rest >> record;
    if (record.recordClass != kClassInternet) continue;
    if (record.recordType == kTypeSRV) {
      // With an empty service name every service record is skipped and the result is an empty
      // list.
      if (serviceName.Empty() || !(DNSName(record.name, reply) == serviceName)) continue;
      DNSServiceRecordData data;
      record.data >> data;
      ServiceRecord service;
      // Names in a message may be compressed, pointing back to earlier bytes, so the whole reply
      // is handed over with each one.
      service.name = DNSName(record.name, reply);
      service.target = DNSName(data.target, reply);
      service.port = data.port;
      service.priority = data.priority;
      service.weight = data.weight;
      service.expiry = Expiry(now, record.ttl);
      services.push_back(service);
    } else if (record.recordType == kTypeA) {
      DNSIP4AddressRecordData data;
      record.data >> data;
      addresses.push_back({DNSName(record.name, reply), data.address, Expiry(now, record.ttl)});
    }
  }

  auto byName = [](const AddressRecord& a, const AddressRecord& b) { return a.name < b.name; };
  // std::equal_range below needs the addresses sorted by this same comparison.
  std::sort(addresses.begin(), addresses.end(), byName);
  std::vector<HostSelectorEntry> candidates;
  // The pointers lead into services, which must not grow or be reordered from here on.
  std::vector<const ServiceRecord*> unresolved;
  for (const ServiceRecord& service : services) {
    AddressRecord key;
    key.name = service.target;
    const auto range = std::equal_range(addresses.begin(), addresses.end(), key, byName);
    if (range.first == range.second) {
      unresolved.push_back(&service);
      continue;
    }
    const std::string name = MakeString(service.target);
    // A candidate is good only while both of its records are, so it takes the earlier expiry. A
    // target with three addresses yields three candidates with the same port, priority and weight.
    for (auto found = range.first; found != range.second; ++found)
      candidates.push_back(Candidate(name, std::min(found->expiry, service.expiry), found->address, service));
  }

  Instant lookupExpiry = now;
  lookupExpiry += TimeInterval(kLookupLifetimeSeconds * kMicrosecondsPerSecond);
  for (auto it = unresolved.rbegin(); it != unresolved.rend(); ++it) {
    // A lookup can block for a long time, so the interruptor is called before each one; if it
    // throws, the candidates gathered so far are dropped.
    interruptor();
    const std::string name = MakeString((*it)->target);
    for (IPAddress address : UnixPlatform::NameToIP4Addresses(ConstData(name)))
      candidates.push_back(Candidate(name, std::min((*it)->expiry, lookupExpiry), address, **it));
  }
  return candidates;
}
