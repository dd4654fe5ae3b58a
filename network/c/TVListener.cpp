/*
 * Receives control commands as small UDP datagrams on one nonblocking socket and hands them out
 * one at a time. ReceiveOne reads and checks a single datagram, drops repeats by sequence number
 * and tells the CommandPollingManager about each accepted command. GetPendingMessage is the way in
 * for the main loop: called without a command it moves what has arrived into a ring of held
 * commands, and called with one it takes the oldest held command before it turns to the socket.
 */
#include "TVListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "CommandPollingManager.h"
#include "NetworkServices.h"

namespace {

// Larger than both accepted forms on purpose: a longer datagram is cut to 128 bytes and fails the
// length test, while a buffer of 25 could make it look like the long form.
constexpr std::size_t kReceiveBufferSize = 128;
// The most datagrams one look reads: several times what the socket's queue
// holds of small datagrams, so a look empties a full queue of junk, yet a
// flood faster than the reading cannot hold the main thread.
constexpr int kMostReadsPerLook = 4096;
// The magic fills bytes 0 to 4, then come sequence, id and first argument at 5, 9 and 13, and the
// end mark at 17. The long form puts a second argument at 17 and its end mark at 21.
constexpr std::size_t kShortFormLength = 21;
constexpr std::size_t kLongFormLength = 25;

std::uint32_t LoadWord(const unsigned char* bytes) {
  // The highest byte comes first, so 0, 0, 1, 2 gives 258. Each byte is widened before its shift,
  // as a byte of 128 or more shifted by 24 would not fit in an int.
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

template <std::size_t N>
bool HasText(const unsigned char* bytes, const char (&text)[N]) {
  // N is the size of the whole array, so the closing zero of a string literal is compared as well.
  return std::memcmp(bytes, text, N) == 0;
}

}  // namespace

const char* ListenerStateName(ListenerState state) {
  switch (state) {
    case ListenerState::NotListening: return "NotListening";
    case ListenerState::StartupFailed: return "StartupFailed";
    case ListenerState::InvalidSocket: return "InvalidSocket";
    case ListenerState::SocketError: return "SocketError";
    case ListenerState::BindFailed: return "BindFailed";
    case ListenerState::IoctlFailed: return "IoctlFailed";
    case ListenerState::RecvFailed: return "RecvFailed";
    case ListenerState::ConnectionClosed: return "ConnectionClosed";
  }
  return "Unknown";
}

TVListener& TVListener::The() {
  static TVListener listener;
  return listener;
}

TVListener::~TVListener() {
  network::DebugMessage("TVListener destructor");
  m_state = ListenerState::NotListening;
  ShutdownListener();
}

bool TVListener::ListenTo(unsigned short port) { return ListenTo(port, INADDR_ANY); }

bool TVListener::ListenTo(unsigned short port, std::uint32_t address) {
  // The socket already bound there is kept, with what is queued on it and
  // the commands already read from it.
  if (m_socket >= 0 && m_port == port && m_address == address) return true;
  // Moving to another port or address discards the commands still held, and the old socket is gone
  // even if the new one cannot be set up.
  ShutdownListener();
  return SetupListener(port, address);
}

void TVListener::Shutdown() { ShutdownListener(); }

// Expects the former socket to be closed already. The members are set only after every step has
// succeeded, so each failure closes the local descriptor and leaves m_socket negative.
bool TVListener::SetupListener(unsigned short port, std::uint32_t address) {
  network::DebugMessage("SetupListener");
  int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) {
    SetListenerState(ListenerState::InvalidSocket);
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(address);
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(descriptor);
    SetListenerState(ListenerState::BindFailed);
    return false;
  }
  int on = 1;
  // Without this, a read from an empty queue would block the caller; with it, the read fails with
  // EAGAIN and the look ends.
  if (::ioctl(descriptor, FIONBIO, &on) != 0) {
    ::close(descriptor);
    SetListenerState(ListenerState::IoctlFailed);
    return false;
  }
  m_socket = descriptor;
  m_port = port;
  m_address = address;
  return true;
}

// Drops the held commands too, which CloseSocket by itself leaves in place.
void TVListener::ShutdownListener() {
  m_heldCount = 0;
  CloseSocket();
}

void TVListener::CloseSocket() {
  if (m_socket >= 0) {
    network::DebugMessage("ShutdownListener close socket");
    ::close(m_socket);
    m_socket = -1;
  } else {
    network::DebugMessage("ShutdownListener nop");
  }
}

void TVListener::SetListenerState(ListenerState state) {
  m_state = state;
  std::string line = "ListenerState: ";
  line += ListenerStateName(state);
  network::DebugMessage(line.c_str());
}

