// TVListener: the agent's one UDP command socket.
//
// It never blocks and never runs on its own: the main thread asks it whether
// a command is waiting (a peek, GetPendingMessage(nullptr)) and takes one
// command a pass (GetPendingMessage(&command)). Each peek reads what is
// queued on the socket, so that junk costs only its reading and cannot fill
// the queue while the main thread works: the commands among it are held, up
// to kMostHeldCommands, and taken in the order they came. Datagrams that are
// not one of the two command forms are dropped without a word:
//   "KLD10" seq cmd arg1 "DONE"       (21 bytes, numbers 32-bit big-endian)
//   "KLD11" seq cmd arg1 arg2 "DONE"  (25 bytes)
// A datagram whose sequence number is one of the last five accepted (both
// forms share the window, which outlives Shutdown and ListenTo) is dropped
// too. Every accepted datagram is told to the arrival hook, which the agent
// core sets to wake its evaluation, and to the command poll (so a command
// that also comes by poll runs once). The sender's address decides nothing:
// relays may send from any address. Main thread only; no locks. The socket
// is close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ControlCommand.h"

// Kept for the debug log only ("ListenerState: " and the name).
enum class ListenerState {
  NotListening = 0,
  StartupFailed = 1,
  InvalidSocket = 2,
  SocketError = 3,
  BindFailed = 4,
  IoctlFailed = 5,
  RecvFailed = 6,
  ConnectionClosed = 7,
};
const char* ListenerStateName(ListenerState state);

class TVListener {
public:
  // Commands a peek holds at most; further datagrams wait on the socket.
  static constexpr std::size_t kMostHeldCommands = 16;

  static TVListener& The();

  TVListener(const TVListener&) = delete;
  TVListener& operator=(const TVListener&) = delete;

  // Opens a non-blocking UDP socket bound to the port on all local IPv4
  // addresses; true when a socket is open. A socket already open on that
  // port and address is kept, with the datagrams queued on it and the
  // commands read but not yet taken; any other open socket is closed first.
  bool ListenTo(unsigned short port);
  // The same bound to one address (host byte order); the tests bind the
  // loopback address only.
  bool ListenTo(unsigned short port, std::uint32_t address);
  // Closes the socket if one is open; peeked, untaken commands are dropped.
  void Shutdown();

  // With null (a peek): reads the queued datagrams, holding the commands
  // among them, until none is left or the held commands fill their room
  // (and at most a few thousand a call, so that a flood cannot hold the
  // caller); true when a command is held. With a destination (a take): the
  // oldest held command, copied out and forgotten, without a read; with none
  // held, datagrams are read until one is a command, which is taken. False
  // when nothing waits, without a socket, when every datagram read was
  // dropped and on a receive error (which closes the socket and keeps what
  // was held).
  bool GetPendingMessage(ControlCommand* command);

  // Called for each accepted datagram, before the command is handed out;
  // null for none (the start).
  using ArrivalHook = void (*)();
  void SetArrivalHook(ArrivalHook hook) { m_arrivalHook = hook; }

  ListenerState GetListenerState() const { return m_state; }

private:
  static constexpr std::size_t kWindowSize = 5;

  TVListener() = default;
  ~TVListener();

  bool SetupListener(unsigned short port, std::uint32_t address);
  void ShutdownListener();
  // Closes the socket, keeping the held commands.
  void CloseSocket();
  void SetListenerState(ListenerState state);
  // Reads the queue into the held commands (a peek).
  void ReadQueued();
  // Receives until a datagram is an accepted command (true) or none is
  // left to read.
  bool ReceiveCommand(ControlCommand& received);
  // One non-blocking receive; true when it was an accepted command. more
  // tells whether another datagram may be read at once.
  bool ReceiveOne(ControlCommand& received, bool& more);
  // True when the sequence number was new; it then joins the window.
  bool RecordSequence(std::uint32_t sequence);

  // -1: no socket (0 is a descriptor like any other).
  int m_socket = -1;
  // Where the open socket is bound (host byte order).
  unsigned short m_port = 0;
  std::uint32_t m_address = 0;
  // Commands read by peeks and not yet taken, oldest at m_heldFirst.
  ControlCommand m_held[kMostHeldCommands];
  std::size_t m_heldFirst = 0;
  std::size_t m_heldCount = 0;
  std::uint32_t m_windowCount = 0;
  std::uint32_t m_window[kWindowSize] = {};  // oldest first
  ListenerState m_state = ListenerState::NotListening;
  ArrivalHook m_arrivalHook = nullptr;
};
