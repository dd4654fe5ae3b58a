/*
 * Moves question and answer text between memory and files. MakeTemporaryFile creates an empty file
 * and gives its name, SaveText fills a file that already exists, and LoadText reads one back
 * whole. Failure is a false return, and the two that fill a string change it only on success.
 */
#include "QuestionFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

bool MakeTemporaryFile(std::string& path) {
  const char* folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = P_tmpdir;
  std::string name = std::string(folder) + "/querioXXXXXX";
  // mkstemp writes the chosen name over the six X's, so it needs a writable copy ending in NUL.
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = ::mkstemp(pattern.data());  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return false;
  ::close(fd);
  path = pattern.data();
  return true;
}

bool SaveText(const char* path, const char* text) {
  if (!text) return false;
  // Without O_CREAT a missing file is an error, and O_NOFOLLOW refuses a path whose last part is a
  // symbolic link.
  const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t left = std::strlen(text);
  bool ok = true;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop moves on by n; an interrupted call is
    // repeated.
    const ssize_t n = ::write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    text += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool LoadText(const char* path, std::string& text) {
  struct stat status;
  if (::stat(path, &status) != 0) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  const std::size_t got = bytes.empty() ? 0 : std::fread(&bytes[0], 1, bytes.size(), file);
  std::fclose(file);
  // A file that shrank since stat counts as a failure.
  if (got != bytes.size()) return false;
  bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
  text.swap(bytes);
  return true;
}
