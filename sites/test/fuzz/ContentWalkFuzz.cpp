// libFuzzer target for walking a content file and for the engine's header
// reader over the same bytes.
//
// The walk may refuse a file only with MessageNestingTooDeep or DataOverflow
// (an overlong micalg name), and after it every reader it built is gone.
// Enumerating the header fields must move forward through the input and stay
// inside it (a name may be empty). A broken rule throws std::logic_error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Data.h"
#include "DigestReceiver.h"
#include "MessageNestingTooDeep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char pattern[] = "/tmp/kldcontentwalkfuzz.XXXXXX";
    int descriptor = mkstemp(pattern);
    if (descriptor != -1) close(descriptor);
    return std::string(pattern);
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  ActionExistsReceiver receiver(1);
  try {
    WalkContentFile(FileLocation(path.c_str()), receiver);
  } catch (const MessageNestingTooDeep&) {
  } catch (const DataOverflow&) {
  }
  if (receiver.m_makers.Length() || receiver.m_splitters.Length() || receiver.m_removers.Length())
    throw std::logic_error("readers left behind");

  const ConstData all(data, size);
  ConstData next = all;
  for (std::size_t fields = 0;; ++fields) {
    ConstData text = next, name, value, rest;
    if (!FRGetRemedonHeader(text, name, value, rest)) break;
    auto inside = [&](ConstData d) { return d.Length() == 0 || (d.m_start >= all.m_start && d.m_end <= all.m_end); };
    // A line that opens with its colon gives a field with an empty name.
    if (!inside(name) || !inside(value) || !inside(rest)) throw std::logic_error("outside");
    if (rest.m_start <= next.m_start && rest.Length() != 0) throw std::logic_error("no progress");
    if (fields > size) throw std::logic_error("more fields than bytes");
    next = rest;
  }
  return 0;
}
