// libFuzzer target over the reader of a stored relay entry: any bytes either
// read as an entry, which must then flatten and read back to itself, or throw
// ConstDataTooSmall.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ByteOrder.h"
#include "HostSelectorEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HostSelectorEntry entry;
  try {
    ConstBuffer in(ConstData(data, size));
    in >> entry;
  } catch (const ConstDataTooSmall&) {
    return 0;
  }
  std::vector<u8> bytes(FlattenedLength(entry));
  Buffer out(bytes.data(), bytes.size());
  out << entry;
  HostSelectorEntry back;
  ConstBuffer again(out.Written());
  again >> back;
  // Only the first min(minimum distance, 20) gateways are written.
  for (std::size_t i = entry.GatewayAddresses().Count(); i < HostSelectorEntry::kGatewaySlots; ++i) {
    entry.m_gateways[i] = 0;
  }
  if (!(back == entry) || !again.Exhausted()) std::abort();
  return 0;
}
