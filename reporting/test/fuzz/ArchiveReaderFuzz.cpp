// libFuzzer target for the archive reader: any bytes, as an archive data
// file, extracted into a scratch folder. Whatever the members are named,
// nothing may appear outside that folder (a sibling file is checked), and
// extraction either ends or throws.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Archive.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kldarchivefuzz.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// Entries of the folder besides "." and "..".
int Count(const std::string& path) {
  int count = 0;
  if (DIR* folder = opendir(path.c_str())) {
    while (const dirent* entry = readdir(folder))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    closedir(folder);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = Folder() + "/in.dat";
  const std::string target = Folder() + "/target";
  std::system(("rm -rf '" + target + "' && mkdir '" + target + "'").c_str());
  std::ofstream(archive, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
  try {
    ArchiveReader(FileLocation(archive.c_str()), FileLocation(target.c_str()), true, 1 << 20);
  } catch (...) {
    // Refused archives are fine; only what they leave behind matters.
  }
  if (Count(Folder()) != 2) throw std::logic_error("an entry appeared beside the target");
  return 0;
}
