/*
 * Keeps a line-based log of application starts and ends and replays it as counted events for one
 * application. Recording appends S, E, > and F lines, while a separate stamp file carries the last
 * sampled time over a restart, where it becomes an F line. RewindToMark picks m_readPosition, and
 * a query walks the log from there plus the stream's own offset. A table query yields ranges: the
 * start, one start per instance already running, the logged events, one end per instance still
 * counted, then the range end. ProcessClientRestart has to run before SampleTimeStamp replaces the
 * stamp it reads.
 */
#include "ClientMeasureLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Ascii.h"
#include "FileType.h"
#include "FileUtilities.h"

RunningProcessWalk ClientMeasureLogger::runningProcesses = nullptr;

namespace {

constexpr std::size_t kShortRecord = 1024;
constexpr std::size_t kAppRecord = 4096;
// RecordEventApp limits a record to kAppRecord bytes, line end included, so such a line is kept
// whole. A well-formed longer line is cut, and ParseRecord then refuses it because its name length
// no longer equals the bytes left.
constexpr std::size_t kKeptLine = kAppRecord + 2;

// The latest time of a record an Instant can hold; a record past it is unreadable.
constexpr std::uint64_t kLatestSeconds = INT64_MAX / 1000000;

// The division drops the part below a second: 1999999 microseconds give 1, so a time read back
// from the log can lie up to a second before the one recorded.
std::int64_t Seconds(const Instant& time) { return time.Microseconds() / 1000000; }
Instant FromSeconds(std::int64_t seconds) { return Instant(seconds * 1000000); }

// Walks the lines of a file from an offset: each with its offset, its whole
// length (line end included) and at most kKeptLine of its first bytes, so a
// hostile line costs no more memory than a record.
class LineWalk {
public:
  LineWalk(int descriptor, std::uint64_t from) : m_descriptor(descriptor), m_offset(from), m_next(from) {}

  // Moves to the next line, refilling the buffer as often as a long line needs. A last line
  // without a line feed is still delivered; false comes when not one more byte could be read, at
  // the end of the file or on a read error.
  bool Next() {
    m_offset = m_next;
    m_line.clear();
    std::uint64_t length = 0;
    while (true) {
      if (m_at == m_end && !Fill()) break;
      const char* start = m_buffer + m_at;
      const void* found = std::memchr(start, '\n', m_end - m_at);
      const std::size_t take = found ? static_cast<const char*>(found) - start + 1 : m_end - m_at;
      // The kept text is capped but the length below counts every byte, so offsets stay true: a
      // 5000-byte line gives a Line() of 4098 bytes and a Length() of 5000.
      if (m_line.size() < kKeptLine) m_line.append(start, std::min(take, kKeptLine - m_line.size()));
      length += take;
      m_at += take;
      if (found) break;
    }
    m_next = m_offset + length;
    return length != 0;
  }
  std::uint64_t Offset() const { return m_offset; }
  std::uint64_t Length() const { return m_next - m_offset; }
  const std::string& Line() const { return m_line; }

private:
  // Called when the buffer is used up, as it overwrites it. pread takes an explicit position, so
  // several walks can share one descriptor without disturbing each other.
  bool Fill() {
    while (true) {
      const ssize_t count = ::pread(m_descriptor, m_buffer, sizeof m_buffer, static_cast<off_t>(m_filePosition));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      m_filePosition += static_cast<std::uint64_t>(count);
      m_at = 0;
      m_end = static_cast<std::size_t>(count);
      return true;
    }
  }

