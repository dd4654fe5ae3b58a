// UnixPlatform: the pending-restart mark. An action that requires a restart
// stores the current boot time (its ctime text); a restart stays pending
// until the computer has booted again, i.e. until the boot time differs.
// Names of pending restarts are accepted and not kept apart. Main thread only.
#pragma once

#include "Data.h"
#include "Stringy.h"

class UnixPlatform {
public:
  static void SetGlobalRestartPending();
  static bool IsAnyRestartPending();
  static bool IsRestartPending(ConstData name);
  static void SetRestartPending(ConstData name);
  // The first 24 characters of the ctime text of the seconds since 1970
  // (local time, without the line end); empty when there is none.
  static Stringy BootTimeText(long secondsSince1970);
};
