// libFuzzer target for the compressed file reader.
//
// The input is a whole file, read from memory through a PushBackDataReader.
// A file may be refused only with the reader's own errors (EndOfFileError
// for a short header, FileStartingBytesNotRecognized, the FormatError family
// for a bad or cut stream, UntrustedByteLimitExceeded past the 256 KiB limit
// set here so that no input expands without bound). Reading it in chunks of
// two sizes, one of which the input picks, must give the same content and
// the same outcome; a stored body must read back as the bytes after the
// header; an unknown magic must leave all 12 header bytes readable again.
// Where the limit is passed, the two readings need not agree (the larger
// chunk may meet a bad stream in the same read).
// A broken rule throws std::logic_error, which the fuzzer reports as a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "CompressedFileReader.h"
#include "FileErrors.h"

namespace compressedfilefuzz {

// The bytes of one memory block as a DataReader.
class MemoryReader : public DataReader {
public:
  explicit MemoryReader(ConstData bytes) : m_rest(bytes) {}
  bool Finished() const override { return m_rest.Empty(); }
  bool Unfinished() const override { return !m_rest.Empty(); }
  MemoryReader& operator>>(Buffer& buffer) override {
    const std::size_t before = buffer.UsedLength();
    buffer << m_rest;
    m_rest = m_rest.From(buffer.UsedLength() - before);
    return *this;
  }
  MemoryReader& operator>>(Data bytes) override {
    if (bytes.Length() > m_rest.Length()) {
      m_rest = ConstData();
      throw EndOfFileError();
    }
    m_rest = m_rest >> bytes;
    return *this;
  }

private:
  ConstData m_rest;
};

// The outcome of one reading: the content and the name of the exception.
struct Reading {
  std::string content;
  std::string thrown;
  bool finished = false;
};

inline Reading Read(ConstData file, std::size_t chunk) {
  Reading reading;
  MemoryReader memory(file);
  PushBackDataReader input(memory);
  try {
    CompressedFileReader reader;
    reader.Start(input);
    reader.LimitSize(1 << 18);
    std::vector<u8> area(chunk);
    while (reader.Unfinished()) {
      Buffer buffer(area.data(), area.size());
      reader >> buffer;
      reading.content.append(reinterpret_cast<const char*>(area.data()), buffer.UsedLength());
    }
    reading.finished = true;
  } catch (const UntrustedByteLimitExceeded&) {
    reading.thrown = "UntrustedByteLimitExceeded";
  } catch (const EndOfFileError& e) {
    reading.thrown = e.what();
  } catch (const FormatError& e) {
    reading.thrown = e.what();
  }
  if (reading.thrown == "FileStartingBytesNotRecognized") {
    u8 header[cCompressedFileHeaderLength];
    input >> Data(header, sizeof header);
    if (std::memcmp(header, file.m_start, sizeof header) != 0) throw std::logic_error("refused header given back");
  }
  return reading;
}

inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  ConstData file(data, size);
  const std::size_t picked = size == 0 ? 1 : 1 + data[size - 1] % 97;
  const Reading small = Read(file, picked);
  const Reading large = Read(file, 4096);
  const char* limit = "UntrustedByteLimitExceeded";
  if (small.thrown == limit || large.thrown == limit) return;
  Check(small.thrown == large.thrown, "the outcome does not depend on the chunk size");
  if (small.thrown.empty()) Check(small.content == large.content, "the content does not depend on the chunk size");
  if (small.thrown.empty() && size >= 12 && std::memcmp(data, "##SN001", 7) == 0) {
    Check(small.content == std::string(reinterpret_cast<const char*>(data) + 12, size - 12), "stored bodies read as they are");
  }
}

}  // namespace compressedfilefuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  compressedfilefuzz::Run(data, size);
  return 0;
}
