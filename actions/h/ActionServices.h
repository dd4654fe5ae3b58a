// ActionServices: what the action commands need from the agent core, the
// content store and the evaluation, which sit beside or above this library.
//
// The agent frame installs its implementation at start-up (Install); until
// one is installed every call takes the quiet default below, so the commands
// can run in programs without an agent (the tests install a recording one).
// Main thread only, except DebugLog, which the command threads also call.
#pragma once

#include <cstdint>

#include "Stringy.h"

class Site;

class ActionServices {
public:
  virtual ~ActionServices() = default;

  static ActionServices& The();
  // Null goes back to the defaults. The object must outlive its use.
  static void Install(ActionServices* services);

  // A client-log entry under the site (none: without a site). Default: none.
  virtual void MakeLogEntry(const Site* site, const char* text);
  // A debug-log line. Default: none.
  virtual void DebugLog(const char* text);
  // The message id of the advice list entry at index. Default: the advice
  // list's, 0 without a list or an entry there.
  virtual std::uint32_t MessageIdAt(unsigned long index);
  // Sets the action-state bit 0x02 (waiting for a restart) in the notation
  // of the message at index when it is not set; throws when the notation
  // cannot be read or written. Default: nothing.
  virtual void MarkWaitingForRestart(unsigned long index);
  // The relevance context of one message of a site, opened and closed around
  // every substitution. Default: nothing.
  virtual void EnterEvaluationContext(Site* site, unsigned long index);
  virtual void LeaveEvaluationContext();
  // A boolean client setting. Default: the given default.
  virtual bool GetSettingValueBoolean(const char* name, bool defaultValue);
  // An interruptible sleep and the stop request. Default: plain sleep, no stop.
  virtual void Sleep(unsigned long milliseconds);
  virtual bool GetStopRequest();
  virtual void SaveChangedSites();
  // The stored boot-time text, empty when none; SetBootTime(null) removes it.
  virtual Stringy GetBootTime();
  virtual void SetBootTime(const char* text);
  // Seconds since 1970 at which the computer booted, 0 when unknown.
  virtual long BootSecondsSince1970();
  // Forces a registration that renews the server time. Default: true.
  virtual bool SyncToServerTime();
};
