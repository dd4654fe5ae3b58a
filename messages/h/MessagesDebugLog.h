// The debug-log hook of the messages subsystem: the few events that must not
// pass unseen but may not throw (a revocation store that did not load or
// save) are handed to a function the agent installs at start-up. The
// subsystem does not link the agent core; without a hook the lines are
// dropped. Install the hook before other threads start.
#pragma once

// text: a fixed sentence; detail: what it concerns (a path), may be null.
using MessagesDebugHook = void (*)(const char* text, const char* detail);

void SetMessagesDebugHook(MessagesDebugHook hook);
void MessagesDebugLine(const char* text, const char* detail = nullptr);
