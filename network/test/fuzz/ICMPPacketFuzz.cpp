// libFuzzer target over the reading of received ICMP datagrams by host
// selection: the input is one datagram as the raw socket delivers it (IPv4
// header first), held in a buffer of exactly its size. No exception may
// escape, and at most one answer is counted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HostSelector.h"

namespace {

// Nothing is sent or received: the datagram comes from the fuzzer.
class Silence : public ProbeChannel {
public:
  void SetOutgoingTimeToLive(unsigned char) override {}
  void SetReceiveTimeout(TimeInterval) override {}
  void Send(IPAddress, ConstData) override {}
  void Receive(Buffer&) override {}
  Instant Now() override { return Instant(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> datagram(data, data + size);
  Silence channel;
  HostSelectorEntry candidate;
  candidate.m_address.m_address = 0xCB007142;  // 203.0.113.66
  candidate.m_minimumDistance = 0;
  HostSelector selector(channel, {candidate}, 255, TimeInterval(200), HostSelectorEntry());
  const HostSelector::AnswerCount count = selector.ProcessIncomingPacket(ConstData(datagram.data(), datagram.size()));
  if (count.answers > 1 || count.echoReplies > count.answers) std::abort();
  return 0;
}
