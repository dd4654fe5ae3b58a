// libFuzzer target for the notation records of a site data file.
//
// The first byte picks the layout (odd: the 1.0.5 to 1.0.7 one); the rest is
// the stream of a record count and records. ReadNotations may refuse it only
// with NotationBufferError or a short read; what it accepts reads back
// record by record, each either unpacked or refused with InvalidNotation,
// and every accepted record's parent lies at or before it. Every 80-byte
// slice also goes through Unpack and Pack, which must give back the slice's
// fields. A broken rule throws std::logic_error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "FileHandle.h"
#include "FileReader.h"
#include "FileWriter.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/kldnotationfuzz.XXXXXX";
    folder = mkdtemp(pattern);
    site.SetFolder(FileLocation(folder.c_str()));
    mkdir(site.GetNotationFolder().FullPathName(), 0777);
  }
  ~Scratch() { std::system(("rm -rf '" + folder + "'").c_str()); }
  std::string folder;
  Site site{Stringy("fuzz"), URL(ConstData("http://fuzz/"))};
};

void Check(bool rule, const char* what) {
  if (!rule) throw std::logic_error(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch* scratch = new Scratch();
  if (size < 1) return 0;
  const bool older = data[0] & 1;
  const std::string streamPath = scratch->folder + "/stream";
  {
    FileWritingPath out(FileLocation(streamPath.c_str()), FileWritingPath::OpenNewFileOrAsNewFile(),
                        AdviceFileTypes::Miscellany());
    FileWriter writer(out, 0);
    writer << ConstData(data + 1, size - 1);
  }
  MessageFile file(scratch->site, FileLocation((scratch->folder + "/content").c_str()));
  NotationFile& notations = file.GetNotationFile();
  bool accepted = true;
  try {
    FileReadingPath in{FileLocation(streamPath.c_str())};
    FileReader reader(in, 0);
    notations.ReadNotations(reader, older);
  } catch (const NotationBufferError&) {
    accepted = false;
  } catch (const EndOfFileError&) {
    accepted = false;
  }
  if (accepted) {
    for (std::uint32_t i = 0; i < notations.RecordCount() && i < 64; ++i) {
      const NotationBuffer record = notations.ReadRecord(i);
      Check(record.ParentOffset() <= i, "an accepted parent lies after its record");
      Check(record.RangeStart() <= record.RangeEnd(), "an accepted range runs backwards");
      Notation notation;
      try {
        notation.Unpack(record);
        Check(record.RangeStart() < record.RangeEnd(), "an empty range unpacked");
      } catch (const InvalidNotation&) {
        Check(record.RangeStart() == record.RangeEnd(), "InvalidNotation for a valid range");
      }
    }
  }
  for (std::size_t at = 1; at + NotationBuffer::kSize <= size; at += NotationBuffer::kSize) {
    NotationBuffer slice;
    std::memcpy(slice.bytes, data + at, NotationBuffer::kSize);
    if (older) slice = ConvertOlderRecord(slice);
    Notation notation;
    try {
      notation.Unpack(slice);
    } catch (const InvalidNotation&) {
      continue;
    }
    NotationBuffer again;
    notation.Pack(again);
    Check(std::memcmp(again.bytes, slice.bytes, 36) == 0, "Pack changed the words");
    Check(std::memcmp(again.bytes + 40, slice.bytes + 40, 40) == 0, "Pack changed the state block");
  }
  file.DeleteNotationFile(true);
  return 0;
}
