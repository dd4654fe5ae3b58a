// IPPackets: the Internet checksum, dotted-decimal addresses, and readers
// and writers for the IPv4 and ICMP packets of distance probing.
//
// Readers take a ConstData and return what follows the item; writers take a
// Data and return the rest of it. Multi-byte fields are big-endian. Nothing
// allocates: packets live in the caller's ranges. A reader that throws may
// leave its target partly filled.
#pragma once

#include <cstdint>

#include "ConstDataOfCapacity.h"
#include "Data.h"
#include "Exceptions.h"
#include "IPAddress.h"

DECLARE_EXCEPTION(BadIP4Packet, DebuggableException);
DECLARE_EXCEPTION(IP4PacketTooLong, DebuggableException);
DECLARE_EXCEPTION(NotAnIPAddress, DebuggableException);
DECLARE_SIGNAL(BadICMPMessage);
DECLARE_SIGNAL(ICMPMessageTooLong);
DECLARE_SIGNAL(ICMPEchoTooShort);
DECLARE_SIGNAL(ICMPEchoTooLong);
DECLARE_SIGNAL(ICMPErrorTooShort);

// RFC 1071 over the bytes (an odd last byte is the high half of a word); a
// range holding its own correct checksum gives 0.
std::uint16_t IP4Checksum(ConstData bytes);

// Four decimal numbers without leading zeros, joined by ".".
ConstDataOfCapacity<15> IPAddressToText(IPAddress address);
// Dotted decimal: NotAnIPAddress for more than 15 bytes, a missing "." or a
// part of 256 or more; the decimal reader's NotANumeral and NumeralTooLarge
// for a part that is empty, not all digits, or beyond 32 bits.
IPAddress TextToIPAddress(ConstData text);

// The decoded header of a received IPv4 datagram.
struct IP4Header {
  std::uint8_t typeOfService = 0;
  std::uint16_t totalLength = 0;
  std::uint16_t identification = 0;
  bool dontFragment = false;
  bool moreFragments = false;
  std::uint16_t fragmentOffset = 0;
  std::uint8_t timeToLive = 0;
  std::uint8_t protocol = 0;  // 1: ICMP
  IPAddress source = 0;
  IPAddress destination = 0;
  ConstData options;

  // 20 plus the option bytes and their padding.
  std::uint32_t HeaderSize() const;
  std::uint32_t OptionPaddingSize() const;
};

struct IP4Packet : IP4Header {
  ConstData payload;
};

// Reads a header alone, or a header and payload without the checksum and
// total-length checks (the form raw sockets deliver and error reports quote).
struct IP4PacketIgnoringLength {
  IP4Packet& packet;
};

// Version 4, a header length of 20 or more within the bytes; BadIP4Packet
// otherwise. Returns the bytes after the header.
ConstData operator>>(ConstData in, IP4Header& header);
// The header checksum must be correct (BadIP4Packet) and the total length
// within the bytes (IP4PacketTooLong) and not inside the header
// (BadIP4Packet); the payload runs to the total length.
ConstData operator>>(ConstData in, IP4Packet& packet);
// Every byte after the header is payload.
ConstData operator>>(ConstData in, const IP4PacketIgnoringLength& packet);

struct ICMPMessage {
  ICMPMessage() = default;
  // Reads bytes as operator>> does.
  explicit ICMPMessage(ConstData bytes);

  std::uint8_t type = 0;
  std::uint8_t code = 0;
  ConstData body;
};

struct ICMPMessageIgnoringChecksum {
  ICMPMessage& message;
};

// The checksum over the whole range must be correct, then 4 bytes at least:
// BadICMPMessage. The body is the rest; nothing is returned after it.
ConstData operator>>(ConstData in, ICMPMessage& message);
ConstData operator>>(ConstData in, const ICMPMessageIgnoringChecksum& message);
// Type, code, checksum, body; ICMPMessageTooLong, nothing written, when the
// room is short.
Data operator<<(Data out, const ICMPMessage& message);

// Body of an echo request (type 8) or reply (type 0).
struct ICMPEcho {
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  ConstData data;
};

ConstData operator>>(ConstData in, ICMPEcho& echo);
Data operator<<(Data out, const ICMPEcho& echo);

// Body of an error report (destination unreachable, time exceeded): four
// bytes skipped, then the datagram it quotes.
struct ICMPError {
  ConstData quotedDatagram;
};

ConstData operator>>(ConstData in, ICMPError& error);
