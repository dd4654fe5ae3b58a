#include "Configuration.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "SettingsStore.h"

namespace {

// The section and value name of a key form; false for an unknown form.
bool Address(ConfigurationType type, const char* a, const char* b, const char* c, std::string& section,
             std::string& name) {
  if (!a || !b || !c) return false;
  switch (type) {
    case ConfigurationKey:
    case ConfigurationKeyAlternate:
      section = std::string("Software\\Klonda\\") + a + "\\" + b;
      name = c;
      return true;
    case ConfigurationClientSetting:
    case ConfigurationInternalSetting:
      section = std::string("Software\\Klonda\\CorvaneClient\\Settings\\Client\\") +
                (type == ConfigurationInternalSetting ? "__" : "_") + a + "_" + b + "_" + c;
      name = "value";
      return true;
  }
  return false;
}

}  // namespace

std::int32_t Atoi32(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

ConfigurationImplementation& ConfigurationImplementation::The() {
  static ConfigurationImplementation implementation;
  return implementation;
}

void ConfigurationImplementation::ReadString(ConfigurationType type, const char* a, const char* b, const char* c,
                                             Stringy& out) {
  std::string section;
  std::string name;
  if (!Address(type, a, b, c, section, name)) return;
  // The length, then the text; a value that another thread lengthened in
  // between is read again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint32_t size = 0;
    if (!GetRegString(0, section.c_str(), name.c_str(), nullptr, &size)) return;
    std::vector<unsigned char> buffer(size);
    if (GetRegString(0, section.c_str(), name.c_str(), buffer.data(), &size)) {
      out = Stringy(buffer.data(), size);
      return;
    }
  }
}

bool ConfigurationImplementation::WriteString(ConfigurationType type, const char* a, const char* b, const char* c,
                                              const char* text) {
  std::string section;
  std::string name;
  if (!Address(type, a, b, c, section, name)) return false;
  return SetRegString(0, section.c_str(), name.c_str(), text);
}

void ConfigurationImplementation::ReadInteger(ConfigurationType type, const char* a, const char* b, const char* c,
                                              std::uint32_t& out) {
  std::string section;
  std::string name;
  if (!Address(type, a, b, c, section, name)) return;
  if (type == ConfigurationKey || type == ConfigurationKeyAlternate) {
    GetRegUint32(0, section.c_str(), name.c_str(), &out);
    return;
  }
  Stringy text;
  ReadString(type, a, b, c, text);
  if (IsValidNumberString(text)) out = static_cast<std::uint32_t>(Atoi32(text));
}

bool ConfigurationImplementation::WriteInteger(ConfigurationType type, const char* a, const char* b, const char* c,
                                               std::uint32_t value) {
  std::string section;
  std::string name;
  if (!Address(type, a, b, c, section, name)) return false;
  switch (type) {
    case ConfigurationKey:
    case ConfigurationKeyAlternate:
      return SetRegUint32(0, section.c_str(), name.c_str(), value);
    case ConfigurationClientSetting:
      return WriteString(type, a, b, c, Stringy(static_cast<unsigned long>(value)));
    default:
      return false;
  }
}

bool ConfigurationImplementation::IsValidNumberString(const char* text) {
  if (!text || *text == '\0') return false;
  std::int32_t value = Atoi32(text);
  if (value != 0) return value > 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  return *p == '0';
}

ConfigurationNumber::ConfigurationNumber(ConfigurationType type, const char* a, const char* b, const char* c,
                                         std::uint32_t defaultValue)
    : m_type(type), m_a(a), m_b(b), m_c(c), m_value(defaultValue) {
  Load();
}

void ConfigurationNumber::Load() { ConfigurationImplementation::The().ReadInteger(m_type, m_a, m_b, m_c, m_value); }

void ConfigurationNumber::Set(std::uint32_t value) {
  if (!ConfigurationImplementation::The().WriteInteger(m_type, m_a, m_b, m_c, value)) {
    throw ConfigurationNumberWriteError();
  }
  m_value = value;
}

ConfigurationString::ConfigurationString(ConfigurationType type, const char* a, const char* b, const char* c,
                                         const char* defaultValue)
    : m_type(type), m_a(a), m_b(b), m_c(c), m_value(defaultValue) {
  Load();
}

void ConfigurationString::Load() { ConfigurationImplementation::The().ReadString(m_type, m_a, m_b, m_c, m_value); }

void ConfigurationString::Set(const char* value) {
  if (!ConfigurationImplementation::The().WriteString(m_type, m_a, m_b, m_c, value)) {
    throw ConfigurationStringWriteError();
  }
  m_value = value;
}
