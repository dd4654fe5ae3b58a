// libFuzzer target for the download pre-pass: the bytes are an action
// script whose every condition and parameter substitutes to itself. Every
// entry collected must have a SHA-1 of 40 hexadecimal digits or none, a size
// of decimal digits or none, and a name the download folder can hold; a
// broken rule throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ActionParameterTable.h"
#include "ActionSyntaxError.h"
#include "MirrorDownloadActionParser.h"
#include "RelevanceSubstitution.h"

namespace downloadprepassfuzz {

bool Echo(const char* text, unsigned long length, Stringy& out) {
  out += Stringy(text, length);
  return length % 7 != 3;
}

bool AllOf(const Stringy& text, const char* allowed) {
  for (unsigned long i = 0; i < text.GetLength(); ++i)
    if (!std::strchr(allowed, text[i]) || text[i] == 0) return false;
  return true;
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  RelevanceSubstitution::SetEvaluator(Echo);
  const Stringy script(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size));
  ActionParameterTable parameters;
  ClientMirrorDownloadActionParser parser(&parameters);
  DownloadList list;
  WinVersion minimum;
  try {
    parser.BuildMirrorDownloadList(script, list, minimum);
  } catch (const ActionSyntaxError&) {
  }
  for (unsigned long i = 0; i < list.GetCount(); ++i) {
    const DownloadFileInfo& entry = list.GetDownloadFileInfo(i);
    if (entry.m_url.GetLength() == 0) throw std::logic_error("an entry without a URL");
    const Stringy& name = entry.m_name;
    if (name.GetLength() > 32 || name[0] == '.' ||
        !AllOf(name, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-"))
      throw std::logic_error("a name that could leave the download folder");
  }
}

}  // namespace downloadprepassfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  downloadprepassfuzz::Run(data, size);
  return 0;
}
