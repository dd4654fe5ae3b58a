// libFuzzer target for reading a directory reply's header block: the server
// date and the local address must be texts of the block without line
// breaks, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "GatherProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string block(reinterpret_cast<const char*>(data), size);
  DirectoryHeaderHandler handler("Klonda KLDClient");
  handler.ProcessResponseHeader(block.c_str());
  handler.ProcessResponseHeaderAsSent(block.c_str());
  for (const Stringy* value : {&handler.m_serverDate, &handler.m_localAddress}) {
    const std::string text(value->Text(), value->GetLength());
    if (text.find_first_of("\r\n") != std::string::npos) throw std::logic_error("a line break in a value");
    if (!text.empty() && block.find(text) == std::string::npos) throw std::logic_error("a value not in the block");
  }
  return 0;
}
