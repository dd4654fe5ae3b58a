// TVListener: the agent's one UDP command socket.
//
// It never blocks and never runs on its own: the main thread asks it whether
// a command is waiting (a peek, GetPendingMessage(nullptr)) and takes the
// command once per pass (GetPendingMessage(&command)). At most one received
// command is kept; a peeked command stays until it is taken, so every later
// peek answers true without reading the socket. Datagrams that are not one of
// the two command forms are dropped without a word:
//   "KLD10" seq cmd arg1 "DONE"       (21 bytes, numbers 32-bit big-endian)
//   "KLD11" seq cmd arg1 arg2 "DONE"  (25 bytes)
// Every accepted datagram is told to the command poll (so a command that
// also comes by poll runs once) and to the arrival hook, which the agent core
// sets to wake its evaluation. Main thread only; no locks. The socket is
// close-on-exec.
#pragma once

#include <cstdint>

#include "ControlCommand.h"

class TVListener {
public:
  static TVListener& The();

  TVListener(const TVListener&) = delete;
  TVListener& operator=(const TVListener&) = delete;

  // Closes any open socket, then opens a non-blocking UDP socket bound to
  // the port on all local IPv4 addresses; true when a socket is open.
  bool ListenTo(unsigned short port);
  // The same bound to one address (host byte order); the tests bind the
  // loopback address only.
  bool ListenTo(unsigned short port, std::uint32_t address);
  // Closes the socket if one is open; a peeked, untaken command is dropped.
  void Shutdown();

  // With null: true when a command is waiting, reading at most one datagram
  // to find out and keeping what it read. With a destination: true and the
  // command copied out (and forgotten) when one was waiting or has just
  // arrived. False when nothing waits, without a socket, for a dropped
  // datagram and on a receive error (which closes the socket).
  bool GetPendingMessage(ControlCommand* command);

  // Called for each accepted datagram, before the command is handed out;
  // null for none (the start).
  using ArrivalHook = void (*)();
  void SetArrivalHook(ArrivalHook hook) { m_arrivalHook = hook; }

private:
  TVListener() = default;
  ~TVListener();

  // One non-blocking receive; true when it stored an accepted command.
  bool ReceiveOne();

  int m_socket = -1;
  bool m_messagePending = false;
  ControlCommand m_pending;
  ArrivalHook m_arrivalHook = nullptr;
};
