// Typed access to one value of the settings store, named by a key form and
// three name parts instead of a key path.
//
// Key forms, with the parts a, b and c:
//   0 and 1: section "Software\Klonda\" + a + "\" + b, value name c;
//   2: the client setting "_" + a + "_" + b + "_" + c (its "value");
//   3: as 2 with one more "_" in front of a.
// Any other number addresses nothing: reads leave the value as it is and
// writes fail.
//
// ConfigurationNumber and ConfigurationString load their value when made:
// the default given stays unless the store holds a valid value (a text of
// any length; for numbers a valid number string). Set writes through the
// store and throws, keeping the old value, when the write fails. Numbers are
// unsigned 32-bit; no bounds apply. Nothing here locks beyond the store.
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "Stringy.h"

enum ConfigurationType : std::uint32_t {
  ConfigurationKey = 0,
  ConfigurationKeyAlternate = 1,
  ConfigurationClientSetting = 2,
  ConfigurationInternalSetting = 3,
};

DECLARE_EXCEPTION(ConfigurationNumberWriteError, DebuggableException);
DECLARE_EXCEPTION(ConfigurationStringWriteError, DebuggableException);

// atoi as the settings' 32-bit readers take it: leading blanks and a sign,
// then digits; a value past the int range saturates instead of overflowing.
std::int32_t Atoi32(const char* text);

class ConfigurationImplementation {
 public:
  static ConfigurationImplementation& The();
  virtual ~ConfigurationImplementation() = default;

  // Sets out to the stored text; leaves it unchanged when absent.
  void ReadString(ConfigurationType type, const char* a, const char* b, const char* c, Stringy& out);
  bool WriteString(ConfigurationType type, const char* a, const char* b, const char* c, const char* text);
  // Forms 0 and 1 as GetRegUint32; forms 2 and 3 accept only a valid number
  // string, read as a 32-bit atoi. out is unchanged otherwise.
  void ReadInteger(ConfigurationType type, const char* a, const char* b, const char* c, std::uint32_t& out);
  // Forms 0, 1 and 2 (decimal text); false for every other form.
  bool WriteInteger(ConfigurationType type, const char* a, const char* b, const char* c, std::uint32_t value);
  // False for the empty text; otherwise true when the 32-bit atoi of the text
  // is above 0, false below 0, and at 0 true only when the first character
  // after leading white space is "0".
  static bool IsValidNumberString(const char* text);

 private:
  ConfigurationImplementation() = default;
};

class ConfigurationNumber {
 public:
  ConfigurationNumber(ConfigurationType type, const char* a, const char* b, const char* c, std::uint32_t defaultValue);
  virtual ~ConfigurationNumber() = default;

  void Load();
  void Set(std::uint32_t value);
  std::uint32_t Get() const { return m_value; }

 private:
  ConfigurationType m_type;
  Stringy m_a;
  Stringy m_b;
  Stringy m_c;
  std::uint32_t m_value;
};

class ConfigurationString {
 public:
  ConfigurationString(ConfigurationType type, const char* a, const char* b, const char* c, const char* defaultValue);
  virtual ~ConfigurationString() = default;

  void Load();
  void Set(const char* value);
  const Stringy& Get() const { return m_value; }

 private:
  ConfigurationType m_type;
  Stringy m_a;
  Stringy m_b;
  Stringy m_c;
  Stringy m_value;
};
