// SettingArray: the names of the settings found below one settings key,
// read once when the array is made.
//
// The names are the last key-path parts of the sections below
// "Software\Klonda\CorvaneClient\Settings\" + name that hold a value, in the
// store's enumeration order; settings whose value was deleted are left out.
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "ExtensibleArray.h"
#include "Stringy.h"

DECLARE_EXCEPTION(BadIndex, DebuggableException);

// Appends the names to array; nothing for a null name.
void ReadSettingArray(const char* name, ExtensibleArray<Stringy, 2u>& array);

class SettingArray {
 public:
  explicit SettingArray(const char* name);

  std::uint32_t GetCount() const { return m_names.Length(); }
  // BadIndex when i is not below the count.
  const Stringy& Get(unsigned long i) const;
  bool Find(const Stringy& text) const;

 private:
  ExtensibleArray<Stringy, 2u> m_names;
};
