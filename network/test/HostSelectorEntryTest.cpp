/*
 * Checks the byte form of a HostSelectorEntry in both directions and then the stored relay
 * selection. Flatten writes an entry and Read parses one back, while PythonForm builds the same
 * bytes separately, so an error shared by writer and reader would still show. Relay1 is the common
 * sample that the tests alter. The later cases cover the gateway limit, short buffers and damaged
 * input.
 */
#include "HostSelectorEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteOrder.h"
#include "SelectedRelay.h"
#include "TestSupport.h"

namespace {

// Returns just the bytes written, not the whole buffer. A test can pass the room to try an exact
// size.
std::string Flatten(const HostSelectorEntry& entry, std::size_t room = 1024) {
  std::vector<u8> bytes(room);
  Buffer out(bytes.data(), bytes.size());
  out << entry;
  return std::string(reinterpret_cast<const char*>(bytes.data()), out.UsedLength());
}

HostSelectorEntry Read(const std::string& bytes) {
  HostSelectorEntry entry;
  // The braces matter: with parentheses this line would declare a function taking a ConstData
  // named bytes. The check below that the input is used up catches a reader that stops short of
  // what the writer stored.
  ConstBuffer in{ConstData(bytes)};
  in >> entry;
  EXPECT_TRUE(in.Exhausted());
  return entry;
}

HostSelectorEntry Relay1() {
  HostSelectorEntry entry;
  entry.m_name = "relay1";
  // The count is in microseconds. The fraction is one short of a full second, so rounding up
  // instead of dropping it would change the stored second.
  entry.m_expiry = Instant(1234567890LL * 1000000 + 999999);
  entry.m_address = {0x0A000005, 80};
  entry.m_priority = 2;
  entry.m_weight = 10;
  // Three routers, matching the three gateways below; this number decides how many are written.
  entry.m_minimumDistance = 3;
  entry.m_maximumDistance = 3;
  entry.m_drawPoolSize = 4;
  entry.m_drawPoolWeight = 30;
  entry.m_gateways[0] = 0xC0A80101;
  entry.m_gateways[1] = 0xC0A80202;
  entry.m_gateways[2] = 0xC0A80303;
  return entry;
}

// The layout, built by an independent hand.
std::string PythonForm(const char* entryExpression) {
  // The expression is pasted into the script as Python source. The ">" formats are big-endian
  // without padding, which gives 28 bytes between the name and the gateways.
  return testsupport::RunPython(std::string("import struct, sys\n"
                                            "def form(name, seconds, address, port, prio, weight, dmin, dmax,"
                                            " pool, poolw, gateways):\n"
                                            "  c = min(dmin, 20)\n"
                                            "  b = struct.pack('>I', len(name)) + name\n"
                                            "  b += struct.pack('>IIHHHBBIII', seconds & 0xffffffff, address, port,"
                                            " prio, weight, dmin, dmax, pool, poolw, c)\n"
                                            "  return b + b''.join(struct.pack('>I', g) for g in gateways[:c])\n"
                                            "sys.stdout.buffer.write(") +
                                entryExpression + ")\n");
}

TEST(HostSelectorEntryTest, FlattensToTheStoredLayout) {
  const std::string bytes = Flatten(Relay1());
  // 4 for the name length, 6 for the name, 28 fixed bytes and 3 gateways of 4 bytes make 50.
  EXPECT_EQ(bytes.size(), 50u);
  EXPECT_EQ(bytes, PythonForm("form(b'relay1', 1234567890, 0x0A000005, 80, 2, 10, 3, 3, 4, 30,"
                              " [0xC0A80101, 0xC0A80202, 0xC0A80303] + [0] * 17)"));
  HostSelectorEntry expected = Relay1();
  expected.m_expiry = Instant(1234567890LL * 1000000);  // whole seconds
  EXPECT_EQ(Read(bytes), expected);
}

TEST(HostSelectorEntryTest, GatewayCountFollowsTheMinimumDistance) {
  struct Row {
    std::uint8_t minimumDistance;
    std::size_t gateways;
  };
  // The count equals the minimum distance up to the 20 slots: 21 and 255 both store 20.
  for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{20, 20}, Row{21, 20}, Row{255, 20}}) {
    HostSelectorEntry entry = Relay1();
    entry.m_minimumDistance = row.minimumDistance;
    // Every slot is filled, so a slot past the count that reads back as 0 was really left out of
    // the bytes.
    for (std::size_t i = 0; i < HostSelectorEntry::kGatewaySlots; ++i) entry.m_gateways[i] = 0x01000000 + i;
    const std::string bytes = Flatten(entry);
    EXPECT_EQ(bytes.size(), 6 + 32 + 4 * row.gateways) << int(row.minimumDistance);
    EXPECT_EQ(entry.GatewayAddresses().Count(), row.gateways);
    HostSelectorEntry back = Read(bytes);
    for (std::size_t i = 0; i < HostSelectorEntry::kGatewaySlots; ++i) {
      EXPECT_EQ(back.m_gateways[i], i < row.gateways ? entry.m_gateways[i] : 0u);
    }
  }
}

