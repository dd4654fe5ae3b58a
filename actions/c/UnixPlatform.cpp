#include "UnixPlatform.h"

#include <ctime>

#include "ActionServices.h"

namespace {

// The first 24 characters of the ctime text (without its line end).
Stringy BootTimeText(long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  char buffer[32];
  if (!ctime_r(&t, buffer)) return Stringy();
  return Stringy(buffer).Left(24);
}

}  // namespace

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

bool UnixPlatform::IsRestartPending(ConstData) { return IsAnyRestartPending(); }
void UnixPlatform::SetRestartPending(ConstData) { SetGlobalRestartPending(); }
