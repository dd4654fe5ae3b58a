// Test helper: puts the process-wide run state (ControlManager, the kill
// flag, the UDP listener) back to its start, and switches what only the
// registration logic switches in the agent (listening, unregistered).
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "ControlManager.h"
#include "TVListener.h"
#include "TestSupport.h"
#include "ThreadKiller.h"

struct ControlManagerTestAccess {
  static void Restart() {
    ControlManager& manager = ControlManager::The();
    manager.m_stopRequested.store(false);
    manager.m_stopReason.store(stopreason::kNone);
    manager.m_listening = false;
    manager.m_gatherAllPending = false;
    manager.m_gatherSelectedPending = false;
    manager.m_connectedToNetwork = true;
    ControlManager::s_forceRegister = false;
    ControlManager::s_forceRelaySelect = false;
    ControlManager::s_unregistered = false;
    ControlManager::s_hardClientResetPending = false;
    ControlManager::s_softClientResetPending = false;
    ThreadKiller::m_kill.store(false);
    TVListener::The().Shutdown();
  }
  static void SetListening(bool listening) { ControlManager::The().m_listening = listening; }
  static bool Listening() { return ControlManager::The().m_listening; }
  static void SetUnregistered(bool unregistered) { ControlManager::s_unregistered = unregistered; }
  static bool ForceRegisterSet() { return ControlManager::s_forceRegister; }
  static bool ForceRelaySelectSet() { return ControlManager::s_forceRelaySelect; }
  // The wait of one slice of Sleep.
  static void (*&SliceSleep())(unsigned long) { return ControlManager::s_sliceSleep; }
};

namespace runstate {

// Opens the listener on the loopback address and switches listening on;
// returns the port.
inline unsigned short ListenOnLoopback() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const unsigned short port = testsupport::FreeLoopbackUdpPort();
    if (TVListener::The().ListenTo(port, INADDR_LOOPBACK)) {
      ControlManagerTestAccess::SetListening(true);
      return port;
    }
  }
  return 0;
}

// "KLD10" seq cmd arg1 "DONE", or with two arguments "KLD11" ... arg2 "DONE".
inline std::string CommandDatagram(std::uint32_t sequence, std::uint32_t command, std::uint32_t argument1) {
  using testsupport::BigEndianWord;
  return "KLD10" + BigEndianWord(sequence) + BigEndianWord(command) + BigEndianWord(argument1) + "DONE";
}
inline std::string CommandDatagram(std::uint32_t sequence, std::uint32_t command, std::uint32_t argument1,
                                   std::uint32_t argument2) {
  using testsupport::BigEndianWord;
  return "KLD11" + BigEndianWord(sequence) + BigEndianWord(command) + BigEndianWord(argument1) +
         BigEndianWord(argument2) + "DONE";
}

inline long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace runstate
