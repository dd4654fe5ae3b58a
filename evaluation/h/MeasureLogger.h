// MeasureLogger: where the process table's application start and stop
// events go. This do-nothing base is what the table holds when logging is
// off; the agent's measure log (above this library) derives from it.
#pragma once

#include <cstdint>

#include "Data.h"
#include "Instant.h"

class MeasureLoggerStream;
class ProcessCounts;

enum LogMeasureEventType : std::uint32_t { kApplicationStarted = 1, kApplicationEnded = 2 };

class MeasureLogger {
public:
  virtual void RecordEventReport(const Instant&, unsigned long) {}
  virtual void RecordEventFinish(const Instant&) {}
  virtual void RecordEventApp(LogMeasureEventType, const Instant&, unsigned long, const ConstData&, ConstData,
                              Instant) {}
  virtual bool FindAppEvent(const char*, unsigned long, MeasureLoggerStream&) { return false; }
  virtual void SampleTimeStamp(const Instant&) {}
  virtual ~MeasureLogger() = default;
  virtual bool EstablishInitialCounts(unsigned long&, unsigned long, ProcessCounts&, const char*, unsigned long,
                                      Instant&, Instant&) {
    return true;
  }
};

