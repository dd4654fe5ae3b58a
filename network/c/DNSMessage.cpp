/*
 * Reads and writes DNS messages as views over byte buffers, without copying names or record data.
 * The stream-like operators take a buffer and return what is left of it, so calls chain in wire
 * order, and a short or malformed buffer throws. A name is first cut out of the stream as raw
 * bytes; its pointer is followed only when a DNSName is built from those bytes and the whole
 * message. Writing goes either name by name in full, or through the compressor, which remembers
 * the names already in the message and points back to them.
 */
#include "DNSMessage.h"

#include "Ascii.h"
#include "ByteOrder.h"

namespace {

// The two top bits of a length byte mark a pointer, which leaves six bits, at most 63, for a
// label's length. Values from 64 to 191 are neither and are refused.
constexpr u8 kPointerMark = 192;
constexpr u8 kLargestLabel = 63;
// Bounds the walk over one name, since pointers may lead back to an earlier label and form a ring
// that never reaches the root.
constexpr int kLabelLimit = 256;
constexpr std::size_t kPointerTargetLimit = 16384;

// Where a name really starts when it stands at p: p itself, or the target of
// a pointer found there. The byte reached must be a label (or the root) that
// lies wholly inside the message.
const u8* Resolve(const u8* p, ConstData message) {
  if (p < message.m_start || p >= message.m_end) throw BadDNSName();
  if (*p >= kPointerMark) {
    if (message.m_end - p < 2) throw BadDNSName();
    // The low six bits of the first byte and all of the second make a 14-bit offset from the
    // message start: bytes 0xC0 0x0C give 12.
    const std::size_t offset = (static_cast<std::size_t>(p[0] & 63) << 8) | p[1];
    if (offset >= message.Length()) throw BadDNSName();
    p = message.m_start + offset;
  }
  // This also refuses a pointer whose target is another pointer, so a single hop is followed per
  // step.
  if (*p > kLargestLabel) throw BadDNSName();
  if (*p >= message.m_end - p) throw BadDNSName();
  return p;
}

// One step of a walk over labels; labels counts the labels reached so far.
DNSName Step(const DNSName& name, int& labels) {
  DNSName next = name.TailComponents();
  if (!next.IsRoot() && ++labels >= kLabelLimit) throw BadDNSName();
  return next;
}

}  // namespace

// The message must be the whole one, as pointers count from its start, and its bytes must outlive
// the name. Only the first label is checked here; later ones are checked as TailComponents reaches
// them.
DNSName::DNSName(const DNSCompressedName& name, ConstData message)
    : m_message(message), m_position(Resolve(name.bytes.m_start, message)) {}

DNSName::DNSName(const u8* position, ConstData message) : m_message(message), m_position(Resolve(position, message)) {}

ConstData DNSName::HeadComponent() const {
  // The typed zero picks the constructor that takes a length; a plain 0 could also mean a null end
  // pointer.
  if (IsRoot()) return ConstData(m_position, std::size_t{0});
  return ConstData(m_position + 1, *m_position);
}

DNSName DNSName::TailComponents() const {
  if (IsRoot()) return *this;
  return DNSName(m_position + 1 + *m_position, m_message);
}

bool operator==(DNSName a, DNSName b) {
  if (a.IsRoot()) return b.IsRoot();
  int labels = 1;
  for (;;) {
    if (b.IsRoot()) break;
    if (Identical(a, b)) return true;
    if (!Ascii::EqualIgnoringCase(a.HeadComponent(), b.HeadComponent())) return false;
    // Both walks stand at the same depth, so one count serves for both. It is copied before Step
    // raises it for a, or b would be counted one label ahead.
    int bLabels = labels;
    a = Step(a, labels);
    b = Step(b, bLabels);
    if (a.IsRoot()) break;
  }
  return a.IsRoot() && b.IsRoot();
}

// Orders by the leftmost label that differs, and a name that runs out first comes first: "a" sorts
// before "a.b".
bool operator<(DNSName a, DNSName b) {
  if (a.IsRoot()) return !b.IsRoot();
  int labels = 1;
  for (;;) {
    if (b.IsRoot()) break;
    if (Identical(a, b)) return false;
    const std::int32_t order = Ascii::CompareLowercase(a.HeadComponent(), b.HeadComponent());
    if (order != 0) return order < 0;
    int bLabels = labels;
    a = Step(a, labels);
    b = Step(b, bLabels);
    if (a.IsRoot()) break;
  }
  return a.IsRoot() && !b.IsRoot();
}

bool operator==(DNSName name, ConstData text) {
  int labels = 1;
  for (; !name.IsRoot(); name = Step(name, labels)) {
    const ConstData label = name.HeadComponent();
    if (label.Length() > text.Length()) return false;
    if (!Ascii::EqualIgnoringCase(label, text.Sub(0, label.Length()))) return false;
    text = text.From(label.Length());
    if (!text.Empty()) {
      if (text[0] != '.') return false;
      text = text.From(1);
    }
  }
  return text.Empty() || (text.Length() == 1 && text[0] == '.');
}

