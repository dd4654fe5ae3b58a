/*
 * Reads and writes IPv4 headers, ICMP messages and dotted address text. Each reader takes a range
 * of bytes and returns what is left of it, and the options, payloads and bodies it sets point into
 * that input, so the bytes must outlive the parsed objects. Malformed input ends in an exception,
 * by which time some fields may already be set. The checksum routine serves both directions: it
 * fills in outgoing ICMP messages and must give 0 over received data that includes its checksum.
 */
#include "IPPackets.h"

#include "ByteOrder.h"
#include "Numeral.h"

std::uint16_t IP4Checksum(ConstData bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.Length(); i += 2) sum += (static_cast<std::uint32_t>(bytes[i]) << 8) | bytes[i + 1];
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (i < bytes.Length()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The first fold can carry again: 0x1FFFF becomes 0x10000, and only the second fold brings it to
  // 1.
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

ConstDataOfCapacity<15> IPAddressToText(IPAddress address) {
  char text[16];
  std::size_t length = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (address >> shift) & 255;
    if (part >= 100) text[length++] = static_cast<char>('0' + part / 100);
    // Tests the whole part, not the tens digit, so the middle zero of 105 is written.
    if (part >= 10) text[length++] = static_cast<char>('0' + part / 10 % 10);
    text[length++] = static_cast<char>('0' + part % 10);
    if (shift) text[length++] = '.';
  }
  return ConstDataOfCapacity<15>(ConstData(text, length));
}

IPAddress TextToIPAddress(ConstData text) {
  if (text.Length() > 15) throw NotAnIPAddress();
  IPAddress address = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t end = 0;
    if (part < 3) {
      while (end < text.Length() && text[end] != '.') ++end;
      if (end == text.Length()) throw NotAnIPAddress();
    } else {
      end = text.Length();
    }
    const std::uint32_t value = ReadAsciiDecimalNumeral(text.Sub(0, end));
    // A larger value would spill into the part before it.
    if (value >= 256) throw NotAnIPAddress();
    address = (address << 8) + value;
    text = part < 3 ? text.From(end + 1) : text.From(end);
  }
  return address;
}

std::uint32_t IP4Header::OptionPaddingSize() const {
  // Fills the options up to a multiple of 4: lengths 0, 1, 2, 3 and 4 give 0, 3, 2, 1 and 0.
  return 3 - ((static_cast<std::uint32_t>(options.Length()) + 3) % 4);
}

std::uint32_t IP4Header::HeaderSize() const {
  return 20 + static_cast<std::uint32_t>(options.Length()) + OptionPaddingSize();
}

// Reads the header alone; its checksum is skipped here and verified by the IP4Packet reader.
ConstData operator>>(ConstData in, IP4Header& header) {
  if (in.Length() < 20) throw BadIP4Packet();
  const ConstData start = in;
  std::uint8_t versionAndLength = 0;
  std::uint16_t flags = 0, checksum = 0;
  in = in >> BigEndian<1>(versionAndLength) >> BigEndian<1>(header.typeOfService) >>
       BigEndian<2>(header.totalLength) >> BigEndian<2>(header.identification) >> BigEndian<2>(flags) >>
       BigEndian<1>(header.timeToLive) >> BigEndian<1>(header.protocol) >> BigEndian<2>(checksum) >>
       BigEndian<4>(header.source) >> BigEndian<4>(header.destination);
  if ((versionAndLength >> 4) != 4) throw BadIP4Packet();
  // The low half counts 4-byte words: 0x45 means version 4 and 5 * 4 = 20 bytes, a header without
  // options.
  const std::size_t headerLength = static_cast<std::size_t>(versionAndLength & 15) * 4;
  if (headerLength < 20 || headerLength > start.Length()) throw BadIP4Packet();
  header.dontFragment = (flags & 0x4000) != 0;
  header.moreFragments = (flags & 0x2000) != 0;
  header.fragmentOffset = flags & 0x1FFF;
  header.options = start.Sub(20, headerLength);
  return start.From(headerLength);
}

ConstData operator>>(ConstData in, IP4Packet& packet) {
  const ConstData rest = in >> static_cast<IP4Header&>(packet);
  const std::size_t headerLength = static_cast<std::size_t>(rest.m_start - in.m_start);
  // The sum covers the stored checksum too, so an intact header gives 0.
  if (IP4Checksum(in.Sub(0, headerLength)) != 0) throw BadIP4Packet();
  if (packet.totalLength > in.Length()) throw IP4PacketTooLong();
  // A total length inside the header would make a payload that ends before
  // it begins.
  if (packet.totalLength < headerLength) throw BadIP4Packet();
  packet.payload = in.Sub(headerLength, packet.totalLength);
  // Bytes beyond the total length are handed back, not counted as payload.
  return in.From(packet.totalLength);
}

// Takes everything after the header as payload and checks neither checksum nor total length, which
// suits a datagram that was cut short.
ConstData operator>>(ConstData in, const IP4PacketIgnoringLength& packet) {
  packet.packet.payload = in >> static_cast<IP4Header&>(packet.packet);
  return ConstData(in.m_end, in.m_end);
}

ICMPMessage::ICMPMessage(ConstData bytes) { bytes >> *this; }

ConstData operator>>(ConstData in, ICMPMessage& message) {
  // Also refuses empty input, whose checksum is 0xFFFF.
  if (IP4Checksum(in) != 0) throw BadICMPMessage();
  return in >> ICMPMessageIgnoringChecksum{message};
}

ConstData operator>>(ConstData in, const ICMPMessageIgnoringChecksum& message) {
  if (in.Length() < 4) throw BadICMPMessage();
  message.message.type = in[0];
  message.message.code = in[1];
  // Bytes 2 and 3 hold the checksum, which this reader passes over.
  message.message.body = in.From(4);
  return ConstData(in.m_end, in.m_end);
}

Data operator<<(Data out, const ICMPMessage& message) {
  if (out.Length() < message.body.Length() + 4) throw ICMPMessageTooLong();
  // The checksum is computed with its own field as zero, then written over it at offset 2.
  const std::uint16_t placeholder = 0;
  Data rest = (out << BigEndian<1>(message.type) << BigEndian<1>(message.code) << BigEndian<2>(placeholder)) <<
              message.body;
  const std::uint16_t checksum = IP4Checksum(ConstData(out.m_start, rest.m_start));
  Data(out.m_start + 2, out.m_end) << BigEndian<2>(checksum);
  return rest;
}

// Expects the body of an ICMPMessage, not the whole message: two bytes of identifier, two of
// sequence, then the data.
ConstData operator>>(ConstData in, ICMPEcho& echo) {
  if (in.Length() < 4) throw ICMPEchoTooShort();
  echo.data = in >> BigEndian<2>(echo.identifier) >> BigEndian<2>(echo.sequence);
  return ConstData(in.m_end, in.m_end);
}

Data operator<<(Data out, const ICMPEcho& echo) {
  if (out.Length() < echo.data.Length() + 4) throw ICMPEchoTooLong();
  return (out << BigEndian<2>(echo.identifier) << BigEndian<2>(echo.sequence)) << echo.data;
}

ConstData operator>>(ConstData in, ICMPError& error) {
  if (in.Length() < 4) throw ICMPErrorTooShort();
  // The first 4 bytes of the body are skipped. ICMP errors often quote only the beginning of a
  // datagram, so its total length may exceed what is here.
  error.quotedDatagram = in.From(4);
  return ConstData(in.m_end, in.m_end);
}
