// libFuzzer target for the relay-service frame reader: the first byte gives
// the piece size, the rest is the reply body. Fed in pieces it must make the
// same calls as fed at once, and the body bytes it hands on must be those a
// plain reading of the frames gives; a broken rule throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "DownloadFailures.h"
#include "HttpHandlerAdapter.h"

namespace downloadframefuzz {

class Recorder : public HttpHandlerBase {
public:
  Stringy GetUrl() override { return Stringy("http://h/f"); }
  void ProcessRequestHeader(Stringy&) override {}
  void ProcessResponseHeader(const char*) override {}
  void SetHttpStatus(int) override {}
  void SetContentLength(std::uint64_t) override {}
  void SetHeadersReceived() override {}
  void ReceiveStart() override { m_calls += 'S'; }
  void Receive(const char* bytes, unsigned long count) override {
    m_calls += 'R';
    m_body.append(bytes, count);
  }
  void ReceiveEnd() override { m_calls += 'E'; }
  void ProgressSetMessage(const char*) override { m_calls += 'P'; }
  void GetStop() override {}
  std::string m_calls;
  std::string m_body;
};

std::string Feed(const std::uint8_t* data, std::size_t size, std::size_t piece, std::string& body) {
  Recorder recorder;
  std::string outcome;
  try {
    HttpHandlerAdapter adapter(recorder);
    for (std::size_t at = 0; at < size; at += piece)
      adapter.Receive(reinterpret_cast<const char*>(data) + at,
                      static_cast<unsigned long>(size - at < piece ? size - at : piece));
  } catch (const HttpRetryError& e) {
    outcome = std::string("retry:") + e.GetErrorMessage();
  } catch (const HttpFailureError& e) {
    outcome = std::string("failure:") + e.GetErrorMessage();
  } catch (const ExceptionPL& e) {
    outcome = std::string("bogus:") + e.GetErrorMessage();
  }
  body = recorder.m_body;
  return recorder.m_calls + "|" + outcome;
}

// The body of the complete type-1 frames before the first error frame or
// bogus length.
std::string PlainBody(const std::uint8_t* data, std::size_t size) {
  std::string body;
  std::size_t at = 0;
  while (size - at >= 8) {
    const std::uint32_t type = (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
                               (std::uint32_t(data[at + 2]) << 8) | data[at + 3];
    const std::uint32_t length = (std::uint32_t(data[at + 4]) << 24) | (std::uint32_t(data[at + 5]) << 16) |
                                 (std::uint32_t(data[at + 6]) << 8) | data[at + 7];
    if (length > 65536 || size - at - 8 < length || type == 4 || type == 5) break;
    if (type == 1) body.append(reinterpret_cast<const char*>(data) + at + 8, length);
    at += 8 + length;
  }
  return body;
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  ++data;
  --size;
  HttpHandlerAdapter::s_portOverride = 1;
  std::string whole;
  std::string split;
  const std::string once = Feed(data, size, size == 0 ? 1 : size, whole);
  const std::string pieces = Feed(data, size, piece, split);
  if (once != pieces || whole != split) throw std::logic_error("the pieces changed the frames");
  if (whole != PlainBody(data, size)) throw std::logic_error("body differs from the frames");
}

}  // namespace downloadframefuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  downloadframefuzz::Run(data, size);
  return 0;
}
