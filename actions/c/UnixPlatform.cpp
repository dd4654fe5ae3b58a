/*
 * Marks a restart as pending by storing the current boot time as text; the mark holds while that
 * text equals the running boot's, so a reboot ends it without any clearing.
 */
#include "UnixPlatform.h"

#include <ctime>

#include "ActionServices.h"

Stringy UnixPlatform::BootTimeText(long secondsSince1970) {
  std::time_t t = static_cast<std::time_t>(secondsSince1970);
  // ctime_r needs 26 bytes; a year past 9999 gives a longer text.
  char buffer[64];
  if (!ctime_r(&t, buffer)) return Stringy();
  // Drops the newline that ctime_r puts after its 24 characters.
  return Stringy(buffer).Left(24);
}

void UnixPlatform::SetGlobalRestartPending() {
  long boot = ActionServices::The().BootSecondsSince1970();
  if (boot == 0) {
    ActionServices::The().SetBootTime(nullptr);
    return;
  }
  ActionServices::The().SetBootTime(BootTimeText(boot).Text());
}

bool UnixPlatform::IsAnyRestartPending() {
  long boot = ActionServices::The().BootSecondsSince1970();
  if (boot == 0) return false;
  Stringy stored = ActionServices::The().GetBootTime();
  if (stored.GetLength() == 0) return false;
  return stored.Left(24) == BootTimeText(boot);
}

// The argument is ignored, so a restart set for one is pending for all.
bool UnixPlatform::IsRestartPending(ConstData) { return IsAnyRestartPending(); }
void UnixPlatform::SetRestartPending(ConstData) { SetGlobalRestartPending(); }
