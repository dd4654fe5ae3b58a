#include "MessagesDebugLog.h"

#include <atomic>

namespace {
std::atomic<MessagesDebugHook> g_hook{nullptr};
}

void SetMessagesDebugHook(MessagesDebugHook hook) { g_hook.store(hook); }

void MessagesDebugLine(const char* text, const char* detail) {
  MessagesDebugHook hook = g_hook.load();
  if (!hook) return;
  try {
    hook(text, detail);
  } catch (...) {
    // A log line is never worth a failure of its caller.
  }
}
