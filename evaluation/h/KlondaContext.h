// KlondaContext: the agent's evaluation context, one global object, and the
// small platform questions of the evaluation code (console user, X server,
// change watching).
//
// The context offers every word the agent has. Words whose owners live
// above this library (actions, restarts, system data) start with answers of
// "nothing" (false) and are replaced by the agent frame at start-up through
// the public word fields (the action words by
// ActionManager::InstallInspectorWords).
// Its constructor makes it the context of every agent evaluation
// (AdviceListReceiver::context). Main thread only.
#pragma once

#include "InspectorContext.h"
#include "InspectorInterrupter.h"

class KlondaContext : public AgentInspectorContext, public InspectorInterrupterPort {
public:
  KlondaContext();
  ~KlondaContext() override;

  // The process-wide context.
  static KlondaContext& The();
};

class AnalysisManager {
public:
  // The date analyzed of the message being evaluated (the advice list's
  // current index), in microseconds; false when the index is past the list
  // or its notation cannot be read.
  static bool GetCurrentAnalysisData(InspectorAnalysisData* out);
};

// True when the X socket folder holds an entry whose name begins with "X0".
bool GetXServerActive();
// The user logged in on the console (a utmp USER_PROCESS entry whose line is
// "console", or whose line or host is ":0"), whole, or null when the X
// server is not active or no entry matches. The text is overwritten by the
// next call.
const char* GetLocalUserOnConsole();

// The X socket folder and the utmp file the two read; tests point them at
// their own files.
namespace consolefiles {
extern const char* s_xSocketFolder;
extern const char* s_utmpFile;
}  // namespace consolefiles

// No file-system watching on this platform: evaluation always treats the
// system as changed. The flags are only ever set.
class ChangeWatcher {
public:
  void StartWatching() {}
  void WatchError(unsigned long) {}
  bool SystemChanged() const { return true; }
  void TimeChanged() { m_timeChanged = true; }
  void ForceChange() { m_forcedChange = true; }
  bool IsNonFileSystemChange() const { return m_timeChanged || m_forcedChange || m_otherChange || m_deviceChange; }

private:
  bool m_timeChanged = false;
  bool m_forcedChange = false;
  bool m_otherChange = false;
  bool m_deviceChange = false;
};
