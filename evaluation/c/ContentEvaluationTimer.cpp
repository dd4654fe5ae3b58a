/*
 * Measures how long evaluations take and keeps a report file of the slowest ones. A timer object
 * notes the time when constructed, and its destructor hands the elapsed time to Record, which
 * updates one shared TrackingState and rewrites the report when the list changes enough. Settings
 * are read once, by the first timer, and unless they enable tracking the timers record nothing.
 * The state is shared without a lock, so timers belong on one thread.
 */
#include "ContentEvaluationTimer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "MessageLocation.h"
#include "Site.h"
#include "TimeObject.h"
#include "TimeText.h"

namespace {

constexpr std::size_t kMaximumFileName = 1024;

std::int64_t SystemNow() { return Instant::Now().Microseconds(); }

// elapsed is in microseconds. The description is formatted when the entry is made, because the
// timer's message and text pointers need not outlive the timer.
struct Entry {
  std::int64_t elapsed;
  std::string description;
};

// Record restarts firstSample, totalElapsed, nSamples and logEntries together for each cycle; the
// settings and cycleNumber carry on. logEntries runs from slowest to fastest and holds at most
// numberToTrack entries.
struct TrackingState {
  bool settingsRead = false;
  bool enabled = false;
  std::string trackingFile;
  std::uint32_t numberToTrack = 100;
  std::int64_t firstSample = 0;
  std::int64_t totalElapsed = 0;
  std::uint32_t nSamples = 0;
  std::uint32_t cyclingInterval = 0;
  std::uint32_t cycleNumber = 0;
  std::vector<Entry> logEntries;
};

TrackingState& State() {
  static TrackingState state;
  return state;
}

long Clamp(long value, long minimum, long maximum) { return std::max(minimum, std::min(maximum, value)); }

void ReadSettings(TrackingState& state) {
  // Set before anything can fail, so a missing reader or an unusable file name leaves tracking off
  // instead of being tried again by each timer.
  state.settingsRead = true;
  ContentTrackingSettings settings;
  if (!ContentEvaluationTimer::s_readSettings || !ContentEvaluationTimer::s_readSettings(settings)) return;
  if (settings.trackingFile.empty() || settings.trackingFile.size() >= kMaximumFileName) return;
  state.enabled = true;
  state.trackingFile = settings.trackingFile;
  // The lower limit of 1 matters to Record, which looks at entries.back() as soon as the list
  // counts as full.
  state.numberToTrack = static_cast<std::uint32_t>(Clamp(settings.count, 1, 5000));
  state.cyclingInterval = static_cast<std::uint32_t>(Clamp(settings.cycleSeconds, 0, 86400));
  state.firstSample = ContentEvaluationTimer::s_now();
  state.logEntries.reserve(state.numberToTrack);
}

// Hours don't wrap at 24: 90061 seconds gives 25:01:01. A negative time, as after a clock was set
// back, shows as zero.
std::string HoursMinutesSeconds(std::int64_t microseconds) {
  const std::int64_t seconds = std::max<std::int64_t>(microseconds, 0) / 1000000;
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// File numbers start at 1 while cycleNumber starts at 0, so a tracking file "top" first yields
// "top.0001.log". Without cycling, the same file is replaced each time.
std::string ReportName(const TrackingState& state) {
  if (state.cyclingInterval == 0) return state.trackingFile;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%04u.log", state.cycleNumber + 1);
  return state.trackingFile + suffix;
}

// The report is built under a temporary name and renamed only after flush, fsync and close
// succeed, so a reader finds either the former report or the complete new one. If a step fails
// after opening, the temporary is removed.
void WriteReport(const TrackingState& state) {
  if (state.trackingFile.empty()) return;
  const std::string name = ReportName(state);
  const std::string temporary = name + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return;
  const ConstDataOfCapacity<31> startText = TimeToText(Instant(state.firstSample), TimeZone::Local());
  const ConstData start = startText;
  std::fprintf(file, "Start:%.*s\n", static_cast<int>(start.Length()), start.Chars());
  std::fprintf(file, "Elapsed Time:%s\n", HoursMinutesSeconds(ContentEvaluationTimer::s_now() - state.firstSample).c_str());
  std::fprintf(file, "Tracking: Top %u\n", state.numberToTrack);
  std::fprintf(file, "Samples:%u\n", state.nSamples);
  std::fprintf(file, "Elapsed Evaluation Time:%s\n", HoursMinutesSeconds(state.totalElapsed).c_str());
  std::fprintf(file, "\n");
  int position = 0;
  for (const Entry& entry : state.logEntries) {
    const std::int64_t milliseconds = entry.elapsed / 1000;
    std::fprintf(file, "%4d) %d.%03d: %s\n", ++position, static_cast<int>(milliseconds / 1000),
                 static_cast<int>(milliseconds % 1000), entry.description.c_str());
  }
  const bool written = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), name.c_str()) != 0) std::remove(temporary.c_str());
}

