#include "ConsoleUser.h"

#include <cstring>

namespace {

// Room for a utmp user name, as the platform form keeps it.
char consoleUser[33];
bool haveConsoleUser = false;

}  // namespace

const char* GetLocalUserOnConsole() { return haveConsoleUser ? consoleUser : nullptr; }

void SetLocalUserOnConsole(const char* name) {
  haveConsoleUser = name != nullptr;
  if (name) {
    std::strncpy(consoleUser, name, sizeof consoleUser - 1);
    consoleUser[sizeof consoleUser - 1] = '\0';
  }
}
