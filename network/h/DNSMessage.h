// DNSMessage: the wire form of DNS messages (RFC 1035) as relay lists use
// it: the header, names with compression, questions, resource records and
// the SRV (RFC 2782) and A record data.
//
// Readers take the unread rest of the input, fill their target and return
// the rest after it; writers take the free rest of the output and return the
// rest after what they wrote. Nothing is read or written outside the given
// ranges: a shortage of input throws the item's Bad... class, a shortage of
// room its ...TooLong class (a writer that throws may have written the
// beginning of its item).
//
// Names read from a message stay in place: a DNSCompressedName is the bytes
// a name occupies where it stands, a DNSName a view of one label of it inside
// the whole message, through which compression pointers are followed (to
// any offset, backwards or forwards). Each label is checked when a walk
// reaches it, and every walk over a name gives up with BadDNSName at its
// 256th label, which also ends pointer loops. Labels compare ignoring ASCII
// letter case; the 255-byte total of RFC 1035 is not checked.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "Data.h"
#include "Exceptions.h"

DECLARE_EXCEPTION(BadDNSName, DebuggableException);
DECLARE_EXCEPTION(DNSNameTooLong, DebuggableException);
DECLARE_EXCEPTION(BadDNSCompressedName, DebuggableException);
DECLARE_EXCEPTION(DNSCompressedNameTooLong, DebuggableException);
DECLARE_EXCEPTION(BadDNSMessageHeader, DebuggableException);
DECLARE_EXCEPTION(DNSMessageHeaderTooLong, DebuggableException);
DECLARE_EXCEPTION(BadDNSQuestion, DebuggableException);
DECLARE_EXCEPTION(DNSQuestionTooLong, DebuggableException);
DECLARE_EXCEPTION(BadDNSRecord, DebuggableException);
DECLARE_EXCEPTION(DNSRecordTooLong, DebuggableException);
DECLARE_EXCEPTION(BadDNSServiceRecordData, DebuggableException);
DECLARE_EXCEPTION(DNSServiceRecordDataTooLong, DebuggableException);
DECLARE_EXCEPTION(BadDNSIP4AddressRecordData, DebuggableException);
DECLARE_EXCEPTION(DNSIP4AddressRecordDataTooLong, DebuggableException);

// The 12-byte header. Flag bits 6-4 are dropped on reading, written as 0.
struct DNSMessageHeader {
  std::uint16_t id = 0;
  bool qr = false;
  std::uint8_t opcode = 0;  // 0 to 15
  bool aa = false;
  bool tc = false;
  bool rd = false;
  bool ra = false;
  std::uint8_t rcode = 0;  // 0 to 15
  std::uint16_t qdcount = 0;
  std::uint16_t ancount = 0;
  std::uint16_t nscount = 0;
  std::uint16_t arcount = 0;
};

// The bytes of a name where it stands: labels ended by a zero byte or by a
// two-byte compression pointer.
struct DNSCompressedName {
  ConstData bytes;
};

class DNSName {
public:
  // The root name.
  DNSName() = default;
  // The name at the first byte of name, following a pointer found there;
  // BadDNSName when that byte or its label is not inside message.
  DNSName(const DNSCompressedName& name, ConstData message);
  // The name at a byte of message (a label, a zero byte or a pointer).
  DNSName(const u8* position, ConstData message);

  bool IsRoot() const { return !m_position || *m_position == 0; }
  // The current label's bytes; empty at the root.
  ConstData HeadComponent() const;
  // The name from the next label on (BadDNSName when it lies outside the
  // message); the root stays the root.
  DNSName TailComponents() const;

  ConstData m_message;
  const u8* m_position = nullptr;
};

inline bool Identical(const DNSName& a, const DNSName& b) { return a.m_position == b.m_position; }
bool operator==(DNSName a, DNSName b);
inline bool operator!=(DNSName a, DNSName b) { return !(a == b); }
// Label by label from the left, ignoring letter case; a name sorts before
// the longer names that continue it.
bool operator<(DNSName a, DNSName b);
// Against a dotted text, with or without its final ".".
bool operator==(DNSName name, ConstData text);
// The dotted text, every label followed by "." ("." for the root); label
// bytes are not escaped.
std::string MakeString(DNSName name);

struct DNSQuestion {
  DNSCompressedName name;
  std::uint16_t qtype = 0;
  std::uint16_t qclass = 0;
};

struct DNSRecord {
  DNSCompressedName name;
  std::uint16_t recordType = 0;
  std::uint16_t recordClass = 0;
  std::uint32_t ttl = 0;
  ConstData data;  // in place
};

struct DNSServiceRecordData {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  DNSCompressedName target;
};

struct DNSIP4AddressRecordData {
  std::uint32_t address = 0;
};

ConstData operator>>(ConstData in, DNSMessageHeader& header);
ConstData operator>>(ConstData in, DNSCompressedName& name);
ConstData operator>>(ConstData in, DNSQuestion& question);
ConstData operator>>(ConstData in, DNSRecord& record);
ConstData operator>>(ConstData in, DNSServiceRecordData& data);
ConstData operator>>(ConstData in, DNSIP4AddressRecordData& data);

Data operator<<(Data out, const DNSMessageHeader& header);
Data operator<<(Data out, const DNSCompressedName& name);
Data operator<<(Data out, const DNSQuestion& question);
Data operator<<(Data out, const DNSRecord& record);
Data operator<<(Data out, const DNSServiceRecordData& data);
Data operator<<(Data out, const DNSIP4AddressRecordData& data);

// Uncompressed names. A label of 64 bytes or more: BadDNSName.
Data WriteDNSNameComponent(Data out, ConstData label);
Data WriteDNSRootName(Data out);
// A dotted text, final "." optional; "" and "." are the root; an empty
// label before more text: BadDNSName.
Data WriteAbsoluteDNSName(Data out, ConstData text);
// Every label (pointers followed), then the root byte.
Data operator<<(Data out, DNSName name);

// Writes names into one message, pointing back to suffixes written before.
class DNSNameCompressor {
public:
  // message: the whole message buffer; its first byte is offset 0 of every
  // pointer. The writes go into it.
  explicit DNSNameCompressor(Data message) : m_message(message) {}

  // The name, ending in a pointer to the longest suffix already written
  // (names written at offset 16384 or later are never pointed to).
  Data Compress(Data out, DNSName name, int depth = 256);
  Data WriteCompressionPointer(Data out, const DNSName& target);

private:
  Data m_message;
  std::set<DNSName> m_names;
};

Data WriteDNSQuestion(Data out, const DNSName& name, std::uint16_t qtype, std::uint16_t qclass,
                      DNSNameCompressor& compressor);
Data WriteDNSRecord(Data out, const DNSName& name, std::uint16_t recordType, std::uint16_t recordClass,
                    std::uint32_t ttl, ConstData data, DNSNameCompressor& compressor);
