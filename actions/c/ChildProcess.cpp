#include "ChildProcess.h"

#include <pwd.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

extern char** environ;

namespace {

const char cXAuthority[] = "XAUTHORITY=";

}  // namespace

std::string ChildEnvironment::XAuthorityPath(const char* user) {
  if (!user || *user == '\0') return std::string();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir) return std::string();
    break;
  }
  std::string path(found->pw_dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += ".Xauthority";
  return path;
}

ChildEnvironment::ChildEnvironment(const char* consoleUser) {
  std::string home = XAuthorityPath(consoleUser);
  if (!home.empty()) m_xauthority = cXAuthority + home;
  for (char** e = environ; e && *e; ++e) {
    if (!m_xauthority.empty() && std::strncmp(*e, cXAuthority, sizeof cXAuthority - 1) == 0) continue;
    m_entries.emplace_back(*e);
  }
  if (!m_xauthority.empty()) m_entries.push_back(m_xauthority);
  for (std::string& entry : m_entries) m_pointers.push_back(&entry[0]);
  m_pointers.push_back(nullptr);
}

pid_t StartChildProcess(const char* path, char* const argv[], const ChildEnvironment& environment, bool searchPath,
                        int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  error = posix_spawn_file_actions_init(&actions);
  if (error != 0) return -1;
  error = posix_spawnattr_init(&attributes);
  if (error != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  pid_t pid = -1;
  error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes, &all);
  if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (error == 0) {
    error = searchPath ? posix_spawnp(&pid, path, &actions, &attributes, argv, environment.Entries())
                       : posix_spawn(&pid, path, &actions, &attributes, argv, environment.Entries());
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}
