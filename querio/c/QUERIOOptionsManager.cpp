/*
 * Answers path options and inspector settings from the settings store. The two path getters read
 * the store again at each call and refill a member, so a reference returned earlier shows the
 * newest value too. The setting lookups take keys that start with the machine prefix, strip it and
 * read the section that is left, either one by name or the next one under a prefix.
 */
#include "QUERIOOptionsManager.h"

#include <cstring>

#include "SettingsManager.h"
#include "SettingsStore.h"

namespace {

constexpr const char* kOptionsSection = "Software\\Klonda\\CorvaneClient\\GlobalOptions";
constexpr const char* kMachinePrefix = "HKEY_LOCAL_MACHINE\\";

// The fallback is used when the entry is absent or null; an entry that is present but empty is
// taken as it is.
void ReadOption(FileLocation& slot, const char* name, const char* fallback) {
  char* value = nullptr;
  if (GetRegString(0, kOptionsSection, name, &value) && value)
    slot.SetFullPathName(FileLocation(value).FullPathName());
  else
    slot.SetFullPathName(FileLocation(fallback).FullPathName());
}

// The section part of key, or null when the key lacks the machine prefix.
const char* SectionOf(const char* key) {
  static const std::size_t prefixLength = std::strlen(kMachinePrefix);
  if (!key || std::strncmp(key, kMachinePrefix, prefixLength) != 0) return nullptr;
  return key + prefixLength;
}

const char* EntryOf(const char* section, const char* name) {
  char* value = nullptr;
  return GetRegString(0, section, name, &value) ? value : nullptr;
}

}  // namespace

QUERIOOptionsManager& QUERIOOptionsManager::The() {
  static QUERIOOptionsManager manager;
  return manager;
}

QUERIOOptionsManager::QUERIOOptionsManager() { ReparseConfigFile(); }

const FileLocation& QUERIOOptionsManager::StoragePath() {
  ReadOption(m_storagePath, "StoragePath", "/var/opt/KLDClient");
  return m_storagePath;
}

const FileLocation& QUERIOOptionsManager::LibPath() {
  ReadOption(m_libPath, "LibPath", "/opt/KLDClient/KLDLib");
  return m_libPath;
}

// For "HKEY_LOCAL_MACHINE\A\B" the section is "A\B" and the name "B". The section must exist, but
// its value and date may be null.
bool QUERIOSettingsManager::GetSettingData(const char* key, InspectorSettingData& data) {
  const char* section = SectionOf(key);
  if (!section || !RegKeyExists(0, section)) return false;
  const char* slash = std::strrchr(section, '\\');
  if (!slash) return false;
  data.m_name = slash + 1;
  data.m_effectiveDate = EntryOf(section, "effective date");
  data.m_value = EntryOf(section, "value");
  return true;
}

// The caller keeps index between calls, as it holds the place in the walk over all sections.
// Sections outside the prefix or without a value are skipped, so unlike GetSettingData this gives
// no null value.
bool QUERIOSettingsManager::GetNextSettingData(const char* prefix, int& index, InspectorSettingData& data) {
  const char* sectionPrefix = SectionOf(prefix);
  if (!sectionPrefix) return false;
  const std::size_t length = std::strlen(sectionPrefix);
  char* section = nullptr;
  while (GetRegNextSectionName(index, &section)) {
    if (!section || std::strncmp(section, sectionPrefix, length) != 0) continue;
    const char* value = EntryOf(section, "value");
    if (!value) continue;
    const char* slash = std::strrchr(section, '\\');
    if (!slash) return false;
    data.m_name = slash + 1;
    data.m_value = value;
    data.m_effectiveDate = EntryOf(section, "effective date");
    return true;
  }
  return false;
}
