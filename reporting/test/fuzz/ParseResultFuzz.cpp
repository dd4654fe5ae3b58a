// libFuzzer target for the upload worker's reading of the server's answer:
// any bytes as the "x-kld-upload-result:" value. An accepted answer leaves
// a last result from 0 to 2147483647, a refused one a negative code.
#include <stdlib.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FileErrors.h"
#include "StoragePath.h"
#include "UploadManager.h"

namespace {

UploadManager& Worker() {
  static UploadManager* worker = [] {
    char pattern[] = "/tmp/kldparseresultfuzz.XXXXXX";
    const char* made = mkdtemp(pattern);
    StoragePath::SetStorageLocation(FileLocation(made ? made : "/tmp"));
    auto* made_worker = new UploadManager("fuzz", true, FileLocation());
    made_worker->SetBufferDirectory(made ? made : "/tmp");
    return made_worker;
  }();
  return *worker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  UploadManager& worker = Worker();
  bool accepted = false;
  try {
    accepted = worker.ParseResult(0, 200, value.c_str(), "0123456789abcdef0123456789abcdef01234567");
  } catch (const FileNotFoundError&) {
    // The whole (empty) file held: its removal found nothing to remove.
    accepted = true;
  } catch (const DebuggableException&) {
    return 0;
  }
  const long result = worker.GetLastUploadResult();
  if (accepted ? (result < 0 || result > INT_MAX) : result >= 0) throw std::logic_error("result out of range");
  return 0;
}
