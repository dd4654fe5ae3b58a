/*
 * Checks the reading and writing of IPv4 and ICMP packets, the text form of addresses and the
 * receive time-out of sockets. Checksums are compared with a separate sum in Python, and packets
 * built byte by byte are damaged in one respect at a time to see which exception results. The
 * Header helper uses IP4Checksum itself, so the header tests rely on what the checksum test
 * establishes. The last test needs real sockets, but only UDP on loopback.
 */
#include "IPPackets.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Numeral.h"
#include "TestSupport.h"
#include "UnixPlatform.h"

namespace {

ConstData View(const std::string& bytes) { return ConstData(bytes.data(), bytes.size()); }

TEST(IPPacketsTest, TheChecksumIsTheInternetChecksum) {
  // The checksum is the complement of the sum, so no bytes at all give ~0 = 0xFFFF. A single byte
  // counts as the high half of a word: 01 becomes 0x0100, whose complement is 0xFEFF.
  EXPECT_EQ(IP4Checksum(ConstData()), 0xFFFF);
  EXPECT_EQ(IP4Checksum(View(std::string(1, '\x01'))), 0xFEFF);
  // An independent sum over odd and even lengths, with carries.
  std::string sums;
  // The odd lengths 3 and 999 need the padding byte. The 4096 bytes of FF added to the last case
  // push the sum far beyond 16 bits, so its carries must be folded back.
  for (std::size_t length : {2u, 3u, 20u, 999u, 4096u}) {
    const std::string bytes = testsupport::RandomBytes(length, static_cast<unsigned>(length)) +
                              (length == 4096 ? std::string(4096, '\xFF') : "");
    sums += std::to_string(IP4Checksum(View(bytes))) + " ";
  }
  const std::string expected = testsupport::RunPython(
      "import sys\n"
      "out = []\n"
      "for data in sys.stdin.read().split():\n"
      "  b = bytes.fromhex(data)\n"
      "  if len(b) % 2: b += b'\\0'\n"
      "  s = sum((b[i] << 8) + b[i + 1] for i in range(0, len(b), 2))\n"
      "  while s >> 16: s = (s & 0xffff) + (s >> 16)\n"
      "  out.append(str(~s & 0xffff))\n"
      "sys.stdout.write(' '.join(out) + ' ')\n",
      [] {
        // The same lengths and seeds must be used as in the loop above, since RandomBytes has to
        // give Python the very bytes that were summed there.
        std::string hex;
        for (std::size_t length : {2u, 3u, 20u, 999u, 4096u})
          hex += testsupport::Hex(testsupport::RandomBytes(length, static_cast<unsigned>(length)) +
                                  (length == 4096 ? std::string(4096, '\xFF') : "")) +
                 " ";
        return hex;
      }());
  EXPECT_EQ(sums, expected);

  // An echo request written with its checksum sums to 0 and reads back.
  u8 data[4] = {10, 0, 0, 5};
  ICMPEcho echo;
  echo.identifier = 0x1234;
  echo.sequence = 0x0300;
  echo.data = ConstData(data, 4);
  // The echo takes 2 bytes of identifier, 2 of sequence and 4 of data, making 8; the message puts
  // type, code and checksum, 4 bytes, before them, making 12.
  u8 body[8], packet[12];
  ICMPMessage message;
  message.type = 8;
  // Writing returns the space that is left, so its start is the end of what was written, and the
  // two pointers enclose the body.
  message.body = ConstData(body, (Data(body, 8) << echo).m_start);
  EXPECT_TRUE((Data(packet, 12) << message).Empty());
  // A sum that includes its own correct checksum comes to 0xFFFF, and the complement of that is 0.
  EXPECT_EQ(IP4Checksum(ConstData(packet, 12)), 0);
  const ICMPMessage back{ConstData(packet, 12)};
  ICMPEcho backEcho;
  back.body >> backEcho;
  EXPECT_EQ(back.type, 8);
  EXPECT_EQ(backEcho.identifier, 0x1234);
  EXPECT_EQ(backEcho.sequence, 0x0300);
  // One flipped bit in the last data byte is enough to make the checksum wrong. The buffers after
  // it are each a single byte short of the 12, 8 and 4 that are needed.
  packet[11] ^= 1;
  EXPECT_THROW(ICMPMessage{ConstData(packet, 12)}, BadICMPMessage);
  EXPECT_THROW(Data(packet, 11) << message, ICMPMessageTooLong);
  EXPECT_THROW(Data(body, 7) << echo, ICMPEchoTooLong);
  EXPECT_THROW(ConstData(body, 3) >> backEcho, ICMPEchoTooShort);
  ICMPError error;
  EXPECT_THROW(ConstData(body, 3) >> error, ICMPErrorTooShort);
}

// Builds a header with a correct checksum, followed by extra payload bytes. The total length is
// written as given and not compared with the real size, so that tests can make the two disagree.
std::string Header(std::uint8_t versionAndLength, std::uint16_t total, std::size_t extra) {
  std::string h = std::string(1, static_cast<char>(versionAndLength)) + std::string("\x00", 1) +
                  static_cast<char>(total >> 8) + static_cast<char>(total & 255) +
                  std::string("\x00\x07\x60\x05\x3F\x01\x00\x00\x0A\x00\x00\x05\xC0\x00\x02\x01", 16);
  // The low half of the first byte counts words of 4 bytes: 0x46 gives 6 * 4 - 20 = 4 option
  // bytes. It must be at least 5 here, because a smaller value would wrap around to a huge size.
  h += std::string(static_cast<std::size_t>(versionAndLength & 15) * 4 - 20, '\x01');
  // Summed while bytes 10 and 11 are still zero and before the payload is added, since the
  // checksum covers the header alone.
  const std::uint16_t checksum = IP4Checksum(View(h));
  h[10] = static_cast<char>(checksum >> 8);
  h[11] = static_cast<char>(checksum & 255);
  return h + std::string(extra, 'p');
}

TEST(IPPacketsTest, IPv4HeadersAreReadWithTheirChecksumAndLengths) {
  IP4Packet packet;
  const std::string plain = Header(0x45, 28, 8);
  EXPECT_TRUE((View(plain) >> packet).Empty());
  EXPECT_TRUE(packet.options.Empty());
  EXPECT_EQ(packet.payload.Length(), 8u);
  EXPECT_EQ(packet.timeToLive, 0x3F);
  EXPECT_EQ(packet.source, 0x0A000005u);
  // Bytes 6 and 7 are 60 05: 0x40 is the don't-fragment flag, 0x20 the more-fragments flag, and
  // the remaining 13 bits hold the offset 5.
  EXPECT_TRUE(packet.dontFragment);
  EXPECT_TRUE(packet.moreFragments);
  EXPECT_EQ(packet.fragmentOffset, 5);
  // The header is 24 bytes here, so a total of 30 leaves 6 for the payload.
  const std::string options = Header(0x46, 30, 6);
  EXPECT_EQ((View(options) >> packet).Length(), 0u);
  EXPECT_EQ(packet.options.Length(), 4u);
  EXPECT_EQ(packet.OptionPaddingSize(), 0u);
  EXPECT_EQ(packet.HeaderSize(), 24u);

  std::string shortLength = plain;
  // Patched afterwards because Header cannot build this: a length of 4 words is 16 bytes, less
  // than the fixed 20.
  shortLength[0] = 0x44;
  EXPECT_THROW(View(shortLength) >> packet, BadIP4Packet);
  EXPECT_THROW(View(Header(0x45, 28, 8).substr(0, 19)) >> packet, BadIP4Packet);
  EXPECT_THROW(View(Header(0x65, 28, 8)) >> packet, BadIP4Packet);
  // The header claims 24 bytes but only 22 are there, so the options are cut off.
  EXPECT_THROW(View(Header(0x46, 24, 0).substr(0, 22)) >> packet, BadIP4Packet);
  std::string badSum = plain;
  // Changes the time to live and leaves the checksum as it was.
  badSum[8] ^= 1;
  EXPECT_THROW(View(badSum) >> packet, BadIP4Packet);
  EXPECT_THROW(View(Header(0x45, 40, 8)) >> packet, IP4PacketTooLong);
  EXPECT_THROW(View(Header(0x45, 19, 8)) >> packet, BadIP4Packet);  // would end before it began
  // The raw-socket form ignores both lengths and the checksum.
  EXPECT_TRUE((View(Header(0x45, 40, 8)) >> IP4PacketIgnoringLength{packet}).Empty());
  // The total says 40, but 28 bytes are there; the payload is what follows the 20 header bytes.
  EXPECT_EQ(packet.payload.Length(), 8u);

  IP4Header header;
  for (std::size_t bytes : {0u, 1u, 3u, 5u}) {
    header.options = ConstData(plain.data(), bytes);
    // Options are filled up to a multiple of 4: 1 byte needs 3 more, 3 need 1, 5 need 3, and none
    // need nothing.
    EXPECT_EQ(header.OptionPaddingSize(), bytes % 4 ? 4 - bytes % 4 : 0) << bytes;
  }
}

TEST(IPPacketsTest, DottedDecimalAddresses) {
  EXPECT_EQ(TextToIPAddress(ConstData("10.1.2.3")), 0x0A010203u);
  EXPECT_EQ(TextToIPAddress(ConstData("255.255.255.255")), 0xFFFFFFFFu);
  // Numerals that are too large, and too few parts, are reported as no address. 1234567890 still
  // fits in 32 bits while 4444444444 does not, so a value that overflows must be caught as well.
  for (const char* text : {"10.1.2", "10.1.2.300", "1234567890.1.2.3", "1.2.3.4444444444"})
    EXPECT_THROW(TextToIPAddress(ConstData(text)), NotAnIPAddress) << text;
  // Here a part is not a number at all: empty, or with a blank beside it. A fifth part falls in
  // this group too.
  for (const char* text : {"10..2.3", " 10.1.2.3", "10.1.2.3 ", "10.1.2.", "10.1.2.3.4"})
    EXPECT_THROW(TextToIPAddress(ConstData(text)), NotANumeral) << text;
  EXPECT_EQ(IPAddressToText(0xC0A80001).String(), "192.168.0.1");
  EXPECT_EQ(IPAddressToText(0).String(), "0.0.0.0");
  EXPECT_EQ(IPAddressToText(0xFFFFFFFF).String(), "255.255.255.255");
  EXPECT_EQ(IPAddressToText(0x0A640A09).String(), "10.100.10.9");
}

TEST(IPPacketsTest, AZeroTimeOutDoesNotWaitAndAnyOtherBoundsTheWait) {
  // The time-out is a property of any datagram socket; a UDP one needs no
  // privilege.
  const int sock = ThrowSocketError(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  u8 bytes[64];
  Buffer buffer(bytes, sizeof bytes);
  // For the socket option SO_RCVTIMEO itself, zero means waiting without end, so zero needs its
  // own treatment; if that were lost, the next call would hang.
  UnixPlatform::SetReceiveTimeout(sock, TimeInterval(0));
  UnixPlatform::Receive(sock, buffer);
  EXPECT_EQ(buffer.UsedLength(), 0u);
  UnixPlatform::SetReceiveTimeout(sock, TimeInterval(30000));
  const auto start = std::chrono::steady_clock::now();
  UnixPlatform::Receive(sock, buffer);
  EXPECT_EQ(buffer.UsedLength(), 0u);
  // The limit was 30000 microseconds, or 30 ms; checking for 25 leaves room for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  socklen_t length = sizeof local;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length);
  testsupport::SendUdpToLoopback(ntohs(local.sin_port), "ping");
  UnixPlatform::SetReceiveTimeout(sock, TimeInterval(5000000));
  UnixPlatform::Receive(sock, buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), buffer.UsedLength()), "ping");
  ::close(sock);
  try {
    // A time-out leaves the buffer empty without an exception, so a real error such as a closed
    // descriptor has to be told apart by throwing.
    UnixPlatform::Receive(sock, buffer);
    ADD_FAILURE() << "a closed socket received";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.errorNumber, EBADF);
  }
  // Only the low 16 bits fit the ICMP field: process 70000 would give 4464.
  EXPECT_EQ(UnixPlatform::ICMPProcessIdentifier(), static_cast<std::uint16_t>(::getpid() & 0xFFFF));
}

}  // namespace
