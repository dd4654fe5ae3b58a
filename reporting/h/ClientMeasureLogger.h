// ClientMeasureLogger: the measure log, handed through relay selection to
// every registration. So far it records nothing: registration only passes
// it along; the log itself comes with the measure-log work.
#pragma once

#include "FileLocation.h"

class ClientMeasureLogger {
public:
  ClientMeasureLogger() = default;
  // The log over its three files and their size limit; nothing is written
  // yet.
  ClientMeasureLogger(const FileLocation&, const FileLocation&, const FileLocation&, unsigned long) {}
  void Startup() {}
  void Shutdown() {}
  void Reset() {}
  void ProcessClientRestart() {}
  ClientMeasureLogger(const ClientMeasureLogger&) = delete;
  ClientMeasureLogger& operator=(const ClientMeasureLogger&) = delete;
};