std::string MakeString(DNSName name) {
  if (name.IsRoot()) return ".";
  std::string text;
  int labels = 1;
  for (; !name.IsRoot(); name = Step(name, labels)) {
    const ConstData label = name.HeadComponent();
    text.append(label.Chars(), label.Length());
    text += '.';
  }
  return text;
}

ConstData operator>>(ConstData in, DNSMessageHeader& header) {
  if (in.Length() < 12) throw BadDNSMessageHeader();
  std::uint16_t flags = 0;
  in = in >> BigEndian<2>(header.id) >> BigEndian<2>(flags);
  // Flags of 0x8180 give qr, rd and ra set, with opcode and rcode 0. The bits under 0x0070 are not
  // kept, and the writer below sends them as zero.
  header.qr = (flags & 0x8000) != 0;
  header.opcode = static_cast<std::uint8_t>((flags >> 11) & 15);
  header.aa = (flags & 0x0400) != 0;
  header.tc = (flags & 0x0200) != 0;
  header.rd = (flags & 0x0100) != 0;
  header.ra = (flags & 0x0080) != 0;
  header.rcode = static_cast<std::uint8_t>(flags & 15);
  return in >> BigEndian<2>(header.qdcount) >> BigEndian<2>(header.ancount) >> BigEndian<2>(header.nscount) >>
         BigEndian<2>(header.arcount);
}

Data operator<<(Data out, const DNSMessageHeader& header) {
  if (out.Length() < 12) throw DNSMessageHeaderTooLong();
  // The masks keep a large opcode or rcode out of its neighbours: an unmasked opcode of 16 would
  // set the qr bit.
  const std::uint16_t flags =
      static_cast<std::uint16_t>((header.qr ? 0x8000 : 0) | ((header.opcode & 15) << 11) | (header.aa ? 0x0400 : 0) |
                                 (header.tc ? 0x0200 : 0) | (header.rd ? 0x0100 : 0) | (header.ra ? 0x0080 : 0) |
                                 (header.rcode & 15));
  return out << BigEndian<2>(header.id) << BigEndian<2>(flags) << BigEndian<2>(header.qdcount)
             << BigEndian<2>(header.ancount) << BigEndian<2>(header.nscount) << BigEndian<2>(header.arcount);
}

ConstData operator>>(ConstData in, DNSCompressedName& name) {
  const u8* p = in.m_start;
  const u8* end = in.m_end;
  if (p >= end) throw BadDNSCompressedName();
  while (*p >= 1 && *p <= kLargestLabel) {
    // The label must leave at least its stop byte behind it.
    if (*p >= end - p - 1) throw BadDNSCompressedName();
    // At least one byte remains after this step, so the loop test may read it. A label of 3
    // therefore needs 5 bytes left, its length byte included.
    p += 1 + *p;
  }
  if (*p == 0) {
    ++p;
  } else if (*p >= kPointerMark) {
    // The pointer ends the name and is taken unfollowed, because its target can't be judged
    // without the whole message.
    if (end - p < 2) throw BadDNSCompressedName();
    p += 2;
  } else {
    throw BadDNSCompressedName();
  }
  name.bytes = ConstData(in.m_start, p);
  return ConstData(p, end);
}

// The bytes go out as they were read, so a pointer among them keeps its old offset and fits only a
// message with the same bytes there.
Data operator<<(Data out, const DNSCompressedName& name) {
  if (out.Length() < name.bytes.Length()) throw DNSCompressedNameTooLong();
  return out << name.bytes;
}

ConstData operator>>(ConstData in, DNSQuestion& question) {
  in = in >> question.name;
  if (in.Length() < 4) throw BadDNSQuestion();
  return in >> BigEndian<2>(question.qtype) >> BigEndian<2>(question.qclass);
}

Data operator<<(Data out, const DNSQuestion& question) {
  if (out.Length() < question.name.bytes.Length() + 4) throw DNSQuestionTooLong();
  return (out << question.name.bytes) << BigEndian<2>(question.qtype) << BigEndian<2>(question.qclass);
}

ConstData operator>>(ConstData in, DNSRecord& record) {
  in = in >> record.name;
  // Type, class, a four-byte ttl and the data length make 10 bytes.
  if (in.Length() < 10) throw BadDNSRecord();
  std::uint16_t length = 0;
  in = in >> BigEndian<2>(record.recordType) >> BigEndian<2>(record.recordClass) >> BigEndian<4>(record.ttl) >>
       BigEndian<2>(length);
  if (length > in.Length()) throw BadDNSRecord();
  record.data = in.Sub(0, length);
  return in.From(length);
}

Data operator<<(Data out, const DNSRecord& record) {
  // The data length has to fit its 16-bit field. Testing all sizes first means nothing is written
  // when this throws.
  if (record.data.Length() > 65535 || out.Length() < record.name.bytes.Length() + record.data.Length() + 10)
    throw DNSRecordTooLong();
  const std::uint16_t length = static_cast<std::uint16_t>(record.data.Length());
  return (out << record.name.bytes) << BigEndian<2>(record.recordType) << BigEndian<2>(record.recordClass)
                                    << BigEndian<4>(record.ttl) << BigEndian<2>(length) << record.data;
}

