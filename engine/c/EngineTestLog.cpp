#include "EngineTestLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace engine {

void TestLogLine(const char* prefix, const std::string& text) {
  const char* path = std::getenv("KLD_ENGINE_TEST_LOG");
  if (!path || !*path) return;
  static const char digits[] = "0123456789abcdef";
  std::string line(prefix);
  for (unsigned char c : text) {
    if (c < 32 || c > 126 || c == '%') {
      line += '%';
      line += digits[c >> 4];
      line += digits[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return;
  ssize_t written = ::write(file, line.data(), line.size());
  (void)written;  // the log is a test aid: a short write loses a line, nothing more
  ::close(file);
}

}  // namespace engine
