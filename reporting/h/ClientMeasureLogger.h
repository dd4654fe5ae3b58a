// ClientMeasureLogger: the measure log, handed through relay selection to
// every registration. So far it records nothing: registration only passes
// it along; the log itself comes with the measure-log work.
#pragma once

class ClientMeasureLogger {
public:
  ClientMeasureLogger() = default;
  ClientMeasureLogger(const ClientMeasureLogger&) = delete;
  ClientMeasureLogger& operator=(const ClientMeasureLogger&) = delete;
};
