// libFuzzer target over the DNS readers: the input is one reply message, held
// in a buffer of exactly its size. It goes through the relay-list reader
// (name lookups abandoned), then every question and record is read, its
// names built, compared, turned to text and written again, compressed and
// uncompressed. Only the DNS classes' own exceptions may escape, and a name
// that reads must write and read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DNSMessage.h"
#include "ServiceReply.h"

namespace {

struct Abandoned {};
class AbandonLookups : public Interruptor {
public:
  void operator()() const override { throw Abandoned(); }
};

void Require(bool condition) {
  if (!condition) std::abort();
}

// A name read from the message, examined every way.
void Examine(const DNSName& name, const DNSName& first, std::vector<u8>& scratch, DNSNameCompressor& compressor,
             Data& rest) {
  std::string text;
  try {
    text = MakeString(name);
  } catch (const BadDNSName&) {
    return;  // a loop, a bad label or too many labels
  }
  Require(!text.empty() && text.back() == '.');
  Require(name == ConstData(text));
  try {
    (void)(name == first);
    (void)(name < first);
    (void)(first < name);
  } catch (const BadDNSName&) {
  }
  try {
    const Data end = Data(scratch.data(), scratch.size()) << name;
    const ConstData written(scratch.data(), end.m_start);
    DNSCompressedName again;
    Require((written >> again).Empty());
    const DNSName back(again, written);
    Require(MakeString(back) == text);
    Require(back == name && !(back < name) && !(name < back));
  } catch (const DNSNameTooLong&) {
  } catch (const BadDNSName&) {
    // A label of a name longer than the scratch area: no other failure.
  }
  try {
    rest = compressor.Compress(rest, name);
  } catch (const DNSNameTooLong&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<u8> message(data, data + size);
  const ConstData reply(message.data(), message.size());
  try {
    (void)MakeHostListFromServiceReply(ConstData("_relay._tcp.corp"), ConstData("corp."), reply, Instant(),
                                       AbandonLookups());
  } catch (const BadDNSReply&) {
  } catch (const Abandoned&) {
  } catch (const DebuggableException&) {
  }

  std::vector<u8> scratch(2048);
  std::vector<u8> output(4096);
  DNSNameCompressor compressor(Data(output.data(), output.size()));
  Data rest(output.data() + 12, output.data() + output.size());
  try {
    DNSMessageHeader header;
    ConstData in = reply >> header;
    DNSName first;
    bool haveFirst = false;
    const std::uint32_t items = static_cast<std::uint32_t>(header.qdcount) + header.ancount + header.nscount +
                                header.arcount;
    for (std::uint32_t i = 0; i < items && !in.Empty(); ++i) {
      DNSCompressedName owner;
      if (i < header.qdcount) {
        DNSQuestion question;
        in = in >> question;
        owner = question.name;
      } else {
        DNSRecord record;
        in = in >> record;
        owner = record.name;
        if (record.recordType == 33) {
          DNSServiceRecordData service;
          try {
            record.data >> service;
            const DNSName target(service.target, reply);
            Examine(target, haveFirst ? first : target, scratch, compressor, rest);
          } catch (const BadDNSServiceRecordData&) {
          } catch (const BadDNSCompressedName&) {
          } catch (const BadDNSName&) {
          }
        } else if (record.recordType == 1) {
          DNSIP4AddressRecordData address;
          try {
            record.data >> address;
          } catch (const BadDNSIP4AddressRecordData&) {
          }
        }
      }
      try {
        const DNSName name(owner, reply);
        if (!haveFirst) {
          first = name;
          haveFirst = true;
        }
        Examine(name, first, scratch, compressor, rest);
      } catch (const BadDNSName&) {
      }
    }
  } catch (const BadDNSMessageHeader&) {
  } catch (const BadDNSCompressedName&) {
  } catch (const BadDNSQuestion&) {
  } catch (const BadDNSRecord&) {
  }
  return 0;
}