TEST(HostSelectorEntryTest, DefaultEntryKeepsEverythingButTheEarliestInstant) {
  const HostSelectorEntry empty;
  EXPECT_TRUE(empty.m_name.GetLength() == 0);
  EXPECT_EQ(empty.m_minimumDistance, 255);
  const HostSelectorEntry back = Read(Flatten(empty));
  // The low 32 bits of the negative second count, read as unsigned.
  EXPECT_EQ(back.m_expiry, Instant(2217714954LL * 1000000));
  // The expiry is copied from the entry read back, so the comparison covers the remaining fields.
  HostSelectorEntry expected;
  expected.m_expiry = back.m_expiry;
  EXPECT_EQ(back, expected);
}

TEST(HostSelectorEntryTest, WriterNeedsRoomForTheLargestForm) {
  HostSelectorEntry entry = Relay1();
  entry.m_minimumDistance = 0;
  // The largest form has 10 bytes of name, 28 fixed and 20 gateways of 4, or 118. This entry
  // stores no gateways and takes 38, yet the writer asks for the full 118.
  EXPECT_EQ(FlattenedLength(entry), 118u);
  // One byte short, with a fill value that would show a write made before the exception.
  std::vector<u8> bytes(117, 0xEE);
  Buffer out(bytes.data(), bytes.size());
  EXPECT_THROW(out << entry, DataTooSmall);
  EXPECT_EQ(out.UsedLength(), 0u);
  EXPECT_EQ(bytes[0], 0xEE);
  EXPECT_EQ(Flatten(entry, 118).size(), 38u);
}

TEST(HostSelectorEntryTest, MoreThanTwentyStoredGatewaysKeepTheFirstTwenty) {
  std::string bytes = Flatten(Relay1());
  // 16 is the 4-byte count plus three addresses of 4 bytes. The minimum distance stays 3, so
  // filling 20 slots below proves that the reader goes by the stored count.
  bytes.resize(bytes.size() - 16);  // drop the count and the three addresses
  for (int i = 0; i < 4; ++i) bytes.push_back(i == 3 ? 25 : 0);
  for (std::uint32_t i = 1; i <= 25; ++i) bytes += std::string{0, 0, 0, static_cast<char>(i)};
  // Read also checks that the input is used up, so the five surplus addresses must be consumed,
  // not left for whatever follows.
  const HostSelectorEntry back = Read(bytes);
  for (std::uint32_t i = 0; i < HostSelectorEntry::kGatewaySlots; ++i) EXPECT_EQ(back.m_gateways[i], i + 1);
}

TEST(HostSelectorEntryTest, EveryTruncationThrowsAndAHugeNameIsNotAllocated) {
  const std::string bytes = Flatten(Relay1());
  // Cuts the 50 bytes at each length from 0 to 49, so a missing end is noticed in whichever field
  // it falls.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    HostSelectorEntry entry;
    ConstBuffer in(ConstData(bytes.data(), length));
    EXPECT_THROW(in >> entry, ConstDataTooSmall) << length;
  }
  // The prefix claims 4294967280 bytes but five follow. The length has to be compared with what
  // remains before memory is reserved for the name. The explicit 9 is the four prefix bytes plus
  // "relay".
  const std::string huge("\xff\xff\xff\xf0relay", 9);
  HostSelectorEntry entry;
  ConstBuffer in{ConstData(huge)};
  EXPECT_THROW(in >> entry, ConstDataTooSmall);
}

TEST(SelectedRelayTest, SettingTheSelectionAlsoSetsThePreviousOne) {
  SetSelectedHostSelectorEntry(Relay1());
  EXPECT_EQ(SelectedHostSelectorEntry(), Relay1());
  EXPECT_EQ(PreviousHostSelectorEntry(), Relay1());
  // Validity is asked for a filled entry here and for a default one below, and both pass.
  EXPECT_TRUE(IsValidRelay(FileLocation(), SelectedHostSelectorEntry()));
  SetSelectedHostSelectorEntry(HostSelectorEntry());
  EXPECT_EQ(SelectedHostSelectorEntry(), HostSelectorEntry());
  EXPECT_TRUE(IsValidRelay(FileLocation(), SelectedHostSelectorEntry()));
}

}  // namespace
