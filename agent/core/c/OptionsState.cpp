/*
 * Keeps the one shared OptionsState and wraps the settings store and the stored client state in
 * small helpers. The readers turn a missing or failed read into a default, an empty text or an
 * explicit status, so callers need not handle the store's own results.
 */
#include "OptionsState.h"

#include <string>

#include "Configuration.h"
#include "SettingsStore.h"

namespace options {

const char* const kGlobalOptions = "Software\\Klonda\\CorvaneClient\\GlobalOptions";
const char* const kClientSettingsKey = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

OptionsState& State() {
  static OptionsState state;
  return state;
}

// Assigns over the same static object, so references taken from State() stay valid and see the
// initial values.
void ResetState() { State() = OptionsState(); }

// Sets out only when the result is Fits. A failed read that still reports the setting as existing
// counts as TooLong, which lets callers tell an oversized text from a missing one.
TextRead ReadSettingText(const char* name, Stringy& out) {
  unsigned char text[1024];
  bool exists = false;
  if (GetSettingValueString(name, text, sizeof text, exists)) {
    out = reinterpret_cast<const char*>(text);
    return TextRead::Fits;
  }
  return exists ? TextRead::TooLong : TextRead::Absent;
}

Stringy SettingTextOrEmpty(const char* name) {
  Stringy text;
  if (ReadSettingText(name, text) != TextRead::Fits) return Stringy();
  return text;
}

std::uint32_t ReadNumber(const char* name, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t defaultValue) {
  std::uint32_t value = defaultValue;
  GetSettingValueNumeric(name, value, minimum, maximum, defaultValue);
  return value;
}

bool ReadBoolean(const char* name, bool defaultValue) {
  bool value = defaultValue;
  GetSettingValueBoolean(name, value, defaultValue);
  return value;
}

std::uint32_t ReadStateNumber(const char* name, std::uint32_t defaultValue) {
  std::uint32_t value = defaultValue;
  if (!GetRegUint32(0, kGlobalOptions, name, &value)) return defaultValue;
  return value;
}

bool WriteStateNumber(const char* name, std::uint32_t value) { return SetRegUint32(0, kGlobalOptions, name, value); }

Stringy ReadStateText(const char* name, const char* defaultValue) {
  Stringy text(defaultValue);
  ConfigurationImplementation::The().ReadString(ConfigurationKey, "CorvaneClient", "GlobalOptions", name, text);
  return text;
}

bool ReadStateTextIfPresent(const char* name, Stringy& out) {
  std::uint32_t size = 0;
  // No buffer is passed: this call is only the presence test, and out stays untouched when it
  // fails.
  if (!GetRegString(0, kGlobalOptions, name, nullptr, &size)) return false;
  ConfigurationImplementation::The().ReadString(ConfigurationKey, "CorvaneClient", "GlobalOptions", name, out);
  return true;
}

Stringy ReadShortStateText(const char* name, const char* defaultValue) {
  unsigned char text[1024];
  std::uint32_t size = sizeof text;
  if (!GetRegString(0, kGlobalOptions, name, text, &size)) return Stringy(defaultValue);
  return Stringy(text, size);
}

bool WriteStateText(const char* name, const char* text) {
  // A null text is stored as an empty one.
  return SetRegString(0, kGlobalOptions, name, text ? text : "");
}

}  // namespace options
