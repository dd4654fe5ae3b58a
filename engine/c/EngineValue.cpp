/*
 * Names, prints, compares and hashes the engine's tagged values; m_type decides which member
 * counts, and the others are ignored. Equality and hashing both take the type into account, so
 * True and the integer 1 stay distinct.
 */
#include "EngineValue.h"

namespace engine {

const char* TypeName(ValueType type) {
  switch (type) {
    case ValueType::Boolean: return "boolean";
    case ValueType::Integer: return "integer";
    case ValueType::String: return "string";
    case ValueType::Nothing: return "nothing";
  }
  return "nothing";
}

std::string AsText(const Value& value) {
  switch (value.m_type) {
    case ValueType::Boolean: return value.m_boolean ? "True" : "False";
    case ValueType::Integer: return std::to_string(value.m_integer);
    case ValueType::String: return value.m_text;
    case ValueType::Nothing: return std::string();
  }
  return std::string();
}

bool SameValue(const Value& a, const Value& b) {
  if (a.m_type != b.m_type) return false;
  switch (a.m_type) {
    case ValueType::Boolean: return a.m_boolean == b.m_boolean;
    case ValueType::Integer: return a.m_integer == b.m_integer;
    case ValueType::String: return a.m_text == b.m_text;
    case ValueType::Nothing: return true;
  }
  return false;
}

// Mixes each byte in by xor before multiplying, as FNV-1a does, so the order of bytes matters.
// Passing one result as the next seed chains several pieces; a length of 0 returns the seed and
// never touches the pointer.
std::uint64_t Hash(const void* bytes, std::size_t length, std::uint64_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  std::uint64_t h = seed;
  for (std::size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::uint64_t HashValue(const Value& value, std::uint64_t seed) {
  unsigned char type = static_cast<unsigned char>(value.m_type);
  std::uint64_t h = Hash(&type, 1, seed);
  switch (value.m_type) {
    case ValueType::Boolean: {
      unsigned char b = value.m_boolean ? 1 : 0;
      return Hash(&b, 1, h);
    }
    case ValueType::Integer: return Hash(&value.m_integer, sizeof value.m_integer, h);
    case ValueType::String: {
      // The length goes in before the text, so that "ab" followed by "c" does not feed the same
      // bytes as "a" followed by "bc".
      std::uint64_t length = value.m_text.size();
      return Hash(value.m_text.data(), value.m_text.size(), Hash(&length, sizeof length, h));
    }
    case ValueType::Nothing: return h;
  }
  return h;
}

}  // namespace engine
