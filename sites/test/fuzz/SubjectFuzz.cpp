// libFuzzer target for reading a message's subject from a content file.
//
// The first eight bytes give the message's byte range (two 32-bit words,
// reduced to the file); the rest is the content file. Reading the subject
// gives a text of at most 256 bytes without a NUL, or a file error for a
// range past the file's end. A broken rule throws std::logic_error.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ByteOrder.h"
#include "FileErrors.h"
#include "FileHandle.h"
#include "FileWriter.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "Site.h"

namespace {

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/kldsubjectfuzz.XXXXXX";
    folder = mkdtemp(pattern);
    site.SetFolder(FileLocation(folder.c_str()));
  }
  ~Scratch() { std::system(("rm -rf '" + folder + "'").c_str()); }
  std::string folder;
  Site site{Stringy("fuzz"), URL(ConstData("http://fuzz/"))};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch* scratch = new Scratch();
  if (size < 8) return 0;
  const std::uint64_t length = size - 8;
  std::uint64_t first = byteorder::LoadBigEndian(data, 4);
  std::uint64_t last = byteorder::LoadBigEndian(data + 4, 4);
  // Mostly inside the file, now and then past its end.
  if (!(data[0] & 0x80)) {
    first = length ? first % (length + 1) : 0;
    last = first + (length - first ? last % (length - first + 1) : 0);
  }
  const std::string path = scratch->folder + "/content";
  {
    FileWritingPath out(FileLocation(path.c_str()), FileWritingPath::OpenNewFileOrAsNewFile(),
                        AdviceFileTypes::Advice());
    FileWriter writer(out, 0);
    writer << ConstData(data + 8, length);
  }
  MessageFile file(scratch->site, FileLocation(path.c_str()));
  {
    MessageLocation location(file, 0, Range<unsigned long>{first, last}, 0, InspectionFingerprint(), 1);
    try {
      MessageReference message(location);
      const char* subject = message->Subject();
      if (std::strlen(subject) > 256) throw std::logic_error("a subject above 256 bytes");
      if (message->BodyOffset() < first) throw std::logic_error("a body before its message");
    } catch (const FileIOError&) {
      if (last <= length) throw std::logic_error("a file error inside the file");
    } catch (const FileReadingLoopEndOfFileError&) {
      if (last <= length) throw std::logic_error("the file ended inside the file");
    }
  }
  MessageCache::TheMessageCache().ReleaseAll();
  return 0;
}
