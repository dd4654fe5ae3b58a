// Test helpers for writing XML and reading it back: a sink that keeps what
// the writer writes, and what this system's reader gives back for text its
// writer wrote. The bytes come back as written, except that a control
// character XML cannot hold comes back as the reference the writer put in
// its place, which the reader leaves as it is.
#pragma once

#include <cstring>
#include <string>

#include "CharacterReceiverPL.h"

class StringSink : public CharacterReceiverPL {
public:
  using CharacterReceiverPL::Write;
  void Write(const char* text) override { m_out += text; }
  void Write(const char* text, unsigned length) override { m_out.append(text, strnlen(text, length)); }
  void Write(char c) override { m_out += c; }
  void WriteNewLine() override { m_out += '\n'; }
  std::string m_out;
};

inline std::string ExpectedReadBack(const std::string& written) {
  std::string out;
  for (unsigned char c : written) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += "&#xfffd;";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
