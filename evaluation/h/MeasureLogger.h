// MeasureLogger: where the process table's application start and stop
// events go. This do-nothing base is what the table holds when logging is
// off; the agent's measure log (above this library) derives from it.
//
// An application query's stream belongs to the measure log, so the table
// hands it the query together with what only the table knows (its loop
// times and running entries, as an AppEventSource) and the log sets the
// stream up.
#pragma once

#include <cstdint>

#include "Data.h"
#include "Instant.h"

class MeasureLoggerStream;
class ProcessCounts;

enum LogMeasureEventType : std::uint32_t { kApplicationStarted = 1, kApplicationEnded = 2 };

class AppEventSource {
public:
  using EachRunning = void (*)(const ConstData& name, const ConstData& version, const Instant& executableTime,
                               unsigned long count, void* context);
  virtual Instant FirstLoopTime() const = 0;
  virtual Instant LoopTime() const = 0;
  // Every running entry whose base name is these bytes.
  virtual void WalkRunning(const char* baseName, unsigned long length, EachRunning each, void* context) const = 0;

protected:
  ~AppEventSource() = default;
};

class MeasureLogger {
public:
  virtual void RecordEventReport(const Instant&, unsigned long) {}
  virtual void RecordEventFinish(const Instant&) {}
  virtual void RecordEventApp(LogMeasureEventType, const Instant&, unsigned long, const ConstData&, ConstData,
                              Instant) {}
  virtual bool FindAppEvent(const char*, unsigned long, MeasureLoggerStream&) { return false; }
  // The table's query: the stream's range, initial and final counts around
  // the events FindAppEvent reads.
  virtual bool FindTableAppEvent(const char*, unsigned long, MeasureLoggerStream&, const AppEventSource&) {
    return false;
  }
  virtual void SampleTimeStamp(const Instant&) {}
  virtual ~MeasureLogger() = default;
  virtual bool EstablishInitialCounts(unsigned long&, unsigned long, ProcessCounts&, const char*, unsigned long,
                                      Instant&, Instant&) {
    return true;
  }
};

