/*
 * Tests the fixed-width integer fields that are written to and read from byte views in big-endian
 * or little-endian order. Each table case runs through both the plain view form and the advancing
 * cursor form, and the helpers turn the outcome into one string that covers value, remaining
 * length and failure. A last test packs whole records and compares them with Python's struct
 * module before reading them back.
 */
#include "ByteOrder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives two lowercase digits per byte, the high half first, so 0x2c becomes "2c" and an empty view
// gives an empty string.
std::string Hex(ConstData bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.Length(); ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::vector<u8> Bytes(const std::string& hex) {
  std::vector<u8> out;
  // Needs a full pair of digits for each byte: an odd last digit is dropped, and an empty string
  // gives no bytes. The bound is written as i + 1 < size because size - 1 would wrap around for an
  // empty string.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<u8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the field into a window of `room` bytes prefilled with 0xaa, through
// the Data and the Buffer form. Gives the window's bytes afterwards, or
// "DataTooSmall:" and the (untouched) window; both forms must agree.
template <typename Field>
std::string Write(Field field, std::size_t room) {
  // Two separate windows, so that the second form cannot pass on bytes the first one left behind.
  // The prefill shows which bytes a write touched: 258 in four bytes of a six-byte window leaves
  // "aaaa" at the end.
  std::vector<u8> a(room, 0xaa);
  std::vector<u8> b(room, 0xaa);
  std::string viaData;
  std::string viaBuffer;
  try {
    Data rest = Data(a.data(), room) << field;
    // The returned rest must be the tail of the same window. With room 6 and a 4-byte field its
    // length is 2, so it has to start at offset 4.
    EXPECT_EQ(rest.m_start, a.data() + (room - rest.Length()));
    viaData = Hex(ConstData(a.data(), room)) + " rest " + std::to_string(rest.Length());
  } catch (const DataTooSmall& e) {
    // Dumping the window after the exception shows that a refused write stored nothing, not even
    // the bytes that would have fitted.
    viaData = std::string(e.what()) + ":" + Hex(ConstData(a.data(), room));
  }
  Buffer buffer(b.data(), room);
  try {
    buffer << field;
    viaBuffer = Hex(ConstData(b.data(), room)) + " rest " + std::to_string(buffer.UnusedLength());
  } catch (const DataTooSmall& e) {
    // A refused write must also leave the cursor at the start, so that the buffer can still be
    // used from the same position.
    EXPECT_EQ(buffer.m_next, b.data());
    viaBuffer = std::string(e.what()) + ":" + Hex(ConstData(b.data(), room));
  }
  EXPECT_EQ(viaData, viaBuffer);
  return viaData;
}

TEST(ByteOrder, WritersStoreTheLowestBytesInOrder) {
  // 258 is 0x0102 and 300 is 0x012c, so the byte order shows in the result and a one-byte field of
  // 300 keeps just 2c.
  const std::uint32_t u32 = 258;
  const std::uint16_t u16 = 300;
  // The upper half is nonzero on purpose: a four-byte field must drop the 2^32 and store 5.
  const std::uint64_t u64 = (std::uint64_t{1} << 32) + 5;
  const int negative = -1;
  const std::int64_t i64 = 0x0102030405060708;
  const std::int64_t minusTwo = -2;
  const unsigned char byte = 0x7f;
  struct Case {
    const char* name;
    // The field width is a template argument and the value types differ, so a row carries a
    // closure instead of plain columns.
    std::function<std::string()> write;
    const char* expected;
  };
  const Case cases[] = {
      {"u32 258 N4 into 4", [&] { return Write(BigEndian<4>(u32), 4); }, "00000102 rest 0"},
      {"u32 258 N4 into 6", [&] { return Write(BigEndian<4>(u32), 6); }, "00000102aaaa rest 2"},
      {"u32 258 N4 into 3", [&] { return Write(BigEndian<4>(u32), 3); }, "DataTooSmall:aaaaaa"},
      {"u32 N4 into 0", [&] { return Write(BigEndian<4>(u32), 0); }, "DataTooSmall:"},
      {"u16 300 N1", [&] { return Write(BigEndian<1>(u16), 1); }, "2c rest 0"},
      {"u16 300 N2", [&] { return Write(BigEndian<2>(u16), 2); }, "012c rest 0"},
      {"u16 300 N2 into 1", [&] { return Write(BigEndian<2>(u16), 1); }, "DataTooSmall:aa"},
      {"u64 2^32+5 N4", [&] { return Write(BigEndian<4>(u64), 4); }, "00000005 rest 0"},
      {"int -1 N2", [&] { return Write(BigEndian<2>(negative), 2); }, "ffff rest 0"},
      {"u8 N1", [&] { return Write(BigEndian<1>(byte), 1); }, "7f rest 0"},
      {"u8 N4 widens", [&] { return Write(BigEndian<4>(byte), 4); }, "0000007f rest 0"},
      {"i64 N8", [&] { return Write(BigEndian<8>(i64), 8); }, "0102030405060708 rest 0"},
      {"i64 LE N8", [&] { return Write(LittleEndian<8>(i64), 8); }, "0807060504030201 rest 0"},
      {"i64 -2 LE N8", [&] { return Write(LittleEndian<8>(minusTwo), 8); }, "feffffffffffffff rest 0"},
      {"u32 LE N2", [&] { return Write(LittleEndian<2>(u32), 2); }, "0201 rest 0"},
      {"LE N8 into 7", [&] { return Write(LittleEndian<8>(i64), 7); }, "DataTooSmall:aaaaaaaaaaaaaa"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.expected) << c.name;
}

// Reads the field from the bytes through the ConstData and the ConstBuffer
// form; gives the value and the unread count, or "ConstDataTooSmall" with
// the variable left at its sentinel. Both forms must agree.
template <std::size_t N, bool Big, typename T>
std::string Read(const std::string& hex, T sentinel) {
  std::vector<u8> bytes = Bytes(hex);
  ConstData view(bytes.data(), bytes.size());
  // Takes the variable by reference, because the field must store into the caller's variable and
  // not into a copy.
  auto field = [](T& v) {
    if constexpr (Big) {
      return BigEndian<N>(v);
    } else {
      return LittleEndian<N>(v);
    }
  };
  std::ostringstream viaData;
  std::ostringstream viaBuffer;
  T a = sentinel;
  try {
    ConstData rest = view >> field(a);
    // The unary plus promotes an unsigned char to int; without it the stream would print the byte
    // 0xff as a character and not as "255".
    viaData << +a << " rest " << rest.Length();
  } catch (const ConstDataTooSmall& e) {
    // The sentinel is distinguishable only if the input could not decode to it; the short inputs
    // in the table do not contain a 9.
    viaData << e.what() << (a == sentinel ? " kept" : " CHANGED");
  }
  T b = sentinel;
  ConstBuffer cursor(view);
  try {
    cursor >> field(b);
    viaBuffer << +b << " rest " << cursor.UnreadLength();
  } catch (const ConstDataTooSmall& e) {
    // After a refused read the cursor has not moved, although some of the bytes were available.
    EXPECT_EQ(cursor.m_next, view.m_start);
    viaBuffer << e.what() << (b == sentinel ? " kept" : " CHANGED");
  }
  EXPECT_EQ(viaData.str(), viaBuffer.str());
  return viaData.str();
}

TEST(ByteOrder, ReadersAssembleBytesAndRefuseShortViews) {
  struct Case {
    const char* name;
    std::function<std::string()> read;
    const char* expected;
  };
  const Case cases[] = {
      {"80000001 N4", [] { return Read<4, true, std::uint32_t>("80000001", 9); }, "2147483649 rest 0"},
      {"N4 leaves rest", [] { return Read<4, true, std::uint32_t>("0000010203", 9); }, "258 rest 1"},
      {"N4 from 3", [] { return Read<4, true, std::uint32_t>("000001", 9); }, "ConstDataTooSmall kept"},
      {"N1 from empty", [] { return Read<1, true, unsigned char>("", 9); }, "ConstDataTooSmall kept"},
      {"N1", [] { return Read<1, true, unsigned char>("ff", 9); }, "255 rest 0"},
      {"N2 from 3", [] { return Read<2, true, std::uint16_t>("abcdef", 9); }, "43981 rest 1"},
      {"N2 from 1", [] { return Read<2, true, std::uint16_t>("ab", 9); }, "ConstDataTooSmall kept"},
      {"N4 into u64", [] { return Read<4, true, std::uint64_t>("ffffffff", 9); }, "4294967295 rest 0"},
      {"N8", [] { return Read<8, true, std::uint64_t>("0102030405060708", 9); }, "72623859790382856 rest 0"},
      {"LE N8", [] { return Read<8, false, std::int64_t>("feffffffffffffff", 9); }, "-2 rest 0"},
      {"LE N2", [] { return Read<2, false, std::uint32_t>("0201ff", 9); }, "258 rest 1"},
      {"LE N8 from 7", [] { return Read<8, false, std::int64_t>("01020304050607", 9); }, "ConstDataTooSmall kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

TEST(ByteOrder, FieldsRoundTripAndMatchPythonStruct) {
  // One record: u8, u16, u32 big-endian, i64 little-endian, u32 little-endian.
  const std::uint64_t values[][5] = {
      {0, 0, 0, 0, 0},
      {255, 65535, 4294967295u, 0x7fffffffffffffffull, 4294967295u},
      {1, 258, 16909060, 0x8000000000000000ull, 16909060},
      {0x5a, 0x1234, 0xdeadbeef, 0xfffffffffffffffeull, 0x01020304},
  };
  std::string script = "import struct, sys\n";
  script += "for line in sys.stdin:\n";
  script += "    a, b, c, d, e = (int(x) for x in line.split())\n";
  // Python's 'q' format accepts signed values only, so the upper half of the range is shifted down
  // by 2^64: 0xfffffffffffffffe is packed as -2, the same bits as the cast below gives.
  script += "    if d >= 1 << 63: d -= 1 << 64\n";
  script += "    print((struct.pack('>BHI', a, b, c) + struct.pack('<qI', d, e)).hex())\n";
  std::string input;
  for (const auto& v : values)
    input += std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " +
             std::to_string(v[3]) + " " + std::to_string(v[4]) + "\n";
  // The script prints one line per input line in the same order, so the loop below can pair each
  // record with the next line.
  std::istringstream expected(testsupport::RunPython(script, input));

  for (const auto& v : values) {
    const unsigned char a = static_cast<unsigned char>(v[0]);
    const std::uint16_t b = static_cast<std::uint16_t>(v[1]);
    const std::uint32_t c = static_cast<std::uint32_t>(v[2]);
    const std::int64_t d = static_cast<std::int64_t>(v[3]);
    const std::uint32_t e = static_cast<std::uint32_t>(v[4]);
    // The size is the exact sum of the field widths, 1 + 2 + 4 + 8 + 4 = 19, which is why the
    // buffer must be exhausted after the chain. Changing a field means changing this number and
    // both struct formats.
    BufferOfSize<19> record;
    record << BigEndian<1>(a) << BigEndian<2>(b) << BigEndian<4>(c) << LittleEndian<8>(d) << LittleEndian<4>(e);
    EXPECT_TRUE(record.Exhausted());
    std::string line;
    std::getline(expected, line);
    EXPECT_EQ(Hex(record.Written()), line);

    unsigned char a2 = 0;
    std::uint16_t b2 = 0;
    std::uint32_t c2 = 0;
    std::int64_t d2 = 0;
    std::uint32_t e2 = 0;
    ConstBuffer in(record.Written());
    in >> BigEndian<1>(a2) >> BigEndian<2>(b2) >> BigEndian<4>(c2) >> LittleEndian<8>(d2) >> LittleEndian<4>(e2);
    EXPECT_TRUE(in.Exhausted());
    EXPECT_EQ(a2, a);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(e2, e);
    // All 19 bytes have been consumed, so even a one-byte read has to be refused.
    EXPECT_THROW(in >> BigEndian<1>(a2), ConstDataTooSmall);
  }
}

}  // namespace
