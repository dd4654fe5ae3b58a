// libFuzzer target for the measure log walks over a hostile log: marker
// search, purge, record parsing and the application-event queries.
//
// A marker offset lies inside the log at the start of a "> " line (or is
// 0); a purge leaves exactly the tail from that offset; a parsed record's
// version and name lie inside it; the queries end. A broken rule throws
// std::logic_error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ClientMeasureLogger.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kldmeasurelogfuzz.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string log = Folder() + "/measure.log";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(log, std::ios::binary | std::ios::trunc) << bytes;

  for (unsigned long sequence : {0ul, 1ul, 5ul, 4294967295ul}) {
    Instant time;
    const unsigned long offset = LocateMarker(FileLocation(log.c_str()), sequence, time);
    if (offset != 0 && (offset >= size || bytes.compare(offset, 2, "> ") != 0 || bytes[offset - 1] != '\n')) {
      throw std::logic_error("marker offset off a mark line");
    }
  }

  std::size_t start = 0;
  while (start < size) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? size : end + 1;
    const std::string line = bytes.substr(start, end - start);
    const std::size_t comma = line.find(',');
    if (line.size() > 2 && (line[0] == 'S' || line[0] == 'E') && comma != std::string::npos) {
      const ConstData record(line.data() + comma + 1, line.size() - comma - 1);
      unsigned long n = 0, executable = 0;
      ConstData version, name;
      if (ParseRecord(record, ConstData("foo"), n, executable, version, name)) {
        const char* low = line.data();
        const char* high = line.data() + line.size();
        if (version.Chars() < low || version.Chars() + version.Length() > high || name.Chars() < low ||
            name.Chars() + name.Length() > high) {
          throw std::logic_error("fields outside the record");
        }
      }
    }
    start = end;
  }

  ClientMeasureLogger logger(FileLocation(log.c_str()), FileLocation((Folder() + "/measure.tmp").c_str()),
                             FileLocation((Folder() + "/measure.tim").c_str()), 300);
  ProcessCounts counts;
  unsigned long resume = 0;
  Instant first, last;
  logger.RewindToMark(0);
  logger.EstablishInitialCounts(resume, 0, counts, "foo", 3, first, last);
  MeasureLoggerStream stream;
  for (std::size_t events = 0; logger.FindAppEvent("foo", 3, stream); ++events) {
    if (events > 2 * size + 16) throw std::logic_error("the query does not end");
  }

  Instant time;
  const unsigned long offset = LocateMarker(FileLocation(log.c_str()), 3, time);
  logger.PurgeToMark(3);
  if (offset != 0 && Read(log) != bytes.substr(offset)) throw std::logic_error("purge left another tail");
  return 0;
}
