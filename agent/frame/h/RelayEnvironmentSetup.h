// The agent core's side of relay selection and registration: the relay
// environment the network layer reads (options, run state, debug lines, the
// registration request) and the registration environment the reporting
// layer reads (stored id, sequence, listen port, server version). Installed
// with the other network slots by InstallNetworkServices.
//
// Relevance goes to the evaluation engine (false while none is loaded)
// unless a test sets s_evaluateRelevance.
#pragma once

#include <cstdint>

#include "Stringy.h"

void InstallRelayEnvironment();

struct RelayEnvironmentSeams {
  // Answers a relevance expression in place of the engine; null: the
  // engine answers.
  static bool (*s_evaluateRelevance)(const char* text, Stringy& out);
  // The clock of relay selection's pacing; null: Instant::Now().
  static std::int64_t (*s_now)();
};