void Record(TrackingState& state, std::int64_t elapsed, const MessageLocation* message, const char* label,
            const char* text, unsigned long id) {
  const std::int64_t now = ContentEvaluationTimer::s_now();
  // A clock that has moved back before firstSample also ends the cycle. The finished cycle is
  // written under its own number before the counter moves on, and the sample in hand opens the
  // next one.
  if (state.cyclingInterval &&
      (now < state.firstSample || (now - state.firstSample) / 1000000 >= state.cyclingInterval)) {
    WriteReport(state);
    ++state.cycleNumber;
    state.logEntries.clear();
    state.firstSample = now;
    state.totalElapsed = 0;
    state.nSamples = 0;
  }
  ++state.nSamples;
  state.totalElapsed += elapsed;

  std::vector<Entry>& entries = state.logEntries;
  const bool full = entries.size() >= state.numberToTrack;
  // A tie with the fastest kept entry isn't enough to enter a full list. The sample has already
  // been counted in the totals.
  if (full && entries.back().elapsed >= elapsed) return;
  // After every entry of the same time: equal times keep their order.
  const auto place =
      std::find_if(entries.begin(), entries.end(), [elapsed](const Entry& entry) { return entry.elapsed < elapsed; });
  if (!full && place == entries.end()) {
    char description[ContentEvaluationTimer::kDescriptionSize];
    ContentEvaluationTimer::Format(description, message, label, text, id);
    entries.push_back({elapsed, description});
    // While the list is filling, entries added at the end don't cause a write until the last free
    // place is taken.
    if (entries.size() == state.numberToTrack) WriteReport(state);
    return;
  }
  if (full) entries.pop_back();
  char description[ContentEvaluationTimer::kDescriptionSize];
  ContentEvaluationTimer::Format(description, message, label, text, id);
  // Searched again because pop_back may have removed the entry that place pointed to: with 9, 5, 3
  // in a full list and a new 4, place was the 3.
  const auto at = std::find_if(entries.begin(), entries.end(),
                               [elapsed](const Entry& entry) { return entry.elapsed < elapsed; });
  entries.insert(at, {elapsed, description});
  WriteReport(state);
}

}  // namespace

// Has to be set before the first timer runs, since the settings are read once. A null hook leaves
// tracking off.
bool (*ContentEvaluationTimer::s_readSettings)(ContentTrackingSettings&) = nullptr;
std::int64_t (*ContentEvaluationTimer::s_now)() = SystemNow;

ContentEvaluationTimer::ContentEvaluationTimer(const char* label, const MessageLocation& message)
    : m_label(label), m_message(&message), m_id(0), m_text(nullptr) {
  Begin();
}

ContentEvaluationTimer::ContentEvaluationTimer(const char* label, const char* text)
    : m_label(label), m_message(nullptr), m_id(0), m_text(text) {
  Begin();
}

ContentEvaluationTimer::ContentEvaluationTimer(const char* label, const MessageLocation& message, unsigned long id)
    : m_label(label), m_message(&message), m_id(id), m_text(nullptr) {
  Begin();
}

void ContentEvaluationTimer::Begin() {
  TrackingState& state = State();
  if (!state.settingsRead) ReadSettings(state);
  if (state.enabled) m_start = s_now();
}

ContentEvaluationTimer::~ContentEvaluationTimer() {
  TrackingState& state = State();
  if (!state.enabled) return;
  Record(state, s_now() - m_start, m_message, m_label, m_text, m_id);
}

// A message with a site takes precedence over text, and with neither the description stays empty.
// Message 12 with id 7 reads "site.12:label 7"; an id of 0 is left out. Longer text is cut to the
// buffer.
void ContentEvaluationTimer::Format(char (&buffer)[kDescriptionSize], const MessageLocation* message,
                                   const char* label, const char* text, unsigned long id) {
  buffer[0] = '\0';
  const Site* site = message ? message->GetSite() : nullptr;
  if (site) {
    if (id) {
      std::snprintf(buffer, sizeof buffer, "%s.%u:%s %lu", site->GetName().Text(), message->GetMessageId(),
                    label ? label : "", id);
    } else {
      std::snprintf(buffer, sizeof buffer, "%s.%u:%s", site->GetName().Text(), message->GetMessageId(),
                    label ? label : "");
    }
  } else if (text) {
    std::snprintf(buffer, sizeof buffer, "%s:%s", text, label ? label : "");
  }
}

void ContentEvaluationTimer::ResetForTest() { State() = TrackingState(); }
