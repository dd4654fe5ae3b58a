/*
 * Reads, writes and resets dated settings in the settings store, where a setting is a section
 * holding a "value" and an "effective date". Reading and resetting take a path that starts with
 * the hive prefix and strip it, while setting and deleting take the bare section name. A change is
 * applied only when the stored date is not later than the new one, so the latest command wins
 * whatever order they arrive in.
 */
#include "SettingsManager.h"

#include <cstring>

#include "DateTimeText.h"
#include "Instant.h"
#include "SettingsStore.h"

namespace {

constexpr const char* kHivePrefix = "HKEY_LOCAL_MACHINE\\";
constexpr std::size_t kHivePrefixLength = 19;

// The path after the hive prefix, or null when it lacks the prefix.
const char* WithoutHive(const char* path) {
  if (!path || std::strncmp(path, kHivePrefix, kHivePrefixLength) != 0) return nullptr;
  return path + kHivePrefixLength;
}

bool ReadDate(const char* text, Instant& out) {
  if (!text) return false;
  try {
    out = Instant(TextToTime(ConstData(text)));
    return true;
  } catch (const DebuggableException&) {
    return false;
  }
}

// Whether the stored date of key is later than the new one.
bool StoredIsNewer(const char* key, Instant date) {
  char* stored = nullptr;
  Instant storedDate;
  // A missing or unreadable stored date counts as not newer, and so does an equal one, so the new
  // command goes through.
  return RegKeyExists(0, key) && GetRegString(0, key, "effective date", &stored) && ReadDate(stored, storedDate) &&
         storedDate > date;
}

// Calls act on every key path that begins with the prefix.
template <typename Act>
void ForEachSection(const char* prefix, Act act) {
  const char* rest = WithoutHive(prefix);
  if (!rest) return;
  std::size_t length = std::strlen(rest);
  int handle = -1;
  char* section = nullptr;
  while (GetRegNextSectionName(handle, &section)) {
    // This is a case-sensitive text match, not a match of whole path parts: a prefix ending in
    // "Client" also takes in "ClientX".
    if (std::strncmp(section, rest, length) == 0) act(section);
  }
}

}  // namespace

SettingsManager& SettingsManager::The() {
  static SettingsManager manager;
  return manager;
}

bool SettingsManager::GetSettingData(const char* path, InspectorSettingData& out) {
  const char* section = WithoutHive(path);
  // Without a backslash in the section, the strrchr below would return null and the + 1 would make
  // a bad pointer.
  if (!section || !RegKeyExists(0, section) || !std::strchr(section, '\\')) return false;
  char* stored = nullptr;
  if (!GetRegKeyName(0, section, &stored)) return false;
  char* value = nullptr;
  char* date = nullptr;
  // The name comes from the stored key, so it has the file's spelling even if the caller's case
  // differs.
  out.m_name = std::strrchr(stored, '\\') + 1;
  out.m_value = GetRegString(0, section, "value", &value) ? value : nullptr;
  out.m_effectiveDate = GetRegString(0, section, "effective date", &date) ? date : nullptr;
  return true;
}

bool SettingsManager::GetNextSettingData(const char* prefix, int& handle, InspectorSettingData& out) {
  const char* rest = WithoutHive(prefix);
  if (!rest) return false;
  std::size_t length = std::strlen(rest);
  char* section = nullptr;
  while (GetRegNextSectionName(handle, &section)) {
    if (std::strncmp(section, rest, length) != 0) continue;
    const char* last = std::strrchr(section, '\\');
    if (!last) return false;
    char* value = nullptr;
    char* date = nullptr;
    out.m_name = last + 1;
    out.m_value = GetRegSectionValue(handle, "value", &value) ? value : nullptr;
    out.m_effectiveDate = GetRegSectionValue(handle, "effective date", &date) ? date : nullptr;
    return true;
  }
  return false;
}

bool SettingsManager::SetSetting(const char* key, const char* value, const char* effectiveDate) {
  Instant date;
  if (!key || !value || !ReadDate(effectiveDate, date)) return false;
  // Skipping an outdated command counts as success.
  if (StoredIsNewer(key, date)) return true;
  // The value goes first: if writing the date then fails, the old date still stands and the same
  // command can be repeated.
  if (!SetRegString(0, key, "value", value)) return false;
  return SetRegString(0, key, "effective date", effectiveDate);
}

bool SettingsManager::DeleteSetting(const char* key, const char* effectiveDate) {
  Instant date;
  if (!key || !ReadDate(effectiveDate, date)) return false;
  if (StoredIsNewer(key, date)) return true;
  if (!DeleteRegString(0, key, "value")) return false;
  // The date outlives the value, so that a later SetSetting with an older date cannot bring the
  // value back.
  return SetRegString(0, key, "effective date", effectiveDate);
}

void SettingsManager::ResetSettingsEffectiveDates(const char* prefix) {
  // With its date gone, a setting keeps its value but accepts the next command whatever that
  // command's date.
  ForEachSection(prefix, [](const char* section) { DeleteRegString(0, section, "effective date"); });
}

void SettingsManager::ResetSettings(const char* prefix) {
  ForEachSection(prefix, [](const char* section) {
    DeleteRegString(0, section, "effective date");
    DeleteRegString(0, section, "value");
  });
}
