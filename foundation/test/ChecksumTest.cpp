/*
 * Compares several ways of computing one CRC-32 with each other and with Python's crcmod: the
 * streaming receiver, the free functions, a byte-wise loop, two bulk folds and a whole-file
 * function. Inputs come from fixed seeds, go to a single Python process in one request, and are
 * answered with one line each, so the loop that reads the answers must walk the inputs in the
 * order they were sent. In all forms the register starts as all ones and is inverted at the end;
 * the folds return it uninverted.
 */
#include "ChecksumFolds.h"
#include "ChecksumReceiver.h"
#include "DataReceiver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Cuts bytes into pieces of random sizes, empty pieces included.
std::vector<std::string> RandomSplit(const std::string& bytes, std::mt19937& random) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // One piece in four is drawn from 0 to 39 bytes, the others from 0 to 2999, so short and long
    // paths alternate within one input.
    std::size_t limit = (random() % 4 == 0) ? 40 : 3000;
    // May be 0, which adds an empty piece and leaves the position where it is; the loop ends once
    // the nonzero draws have covered the input.
    std::size_t n = std::min<std::size_t>(random() % limit, bytes.size() - at);
    pieces.push_back(bytes.substr(at, n));
    at += n;
  }
  // The + 1 allows a place after the last piece and avoids a modulo by zero when there are no
  // pieces. Empty input thus gives either no piece at all or a single empty one.
  if (random() % 2 == 0) pieces.insert(pieces.begin() + static_cast<long>(random() % (pieces.size() + 1)), "");
  return pieces;
}

std::uint32_t ReceiverSum(const std::vector<std::string>& pieces) {
  ChecksumReceiver crc;
  // Feeding goes through the base class, so the virtual Receive is tested as other senders would
  // reach it.
  DataReceiver& receiver = crc;
  for (const std::string& piece : pieces) receiver.Receive(ConstData(piece));
  return crc.GetSum();
}

std::uint32_t FreeFunctionSum(const std::vector<std::string>& pieces) {
  // An arbitrary start value that StartCRC has to overwrite; were it kept, the sums would differ.
  std::uint32_t crc = 12345;
  StartCRC(crc);
  for (const std::string& piece : pieces)
    ReceiveCRC(crc, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  FinalCRC(crc);
  return crc;
}

// Does by hand what the receiver does in bulk: preset, one FactorByte step per byte, inversion.
// Without bytes it gives ~0xFFFFFFFF, which is 0.
std::uint32_t ByteAtATimeSum(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = ChecksumReceiver::FactorByte(crc, b);
  return ~crc;
}

std::string Hex(std::uint32_t value) {
  // Eight hex digits and the closing zero byte.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

TEST(ChecksumReceiver, KnownValues) {
  struct Case {
    std::string text;
    std::uint32_t sum;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xFC891918u},
  };
  for (const Case& c : cases) {
    ChecksumReceiver crc;
    crc.Receive(ConstData(c.text));
    EXPECT_EQ(crc.GetSum(), c.sum) << "'" << c.text << "'";
    EXPECT_EQ(FreeFunctionSum({c.text}), c.sum) << "'" << c.text << "'";
  }
}

// Random inputs of many lengths, each fed in random pieces to the receiver
// and to the free functions, against crcmod computing the same CRC.
TEST(ChecksumReceiver, AgreesWithCrcmodOnRandomInputsInRandomPieces) {
  std::mt19937 random(20240611);
  std::vector<std::string> inputs;
  // Many of these lengths lie just below, at and just above 16, 32 and 64, where code that works
  // in blocks changes path.
  for (std::size_t length : {0, 1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 1000, 4096, 65537, 300001})
    inputs.push_back(testsupport::RandomBytes(length, static_cast<unsigned>(length) + 1));
  for (int i = 0; i < 40; ++i) inputs.push_back(testsupport::RandomBytes(random() % 5000, 1000 + i));

  std::string framed;
  for (const std::string& input : inputs) {
    std::uint32_t n = static_cast<std::uint32_t>(input.size());
    // Puts a four-byte length, high byte first, before each input so that the script can separate
    // them: 300 bytes are announced as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) framed.push_back(static_cast<char>((n >> shift) & 0xFF));
    framed += input;
  }
  const std::string script =
      "import sys, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
      "data = sys.stdin.buffer.read()\n"
      "i = 0\n"
      "while i < len(data):\n"
      "    n = int.from_bytes(data[i:i + 4], 'big')\n"
      "    i += 4\n"
      "    print('%08x' % crc(data[i:i + n]))\n"
      "    i += n\n";
  std::istringstream expected(testsupport::RunPython(script, framed));

  for (const std::string& input : inputs) {
    std::string want;
    ASSERT_TRUE(std::getline(expected, want)) << "crcmod gave too few lines";
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> pieces = RandomSplit(input, random);
      EXPECT_EQ(Hex(ReceiverSum(pieces)), want) << "receiver, length " << input.size();
      EXPECT_EQ(Hex(FreeFunctionSum(pieces)), want) << "free functions, length " << input.size();
    }
    EXPECT_EQ(Hex(ByteAtATimeSum(input)), want) << "byte at a time, length " << input.size();
  }
  std::string extra;
  // A surplus line would mean that the script had cut the stream differently, so that matching
  // answers could be accidental.
  EXPECT_FALSE(std::getline(expected, extra)) << "crcmod gave too many lines";
}

