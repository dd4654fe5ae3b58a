// libFuzzer target for the version-block reader and the version texts.
//
// The input is written to a file and read as an ELF file: the reader may
// refuse it only with ResourceError; a section it hands back is a run of the
// input's own bytes; a property it finds is NUL-terminated within the buffer
// and stands in the input followed by its NUL. The same bytes are read as a
// version range and a four-part version: an accepted range has non-zero
// bounds in order, and a version written with AsString reads back unchanged.
// A broken rule throws std::logic_error, which the fuzzer reports as a crash.
#include "ObjectFile.h"
#include "VerRange.h"
#include "VersionBlock.h"
#include "WinVersion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace versionblockfuzz {

inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

// One scratch file in a private folder below the temporary folder, removed
// at exit.
class ScratchFile {
public:
  ScratchFile() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kldfuzz.XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    m_path = m_folder + "/input";
  }
  ~ScratchFile() {
    ::unlink(m_path.c_str());
    ::rmdir(m_folder.c_str());
  }

  const char* Write(const std::uint8_t* data, std::size_t size) {
    int descriptor = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) throw std::runtime_error("cannot write the scratch file");
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(descriptor, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(descriptor);
    if (done != size) throw std::runtime_error("short write of the scratch file");
    return m_path.c_str();
  }

private:
  std::string m_folder;
  std::string m_path;
};

inline bool InInput(const std::uint8_t* data, std::size_t size, const void* bytes, std::size_t length) {
  return length <= size && ::memmem(data, size, bytes, length) != nullptr;
}

inline void ReadFile(const std::uint8_t* data, std::size_t size) {
  static ScratchFile scratch;
  const char* path = scratch.Write(data, size);

  try {
    ELF reader;
    reader.Open(path);
    ConstData section = reader.ReadSection("VersionStringResource");
    Check(section.Length() == reader.Length() && section.Length() > 0, "the section's length is kept");
    Check(InInput(data, size, section.m_start, section.Length()), "a section is a run of the file's bytes");
  } catch (const ResourceError&) {
  }

  static const char* const keys[] = {"ModuleName", "EvaluatorRange", "Version", "A"};
  for (const char* key : keys) {
    for (unsigned long valueSize : {1ul, 8ul, 2048ul}) {
      char value[2048 + 1];
      value[valueSize] = '\x5A';
      try {
        GetResourceProperty(path, key, std::strlen(key), value, valueSize);
      } catch (const ResourceError&) {
        continue;
      }
      const std::size_t length = ::strnlen(value, valueSize);
      Check(length < valueSize, "a value ends with a NUL inside the buffer");
      Check(value[valueSize] == '\x5A', "nothing is written past the buffer");
      Check(InInput(data, size, value, length + 1), "a value is the file's own bytes");
    }
  }

  VerRange first;
  VerRange second;
  Stringy module;
  if (VerRange::GetVersionRanges(path, "EvaluatorRange", first, "ContextRange", second, module)) {
    Check(first.m_low != 0 && first.m_low <= first.m_high, "a range read is valid");
    Check(second.m_low != 0 && second.m_low <= second.m_high, "a range read is valid");
  }
}

inline void ReadTexts(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  VerRange range(7, 9);
  if (VerRange::TextToVerRange(text.c_str(), range)) {
    Check(range.m_low != 0 && range.m_low <= range.m_high, "an accepted range is in order");
  } else {
    Check(range.m_low == 7 && range.m_high == 9, "a refused range leaves the value");
  }

  WinVersion version = WinVersionFromString(data, size);
  Check(version.m_count >= 1 && version.m_count <= 4, "a version has one to four components");
  Stringy shown = version.AsString();
  WinVersion again =
      WinVersionFromString(reinterpret_cast<const unsigned char*>(shown.Text()), shown.GetLength());
  Check(again.m_count == version.m_count, "the written version keeps its count");
  for (int i = 0; i < 4; ++i) Check(again.m_components[i] == version.m_components[i], "written versions read back");
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  ReadFile(data, size);
  ReadTexts(data, size);
}

}  // namespace versionblockfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  versionblockfuzz::Run(data, size);
  return 0;
}
