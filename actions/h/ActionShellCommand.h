// ActionShellCommand: the commands of action scripts. So far only the client
// reset's hook is here, and with no site or client setting commands yet
// there are no effective dates to reset.
#pragma once

class ActionShellCommand {
public:
  static void ResetSettingsEffectiveDates() {}
};
