// libFuzzer target for the archive and difference reader. Whatever the
// bytes, the gather folder ends holding only files that match their
// entries, and the site folder is never written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Exceptions.h"
#include "FileLoop.h"
#include "FileUtilities.h"
#include "Gather.h"
#include "SiteArchive.h"

namespace {

// Each call makes its own parent folder, so the site and gather folders share none unless mkdtemp
// fails and /tmp takes its place.
std::string MakeFolder(const char* name) {
  char pattern[] = "/tmp/kldarchivefuzz.XXXXXX";
  const char* made = mkdtemp(pattern);
  std::string folder = std::string(made ? made : "/tmp") + "/" + name;
  FileUtilities::ForceDirectoryExistence(FileLocation(folder.c_str()));
  return folder;
}

// alpha: "alpha\n" (its SHA-1 below); an old alpha of 19 bytes in the site.
const STDFileList& List() {
  static STDFileList list;
  // Filled on the first call only; later calls return the same single entry, which both the reader
  // and the check below use.
  if (list.Count() == 0) {
    const unsigned char sha1[] = {0xd0, 0x46, 0xcd, 0x9b, 0x7f, 0xfb, 0x76, 0x61, 0xe4, 0x49,
                                  0x68, 0x33, 0x13, 0xd4, 0x1f, 0x6f, 0xc3, 0x3e, 0x31, 0x30};
    // The size 6 is the five letters of alpha and the newline.
    list.AddItem(STDFileItem(URL(ConstData("http://r/alpha")), Stringy("alpha"), Instant(), 6,
                             OpenSSLHashValue(ConstData(sha1, sizeof sha1))));
    list.SetHashAlgorithm(HashAlgorithmReceiver::cSHA1);
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string site = MakeFolder("site");
  static const std::string gather = MakeFolder("get");
  // Beside the site folder, not in it, so writing the input leaves the site folder alone.
  static const std::string input = site + "/../input";
  // Written anew for each input, so damage from an earlier run cannot be blamed on this one. The
  // temporary stream closes at the end of the statement, before the reader opens the file.
  std::ofstream(site + "/alpha", std::ios::binary | std::ios::trunc) << "0123456789abcdefghi";
  std::ofstream(input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  const SiteArchiveReader reader{FileLocation(gather.c_str()), FileLocation(site.c_str())};
  // The same bytes are tried as an archive and then as a difference file.
  for (bool differences : {false, true}) {
    try {
      if (differences)
        reader.ApplyDiffFile(FileLocation(input.c_str()), List());
      else
        reader.ExtractFiles(FileLocation(input.c_str()), List());
    } catch (const DebuggableException&) {
    }
    // Runs after a refusal too, since files extracted before the error must also match. Each file
    // is removed once checked, so the second pass starts with an empty folder.
    for (FileLoop loop(FileLocation(gather.c_str())); loop.Unfinished(); ++loop) {
      const STDFileItem* entry = List().FindByName(ConstData(loop.Location().Name()));
      if (!entry || !Gather::FileMatchesEntry(*entry, loop.Location(), List().HashAlgorithms()))
        throw std::logic_error("an unchecked file stayed");
      FileUtilities::ForceNonexistence(loop.Location());
    }
  }
  // Comparing the whole text catches a changed length as well as changed bytes.
  std::ifstream old(site + "/alpha", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (bytes != "0123456789abcdefghi") throw std::logic_error("the site folder was written");
  return 0;
}
