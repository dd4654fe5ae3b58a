// The measure log: one append-only text file of records, one per line, each
// ending in CR LF, that tells when applications started and ended, when the
// agent had stopped ("F "), and where each report began ("> " marks).
//
//   "> " seconds "," sequence
//   "F " seconds ",0"
//   "S " / "E " seconds "," n "," executable seconds "," length "," version
//            "," length "," name
//
// Every record is composed whole and written with one write, so a record
// never joins another. Version and name may hold commas (their length
// fields say where they end); CR and LF in them are written as "?", and a
// record too long for its buffer keeps a shorter name (its length field
// tells what was kept), never losing its line end. "measure.tim" holds the
// seconds of the last time stamp; it is written under the work name and
// renamed into place, so a kill never leaves it empty.
//
// MeasureLogger is the do-nothing base the process table holds when
// logging is off. Main thread only.
#pragma once

#include <cstdint>

#include "Data.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "Instant.h"
#include "MeasureLogger.h"

class MeasureLoggerStream;
class ProcessCounts;

using CountsAllocate = void* (*)(std::size_t);
using CountsRelease = void (*)(void*);

// An owned copy of the bytes through the allocation function; empty when
// the data or the function is empty or the allocation fails.
ConstData AllocateConstData(const ConstData& data, CountsAllocate allocate);

class ProcessCounts {
public:
  struct Node {
    Instant executableTime;
    ConstData version;
    ConstData name;
    std::uint32_t count = 0;
    Node* next = nullptr;
  };

  ProcessCounts();
  ProcessCounts(CountsAllocate allocate, CountsRelease release);
  ~ProcessCounts();
  ProcessCounts(const ProcessCounts&) = delete;
  ProcessCounts& operator=(const ProcessCounts&) = delete;

  void AddIdentify(ConstData name, ConstData version, Instant executableTime, unsigned long count);
  Node* UpdateCounts(LogMeasureEventType type, const ConstData& name, ConstData version,
                     const Instant& executableTime);
  void Reset();
  Node* First() const { return m_first; }
  Node* Find(const ConstData& name, const ConstData& version, const Instant& executableTime) const;

private:
  Node* Add(const ConstData& name, const ConstData& version, const Instant& executableTime, std::uint32_t count);

  CountsAllocate m_allocate;
  CountsRelease m_release;
  Node* m_first = nullptr;
};

class MeasureLoggerStream {
public:
  struct Event {
    std::uint32_t type = 0;  // 0 range start, 1 started, 2 ended, 3 range end
    Instant time;
    Instant executableTime;
    ConstData version;
    ConstData name;
  };

  void PrepareEmptyRange(const Instant& start, const Instant& end);
  void PrepareForInitialCounts(const Instant& start);
  void PrepareForFlushCounts(const Instant& time);
  void ZeroCounts();

  std::uint32_t m_offset = 0;
  Event m_event;
  ProcessCounts m_counts;
  ProcessCounts::Node* m_cursor = nullptr;
  std::uint32_t m_emitted = 0;
  std::uint32_t m_mode = 0;  // 1 initial counts, 2 flush counts
  Instant m_rangeStart;
  Instant m_rangeEnd;
  bool m_flushed = false;
  bool m_initialCountsEstablished = false;
  bool m_initialCountsWanted = false;
  bool m_rangeStartPending = false;
  bool m_rangeEndPending = false;
};

// Where queries of each running process entry end: the process table's
// entries, for the "E " records Shutdown writes. Installed by the process
// table (null: none run).
struct RunningProcess {
  ConstData version;
  ConstData name;
  Instant executableTime;
  std::uint32_t count;
};
using RunningProcessWalk = void (*)(void (*each)(const RunningProcess&, void*), void* context);

class ClientMeasureLogger : public MeasureLogger {
public:
  // Logging off; nothing touched on disk.
  ClientMeasureLogger();
  ClientMeasureLogger(const FileLocation& log, const FileLocation& work, const FileLocation& stamp,
                      unsigned long stampSeconds);
  ~ClientMeasureLogger() override;
  ClientMeasureLogger(const ClientMeasureLogger&) = delete;
  ClientMeasureLogger& operator=(const ClientMeasureLogger&) = delete;

  void Startup() { m_started = true; }
  void Shutdown();
  void ProcessClientRestart();
  void Reset();

  void RecordEventReport(const Instant& time, unsigned long sequence) override;
  void RecordEventFinish(const Instant& time) override;
  void RecordEventApp(LogMeasureEventType type, const Instant& time, unsigned long n, const ConstData& version,
                      ConstData name, Instant executableTime) override;
  void SampleTimeStamp(const Instant& time) override;

  void RewindToMark(unsigned long sequence);
  void PurgeToMark(unsigned long sequence);

  bool EstablishInitialCounts(unsigned long& resumeOffset, unsigned long startOffset, ProcessCounts& counts,
                              const char* name, unsigned long nameLength, Instant& firstTime,
                              Instant& lastTime) override;
  bool FindAppEvent(const char* name, unsigned long nameLength, MeasureLoggerStream& stream) override;
  // The first call starts the stream's range at the reading start time (the
  // table's first loop time without one); the initial counts are taken from
  // the log and the table's running entries whenever they are wanted; once
  // the log has no more events, the final counts at the table's loop time.
  bool FindTableAppEvent(const char* name, unsigned long nameLength, MeasureLoggerStream& stream,
                         const AppEventSource& table) override;
  bool ProcessQueuedEvents(MeasureLoggerStream& stream);

  bool Started() const { return m_started; }
  std::uint32_t ReadPosition() const { return m_readPosition; }
  const Instant& ReadingStartTime() const { return m_readingStartTime; }

  static RunningProcessWalk runningProcesses;

private:
  // Appends one whole record; the offset it starts at.
  std::uint64_t Append(const char* record, std::size_t length);
  // Opens the reader when closed; false when the log cannot be read.
  bool OpenReader(std::uint64_t& length);

  Instant m_readingStartTime;
  bool m_started = false;
  Instant m_lastStampTime;
  Instant m_lastSampleTime;
  bool m_sampled = false;
  bool m_changed = true;
  std::uint32_t m_lastMarkSequence = 0;
  std::uint32_t m_lastMarkOffset = 0;
  Instant m_lastMarkTime;
  std::uint32_t m_readPosition = 0;
  FileLocation m_log;
  FileLocation m_work;
  FileLocation m_stamp;
  std::uint32_t m_stampSeconds = 300;
  FileReadingPath m_reader;
};

// The offset of the mark line of that sequence (or of the last smaller
// one; 0 for none) and its time (or the first application record's).
unsigned long LocateMarker(const FileLocation& log, unsigned long sequence, Instant& time);
// record: an "S "/"E " line after its first ",", line end included or not.
bool ParseRecord(const ConstData& record, const ConstData& query, unsigned long& n,
                 unsigned long& executableSeconds, ConstData& version, ConstData& name);
// Composes one "S "/"E " record into out (capacity bytes) and returns its
// length; the name is cut to fit, the line end always kept.
std::size_t ComposeAppRecord(char* out, std::size_t capacity, LogMeasureEventType type, std::int64_t seconds,
                             unsigned long n, std::int64_t executableSeconds, const ConstData& version,
                             const ConstData& name);
