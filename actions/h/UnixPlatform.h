// UnixPlatform: the pending-restart mark. An action that requires a restart
// stores the current boot time (its ctime text); a restart stays pending
// until the computer has booted again, i.e. until the boot time differs.
// Names of pending restarts are accepted and not kept apart. Main thread only.
#pragma once

#include "Data.h"

class UnixPlatform {
public:
  static void SetGlobalRestartPending();
  static bool IsAnyRestartPending();
  static bool IsRestartPending(ConstData name);
  static void SetRestartPending(ConstData name);
};
