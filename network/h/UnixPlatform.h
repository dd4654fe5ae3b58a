// UnixPlatform: the platform's part of relay selection (the raw ICMP socket
// of distance probing and host-name lookup) and of actions (the
// pending-restart mark).
//
// Every failed socket call throws SocketError with its errno. Opening the
// raw socket needs CAP_NET_RAW; without it the open throws (EPERM). The
// receive time-out is the socket's own (SO_RCVTIMEO); a zero time-out makes
// a receive return at once when nothing is waiting.
//
// An action that requires a restart stores the current boot time (its ctime
// text); a restart stays pending until the computer has booted again, i.e.
// until the boot time differs. Names of pending restarts are accepted and
// not kept apart. The restart part is the actions library's (it keeps the
// boot time through the agent's options), main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Buffer.h"
#include "Data.h"
#include "IPAddress.h"
#include "Instant.h"
#include "Stringy.h"

class SocketError {
public:
  explicit SocketError(std::int32_t errorNumber) : errorNumber(errorNumber) {}
  std::int32_t errorNumber;
};

// Returns result unless it is -1, which throws SocketError with errno.
int ThrowSocketError(int result);

class UnixPlatform {
public:
  // A raw IPv4 ICMP socket, close-on-exec.
  static int OpenICMPSocket();
  static void CloseICMPSocket(int socket);
  // One datagram of bytes (the ICMP message; the socket adds the IPv4
  // header) to the address.
  static void Send(int socket, IPAddress address, ConstData bytes);
  // One datagram into the buffer's free room, advancing its cursor; the
  // cursor stays where it was when nothing arrived within the time-out.
  static void Receive(int socket, Buffer& buffer);
  static void SetOutgoingTimeToLive(int socket, unsigned char ttl);
  static void SetReceiveTimeout(int socket, TimeInterval timeout);
  // The low 16 bits of the process id, taken once.
  static std::uint16_t ICMPProcessIdentifier();

  // The IPv4 addresses of a host name in the resolver's order; empty when
  // the lookup fails or the name holds a NUL. A one-label name written with
  // a final "." is looked up without it.
  static std::vector<IPAddress> NameToIP4Addresses(ConstData name);

  // The pending-restart mark (defined in actions/c/UnixPlatform.cpp).
  static void SetGlobalRestartPending();
  static bool IsAnyRestartPending();
  static bool IsRestartPending(ConstData name);
  static void SetRestartPending(ConstData name);
  // The first 24 characters of the ctime text of the seconds since 1970
  // (local time, without the line end); empty when there is none.
  static Stringy BootTimeText(long secondsSince1970);
};

// Owns one raw ICMP socket descriptor (-1: none); closes it at the end.
class AutoICMPSocket {
public:
  explicit AutoICMPSocket(int descriptor = -1) : m_descriptor(descriptor) {}
  ~AutoICMPSocket();
  AutoICMPSocket(const AutoICMPSocket&) = delete;
  AutoICMPSocket& operator=(const AutoICMPSocket&) = delete;

  int Get() const { return m_descriptor; }

private:
  int m_descriptor;
};
