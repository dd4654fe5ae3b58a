#include "ReplayRequest.h"

#include <cstdio>
#include <vector>

const char* ReplayRequest(const std::uint8_t* bytes, std::size_t length, UIRequest& request) {
  // fmemopen wants writable storage and at least one byte of it.
  std::vector<char> copy(bytes, bytes + length);
  copy.push_back('\0');
  FILE* in = fmemopen(copy.data(), length, "r");
  if (!in) return "fmemopen failed";
  const char* error = ReadUIRequest(in, request);
  std::fclose(in);
  return error;
}
