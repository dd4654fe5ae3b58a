// ContentEvaluationTimer: times one evaluation of content when resource
// tracking is on, and keeps the slowest evaluations of the run (or of the
// current cycle) in a top list written as a text report.
//
// The settings are read once, at the first timer, through s_readSettings
// (the agent installs it; without it tracking stays off). With tracking off
// a timer costs one flag test. The report is written to a temporary file
// beside it and renamed into place, so a reader (or a crash) finds either the
// old report or the new one, whole. Main thread only; the statics have no
// lock.
#pragma once

#include <cstdint>
#include <string>

#include "Instant.h"

class MessageLocation;

struct ContentTrackingSettings {
  // Empty: tracking off.
  std::string trackingFile;
  // Size of the top list, 1 to 5000.
  long count = 100;
  // Cycle length, 0 (one report for the run) to 86400.
  long cycleSeconds = 0;
};

class ContentEvaluationTimer {
public:
  static constexpr std::size_t kDescriptionSize = 1024;

  ContentEvaluationTimer(const char* label, const MessageLocation& message);
  ContentEvaluationTimer(const char* label, const char* text);
  ContentEvaluationTimer(const char* label, const MessageLocation& message, unsigned long id);
  ~ContentEvaluationTimer();
  ContentEvaluationTimer(const ContentEvaluationTimer&) = delete;
  ContentEvaluationTimer& operator=(const ContentEvaluationTimer&) = delete;

  // "<site>.<message id>:<label>[ <id>]" for a message of a known site,
  // "<text>:<label>" for a text, else empty; cut to fit, NUL-terminated.
  static void Format(char (&buffer)[kDescriptionSize], const MessageLocation* message, const char* label,
                     const char* text, unsigned long id);

  // Fills the settings; false when there are none. Read at the first timer.
  static bool (*s_readSettings)(ContentTrackingSettings& settings);
  // The clock of the measurements and the cycles (microseconds since 1970).
  static std::int64_t (*s_now)();
  // Forgets the tracking state so that the next timer reads the settings
  // again; for tests.
  static void ResetForTest();

private:
  void Begin();

  const char* m_label;
  const MessageLocation* m_message;
  unsigned long m_id;
  const char* m_text;
  std::int64_t m_start = 0;
};
