// libFuzzer target for reading a site file list (plain or compressed),
// unsigned. Bad input may only throw the reader's own errors; every item
// kept has a usable name and the list stays within the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Exceptions.h"
#include "STDFileList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char pattern[] = "/tmp/kldfilelistfuzz.XXXXXX";
    int descriptor = mkstemp(pattern);
    if (descriptor != -1) close(descriptor);
    return std::string(pattern);
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  STDFileList list;
  try {
    ReadSTDFileList(FileLocation(path.c_str()), 3, list);
  } catch (const DebuggableException&) {
  }
  for (STDFileLoop loop(list); loop.Unfinished(); ++loop) {
    if (!STDFileItem::UsableName(loop.Current().Name())) throw std::logic_error("unusable name kept");
    if (loop.Current().Hash().Length() > 64) throw std::logic_error("hash too long");
  }
  // A compressed body may expand; a plain one gives at most one item per
  // 40 bytes (the least entry part).
  if (size >= 4 && data[0] != '#' && list.Count() > size / 40 + 1) throw std::logic_error("more items than parts");
  return 0;
}
