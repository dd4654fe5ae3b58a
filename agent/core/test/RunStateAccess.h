// Test helper: puts the process-wide run state (ControlManager, the kill
// flag, the UDP listener) back to its start, and switches what only the
// registration logic switches in the agent (listening, unregistered).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "ControlManager.h"
#include "TVListener.h"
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
  static void SetUnregistered(bool unregistered) { ControlManager::s_unregistered = unregistered; }
  static bool ForceRegisterSet() { return ControlManager::s_forceRegister; }
  static bool ForceRelaySelectSet() { return ControlManager::s_forceRelaySelect; }
};

namespace runstate {

// A loopback UDP port that was free a moment ago.
inline unsigned short FreeLoopbackPort() {
  int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// Opens the listener on the loopback address and switches listening on;
// returns the port.
inline unsigned short ListenOnLoopback() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const unsigned short port = FreeLoopbackPort();
    if (TVListener::The().ListenTo(port, INADDR_LOOPBACK)) {
      ControlManagerTestAccess::SetListening(true);
      return port;
    }
  }
  return 0;
}

inline std::string Word(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
  return bytes;
}

// "KLD10" seq cmd arg1 "DONE", or with two arguments "KLD11" ... arg2 "DONE".
inline std::string CommandDatagram(std::uint32_t sequence, std::uint32_t command, std::uint32_t argument1) {
  return "KLD10" + Word(sequence) + Word(command) + Word(argument1) + "DONE";
}
inline std::string CommandDatagram(std::uint32_t sequence, std::uint32_t command, std::uint32_t argument1,
                                   std::uint32_t argument2) {
  return "KLD11" + Word(sequence) + Word(command) + Word(argument1) + Word(argument2) + "DONE";
}

inline void SendToLoopback(unsigned short port, const std::string& bytes) {
  int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::close(sender);
}

inline long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace runstate
