// Runs the request reader over bytes held in memory, as the program runs it
// over its standard input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "UIRequest.h"

// The reader's error answer for the bytes, or null when they are a
// well-formed request (then request holds it).
const char* ReplayRequest(const std::uint8_t* bytes, std::size_t length, UIRequest& request);
