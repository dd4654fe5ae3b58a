#include "CustomSiteName.h"

#include <cstdint>
#include <string>

#include "SettingsStore.h"

void LookupCustomSiteName(const ConstData& tag, char* buffer, unsigned long size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  std::string section = "Software\\Klonda\\CorvaneClient\\Settings\\CustomSites\\";
  section.append(tag.Chars() ? tag.Chars() : "", tag.Length());
  std::uint32_t room = size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size);
  if (!GetRegString(0, section.c_str(), "value", reinterpret_cast<unsigned char*>(buffer), &room)) buffer[0] = '\0';
}