// Both ways of folding, forced in turn, over random lengths up to 100,000
// bytes that start at every alignment 0-63, against crcmod; each also starts
// from a register other than the preset, as a piece after the first does.
TEST(ChecksumReceiver, BothFoldsAgreeWithCrcmodAtEveryAlignment) {
  constexpr std::size_t kLongest = 100000;
  // The furthest byte read is at offset 63 + 100000, within the 128 spare bytes. The offsets below
  // equal the alignments only if the data begins on a 64-byte boundary.
  const testsupport::AlignedRandomBytes random(kLongest + 128, 34);
  const u8* base = random.Data();

  struct Slice {
    std::size_t offset, length;
  };
  std::mt19937 draw(34);
  std::vector<Slice> slices;
  for (std::size_t alignment = 0; alignment < 64; ++alignment) {
    // Seven lengths for each of 64 offsets, 448 slices in all: empty, 1 to 15, 63, 64, 65 to 264,
    // any length up to the longest, and the longest itself.
    for (std::size_t length : {std::size_t{0}, std::size_t{1} + draw() % 15, std::size_t{63}, std::size_t{64},
                               std::size_t{65} + draw() % 200, std::size_t{draw() % (kLongest + 1)}, kLongest})
      slices.push_back({alignment, length});
  }

  // The raw bytes come first and have a fixed length, so the script can cut them off by count even
  // though they may contain line breaks; the offsets and lengths follow as text.
  std::string request(reinterpret_cast<const char*>(base), kLongest + 64);
  for (const Slice& slice : slices) request += std::to_string(slice.offset) + " " + std::to_string(slice.length) + "\n";
  const std::string script =
      "import sys, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
      "data = sys.stdin.buffer.read()\n"
      "bytes_, lines = data[:" + std::to_string(kLongest + 64) + "], data[" + std::to_string(kLongest + 64) + ":]\n"
      "words = lines.split()\n"
      "for i in range(0, len(words), 2):\n"
      "    o, n = int(words[i]), int(words[i + 1])\n"
      "    print('%08x' % crc(bytes_[o:o + n]))\n";
  std::istringstream expected(testsupport::RunPython(script, request));

  // Asked at run time, because the processor may lack the instruction; calling the carry-less fold
  // without it would crash the test.
  const bool carryless = CarrylessMultiplyAvailable();
  if (!carryless) std::printf("no PCLMULQDQ here: only the tables are checked\n");
  for (const Slice& slice : slices) {
    std::string want;
    ASSERT_TRUE(std::getline(expected, want)) << "crcmod gave too few lines";
    const u8* bytes = base + slice.offset;
    EXPECT_EQ(Hex(~FoldByTables(0xFFFFFFFFu, bytes, slice.length)), want)
        << "tables, alignment " << slice.offset << ", length " << slice.length;
    if (carryless) {
      EXPECT_EQ(Hex(~FoldByCarrylessMultiply(0xFFFFFFFFu, bytes, slice.length)), want)
          << "carry-less, alignment " << slice.offset << ", length " << slice.length;
    }
    // A register carried in from an earlier piece: the first byte folded by
    // the tables, the rest by each way.
    if (slice.length > 1) {
      // Folding one byte first also moves the start of the rest by one, so a slice at alignment 63
      // continues on a 64-byte boundary.
      const std::uint32_t first = FoldByTables(0xFFFFFFFFu, bytes, 1);
      EXPECT_EQ(Hex(~FoldByTables(first, bytes + 1, slice.length - 1)), want);
      if (carryless) {
        EXPECT_EQ(Hex(~FoldByCarrylessMultiply(first, bytes + 1, slice.length - 1)), want);
      }
    }
  }
}