// Without a command this only reports whether one is held, after reading in what has arrived, and
// takes nothing out. With one, a false result leaves nothing to act on.
bool TVListener::GetPendingMessage(ControlCommand* command) {
  if (!command) {
    ReadQueued();
    return m_heldCount != 0;
  }
  if (m_heldCount != 0) {
    *command = m_held[m_heldFirst];
    // The ring's first index wraps to 0 after the last slot.
    m_heldFirst = (m_heldFirst + 1) % kMostHeldCommands;
    --m_heldCount;
    network::NewCommandUsed(static_cast<std::uint32_t>(command->m_id), command->m_argument1, command->m_argument2);
    return true;
  }
  if (!ReceiveCommand(*command)) return false;
  network::NewCommandArrived(static_cast<std::uint32_t>(command->m_id), command->m_argument1, command->m_argument2,
                             true);
  return true;
}

bool TVListener::RecordSequence(std::uint32_t sequence) {
  for (std::uint32_t i = 0; i < m_windowCount; ++i)
    if (m_window[i] == sequence) return false;
  // A full window forgets its oldest number to make room, so a repeat is recognised only among the
  // last kWindowSize accepted numbers.
  if (m_windowCount == kWindowSize) {
    for (std::size_t i = 1; i < kWindowSize; ++i) m_window[i - 1] = m_window[i];
    --m_windowCount;
  }
  m_window[m_windowCount++] = sequence;
  return true;
}

void TVListener::ReadQueued() {
  // Reading stops when the ring is full, and the remaining datagrams wait in the socket's queue
  // instead of being read and lost.
  for (int reads = 0; reads < kMostReadsPerLook && m_heldCount < kMostHeldCommands; ++reads) {
    ControlCommand received;
    bool more = false;
    if (ReceiveOne(received, more)) {
      m_held[(m_heldFirst + m_heldCount) % kMostHeldCommands] = received;
      ++m_heldCount;
      network::NewCommandArrived(static_cast<std::uint32_t>(received.m_id), received.m_argument1,
                                 received.m_argument2, false);
    }
    if (!more) return;
  }
}

// Skips dropped datagrams until one gives a command, the queue is empty or the limit on reads is
// reached.
bool TVListener::ReceiveCommand(ControlCommand& received) {
  for (int reads = 0; reads < kMostReadsPerLook; ++reads) {
    bool more = false;
    if (ReceiveOne(received, more)) return true;
    if (!more) return false;
  }
  return false;
}

// The result says whether received was filled, and more says whether another read is worthwhile.
// False with more set means one datagram was dropped or a read was interrupted; false without it
// means to stop looking.
bool TVListener::ReceiveOne(ControlCommand& received, bool& more) {
  more = false;
  if (m_socket < 0) return false;
  unsigned char bytes[kReceiveBufferSize];
  sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  ssize_t got = ::recvfrom(m_socket, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (got < 0) {
    // A signal is no failure of the socket.
    if (errno == EINTR || errno == EMSGSIZE) {
      more = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // The commands already read stay held for the main loop.
      SetListenerState(ListenerState::RecvFailed);
      // With the socket closed, later reads return at once instead of failing again.
      CloseSocket();
    }
    return false;
  }
  // A dropped datagram costs only its reading: the next one is read at once.
  more = true;
  const std::size_t length = static_cast<std::size_t>(got);
  // The exact length is tested first, so the comparisons and the loads below stay within the bytes
  // received.
  const bool shortForm = length == kShortFormLength && HasText(bytes, relayprotocol::kDatagramMagic1) &&
                         HasText(bytes + 17, relayprotocol::kDatagramEnd);
  const bool longForm = length == kLongFormLength && HasText(bytes, relayprotocol::kDatagramMagic2) &&
                        HasText(bytes + 21, relayprotocol::kDatagramEnd);
  if (!shortForm && !longForm) return false;
  const std::uint32_t sequence = LoadWord(bytes + 5);
  // The number is recorded only after the form has been accepted, so junk cannot push real numbers
  // out of the window.
  if (!RecordSequence(sequence)) return false;
  received.m_id = static_cast<CommandId>(LoadWord(bytes + 9));
  received.m_argument1 = LoadWord(bytes + 13);
  received.m_argument2 = longForm ? LoadWord(bytes + 17) : 0;
  // The hook runs before the polling manager hears of the command, and for accepted commands only.
  if (m_arrivalHook) m_arrivalHook();
  if (longForm) {
    CommandPollingManager::The().NewMessageArrived(received.m_id, sequence, received.m_argument1,
                                                   received.m_argument2);
  } else {
    CommandPollingManager::The().NewMessageArrived(received.m_id, sequence, received.m_argument1);
  }
  return true;
}
