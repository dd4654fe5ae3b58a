#include "DNSMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

ConstData View(const std::string& bytes) { return ConstData(bytes.data(), bytes.size()); }

// The name whose first byte stands at offset in the message.
DNSName NameAt(const std::string& message, std::size_t offset) {
  DNSCompressedName compressed;
  View(message).From(offset) >> compressed;
  return DNSName(compressed, View(message));
}

std::string Written(const std::vector<u8>& bytes, Data rest) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), rest.m_start - bytes.data());
}

std::string Absolute(const std::string& text, std::size_t room = 300) {
  std::vector<u8> bytes(room);
  return Written(bytes, WriteAbsoluteDNSName(Data(bytes.data(), bytes.size()), View(text)));
}

enum class Fault { None, BadCompressedName, BadName };

Fault Classify(const std::function<void()>& run) {
  try {
    run();
  } catch (const BadDNSCompressedName&) {
    return Fault::BadCompressedName;
  } catch (const BadDNSName&) {
    return Fault::BadName;
  }
  return Fault::None;
}

TEST(DNSMessageTest, NamesAreReadThroughPointersAndEveryBadNameIsRefused) {
  const std::string twelve(12, '\0');
  struct Case {
    const char* what;
    std::string message;
    std::size_t at;
    Fault scan;     // scanning the compressed name
    Fault build;    // building the name and making its text
    const char* text;
  };
  const std::vector<Case> cases = {
      {"a pointer to offset 12", twelve + std::string("\x03" "abc" "\x00", 5) + std::string("\xC0\x0C", 2) + "x",
       17, Fault::None, Fault::None, "abc."},
      {"a pointer to the message length", twelve + std::string("\x03" "abc" "\x00\xC0\x14", 7) + "x", 17, Fault::None,
       Fault::BadName, ""},
      {"a pointer to a pointer", twelve + std::string("\xC0\x0E\xC0\x0C", 4), 14, Fault::None, Fault::BadName, ""},
      {"label byte 64", std::string("\x40", 1) + std::string(70, 'a'), 0, Fault::BadCompressedName, Fault::BadName,
       ""},
      {"label byte 128", std::string("\x80\x01", 2) + std::string(4, 'a'), 0, Fault::BadCompressedName,
       Fault::BadName, ""},
      {"the last label ends the input", std::string("\x03" "abc", 4), 0, Fault::BadCompressedName, Fault::BadName,
       ""},
      // A pointer to a label that ends on the message's last byte: the next
      // label would lie past the end.
      {"a pointed-to label ends the message", std::string("\xC0\x02\x03" "abc", 6), 0, Fault::None, Fault::BadName,
       ""},
      {"a pointer to the last byte", std::string("\xC0\x02\x05", 3), 0, Fault::None, Fault::BadName, ""},
      {"a pointer missing its second byte", std::string("\x01" "a" "\xC0", 3), 0, Fault::BadCompressedName,
       Fault::BadName, ""},
      {"a loop", std::string("\x01" "a" "\xC0\x00", 4), 0, Fault::None, Fault::BadName, ""},
      {"empty input", std::string(), 0, Fault::BadCompressedName, Fault::BadName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Classify([&] {
                DNSCompressedName name;
                View(c.message).From(c.at) >> name;
              }),
              c.scan);
    std::string text;
    EXPECT_EQ(Classify([&] {
                DNSCompressedName name{View(c.message).From(c.at)};
                text = MakeString(DNSName(name, View(c.message)));
              }),
              c.build);
    if (c.build == Fault::None) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(DNSMessageTest, ALoopStopsEveryWalkButMatchesItselfAtOnce) {
  const std::string message("\x01" "a" "\xC0\x00" "\x01" "b" "\x00", 7);
  const DNSName loop = NameAt(message, 0);
  const DNSName other = NameAt(message, 4);
  EXPECT_THROW(MakeString(loop), BadDNSName);
  // The same loop in another message: never identical, never different.
  const std::string copy("\x01" "a" "\xC0\x00", 4);
  EXPECT_THROW((void)(loop == NameAt(copy, 0)), BadDNSName);
  EXPECT_THROW((void)(loop < NameAt(copy, 0)), BadDNSName);
  std::vector<u8> out(2000);
  EXPECT_THROW(Data(out.data(), out.size()) << loop, BadDNSName);
  EXPECT_TRUE(loop == loop);
  EXPECT_FALSE(loop == other);  // the first labels differ
}

TEST(DNSMessageTest, NamesCompareLabelByLabelIgnoringCase) {
  const std::string message = Absolute("Relay1.Corp") + Absolute("relay1.CORP.") + Absolute("relay1.corp.sub") +
                              Absolute("b") + Absolute("A") + Absolute("a") + Absolute(".");
  const DNSName upper = NameAt(message, 0);
  const DNSName lower = NameAt(message, 13);
  const DNSName longer = NameAt(message, 26);
  const DNSName b = NameAt(message, 43), bigA = NameAt(message, 46), a = NameAt(message, 49);
  const DNSName root = NameAt(message, 52);
  EXPECT_TRUE(upper == lower);
  EXPECT_FALSE(upper < lower || lower < upper);
  EXPECT_TRUE(upper < longer);
  EXPECT_FALSE(longer < upper);
  EXPECT_TRUE(bigA < b);
  EXPECT_TRUE(a < b);
  EXPECT_FALSE(a < bigA || bigA < a);
  EXPECT_TRUE(root < a);
  EXPECT_FALSE(a == root);
  EXPECT_TRUE(root == DNSName());
  for (const char* text : {"relay1.corp", "RELAY1.corp."}) EXPECT_TRUE(upper == ConstData(text)) << text;
  for (const char* text : {"relay1", "relay1.corp.x", "relay1.corp...", "relay1xcorp", "relay"})
    EXPECT_FALSE(upper == ConstData(text)) << text;
  EXPECT_EQ(MakeString(upper), "Relay1.Corp.");
  EXPECT_EQ(MakeString(root), ".");
}

TEST(DNSMessageTest, AbsoluteNamesAreWrittenFromDottedText) {
  struct Case {
    std::string text;
    std::string bytes;  // empty: BadDNSName
  };
  const std::vector<Case> cases = {
      {"a.b", std::string("\x01" "a" "\x01" "b" "\x00", 5)},
      {"a.b.", std::string("\x01" "a" "\x01" "b" "\x00", 5)},
      {".", std::string(1, '\0')},
      {"", std::string(1, '\0')},
      {"a..", std::string("\x01" "a" "\x00", 3)},
      {".a", ""},
      {"a..b", ""},
      {std::string(63, 'x'), "\x3F" + std::string(63, 'x') + std::string(1, '\0')},
      {std::string(64, 'x'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.bytes.empty()) {
      EXPECT_THROW(Absolute(c.text), BadDNSName);
    } else {
      EXPECT_EQ(Absolute(c.text), c.bytes);
    }
  }
  EXPECT_THROW(Absolute("ab.c", 4), DNSNameTooLong);
  EXPECT_EQ(Absolute("ab.c", 6).size(), 6u);
}

TEST(DNSMessageTest, TheCompressorPointsLaterNamesAtSuffixesWrittenBefore) {
  std::vector<u8> message(64);
  const std::string names = Absolute("www.Example.com") + Absolute("MAIL.example.COM") + Absolute("com");
  DNSNameCompressor compressor(Data(message.data(), message.size()));
  Data rest(message.data() + 12, message.data() + message.size());
  rest = compressor.Compress(rest, NameAt(names, 0));
  rest = compressor.Compress(rest, NameAt(names, 17));
  rest = compressor.Compress(rest, NameAt(names, 35));
  const std::string written = Written(message, rest).substr(12);
  EXPECT_EQ(written, std::string("\x03" "www" "\x07" "Example" "\x03" "com" "\x00"
                                 "\x04" "MAIL" "\xC0\x10"
                                 "\xC0\x18", 17 + 7 + 2));
  const std::string all = Written(message, rest);
  EXPECT_EQ(MakeString(NameAt(all, 29)), "MAIL.Example.com.");
}

TEST(DNSMessageTest, OnlyNamesBelowOffset16384BecomePointerTargets) {
  for (std::size_t offset : {std::size_t{16383}, std::size_t{16384}}) {
    SCOPED_TRACE(offset);
    std::vector<u8> message(offset + 20);
    DNSNameCompressor compressor(Data(message.data(), message.size()));
    const std::string name = Absolute("a");
    Data rest = compressor.Compress(Data(message.data() + offset, message.data() + message.size()), NameAt(name, 0));
    rest = compressor.Compress(rest, NameAt(name, 0));
    const std::string second(reinterpret_cast<const char*>(message.data()) + offset + 3, rest.m_start - message.data() - offset - 3);
    if (offset < 16384) {
      EXPECT_EQ(second, std::string("\xFF\xFF", 2));  // 0xC000 | 16383
    } else {
      EXPECT_EQ(second, std::string("\x01" "a" "\x00", 3));
    }
  }
}

TEST(DNSMessageTest, HeaderRecordsAndRecordDataReadWhatTheyWrite) {
  const std::string wire("\x12\x34\xFF\xFF\x00\x01\x00\x02\x00\x03\x00\x04", 12);
  DNSMessageHeader header;
  EXPECT_TRUE((View(wire) >> header).Empty());
  EXPECT_EQ(header.id, 0x1234);
  EXPECT_TRUE(header.qr && header.aa && header.tc && header.rd && header.ra);
  EXPECT_EQ(header.opcode, 15);
  EXPECT_EQ(header.rcode, 15);
  EXPECT_EQ(header.arcount, 4);
  std::vector<u8> out(12);
  (void)(Data(out.data(), out.size()) << header);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("\x12\x34\xFF\x8F\x00\x01\x00\x02\x00\x03\x00\x04", 12));
  EXPECT_THROW(View(wire.substr(0, 11)) >> header, BadDNSMessageHeader);
  EXPECT_THROW(Data(out.data(), 11) << header, DNSMessageHeaderTooLong);

  const std::string record = std::string("\x00\x00\x21\x00\x01\x00\x00\x00\x05\x00\x0A", 11) +
                             std::string("\x00\x01\x00\x02\x00\x50\x01" "r" "\x00", 9);
  DNSRecord parsed;
  EXPECT_THROW(View(record) >> parsed, BadDNSRecord);  // data length 10, 9 bytes follow
  const std::string fixed = record + "x";
  EXPECT_TRUE((View(fixed) >> parsed).Empty());
  EXPECT_EQ(parsed.recordType, 33);
  EXPECT_EQ(parsed.ttl, 5u);
  DNSServiceRecordData service;
  EXPECT_THROW(parsed.data.Sub(0, 5) >> service, BadDNSServiceRecordData);
  EXPECT_EQ((parsed.data >> service).Length(), 1u);
  EXPECT_EQ(service.port, 80);
  EXPECT_EQ(std::string(service.target.bytes.Chars(), service.target.bytes.Length()), std::string("\x01" "r" "\x00", 3));
  DNSIP4AddressRecordData address;
  EXPECT_THROW(View("abc") >> address, BadDNSIP4AddressRecordData);
  std::vector<u8> room(21);
  EXPECT_THROW(Data(room.data(), 20) << parsed, DNSRecordTooLong);
  EXPECT_EQ(Written(room, Data(room.data(), room.size()) << parsed), fixed);
}

}  // namespace