ConstData operator>>(ConstData in, DNSServiceRecordData& data) {
  if (in.Length() < 6) throw BadDNSServiceRecordData();
  in = in >> BigEndian<2>(data.priority) >> BigEndian<2>(data.weight) >> BigEndian<2>(data.port);
  // The target may end in a pointer, so turning it into a DNSName takes the whole message, not
  // just this record's data.
  return in >> data.target;
}

Data operator<<(Data out, const DNSServiceRecordData& data) {
  if (out.Length() < 6 + data.target.bytes.Length()) throw DNSServiceRecordDataTooLong();
  return (out << BigEndian<2>(data.priority) << BigEndian<2>(data.weight) << BigEndian<2>(data.port))
         << data.target.bytes;
}

ConstData operator>>(ConstData in, DNSIP4AddressRecordData& data) {
  if (in.Length() < 4) throw BadDNSIP4AddressRecordData();
  return in >> BigEndian<4>(data.address);
}

Data operator<<(Data out, const DNSIP4AddressRecordData& data) {
  if (out.Length() < 4) throw DNSIP4AddressRecordDataTooLong();
  return out << BigEndian<4>(data.address);
}

// An empty label comes out as a single zero byte, which ends a name; that is how the root is
// written.
Data WriteDNSNameComponent(Data out, ConstData label) {
  if (label.Length() > kLargestLabel) throw BadDNSName();
  if (label.Length() + 1 > out.Length()) throw DNSNameTooLong();
  out[0] = static_cast<u8>(label.Length());
  return Data(out.m_start + 1, out.m_end) << label;
}

Data WriteDNSRootName(Data out) { return WriteDNSNameComponent(out, ConstData()); }

Data WriteAbsoluteDNSName(Data out, ConstData text) {
  auto isRootText = [](ConstData t) { return t.Empty() || (t.Length() == 1 && t[0] == '.'); };
  while (!isRootText(text)) {
    // Refuses texts such as ".a" or "a..b", where an empty label would end the name early.
    if (text[0] == '.') throw BadDNSName();
    std::size_t dot = 0;
    while (dot < text.Length() && text[dot] != '.') ++dot;
    out = WriteDNSNameComponent(out, text.Sub(0, dot));
    text = dot < text.Length() ? text.From(dot + 1) : text.From(dot);
  }
  return WriteDNSRootName(out);
}

Data operator<<(Data out, DNSName name) {
  int labels = 1;
  for (; !name.IsRoot(); name = Step(name, labels)) out = WriteDNSNameComponent(out, name.HeadComponent());
  return WriteDNSRootName(out);
}

Data DNSNameCompressor::Compress(Data out, DNSName name, int depth) {
  if (depth <= 0) throw BadDNSName();
  if (name.IsRoot()) return WriteDNSRootName(out);
  auto found = m_names.find(name);
  if (found != m_names.end()) return WriteCompressionPointer(out, *found);
  const std::size_t offset = static_cast<std::size_t>(out.m_start - m_message.m_start);
  Data rest = WriteDNSNameComponent(out, name.HeadComponent());
  rest = Compress(rest, name.TailComponents(), depth - 1);
  // Remembered only after the tail is written, since comparing names walks to their end. A tail
  // that starts at 16384 or later is beyond a pointer's 14 bits and is left out. The stored names
  // look into the message buffer, which must stay in place.
  if (offset < kPointerTargetLimit) {
    const ConstData written(m_message.m_start, rest.m_start);
    m_names.insert(DNSName(m_message.m_start + offset, written));
  }
  return rest;
}

Data DNSNameCompressor::WriteCompressionPointer(Data out, const DNSName& target) {
  if (out.Length() < 2) throw DNSNameTooLong();
  // Remembered offsets stay below 16384, so the mark bits are free: 16 becomes 0xC010.
  const std::uint16_t value = static_cast<std::uint16_t>((target.m_position - m_message.m_start) | 0xC000);
  return out << BigEndian<2>(value);
}

Data WriteDNSQuestion(Data out, const DNSName& name, std::uint16_t qtype, std::uint16_t qclass,
                      DNSNameCompressor& compressor) {
  out = compressor.Compress(out, name);
  // The compressed size is known only now, so when this throws the name is already in the buffer
  // and in the compressor.
  if (out.Length() < 4) throw DNSQuestionTooLong();
  return out << BigEndian<2>(qtype) << BigEndian<2>(qclass);
}

Data WriteDNSRecord(Data out, const DNSName& name, std::uint16_t recordType, std::uint16_t recordClass,
                    std::uint32_t ttl, ConstData data, DNSNameCompressor& compressor) {
  out = compressor.Compress(out, name);
  if (data.Length() > 65535 || out.Length() < data.Length() + 10) throw DNSRecordTooLong();
  const std::uint16_t length = static_cast<std::uint16_t>(data.Length());
  // The data is copied as given; names inside it are not compressed.
  return (out << BigEndian<2>(recordType) << BigEndian<2>(recordClass) << BigEndian<4>(ttl) << BigEndian<2>(length))
         << data;
}
