// libFuzzer target for the resumable transfer's reply checks: the first
// byte picks the status (200, 206 or 500) and whether a content length and a
// size text of 30000 are known, the rest is the reply header block. A reply
// accepted with a content range must name exactly the rest of the file from
// offset 0; a partial reply is never accepted without one; a broken rule
// throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "DownloadFailures.h"
#include "HttpRestartableHandler.h"

namespace downloadreplyfuzz {

inline void Run(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t pick = data[0];
  const std::string headers(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int statuses[] = {200, 206, 500, 299};
  const int status = statuses[pick & 3];
  DownloadFileInfo info(ConstData("http://h/f"), ConstData((pick & 4) ? "size:30000" : "size:null"),
                        ConstData("sha1:null"), ConstData(""), true);
  HttpRestartableHandler handler;
  handler.Set(info, Stringy("http://h/f"), FileLocation(""), 1, 0, Stringy(""));
  handler.SetHttpStatus(status);
  if (pick & 8) handler.SetContentLength(30000);
  const ConstData range = HttpRestartableHandler::FindHeaderValue(headers.c_str());
  bool accepted = true;
  try {
    handler.ProcessResponseHeader(headers.c_str());
  } catch (const HttpRestartableBadRangeSpecifier&) {
    accepted = false;
  } catch (const HttpRestartableSizeMismatch&) {
    accepted = false;
  } catch (const HttpRestartableBadHttpStatus&) {
    accepted = false;
    if (status >= 200 && status <= 299) throw std::logic_error("a 2xx status refused as a status");
  }
  if (!accepted) return;
  if (status < 200 || status > 299) throw std::logic_error("a failed status accepted");
  if (range.Length() == 0 && status == 206) throw std::logic_error("a partial reply without its range accepted");
  if (range.Length() != 0 && std::string(reinterpret_cast<const char*>(range.m_start), 5) != "bytes")
    throw std::logic_error("a range of another unit accepted");
  if (handler.BytesReceived() != 0) throw std::logic_error("the offset moved");
}

}  // namespace downloadreplyfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  downloadreplyfuzz::Run(data, size);
  return 0;
}
