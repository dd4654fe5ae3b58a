#include "HostAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace {

constexpr IPAddress kLoopbackNet = 0x7F000000;
constexpr IPAddress kLoopbackMask = 0xFF000000;

}  // namespace

bool ReadHostIPv4Addresses(std::vector<IPAddress>& out) {
  out.clear();
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return false;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(interfaces, ::freeifaddrs);
  for (const ifaddrs* item = interfaces; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    if (!(item->ifa_flags & IFF_UP) || (item->ifa_flags & IFF_LOOPBACK)) continue;
    const IPAddress address = ntohl(reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr);
    if ((address & kLoopbackMask) == kLoopbackNet) continue;
    out.push_back(address);
  }
  return true;
}
