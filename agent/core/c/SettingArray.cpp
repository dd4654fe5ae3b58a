/*
 * Collects, once at construction, the last path part of each setting that has a value and whose
 * path begins with the given name, for lookup by index or by text.
 */
#include "SettingArray.h"

#include <string>

#include "SettingsManager.h"

void ReadSettingArray(const char* name, ExtensibleArray<Stringy, 2u>& array) {
  if (!name) return;
  std::string prefix = std::string("HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\") + name;
  int handle = -1;
  InspectorSettingData data;
  // A handle of -1 starts the walk, and each call moves it on.
  while (SettingsManager::The().GetNextSettingData(prefix.c_str(), handle, data)) {
    if (data.m_value) array.Allocate(data.m_name);
  }
}

SettingArray::SettingArray(const char* name) { ReadSettingArray(name, m_names); }

const Stringy& SettingArray::Get(unsigned long i) const {
  if (i >= m_names.Length()) throw BadIndex();
  return m_names[i];
}

bool SettingArray::Find(const Stringy& text) const {
  for (std::uint32_t i = 0; i < m_names.Length(); ++i) {
    if (m_names[i] == text) return true;
  }
  return false;
}
