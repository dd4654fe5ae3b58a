// The engine's test log: when the environment variable KLD_ENGINE_TEST_LOG
// names a file, the engine appends to it one line per expression whose text
// it ends ("ended " and the text) and one per Fingerprint_Seems_Unchanged
// call ("fingerprint " and the answer, 0 or 1), so that tests can count
// evaluations. Bytes below 32, above 126 and "%" are written as "%" and two
// lower-case hexadecimal digits; each line is one append.
#pragma once

#include <string>

namespace engine {

void TestLogLine(const char* prefix, const std::string& text);

}  // namespace engine
