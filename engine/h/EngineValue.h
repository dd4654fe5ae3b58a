// The values of the engine's language: booleans, signed 64-bit integers and
// byte strings, and the bounds every text and value keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

enum class ValueType : std::uint8_t { Boolean, Integer, String, Nothing };

struct Value {
  ValueType m_type = ValueType::Nothing;
  bool m_boolean = false;
  std::int64_t m_integer = 0;
  std::string m_text;

  static Value Boolean(bool b) {
    Value v;
    v.m_type = ValueType::Boolean;
    v.m_boolean = b;
    return v;
  }
  static Value Integer(std::int64_t i) {
    Value v;
    v.m_type = ValueType::Integer;
    v.m_integer = i;
    return v;
  }
  static Value String(std::string s) {
    Value v;
    v.m_type = ValueType::String;
    v.m_text = std::move(s);
    return v;
  }
};

// Bounds: a whole expression text, one word, one string constant after its
// %XX escapes are decoded, the words of one phrase, the nesting of one
// expression, and any value built while evaluating (a concatenation, a
// header read).
constexpr std::size_t kMaxTextBytes = 1u << 20;
constexpr std::size_t kMaxWordBytes = 64;
constexpr std::size_t kMaxStringConstantBytes = 1u << 16;
constexpr std::size_t kMaxPhraseWords = 8;
constexpr std::size_t kMaxNesting = 200;
constexpr std::size_t kMaxValueBytes = 1u << 20;
// The values one plural word may produce.
constexpr std::size_t kMaxPluralValues = 100000;

// "boolean", "integer", "string", "nothing".
const char* TypeName(ValueType type);
// A value as text: booleans "True" or "False", integers in decimal.
std::string AsText(const Value& value);
bool SameValue(const Value& a, const Value& b);
// FNV-1a over bytes, continuing from seed.
std::uint64_t Hash(const void* bytes, std::size_t length, std::uint64_t seed = 14695981039346656037ull);
std::uint64_t HashValue(const Value& value, std::uint64_t seed);

}  // namespace engine
