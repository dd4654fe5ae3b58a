// libFuzzer target for the request reader. The input is the program's whole
// standard input. The reader touches nothing but its input stream, so no
// input may open the display; every input ends either in a request or in
// one error answer of a single line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "UIFrame.h"
#include "UIRequest.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // fmemopen wants writable storage and at least one byte of it.
  std::vector<char> copy(data, data + size);
  copy.push_back('\0');
  FILE* in = fmemopen(copy.data(), size, "r");
  if (!in) return 0;
  UIRequest request;
  const char* error = ReadUIRequest(in, request);
  std::fclose(in);
  Require(toplevel == nullptr);
  if (error) {
    Require(error[0] != '\0' && std::strchr(error, '\n') == nullptr);
  } else {
    Require(!request.m_title.empty());
    Require(!request.m_auto || request.m_autoTime >= 1);
  }
  return 0;
}