  int m_descriptor;
  std::uint64_t m_offset;
  std::uint64_t m_next;
  // Starts at the walk's first offset; m_offset has to stay declared above it, since members are
  // initialized in declaration order. It runs ahead of m_next by the bytes buffered but not yet
  // walked.
  std::uint64_t m_filePosition = m_offset;
  char m_buffer[65536];
  std::size_t m_at = 0, m_end = 0;
  std::string m_line;
};

// A decimal number of digits only, fitting 63 bits; false otherwise.
bool ReadNumber(const char*& at, const char* end, std::uint64_t& value) {
  value = 0;
  const char* start = at;
  while (at < end && *at >= '0' && *at <= '9') {
    // Tested before multiplying, so value * 10 + 9 cannot pass INT64_MAX. The largest number
    // accepted is 9223372036854775799; the few above it that would still fit are refused as well.
    if (value > (static_cast<std::uint64_t>(INT64_MAX) - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(*at - '0');
    ++at;
  }
  return at != start;
}

// The seconds field of a record line (after its two-character mark), up to
// its first ","; 0 when it is missing, invalid or too late for an Instant.
std::uint64_t RecordSeconds(const std::string& line, std::size_t& afterComma) {
  // Callers check the line with Marked first, which guarantees the two characters skipped here.
  const char* at = line.data() + 2;
  const char* end = line.data() + line.size();
  std::uint64_t seconds = 0;
  if (line.size() < 3 || !ReadNumber(at, end, seconds) || at == end || *at != ',') return 0;
  if (seconds > kLatestSeconds) return 0;
  // Set on success alone, so a caller that starts it at 0 can tell a malformed line from one dated
  // 0. For "S 100,1" the comma is at index 5 and this becomes 6.
  afterComma = static_cast<std::size_t>(at + 1 - line.data());
  return seconds;
}

bool Marked(const std::string& line, char mark) { return line.size() >= 2 && line[0] == mark && line[1] == ' '; }

// The line without its CR LF (or LF).
ConstData Body(const std::string& line, std::size_t from) {
  std::size_t end = line.size();
  if (end > from && line[end - 1] == '\n') --end;
  if (end > from && line[end - 1] == '\r') --end;
  return ConstData(line.data() + from, static_cast<std::uint32_t>(end - from));
}

// write may take fewer bytes than asked, so the loop goes on with the remainder. It relies on
// ThrowError not returning: a negative count would otherwise move the pointer backwards.
void WriteWhole(int descriptor, const char* bytes, std::size_t length, const FileReadingPath& errors) {
  while (length > 0) {
    const ssize_t written = ::write(descriptor, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      errors.ThrowError(errno);
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Two empty values are equal without a call to Ascii, so a record with no version still matches
// its node.
bool SameIgnoringCase(const ConstData& a, const ConstData& b) {
  return a.Length() == b.Length() && (a.Length() == 0 || Ascii::EqualIgnoringCase(a, b));
}

}  // namespace

// ---------------------------------------------------------------- records

std::size_t ComposeAppRecord(char* out, std::size_t capacity, LogMeasureEventType type, std::int64_t seconds,
                             unsigned long n, std::int64_t executableSeconds, const ConstData& version,
                             const ConstData& name) {
  // The widest numbers need 2 + 20 + 1 + 20 + 1 + 20 + 1 + 20 + 1 = 86 bytes, so the prefix is
  // never cut. A new field has to be checked against this size.
  char head[128];
  const int headLength = std::snprintf(head, sizeof head, "%s%lld,%lu,%lld,%lu,",
                                       type == kApplicationStarted ? "S " : "E ", static_cast<long long>(seconds), n,
                                       static_cast<long long>(executableSeconds),
                                       static_cast<unsigned long>(version.Length()));
  std::string record(head, static_cast<std::size_t>(headLength));
  // A line break inside the text would split the record in two. Replacing it by one other
  // character keeps the version length already written in the prefix correct.
  for (std::uint32_t i = 0; i < version.Length(); ++i) {
    const char c = static_cast<char>(version[i]);
    record += (c == '\r' || c == '\n') ? '?' : c;
  }
  record += ',';
  // The name is cut so that the whole record, its length field and line
  // end included, fits the buffer.
  std::size_t keep = name.Length();
  // Example: with 20 bytes so far, a 5000-byte name and capacity 4096, the total is 20 + 4 + 1 +
  // 5000 + 2 = 5027, which is 931 over; keep becomes 4069 and the record is exactly 4096 bytes. A
  // smaller keep never needs more digits, so cutting cannot make the record too long again.
  while (keep > 0 && record.size() + std::to_string(keep).size() + 1 + keep + 2 > capacity) {
    const std::size_t over = record.size() + std::to_string(keep).size() + 1 + keep + 2 - capacity;
    keep = over < keep ? keep - over : 0;
  }
  record += std::to_string(keep);
  record += ',';
  for (std::size_t i = 0; i < keep; ++i) {
    const char c = static_cast<char>(name[static_cast<std::uint32_t>(i)]);
    record += (c == '\r' || c == '\n') ? '?' : c;
  }
  record += "\r\n";
  if (record.size() > capacity) return 0;  // a version too long for any record
  std::memcpy(out, record.data(), record.size());
  return record.size();
}

// Reads the part of a record behind its time field and accepts it if the name ends in the query.
// For "1,90,3,1.2,10,/bin/clock" and query "clock" it gives n 1, executable time 90, version "1.2"
// and the name "/bin/clock". The outputs are assigned at the very end, so a refused record leaves
// them as they were.
bool ParseRecord(const ConstData& record, const ConstData& query, unsigned long& n, unsigned long& executableSeconds,
                 ConstData& version, ConstData& name) {
  const char* start = reinterpret_cast<const char*>(record.m_start);
  const char* end = start + record.Length();
  while (end > start && (end[-1] == '\n' || end[-1] == '\r')) --end;
  const std::size_t length = static_cast<std::size_t>(end - start);
  const std::size_t queryLength = query.Length();
  // An empty query matches nothing. The query must also be shorter than the record, which makes
  // the read of the character before it valid.
  if (queryLength == 0 || queryLength >= length) return false;
  const ConstData tail(end - queryLength, static_cast<std::uint32_t>(queryLength));
  if (!Ascii::EqualIgnoringCase(tail, query)) return false;
  const char before = end[-static_cast<std::ptrdiff_t>(queryLength) - 1];
  // The query has to be a whole last path part, or the whole name behind its length field: "clock"
  // matches "/bin/clock" but not "/bin/alarmclock".
  if (before != '/' && before != '\\' && before != ',') return false;

  const char* at = start;
  std::uint64_t values[4];
  auto field = [&](std::uint64_t& value) {
    if (!ReadNumber(at, end, value) || at == end || *at != ',') return false;
    ++at;
    return true;
  };
  if (!field(values[0]) || !field(values[1]) || !field(values[2])) return false;
  // The version is skipped by its length and not searched for a comma, since it may contain commas
  // itself. The length is checked first so that the pointer cannot leave the record.
  if (values[2] > static_cast<std::uint64_t>(end - at)) return false;
  const char* versionStart = at;
  at += values[2];
  if (at == end || *at != ',') return false;
  ++at;
  if (!field(values[3])) return false;
  // The name must fill the rest of the record exactly, which rejects records that were cut or had
  // bytes added.
  if (values[3] != static_cast<std::uint64_t>(end - at)) return false;
  if (values[0] > 0xFFFFFFFFu || values[1] > 0xFFFFFFFFu) return false;
  n = static_cast<unsigned long>(values[0]);
  executableSeconds = static_cast<unsigned long>(values[1]);
  version = ConstData(versionStart, static_cast<std::uint32_t>(values[2]));
  name = ConstData(at, static_cast<std::uint32_t>(values[3]));
  return true;
}

// Finds the last marker whose number is not above the sequence and returns its offset and time.
// With markers 3, 5 and 9, sequence 7 gives the offset of 5. A result of 0 means a marker at the
// very start, no fitting marker, or a log that could not be opened.
unsigned long LocateMarker(const FileLocation& log, unsigned long sequence, Instant& time) {
  time = Instant(0);
  unsigned long result = 0;
  const int descriptor = ::open(log.FullPathName(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return result;
  LineWalk walk(descriptor, 0);
  while (walk.Next()) {
    const std::string& line = walk.Line();
    std::size_t rest = 0;
    if (Marked(line, '>')) {
      const std::uint64_t seconds = RecordSeconds(line, rest);
      if (rest == 0) continue;
      const char* at = line.data() + rest;
      std::uint64_t mark = 0;
      if (!ReadNumber(at, line.data() + line.size(), mark)) continue;
      if (mark <= sequence) {
        result = static_cast<unsigned long>(walk.Offset());
        time = FromSeconds(static_cast<std::int64_t>(seconds));
      }
      // Stopping here relies on marker numbers rising through the log; a smaller one behind a
      // larger one is not looked at.
      if (mark >= sequence) break;
    } else if ((Marked(line, 'S') || Marked(line, 'E')) && time.Microseconds() == 0) {
      // Until some line has given a time, the first dated application record supplies it, so a log
      // without a fitting marker can still report where its data begins.
      time = FromSeconds(static_cast<std::int64_t>(RecordSeconds(line, rest)));
    }
  }
  ::close(descriptor);
  return result;
}

// ---------------------------------------------------------------- logger

ClientMeasureLogger::ClientMeasureLogger() = default;

ClientMeasureLogger::ClientMeasureLogger(const FileLocation& log, const FileLocation& work, const FileLocation& stamp,
                                         unsigned long stampSeconds)
    : m_log(log), m_work(work), m_stamp(stamp), m_stampSeconds(static_cast<std::uint32_t>(stampSeconds)) {}

ClientMeasureLogger::~ClientMeasureLogger() {
  // Destructors are noexcept by default, so an exception leaving Shutdown would end the program.
  try {
    Shutdown();
  } catch (...) {
  }
}

// Adds one record at the end of the log and returns the offset at which it starts, which
// RecordEventReport keeps as the marker's position. Closing the reader makes the next query open
// the log again instead of using the view from before this write.
std::uint64_t ClientMeasureLogger::Append(const char* record, std::size_t length) {
  m_reader.Close();
  FileWritingPath file;
  file.OpenExistingOrNew(m_log, AdviceFileTypes::Log());
  const off_t end = ::lseek(file.Descriptor(), 0, SEEK_END);
  if (end < 0) file.ThrowError(errno);
  WriteWhole(file.Descriptor(), record, length, file);
  return static_cast<std::uint64_t>(end);
}

// A marker is written only if an application event came since the last one. If 5 was written and
// report 6 follows with no event, the cached offset still points at marker 5, and LocateMarker
// picks the same marker for 6.
void ClientMeasureLogger::RecordEventReport(const Instant& time, unsigned long sequence) {
  if (!m_started) return;
  if (m_changed) {
    m_changed = false;
    m_readingStartTime = m_lastStampTime = time;
    try {
      char record[kShortRecord];
      const int length = std::snprintf(record, sizeof record, "> %lld,%lu\r\n",
                                       static_cast<long long>(Seconds(time)), sequence);
      m_lastMarkOffset = static_cast<std::uint32_t>(Append(record, static_cast<std::size_t>(length)));
    } catch (...) {
      // Leaving here keeps the cached sequence and offset a matching pair; the new sequence must
      // not be joined to an older marker's offset after a failed write.
      return;
    }
  }
  m_lastMarkSequence = static_cast<std::uint32_t>(sequence);
  m_lastMarkTime = time;
}

// Lets exceptions from Append pass to the caller, unlike the other two recording methods;
// ProcessClientRestart catches them.
void ClientMeasureLogger::RecordEventFinish(const Instant& time) {
  char record[kShortRecord];
  const int length = std::snprintf(record, sizeof record, "F %lld,0\r\n", static_cast<long long>(Seconds(time)));
  Append(record, static_cast<std::size_t>(length));
  m_lastStampTime = time;
}

void ClientMeasureLogger::RecordEventApp(LogMeasureEventType type, const Instant& time, unsigned long n,
                                         const ConstData& version, ConstData name, Instant executableTime) {
  if (!m_started || (type != kApplicationStarted && type != kApplicationEnded)) return;
  // Makes the next RecordEventReport write a marker, so that this event lies between two marks.
  m_changed = true;
  m_lastStampTime = time;
  try {
    char record[kAppRecord];
    const std::size_t length =
        ComposeAppRecord(record, sizeof record, type, Seconds(time), n, Seconds(executableTime), version, name);
    // A length of 0 means the version left no room for a record, and nothing is logged.
    if (length != 0) Append(record, length);
  } catch (...) {
  }
}

// Remembers the sample time on every call, as Shutdown dates its end records with it, but rewrites
// the stamp file only now and then. The file m_work also serves PurgeToMark, so the two must not
// run at the same time.
void ClientMeasureLogger::SampleTimeStamp(const Instant& time) {
  m_lastSampleTime = time;
  m_sampled = true;
  // Writes if the clock went back or more than m_stampSeconds passed. With 60 seconds and a last
  // stamp at 1000, samples at 1000 to 1060 return here, while 999 and 1061 write. The value is
  // widened before multiplying because 32 bits overflow from 4295 seconds on.
  if (!(time < m_lastStampTime) && !(m_lastStampTime + TimeInterval(std::int64_t{m_stampSeconds} * 1000000) < time)) {
    return;
  }
  m_lastStampTime = time;
  // Written beside and renamed over, so the stamp is never seen empty.
  const std::string text = std::to_string(Seconds(time));
  FileWritingPath file;
  file.OpenNewOrAsNew(m_work, AdviceFileTypes::Miscellany());
  WriteWhole(file.Descriptor(), text.data(), text.size(), file);
  // Flush and Close come before the rename, so if either throws, the previous stamp is still in
  // place.
  file.Flush();
  file.Close();
  if (::rename(m_work.FullPathName(), m_stamp.FullPathName()) != 0) FileUtilities::ThrowError(errno);
}

// Turns the stamp left by the previous run into an F line, which tells queries that counting
// stopped at that time. Without a stamp file, or with no usable number in it, nothing is logged.
void ClientMeasureLogger::ProcessClientRestart() {
  if (!m_started) return;
  try {
    std::FILE* file = std::fopen(m_stamp.FullPathName(), "rb");
    if (!file) return;
    char text[33];
    const std::size_t count = std::fread(text, 1, 32, file);
    std::fclose(file);
    text[count] = '\0';
    const long long seconds = std::strtoll(text, nullptr, 10);  // saturates, where atoll may not
    // strtoll gives 0 for empty or non-numeric text, so this also refuses those. The upper bound
    // keeps FromSeconds from overflowing.
    if (seconds <= 0 || static_cast<std::uint64_t>(seconds) > kLatestSeconds) return;
    m_lastStampTime = FromSeconds(seconds);
    RecordEventFinish(m_lastStampTime);
  } catch (...) {
  }
}

// Logs an end for each instance still running, dated with the last sample. Without a sample there
// is no time to use, and the method returns with m_started unchanged.
void ClientMeasureLogger::Shutdown() {
  if (!m_started || !m_sampled) return;
  if (runningProcesses) {
    struct Context {
      ClientMeasureLogger* logger;
    } context{this};
    runningProcesses(
        [](const RunningProcess& process, void* data) {
          ClientMeasureLogger* logger = static_cast<Context*>(data)->logger;
          // Counts down so that each record carries the number running before that end: a count of
          // 3 gives ends with n 3, 2 and 1, and a count of 0 gives none.
          for (std::uint32_t k = process.count; k >= 1; --k) {
            logger->RecordEventApp(kApplicationEnded, logger->m_lastSampleTime, k, process.version, process.name,
                                   process.executableTime);
          }
        },
        &context);
  }
  // Cleared after the walk, because RecordEventApp ignores events once it is false. It also makes
  // a second call, such as the one from the destructor, do nothing.
  m_started = false;
}

void ClientMeasureLogger::Reset() {
  m_readingStartTime = Instant(0);
  // The log starts over without markers, so the next report has to write one even if no
  // application event comes first.
  m_changed = true;
  m_lastMarkSequence = 0;
  m_lastMarkOffset = 0;
  m_lastMarkTime = Instant(0);
  m_readPosition = 0;
  m_reader.Close();
  try {
    FileUtilities::ForceNonexistence(m_log);
  } catch (...) {
  }
}

// Sets where queries begin reading and the start time of their first range. The latest mark is
// answered from the cached values, other sequences by a scan of the log; sequence 0 always scans.
void ClientMeasureLogger::RewindToMark(unsigned long sequence) {
  if (sequence != 0 && sequence == m_lastMarkSequence) {
    m_readPosition = m_lastMarkOffset;
    m_readingStartTime = m_lastMarkTime;
    return;
  }
  m_readPosition = static_cast<std::uint32_t>(LocateMarker(m_log, sequence, m_readingStartTime));
}

// Drops everything before the marker by copying the rest to m_work and moving that over the log.
// The marker itself stays as the first line.
void ClientMeasureLogger::PurgeToMark(unsigned long sequence) {
  if (sequence == 0) return;
  Instant time;
  const unsigned long offset = LocateMarker(m_log, sequence, time);
  // Offset 0 means there is nothing in front of the marker or no marker fits, so the log is left
  // alone.
  if (offset == 0) return;
  m_reader.Close();
  try {
    const int in = ::open(m_log.FullPathName(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    FileWritingPath out;
    try {
      out.OpenNewOrAsNew(m_work, AdviceFileTypes::Log());
      char chunk[4096];
      for (off_t at = static_cast<off_t>(offset);;) {
        const ssize_t count = ::pread(in, chunk, sizeof chunk, at);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) out.ThrowError(errno);
        if (count == 0) break;
        WriteWhole(out.Descriptor(), chunk, static_cast<std::size_t>(count), out);
        at += count;
      }
      out.Flush();
    } catch (...) {
      ::close(in);
      // No destructor closes a plain descriptor, so it is closed before the exception goes on to
      // the outer handler.
      throw;
    }
    ::close(in);
    out.Close();
    FileUtilities::ForceMoveFile(m_work, m_log);
  } catch (...) {
    return;
  }
  // Positions change only after the move has succeeded, since they have to describe the file now
  // in place. The kept marker begins at 0.
  m_lastMarkSequence = static_cast<std::uint32_t>(sequence);
  m_lastMarkOffset = 0;
  m_lastMarkTime = time;
  m_readPosition = 0;
}

// ---------------------------------------------------------------- queries

bool ClientMeasureLogger::OpenReader(std::uint64_t& length) {
  try {
    if (m_reader.Descriptor() < 0) m_reader.OpenExisting(m_log);
    length = m_reader.Length();
    return true;
  } catch (...) {
    return false;
  }
}

// Scans ahead from the stream's offset to learn how many instances ran when the range began.
// Returns false if it meets an F line and true if the log ends first, in which case the caller
// adds the processes running now. It does not move the stream, so FindAppEvent reads the same
// lines again.
bool ClientMeasureLogger::EstablishInitialCounts(unsigned long& resumeOffset, unsigned long startOffset,
                                                 ProcessCounts& counts, const char* name, unsigned long nameLength,
                                                 Instant& firstTime, Instant& lastTime) {
  firstTime = lastTime = Instant(0);
  std::uint64_t length = 0;
  if (!OpenReader(length)) return true;
  std::uint64_t position = std::uint64_t{m_readPosition} + startOffset;
  if (position > length) return true;
  const ConstData query(name, static_cast<std::uint32_t>(nameLength));
  bool identityFound = false;
  bool firstSet = false;
  LineWalk walk(m_reader.Descriptor(), position);
  while (walk.Next()) {
    startOffset += static_cast<unsigned long>(walk.Length());
    const std::string& line = walk.Line();
    if (Marked(line, 'F')) {
      // With no matching record before the F line, the caller may jump straight behind it.
      // Otherwise resumeOffset stays unset, because the records in between still have to be
      // replayed.
      if (!identityFound) resumeOffset = startOffset;
      return false;
    }
    const bool app = Marked(line, 'S') || Marked(line, 'E');
    if (!app && !Marked(line, '>')) continue;
    std::size_t rest = 0;
    const std::uint64_t seconds = RecordSeconds(line, rest);
    if (seconds == 0) continue;
    if (!firstSet) firstTime = FromSeconds(static_cast<std::int64_t>(seconds));
    firstSet = true;
    lastTime = FromSeconds(static_cast<std::int64_t>(seconds));
    if (!app) continue;
    unsigned long n = 0, executable = 0;
    ConstData version, found;
    if (ParseRecord(Body(line, rest), query, n, executable, version, found)) {
      identityFound = true;
      // AddIdentify ignores an identity it already has, so n of the first record becomes the
      // starting count. The replay then applies that same record: an end with n 2 starts the count
      // at 2 and brings it to 1.
      counts.AddIdentify(found, version, FromSeconds(static_cast<std::int64_t>(executable)), n);
    }
  }
  return true;
}

// Delivers one event per call: queued ones first, then the next matching record. The stream's
// offset moves past a line before the line is judged, so the following call resumes behind it.
bool ClientMeasureLogger::FindAppEvent(const char* name, unsigned long nameLength, MeasureLoggerStream& stream) {
  if (ProcessQueuedEvents(stream)) return true;
  // Tested after the queue, so the closing events queued by the final flush still come out.
  if (stream.m_flushed) return false;
  std::uint64_t length = 0;
  if (!OpenReader(length)) return false;
  const std::uint64_t position = std::uint64_t{m_readPosition} + stream.m_offset;
  if (position > length) return false;
  const ConstData query(name, static_cast<std::uint32_t>(nameLength));
  LineWalk walk(m_reader.Descriptor(), position);
  while (walk.Next()) {
    stream.m_offset += static_cast<std::uint32_t>(walk.Length());
    const std::string& line = walk.Line();
    if (Marked(line, 'F')) {
      // The F line's own time is not read. The range closes at m_rangeEnd, the time of the last
      // dated record seen.
      stream.PrepareForFlushCounts(stream.m_rangeEnd);
      if (ProcessQueuedEvents(stream)) return true;
      continue;
    }
    std::uint32_t type = 0;
    if (Marked(line, 'S')) {
      type = 1;
    } else if (Marked(line, 'E')) {
      type = 2;
    } else if (!Marked(line, '>')) {
      continue;
    }
    std::size_t rest = 0;
    const std::uint64_t seconds = RecordSeconds(line, rest);
    if (seconds == 0) continue;
    const Instant time = FromSeconds(static_cast<std::int64_t>(seconds));
    // Markers and other applications' records also push the range end forward, as they show that
    // logging was still going on at that time.
    stream.m_rangeEnd = time;
    if (type == 0) continue;
    unsigned long n = 0, executable = 0;
    ConstData version, found;
    if (!ParseRecord(Body(line, rest), query, n, executable, version, found)) continue;
    const Instant executableTime = FromSeconds(static_cast<std::int64_t>(executable));
    // The cast needs kApplicationStarted to be 1; UpdateCounts treats any other value as an end.
    ProcessCounts::Node* node =
        stream.m_counts.UpdateCounts(static_cast<LogMeasureEventType>(type), found, version, executableTime);
    if (!node) continue;
    stream.m_event.type = type;
    stream.m_event.time = time;
    stream.m_event.executableTime = node->executableTime;
    stream.m_event.version = node->version;
    stream.m_event.name = node->name;
    stream.m_rangeStart = time;
    return true;
  }
  // The position check above ensures length is not below m_readPosition, so the subtraction cannot
  // wrap.
  stream.m_offset = static_cast<std::uint32_t>(length - m_readPosition);
  return false;
}

// Joins the log with the table of running processes. Each range is opened with its initial counts
// and then replayed; once the log is used up, the instances still counted are ended at the table's
// loop time and the stream is finished.
bool ClientMeasureLogger::FindTableAppEvent(const char* name, unsigned long nameLength, MeasureLoggerStream& stream,
                                            const AppEventSource& table) {
  const bool firstCall = !stream.m_initialCountsEstablished;
  if (firstCall || (stream.m_initialCountsWanted && !stream.m_flushed)) {
    // A later range begins where the one before it ended.
    const Instant start = !firstCall                                ? stream.m_rangeEnd
                          : m_readingStartTime.Microseconds() != 0 ? m_readingStartTime
                                                                    : table.FirstLoopTime();
    stream.m_initialCountsEstablished = true;
    stream.m_initialCountsWanted = false;
    unsigned long resume = 0;
    Instant first, last;
    if (EstablishInitialCounts(resume, stream.m_offset, stream.m_counts, name, nameLength, first, last)) {
      // Runs after the log scan because the first entry for an identity wins. A count from the log
      // describes the range start, while the table's describes the present and serves just for
      // what the log did not mention.
      table.WalkRunning(
          name, nameLength,
          [](const ConstData& entry, const ConstData& version, const Instant& executableTime, unsigned long count,
             void* counts) { static_cast<ProcessCounts*>(counts)->AddIdentify(entry, version, executableTime, count); },
          &stream.m_counts);
      stream.PrepareForInitialCounts(start);
    } else if (resume > stream.m_offset) {
      // The agent stopped before this application showed: nothing ran
      // from the range start to that point.
      stream.m_offset = static_cast<std::uint32_t>(resume);
      stream.PrepareEmptyRange(start, last.Microseconds() != 0 ? last : start);
      return FindAppEvent(name, nameLength, stream);
    } else {
      stream.PrepareForInitialCounts(start);
    }
  }
  if (FindAppEvent(name, nameLength, stream)) return true;
  if (stream.m_flushed) return false;
  // Set before the last call so that FindAppEvent reads no more records, and so that the range end
  // it delivers does not open another range.
  stream.m_flushed = true;
  stream.PrepareForFlushCounts(table.LoopTime());
  return FindAppEvent(name, nameLength, stream);
}

// Delivers a single pending event per call, in fixed order: range start (0), one start (1) or end
// (2) per counted instance, range end (3). Counts of 2 and 1 on two nodes thus give three events.
bool ClientMeasureLogger::ProcessQueuedEvents(MeasureLoggerStream& stream) {
  if (stream.m_rangeStartPending) {
    stream.m_rangeStartPending = false;
    stream.m_event = MeasureLoggerStream::Event();
    stream.m_event.type = 0;
    stream.m_event.time = stream.m_rangeStart;
    return true;
  }
  while (stream.m_cursor) {
    ProcessCounts::Node* node = stream.m_cursor;
    if (stream.m_emitted < node->count) {
      ++stream.m_emitted;
      stream.m_event.type = stream.m_mode;
      stream.m_event.time = stream.m_rangeStart;
      stream.m_event.executableTime = node->executableTime;
      stream.m_event.version = node->version;
      stream.m_event.name = node->name;
      return true;
    }
    stream.m_cursor = node->next;
    stream.m_emitted = 0;
    // Counts are cleared after the whole list has been ended, since they steer the loop above. The
    // next range must not inherit instances already reported as ended.
    if (!stream.m_cursor && stream.m_mode == 2) stream.ZeroCounts();
  }
  if (stream.m_rangeEndPending) {
    stream.m_rangeEndPending = false;
    // Makes the next FindTableAppEvent call set up a new range from the current offset, unless the
    // stream was flushed.
    stream.m_initialCountsWanted = true;
    stream.m_event = MeasureLoggerStream::Event();
    stream.m_event.type = 3;
    stream.m_event.time = stream.m_rangeEnd;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- counts

ConstData AllocateConstData(const ConstData& data, CountsAllocate allocate) {
  // The result is empty for empty data, a null allocator or a failed allocation; in none of these
  // cases is there memory to release.
  if (data.Length() == 0 || !allocate) return ConstData();
  void* copy = allocate(data.Length());
  if (!copy) return ConstData();
  std::memcpy(copy, data.m_start, data.Length());
  return ConstData(static_cast<const char*>(copy), data.Length());
}

ProcessCounts::ProcessCounts() : ProcessCounts(&std::malloc, &std::free) {}

ProcessCounts::ProcessCounts(CountsAllocate allocate, CountsRelease release)
    : m_allocate(allocate), m_release(release) {}

ProcessCounts::~ProcessCounts() { Reset(); }

// An identity is name and version regardless of case plus the exact executable time, so a replaced
// executable is counted apart from the older one.
ProcessCounts::Node* ProcessCounts::Find(const ConstData& name, const ConstData& version,
                                         const Instant& executableTime) const {
  for (Node* node = m_first; node; node = node->next) {
    if (node->executableTime == executableTime && SameIgnoringCase(node->name, name) &&
        SameIgnoringCase(node->version, version)) {
      return node;
    }
  }
  return nullptr;
}

ProcessCounts::Node* ProcessCounts::Add(const ConstData& name, const ConstData& version,
                                        const Instant& executableTime, std::uint32_t count) {
  void* memory = m_allocate ? m_allocate(sizeof(Node)) : nullptr;
  if (!memory) return nullptr;
  Node* node = new (memory) Node;
  node->executableTime = executableTime;
  // The node needs bytes of its own: during a replay the name and version come from the line held
  // by LineWalk, which the next step overwrites.
  node->name = AllocateConstData(name, m_allocate);
  node->version = AllocateConstData(version, m_allocate);
  node->count = count;
  // New nodes go to the front, so walks meet the latest identity first, and a walk already under
  // way does not see nodes added later.
  node->next = m_first;
  m_first = node;
  return node;
}

void ProcessCounts::AddIdentify(ConstData name, ConstData version, Instant executableTime, unsigned long count) {
  if (!Find(name, version, executableTime)) Add(name, version, executableTime, static_cast<std::uint32_t>(count));
}

ProcessCounts::Node* ProcessCounts::UpdateCounts(LogMeasureEventType type, const ConstData& name, ConstData version,
                                                 const Instant& executableTime) {
  Node* node = Find(name, version, executableTime);
  if (type == kApplicationStarted) {
    if (node) {
      ++node->count;
      return node;
    }
    return Add(name, version, executableTime, 1);
  }
  // An end without a counted start gives null, so FindAppEvent skips it; this also keeps the
  // unsigned count from wrapping below 0.
  if (!node || node->count == 0) return nullptr;
  --node->count;
  // A node stays in the list even at count 0, so the stream's event can take its name and version
  // from it. Nodes are unlinked nowhere but in Reset.
  return node;
}

void ProcessCounts::Reset() {
  while (m_first) {
    Node* node = m_first;
    m_first = node->next;
    if (m_release) {
      // An empty length marks a field for which AllocateConstData kept no memory. The destructor
      // is called by hand because Add built the node in memory from m_allocate.
      if (node->name.Length()) m_release(const_cast<unsigned char*>(node->name.m_start));
      if (node->version.Length()) m_release(const_cast<unsigned char*>(node->version.m_start));
      node->~Node();
      m_release(node);
    }
  }
}

void MeasureLoggerStream::ZeroCounts() {
  for (ProcessCounts::Node* node = m_counts.First(); node; node = node->next) node->count = 0;
  m_cursor = nullptr;
}

void MeasureLoggerStream::PrepareEmptyRange(const Instant& start, const Instant& end) {
  // Clears the cursor too, so the queue holds nothing but the range start and the range end.
  ZeroCounts();
  m_rangeStart = start;
  m_rangeEnd = end;
  m_rangeStartPending = m_rangeEndPending = true;
}

void MeasureLoggerStream::PrepareForInitialCounts(const Instant& start) {
  // Taken after all initial identities have been added; since new nodes go to the front, an
  // earlier cursor would miss them.
  m_cursor = m_counts.First();
  m_emitted = 0;
  m_mode = 1;
  m_rangeStart = start;
  m_rangeStartPending = true;
}

void MeasureLoggerStream::PrepareForFlushCounts(const Instant& time) {
  m_cursor = m_counts.First();
  m_emitted = 0;
  m_mode = 2;
  // Queued ends take their time from m_rangeStart, so both are set. FindAppEvent passes m_rangeEnd
  // itself as the argument, so it must not be changed before it is read.
  m_rangeStart = m_rangeEnd = time;
  m_rangeEndPending = true;
}
