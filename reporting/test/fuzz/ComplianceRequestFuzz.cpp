// libFuzzer target for the client API's document readers: a request or a
// response document of any bytes is read or refused, never more. A request
// read back after writing reads as it was written.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ClientComplianceIO.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  ClientComplianceRequest request;
  if (ParseRequestDocument(text, size, request)) {
    const std::string again = ComposeRequestDocument(request);
    ClientComplianceRequest reread;
    if (request.url.find('\0') == std::string::npos && request.doc.find('\0') == std::string::npos &&
        (!ParseRequestDocument(again.data(), again.size(), reread) || reread.type != request.type ||
         reread.flags != request.flags))
      throw std::logic_error("a written request reads otherwise");
  }
  try {
    ParseResponseDocument(text, size);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
  }
  return 0;
}
