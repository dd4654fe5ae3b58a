// The engine's test log: when the environment variable KLD_ENGINE_TEST_LOG
// names a file, the engine appends to it one line per expression whose text
// it ends ("ended " and the text) and one per Fingerprint_Seems_Unchanged
// call ("fingerprint " and the answer, 0 or 1), so that tests can count
// evaluations. Bytes below 32, above 126 and "%" are written as "%" and two
// lower-case hexadecimal digits; each line is one append.
//
// Canned results: when KLD_ENGINE_CANNED_RESULTS names a file, each of its
// lines "true TEXT", "false TEXT" or "error TEXT" makes the expression whose
// whole text is TEXT give that boolean or fail with an engine error,
// whatever TEXT means. The file is read at each expression's end.
#pragma once

#include <string>

namespace engine {

void TestLogLine(const char* prefix, const std::string& text);

enum class CannedResult { cNone, cTrue, cFalse, cError };
CannedResult FindCannedResult(const std::string& text);

}  // namespace engine
