// SettingsManager: settings that carry an effective date, so that a change
// sent earlier but received later never overwrites a newer one.
//
// Each such setting is a section of the settings store holding "value" and
// "effective date" (a date-time text with a zone, as TextToTime reads it).
// A change applies when its date is not earlier than the stored one (equal
// dates apply); an earlier-dated change is ignored and counts as success. A
// stored date that is missing or not a valid text never stops a change.
// Deleting keeps the deletion's date, so an older set arriving later is
// still ignored.
//
// Reading and resetting take the full path with "HKEY_LOCAL_MACHINE\" in front
// (compared case-sensitively; a path without it is refused); SetSetting and
// DeleteSetting take the key path without it. Each step locks the store, but
// a whole change is not atomic against another thread changing the same
// setting.
#pragma once

// One setting's name (the key path's last part) and its "value" and
// "effective date" (null where absent). The texts belong to the settings
// store: valid until the store changes or reloads.
struct InspectorSettingData {
  const char* m_name = nullptr;
  const char* m_value = nullptr;
  const char* m_effectiveDate = nullptr;
};

class SettingsManager {
 public:
  static SettingsManager& The();

  // The setting at path; false when path lacks the prefix, names no key path
  // of the store, or holds no "\" after the prefix. True also without a value.
  bool GetSettingData(const char* path, InspectorSettingData& out);
  // The next setting (from handle -1) whose key path begins with prefix
  // (after the hive prefix, case-sensitive); false when none is left.
  bool GetNextSettingData(const char* prefix, int& handle, InspectorSettingData& out);

  // False for a date that is not a valid time text (nothing written) or a
  // failed write; true when applied or when ignored as older.
  bool SetSetting(const char* key, const char* value, const char* effectiveDate);
  bool DeleteSetting(const char* key, const char* effectiveDate);

  // For every key path below prefix: deletes the "effective date", so that
  // any later change applies; ResetSettings deletes the "value" too.
  void ResetSettingsEffectiveDates(const char* prefix);
  void ResetSettings(const char* prefix);

 private:
  SettingsManager() = default;
};