TEST(ChecksumReceiver, GetSumIsStableAndResetStartsAgain) {
  ChecksumReceiver crc;
  crc.Receive(ConstData("1234"));
  crc.Receive(ConstData("56789"));
  EXPECT_EQ(crc.GetSum(), 0xFC891918u);
  // Asking twice shows that GetSum inverts a copy and leaves the register itself alone.
  EXPECT_EQ(crc.GetSum(), 0xFC891918u);

  crc.Reset();
  EXPECT_EQ(crc.GetSum(), 0u);
  crc.Reset();
  crc.Receive(ConstData("123456789"));
  EXPECT_EQ(crc.GetSum(), 0xFC891918u);
}

TEST(CalcCRC, SumsWholeFilesAndReportsFailures) {
  testsupport::TempDir dir;
  // Larger than several 32768-byte blocks and not a multiple of one.
  const std::string content = testsupport::RandomBytes(3 * 32768 + 123, 7);
  testsupport::WriteFile(dir.File("content"), content);
  testsupport::WriteFile(dir.File("empty"), "");
  testsupport::WriteFile(dir.File("digits"), "123456789");

  struct Case {
    std::string path;
    int result;
    std::uint32_t crc;
  };
  // A marker that no successful row expects, so a change to the output on failure is noticed.
  const std::uint32_t kUntouched = 0xDEADBEEFu;
  // The first file is 98427 bytes, three full blocks and 123 bytes. Its expected sum comes from
  // the receiver, so that row tests the reading in blocks, not the CRC itself.
  const Case cases[] = {
      {dir.File("content"), 1, ReceiverSum({content})},
      {dir.File("empty"), 1, 0u},
      {dir.File("digits"), 1, 0xFC891918u},
      {dir.File("missing"), 0, kUntouched},
      {dir.File("missing/below"), 0, kUntouched},
  };
  for (const Case& c : cases) {
    std::uint32_t crc = kUntouched;
    EXPECT_EQ(CalcCRC(c.path.c_str(), crc), c.result) << c.path;
    EXPECT_EQ(Hex(crc), Hex(c.crc)) << c.path;
  }

  std::uint32_t crc = kUntouched;
  EXPECT_EQ(CalcCRC(nullptr, crc), 0);
  EXPECT_EQ(crc, kUntouched);
  // A folder opens but cannot be read: a read failure, not a sum.
  EXPECT_EQ(CalcCRC(dir.Path().c_str(), crc), 0);
  // The register was preset before the read failed, so the output does change here, unlike for a
  // missing file. A caller has to go by the return value.
  EXPECT_EQ(crc, 0xFFFFFFFFu) << "the started, unfinished register";
}

}  // namespace
