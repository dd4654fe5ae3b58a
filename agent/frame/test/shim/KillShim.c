/* A preloaded library that kills the process at a chosen change of its file
 * tree, for the crash trials of the agent.
 *
 * It counts the calls of rename, renameat, renameat2, unlink, unlinkat and
 * rmdir whose path (or first path) lies below KLD_SHIM_ROOT, but only while
 * the file KLD_SHIM_ARM exists. The call that would be number
 * KLD_SHIM_KILL_AT (1 is the first; 0 or unset: none), or the first one
 * whose call and path text ("unlink /path") holds KLD_SHIM_KILL_MATCH, is
 * not made: the process gets SIGKILL instead. Every counted call is appended to
 * KLD_SHIM_LOG as "number call path", the fatal one followed by " KILL".
 * Children do not inherit the library (LD_PRELOAD is dropped at load). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* root;
static size_t rootLength;
static const char* arm;
static const char* logPath;
static long killAt;
static const char* killMatch;
static atomic_long counted;

__attribute__((constructor)) static void Load(void) {
  root = getenv("KLD_SHIM_ROOT");
  rootLength = root ? strlen(root) : 0;
  arm = getenv("KLD_SHIM_ARM");
  logPath = getenv("KLD_SHIM_LOG");
  const char* at = getenv("KLD_SHIM_KILL_AT");
  killAt = at ? strtol(at, NULL, 10) : 0;
  killMatch = getenv("KLD_SHIM_KILL_MATCH");
  if (killMatch && !*killMatch) killMatch = NULL;
  unsetenv("LD_PRELOAD");
}

/* The path as the call names it, made absolute for a descriptor-relative
 * one. */
static void Absolute(int folder, const char* path, char* out, size_t size) {
  if (path[0] == '/' || folder == AT_FDCWD) {
    if (path[0] == '/') {
      snprintf(out, size, "%s", path);
    } else {
      char here[PATH_MAX];
      snprintf(out, size, "%s/%s", getcwd(here, sizeof here) ? here : ".", path);
    }
    return;
  }
  char link[64];
  char folderPath[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  ssize_t n = readlink(link, folderPath, sizeof folderPath - 1);
  if (n < 0) n = 0;
  folderPath[n] = '\0';
  snprintf(out, size, "%s/%s", folderPath, path);
}

/* Counts the call; kills the process when it is the chosen one. */
static void Count(const char* call, int folder, const char* path) {
  if (!root || !arm || !path) return;
  char full[PATH_MAX + 64];
  Absolute(folder, path, full, sizeof full);
  if (strncmp(full, root, rootLength) != 0) return;
  if (access(arm, F_OK) != 0) return;
  const long number = atomic_fetch_add(&counted, 1) + 1;
  char described[PATH_MAX + 128];
  snprintf(described, sizeof described, "%s %s", call, full);
  const int fatal = (killAt > 0 && number == killAt) || (killMatch && strstr(described, killMatch));
  if (logPath) {
    char line[PATH_MAX + 128];
    int length = snprintf(line, sizeof line, "%ld %s%s\n", number, described, fatal ? " KILL" : "");
    int descriptor = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor >= 0) {
      if (length > 0) {
        ssize_t written = write(descriptor, line, (size_t)length);
        (void)written;
      }
      close(descriptor);
    }
  }
  if (fatal) kill(getpid(), SIGKILL);
}

typedef int (*OnePath)(const char*);
typedef int (*TwoPaths)(const char*, const char*);
typedef int (*TwoPathsAt)(int, const char*, int, const char*);
typedef int (*TwoPathsAtFlags)(int, const char*, int, const char*, unsigned int);
typedef int (*OnePathAt)(int, const char*, int);

#define NEXT(name, type) \
  static type next;      \
  if (!next) next = (type)dlsym(RTLD_NEXT, name)

int rename(const char* from, const char* to) {
  NEXT("rename", TwoPaths);
  Count("rename", AT_FDCWD, from);
  return next(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  NEXT("renameat", TwoPathsAt);
  Count("renameat", fromFolder, from);
  return next(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  NEXT("renameat2", TwoPathsAtFlags);
  Count("renameat2", fromFolder, from);
  return next(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path) {
  NEXT("unlink", OnePath);
  Count("unlink", AT_FDCWD, path);
  return next(path);
}

int unlinkat(int folder, const char* path, int flags) {
  NEXT("unlinkat", OnePathAt);
  Count("unlinkat", folder, path);
  return next(folder, path, flags);
}

int rmdir(const char* path) {
  NEXT("rmdir", OnePath);
  Count("rmdir", AT_FDCWD, path);
  return next(path);
}
