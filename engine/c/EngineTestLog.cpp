/*
 * Two aids for tests, each switched on by an environment variable that names a file and idle
 * without it. TestLogLine appends one escaped line to a log, and FindCannedResult looks a text up
 * among prepared results.
 */
#include "EngineTestLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace engine {

void TestLogLine(const char* prefix, const std::string& text) {
  const char* path = std::getenv("KLD_ENGINE_TEST_LOG");
  if (!path || !*path) return;
  static const char digits[] = "0123456789abcdef";
  std::string line(prefix);
  for (unsigned char c : text) {
    // Escaping "%" as well keeps the line reversible: a newline becomes "%0a" and a percent sign
    // "%25", so one text stays on one line.
    if (c < 32 || c > 126 || c == '%') {
      line += '%';
      line += digits[c >> 4];
      line += digits[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  // O_APPEND and a single write put the line at the file's current end, even with several writers.
  const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  ssize_t written = ::write(file, line.data(), line.size());
  (void)written;  // the log is a test aid: a short write loses a line, nothing more
  ::close(file);
}

CannedResult FindCannedResult(const std::string& text) {
  const char* path = std::getenv("KLD_ENGINE_CANNED_RESULTS");
  if (!path || !*path) return CannedResult::cNone;
  std::ifstream file(path);
  static const struct {
    const char* word;
    CannedResult result;
  } kinds[] = {{"true ", CannedResult::cTrue}, {"false ", CannedResult::cFalse}, {"error ", CannedResult::cError}};
  std::string line;
  while (std::getline(file, line)) {
    for (const auto& kind : kinds) {
      const std::string word(kind.word);
      // The whole rest of the line must equal the text, and the first matching line wins.
      if (line.compare(0, word.size(), word) == 0 && line.compare(word.size(), std::string::npos, text) == 0)
        return kind.result;
    }
  }
  return CannedResult::cNone;
}

}  // namespace engine
