#include "TVListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommandPollingManager.h"

namespace {

constexpr std::size_t kReceiveBufferSize = 128;
constexpr std::size_t kShortFormLength = 21;
constexpr std::size_t kLongFormLength = 25;

std::uint32_t LoadWord(const unsigned char* bytes) {
  return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
         (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

bool HasText(const unsigned char* bytes, const char* text) {
  return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

}  // namespace

TVListener& TVListener::The() {
  static TVListener listener;
  return listener;
}

TVListener::~TVListener() { Shutdown(); }

bool TVListener::ListenTo(unsigned short port) { return ListenTo(port, INADDR_ANY); }

bool TVListener::ListenTo(unsigned short port, std::uint32_t address) {
  Shutdown();
  int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(address);
  if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(descriptor);
    return false;
  }
  int on = 1;
  if (::ioctl(descriptor, FIONBIO, &on) != 0) {
    ::close(descriptor);
    return false;
  }
  m_socket = descriptor;
  return true;
}

void TVListener::Shutdown() {
  m_messagePending = false;
  if (m_socket >= 0) {
    ::close(m_socket);
    m_socket = -1;
  }
}

bool TVListener::GetPendingMessage(ControlCommand* command) {
  if (m_messagePending) {
    if (command) {
      *command = m_pending;
      m_messagePending = false;
    }
    return true;
  }
  if (!ReceiveOne()) return false;
  if (command) {
    *command = m_pending;
    m_messagePending = false;
  }
  return true;
}

bool TVListener::ReceiveOne() {
  if (m_socket < 0) return false;
  unsigned char bytes[kReceiveBufferSize];
  sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  ssize_t got = ::recvfrom(m_socket, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EMSGSIZE && errno != EINTR) Shutdown();
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(got);
  bool shortForm = length == kShortFormLength && HasText(bytes, "KLD10") && HasText(bytes + 17, "DONE");
  bool longForm = length == kLongFormLength && HasText(bytes, "KLD11") && HasText(bytes + 21, "DONE");
  if (!shortForm && !longForm) return false;
  m_pending.m_id = static_cast<CommandId>(LoadWord(bytes + 9));
  m_pending.m_argument1 = LoadWord(bytes + 13);
  m_pending.m_argument2 = longForm ? LoadWord(bytes + 17) : 0;
  m_messagePending = true;
  if (m_arrivalHook) m_arrivalHook();
  const std::uint32_t sequence = LoadWord(bytes + 5);
  if (longForm) {
    CommandPollingManager::The().NewMessageArrived(m_pending.m_id, sequence, m_pending.m_argument1,
                                                   m_pending.m_argument2);
  } else {
    CommandPollingManager::The().NewMessageArrived(m_pending.m_id, sequence, m_pending.m_argument1);
  }
  return true;
}
