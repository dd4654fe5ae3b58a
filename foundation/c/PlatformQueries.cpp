/*
 * Answers questions about the running Linux system: character set, boot time, process names and
 * host names. The answers come from libc or from small files under /proc, and failures show in the
 * returned value. The character set and the utmp functions work on static data, so concurrent
 * calls need a lock held by the caller.
 */
#include "PlatformQueries.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Stringy.h"

namespace {

// Reads at most limit bytes of a small kernel or system file; false when it
// cannot be opened or read.
bool ReadSmallFile(const char* path, std::size_t limit, std::string& bytes) {
  int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return false;
  bytes.clear();
  char chunk[4096];
  bool ok = true;
  // Files under /proc do not tell their length beforehand, so reading goes on until the end or the
  // limit; the last chunk is cut to fit. An interrupted read is simply repeated.
  while (bytes.size() < limit) {
    ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.append(chunk, std::min(static_cast<std::size_t>(got), limit - bytes.size()));
  }
  ::close(descriptor);
  return ok;
}

// The "btime" line of the kernel statistics; 0 when there is none.
long KernelBootTime(const char* statFile) {
  std::string stat;
  if (!statFile || !ReadSmallFile(statFile, 1 << 22, stat)) return 0;
  // The word counts only at the start of a line: at the very beginning, or after a line feed,
  // which is then skipped as a seventh character.
  std::size_t at = stat.compare(0, 6, "btime ") == 0 ? 0 : stat.find("\nbtime ");
  if (at == std::string::npos) return 0;
  at += stat[at] == '\n' ? 7 : 6;
  char* end = nullptr;
  long value = std::strtol(stat.c_str() + at, &end, 10);
  // No digits, or a value not above 0, is reported as 0, which BootSecondsFrom takes for no
  // answer.
  if (end == stat.c_str() + at || value <= 0) return 0;
  return value;
}

}  // namespace

const char* GetCurrentCharSet() {
  static Stringy charSet;
  const char* name = ::nl_langinfo(CODESET);
  // The text is kept in a static so that it outlives the call; the next call assigns it anew, so
  // callers should copy what they want to keep.
  charSet = name ? name : "";
  return charSet.Text();
}

namespace platformqueries {

// Tries the boot record in utmp, then the kernel statistics, and at last settles for the earliest
// login record. The utmp file name is a setting of the whole process and is put back to the
// default at the end.
long BootSecondsFrom(const char* utmpFile, const char* statFile) {
  long answer = 0;
  bool found = false;
  if (utmpFile && ::utmpname(utmpFile) == 0) {
    ::setutent();
    struct utmp query;
    std::memset(&query, 0, sizeof query);
    query.ut_type = BOOT_TIME;
    if (const struct utmp* record = ::getutid(&query)) {
      answer = record->ut_tv.tv_sec;
      found = true;
    }
    ::endutent();
  }
  if (!found) {
    answer = KernelBootTime(statFile);
    found = answer != 0;
  }
  if (!found && utmpFile && ::utmpname(utmpFile) == 0) {
    long bound = static_cast<long>(std::time(nullptr));
    ::setutent();
    while (const struct utmp* record = ::getutent()) {
      const long when = record->ut_tv.tv_sec;
      // The bound sinks to the earliest time seen: with now at 1000, records of 700, 0, 400 and
      // 900 give 400. Records without a time are passed over.
      if (when != 0 && when < bound) {
        bound = when;
        answer = when;
      }
    }
    ::endutent();
  }
  ::utmpname(_PATH_UTMP);
  return answer;
}

}  // namespace platformqueries

long BootSecondsSince1970() { return platformqueries::BootSecondsFrom(_PATH_UTMP, "/proc/stat"); }

bool ProcessIdToName(unsigned long processId, char* name, unsigned long nameSize) {
  if (!name) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lu/comm", processId);
  std::string comm;
  if (!ReadSmallFile(path, 64, comm)) return false;
  // The kernel ends the name with a line feed.
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  // The NUL needs room as well, so "bash" takes a nameSize of at least 5. A name that does not fit
  // is refused, not cut.
  if (comm.empty() || comm.size() >= nameSize) return false;
  std::memcpy(name, comm.c_str(), comm.size() + 1);
  return true;
}

bool ProcessIdToPath(unsigned long, char*, unsigned long) { return false; }

bool GetDnsDomainName(char** name, void* (*allocate)(unsigned long)) {
  if (!name || !allocate) return false;
  char host[1024];
  if (::gethostname(host, 1023) != 0) return false;
  host[1023] = '\0';
  hostent entry;
  char work[2048];
  hostent* found = GetHostByName(host, entry, work, sizeof work);
  if (!found || !found->h_name) return false;
  const unsigned long length = std::strlen(found->h_name);
  // The name found may lie in the local work area, so it is copied into memory from the caller's
  // allocator, which the caller then owns.
  char* copy = static_cast<char*>(allocate(length + 1));
  if (!copy) return false;
  std::memcpy(copy, found->h_name, length + 1);
  *name = copy;
  return true;
}

// The entry's strings lie in the caller's buffer, so the result is good only as long as both live.
// A buffer that is too small gives null.
hostent* GetHostByName(const char* host, hostent& result, char* buffer, unsigned long bufferLength) {
  std::memset(&result, 0, sizeof result);
  if (buffer && bufferLength) std::memset(buffer, 0, bufferLength);
  if (!host || !buffer) return nullptr;
  hostent* found = nullptr;
  int error = 0;
  if (::gethostbyname_r(host, &result, buffer, bufferLength, &found, &error) != 0) return nullptr;
  return found;
}
