/*
 * Checks the compressed file format from both sides: a 12-byte header, made of eight magic bytes
 * and the content's CRC in big-endian order, then either a zlib stream or the content stored as it
 * is. Files come from the writer under test, from Python or from bytes set by hand, and land in
 * the fixture's temporary directory. Most of them are read back through the reading loop, with
 * content, exception text and CRC comparison gathered in one result; tests on exact reads, size
 * limits and pushed back input drive the reader directly. Python's zlib and crcmod serve as the
 * independent judge of both the stream and the CRC.
 */
#include "CompressedFileReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ChecksumReceiver.h"
#include "CompressedFileWriter.h"
#include "FileHandle.h"
#include "MessageMaker.h"
#include "ReadCompressedFile.h"
#include "Adler32.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

FileLocation Location(const std::string& path) { return MakeFileLocation(path.c_str()); }

// Writes content with the writer, handing it over in random pieces.
void WriteCompressed(const std::string& path, const std::string& content, unsigned seed) {
  // A fixed seed gives the same cuts on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  FileWritingPath file(Location(path), FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Text());
  CompressedFileWriter writer(file);
  std::size_t at = 0;
  while (at < content.size()) {
    // A piece has 0 to 69,999 bytes, so the writer may also be handed an empty one, which leaves
    // the position where it is. Content of 3 MiB takes at least 45 pieces; empty content never
    // enters the loop.
    const std::size_t n = std::min<std::size_t>(content.size() - at, random() % 70000);
    writer << ConstData(content.data() + at, n);
    at += n;
  }
  // Without this call the header keeps its FF FF FF FF in place of the CRC and the stream has no
  // end, which readers refuse as cut short.
  writer.End();
}

// The outcome of one reading. After an exception, content still holds the chunks that arrived
// before it, so it says nothing about the file as a whole.
struct Reading {
  std::string content;
  std::string thrown;  // the exception's what(), empty for none
  // Set after the last chunk, so it stays false whenever the reading throws.
  bool crcMatches = false;
};

// Reads a whole file with the reading loop and a chunk buffer of the size
// given.
Reading ReadWithLoop(const std::string& path, std::size_t chunk = 2048) {
  Reading reading;
  try {
    FileReadingPath file(Location(path));
    // Backs the loop's chunks, so it must outlive the loop; its size is the largest chunk the loop
    // can hand over.
    std::vector<u8> buffer(chunk);
    auto loop = std::make_unique<CompressedFileReadingLoop>(Data(buffer.data(), buffer.size()));
    // Start already fills the first chunk, hence the test before the first step. The text is
    // copied out at once, because the next step reuses the same buffer. Header errors come out of
    // Start and are caught below like errors in the body.
    for (loop->Start(file); loop->Unfinished(); ++*loop) reading.content += MakeString(loop->m_chunk);
    // The reader sums what it delivers but does not compare the sum with the header's; that is
    // left to the caller, and the sum covers the whole content only once the loop has finished.
    reading.crcMatches = loop->m_reader.m_crc.GetSum() == loop->m_reader.m_storedCrc;
  } catch (const std::exception& e) {
    // The tests compare this text exactly, so renaming an exception or changing its message shows
    // up here.
    reading.thrown = e.what();
  }
  return reading;
}

// Contents for the round trips, from nothing at all to 3 MiB.
std::vector<std::string> Contents() {
  std::string text;
  // The numbers repeat after 977 lines, which is 10 x 31 + 90 x 32 + 877 x 33 = 32,131 bytes. That
  // is just within deflate's window of 32,768 bytes, so later rounds can be packed as references
  // to the one before.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 977) + " of a compressible text\r\n";
  // The single zero byte needs the counted constructor, since a plain literal would end at it and
  // give a second empty string.
  return {
      "",
      "123456789",
      std::string(1, '\0'),
      testsupport::RandomBytes(100, 1),
      testsupport::RandomBytes(32768, 2),
      testsupport::RandomBytes(200000, 3),  // incompressible: several output areas
      text,                                  // compressible: many areas of input per area of output
      std::string(3 << 20, 'z'),
  };
}

// GoogleTest makes a new fixture object for each test, so short file names can recur between tests
// without meeting.
class CompressedFileTest : public ::testing::Test {
protected:
  std::string File(const std::string& name) const { return m_dir.File(name); }
  TempDir m_dir;
};

TEST_F(CompressedFileTest, RoundTripsAndPythonZlibInflatesTheBody) {
  const std::vector<std::string> contents = Contents();
  std::string batch;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string path = File("c" + std::to_string(i));
    WriteCompressed(path, contents[i], static_cast<unsigned>(i));
    // The plain content goes beside the compressed file for the script to compare with.
    testsupport::WriteFile(path + ".raw", contents[i]);
    batch += path + "\n";

    // The chunk size grows with the index, from 1 byte for the empty content to 7,001 for the
    // last, so chunk edges fall differently in each file.
    Reading reading = ReadWithLoop(path, 1 + i * 1000);
    EXPECT_EQ(reading.thrown, "") << i;
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content.
    EXPECT_TRUE(reading.content == contents[i]) << i;
    EXPECT_TRUE(reading.crcMatches) << i;
  }

  // Python checks the header, inflates the body (which must end exactly at
  // the end of the file) and compares with the content.
  const std::string script =
      "import sys, zlib, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
      "for path in sys.stdin.read().split():\n"
      "    data = open(path, 'rb').read()\n"
      "    raw = open(path + '.raw', 'rb').read()\n"
      "    d = zlib.decompressobj()\n"
      "    body = d.decompress(data[12:]) + d.flush()\n"
      "    ok = data[:8] == b'##SC001\\0' and d.eof and d.unused_data == b'' and body == raw\n"
      "    ok = ok and int.from_bytes(data[8:12], 'big') == crc(raw)\n"
      "    print('ok' if ok else 'bad ' + path)\n";
  // The script takes the paths from its standard input and splits them at white space, so a path
  // must not contain any.
  const std::string out = testsupport::RunPython(script, batch);
  // One line for each file is expected; a script that stops early gives fewer and fails the
  // comparison.
  std::string expected;
  for (std::size_t i = 0; i < contents.size(); ++i) expected += "ok\n";
  EXPECT_EQ(out, expected);
}

TEST_F(CompressedFileTest, ReadsBodiesThatPythonCompressed) {
  const std::vector<std::string> contents = Contents();
  std::string batch;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    testsupport::WriteFile(File("r" + std::to_string(i)), contents[i]);
    // The second word is the compression level. The eight contents get levels 0 to 7, so level 0,
    // which stores without compressing, is among them.
    batch += File("r" + std::to_string(i)) + " " + std::to_string(i % 10) + "\n";
  }
  const std::string script =
      "import sys, zlib, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
      "for line in sys.stdin:\n"
      "    path, level = line.split()\n"
      "    raw = open(path, 'rb').read()\n"
      "    body = zlib.compress(raw, int(level))\n"
      "    open(path + '.sc', 'wb').write(b'##SC001\\0' + crc(raw).to_bytes(4, 'big') + body)\n"
      "    print('done')\n";
  testsupport::RunPython(script, batch);
  // The reader must take streams whose block layout its own writer might never produce.
  for (std::size_t i = 0; i < contents.size(); ++i) {
    Reading reading = ReadWithLoop(File("r" + std::to_string(i)) + ".sc", 4096);
    EXPECT_EQ(reading.thrown, "") << i;
    EXPECT_TRUE(reading.content == contents[i]) << i;
    EXPECT_TRUE(reading.crcMatches) << i;
  }
}

// Files that python makes in both forms, whole and damaged, read as each
// form reads them: a zlib body refuses trailing bytes and a cut stream, a
// stored body takes trailing bytes as content and ends where the file ends,
// and a wrong CRC is never the reader's error: the caller's comparison of
// the CRCs tells it (as it also tells every damage of a stored body).
TEST_F(CompressedFileTest, PythonFilesInBothFormsWholeAndDamaged) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i) + "\r\n";
  // A few bytes, data that does not compress and text that does.
  const std::vector<std::string> contents = {"123456789", testsupport::RandomBytes(100000, 11), text};
  std::string batch;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    testsupport::WriteFile(File("p" + std::to_string(i)), contents[i]);
    batch += File("p" + std::to_string(i)) + "\n";
  }
  // PATH.FORM.DAMAGE for the forms sc and sn and the damages whole, trailing
  // (bytes after the body), cut (the body cut in half) and crc (the stored
  // CRC off by one bit).
  const std::string script =
      "import sys, zlib, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
      "for path in sys.stdin.read().split():\n"
      "    raw = open(path, 'rb').read()\n"
      "    for form, magic, body in (('sc', b'##SC001\\0', zlib.compress(raw)), ('sn', b'##SN001\\0', raw)):\n"
      "        for damage in ('whole', 'trailing', 'cut', 'crc'):\n"
      "            c = crc(raw) ^ (1 if damage == 'crc' else 0)\n"
      "            b = body + b'tail' if damage == 'trailing' else body[:len(body) // 2] if damage == 'cut' else body\n"
      "            open('%s.%s.%s' % (path, form, damage), 'wb').write(magic + c.to_bytes(4, 'big') + b)\n"
      "print('made')\n";
  // The readings below need these files, so the test ends here if the script failed.
  ASSERT_EQ(testsupport::RunPython(script, batch), "made\n");

  // What one form of file with one kind of damage must give, whatever the content and the chunk
  // size.
  struct Row {
    const char* form;
    const char* damage;
    const char* thrown;
    // The content read: 0 all of it, 1 all and the trailing bytes, 2 the
    // first half (only where nothing is thrown).
    int content;
    bool crcMatches;
  };
  // The forms differ in what they notice. Four extra bytes break a zlib body, but become content
  // of a stored one, whose CRC then fails to match; a stored body cut in half also reads without
  // an exception and shows only in the CRC.
  const Row rows[] = {
      {"sc", "whole", "", 0, true},
      {"sc", "trailing", "FormatError", 0, false},
      {"sc", "cut", "UnexpectedEndOfCompressedFile", 0, false},
      {"sc", "crc", "", 0, false},
      {"sn", "whole", "", 0, true},
      {"sn", "trailing", "", 1, false},
      {"sn", "cut", "", 2, false},
      {"sn", "crc", "", 0, false},
  };
  for (std::size_t i = 0; i < contents.size(); ++i) {
    for (const Row& row : rows) {
      const std::string name = "p" + std::to_string(i) + "." + row.form + "." + row.damage;
      // 7 bytes puts many chunk edges in each file, while 65,536 takes the two smaller contents in
      // a single chunk.
      for (std::size_t chunk : {7, 999, 65536}) {
        const Reading reading = ReadWithLoop(File(name), chunk);
        EXPECT_EQ(reading.thrown, row.thrown) << name << " " << chunk;
        // After an exception the content is whatever came before it, which depends on the chunk
        // size.
        if (*row.thrown) continue;
        // The half is rounded down here as in the script: of the 9 bytes of "123456789", 9 / 2 = 4
        // remain, "1234".
        const std::string expected = row.content == 0   ? contents[i]
                                     : row.content == 1 ? contents[i] + "tail"
                                                        : contents[i].substr(0, contents[i].size() / 2);
        EXPECT_TRUE(reading.content == expected) << name << " " << chunk;
        EXPECT_EQ(reading.crcMatches, row.crcMatches) << name << " " << chunk;
      }
    }
  }
}

TEST_F(CompressedFileTest, EmptyContentIsAValidFile) {
  {
    // The inner block destroys the writer and closes its file before the bytes are read back.
    FileWritingPath file(Location(File("e")), FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Text());
    CompressedFileWriter writer(file);
    writer.End();
  }
  const std::string bytes = testsupport::ReadFile(File("e"));
  // Even empty content has a zlib stream after the 12 header bytes.
  ASSERT_GT(bytes.size(), 12u);
  // The length is given because the literal contains zero bytes: 7 characters, the zero that ends
  // the magic, and 4 bytes of CRC, which is 0 for no content.
  EXPECT_EQ(bytes.substr(0, 12), std::string("##SC001\0\0\0\0\0", 12));

  FileReadingPath file(Location(File("e")));
  CompressedFileReader reader(file);
  // The reader cannot know that the content is empty until it has been asked for some, so a loop
  // over it runs once with nothing.
  EXPECT_TRUE(reader.Unfinished());
  BufferOfSize<64> out;
  // Reading into a buffer takes what there is, up to 64 bytes, and does not throw at the end,
  // unlike reading into Data, which must be filled completely.
  reader >> out;
  EXPECT_EQ(out.UsedLength(), 0u);
  EXPECT_TRUE(reader.Finished());
  EXPECT_EQ(reader.m_crc.GetSum(), reader.m_storedCrc);
}

TEST_F(CompressedFileTest, WriterStoresTheCrcOfTheContent) {
  WriteCompressed(File("d"), "123456789", 0);
  // 0xFC891918 is the published check value of CRC-32/BZIP2 for these nine digits. It fixes the
  // variant of the CRC and its byte order, which a round trip alone would not.
  EXPECT_EQ(testsupport::ReadFile(File("d")).substr(8, 4), "\xFC\x89\x19\x18");
}

TEST_F(CompressedFileTest, AnUnfinishedWriterLeavesAFileNoReaderAccepts) {
  const std::string content = testsupport::RandomBytes(100000, 9);
  {
    FileWritingPath file(Location(File("u")), FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Text());
    CompressedFileWriter writer(file);
    writer << content;
  }
  // The bytes that hold the CRC's place until End puts the real one there.
  EXPECT_EQ(testsupport::ReadFile(File("u")).substr(8, 4), "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(ReadWithLoop(File("u")).thrown, "UnexpectedEndOfCompressedFile");
}

TEST_F(CompressedFileTest, StoredBodyReadsUnchanged) {
  const std::string content = testsupport::RandomBytes(5000, 4);
  // The eighth byte is not part of the match for a stored body: a zero and a letter are both
  // taken.
  for (char eighth : {'\0', 'x'}) {
    testsupport::WriteFile(File("s"), std::string("##SN001") + eighth + "\x01\x02\x03\x04" + content);
    Reading reading = ReadWithLoop(File("s"), 999);
    EXPECT_EQ(reading.thrown, "");
    EXPECT_TRUE(reading.content == content);

    FileReadingPath file(Location(File("s")));
    CompressedFileReader reader(file);
    // Bytes 01 02 03 04 read in big-endian order. They are not the CRC of the content, yet nothing
    // above was thrown.
    EXPECT_EQ(reader.m_storedCrc, 0x01020304u);
    std::string exact(5000, '\0');
    reader >> Data(&exact[0], exact.size());
    EXPECT_TRUE(exact == content);
    EXPECT_TRUE(reader.Finished());
    u8 more;
    // Past a stored body it is the file that ends, so the error is the plain end of file and not
    // the one for a cut stream.
    EXPECT_THROW(reader >> Data(&more, 1), EndOfFileError);
  }
}

TEST_F(CompressedFileTest, HeaderFailures) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* thrown;
  };
  // Explicit lengths keep the zero byte inside the literals. 11 bytes is one short of a header, so
  // it fails as an end of file although its magic is good; the unrecognized cases have at least 12
  // bytes and fail on the magic.
  const Case cases[] = {
      {"empty", "", "EndOfFileError"},
      {"11 bytes", std::string("##SC001\0abc", 11), "EndOfFileError"},
      {"unknown magic", std::string("##SX001\0abcdrest", 16), "FileStartingBytesNotRecognized"},
      {"magic in lower case", std::string("##sc001\0abcd", 12), "FileStartingBytesNotRecognized"},
      {"plain text", "Hello, this is not a compressed file", "FileStartingBytesNotRecognized"},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(File("h"), c.bytes);
    EXPECT_EQ(ReadWithLoop(File("h")).thrown, c.thrown) << c.name;
  }
}

TEST_F(CompressedFileTest, UnknownMagicIsPushedBackForTheOwnerOfTheInput) {
  testsupport::WriteFile(File("p"), "plain bytes, not compressed");
  FileReadingPath file(Location(File("p")));
  FileReader fileReader(file, 0);
  FileSectionReader section(fileReader);
  PushBackDataReader input(section);
  // Made without an input, so that Start can be given one that the test still owns and goes on
  // reading.
  CompressedFileReader reader;
  EXPECT_THROW(reader.Start(input), FileStartingBytesNotRecognized);
  // The text has exactly 27 bytes. Filling all of them shows that none stayed with the failed
  // reader; there is no room for a closing zero, hence the length in the comparison.
  char all[27];
  input >> Data(all, sizeof all);
  EXPECT_EQ(std::string(all, sizeof all), "plain bytes, not compressed");
}

TEST_F(CompressedFileTest, ACutStreamIsAnErrorWhereverItIsCut) {
  // The random part does not compress and keeps the stream near 3,000 bytes, leaving a middle to
  // step through. The run of one letter packs into very little, so a cut of a few bytes near the
  // end can lose much content.
  const std::string content = testsupport::RandomBytes(3000, 5) + std::string(5000, 'q');
  WriteCompressed(File("whole"), content, 1);
  const std::string bytes = testsupport::ReadFile(File("whole"));
  // Every cut near the start and the end of the stream, every 7th between.
  for (std::size_t cut = 12; cut < bytes.size(); cut += (cut < 300 || cut + 300 > bytes.size()) ? 1 : 7) {
    testsupport::WriteFile(File("cut"), bytes.substr(0, cut));
    EXPECT_EQ(ReadWithLoop(File("cut"), 700).thrown, "UnexpectedEndOfCompressedFile") << cut;

    // Asking for exactly the content fails, or, when the cut fell after the
    // last content byte, leaves the reader unfinished with nothing more.
    FileReadingPath file(Location(File("cut")));
    CompressedFileReader reader(file);
    std::string exact(content.size(), '\0');
    // Both outcomes are right. With the cut inside the stream's last four bytes, its check value,
    // the content may already be complete, and the missing end shows on the next request.
    try {
      reader >> Data(&exact[0], exact.size());
      EXPECT_TRUE(reader.Unfinished()) << cut;
      u8 more;
      EXPECT_THROW(reader >> Data(&more, 1), UnexpectedEndOfCompressedFile) << cut;
    } catch (const UnexpectedEndOfCompressedFile&) {
    }
  }
}

TEST_F(CompressedFileTest, AskingForMoreThanTheStreamHolds) {
  WriteCompressed(File("f"), "short", 0);
  FileReadingPath file(Location(File("f")));
  CompressedFileReader reader(file);
  char more[6];
  // The stream is whole, but 6 bytes are asked of 5. The request must be filled completely, so a
  // sound file gives the same exception as a cut one.
  EXPECT_THROW(reader >> Data(more, sizeof more), UnexpectedEndOfCompressedFile);
}

TEST_F(CompressedFileTest, BytesAfterTheStreamOrABrokenStream) {
  const std::string small = testsupport::RandomBytes(100, 6);
  const std::string large = testsupport::RandomBytes(100000, 7);
  WriteCompressed(File("small"), small, 0);
  WriteCompressed(File("large"), large, 0);
  const std::string smallBytes = testsupport::ReadFile(File("small"));
  const std::string largeBytes = testsupport::ReadFile(File("large"));

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string broken = largeBytes;
  // Offset 40 is byte 28 of the body, and the XOR with 0x55 flips four of its bits.
  broken[40] = static_cast<char>(broken[40] ^ 0x55);
  std::string badHeader = smallBytes;
  // Offset 12 is the first byte of the zlib header. Its low four bits name the method, which is 8
  // for deflate; 0x7F gives 15.
  badHeader[12] = 0x7F;
  // Dropping the first 12 bytes of the second copy leaves a bare zlib stream behind the first one,
  // which counts as trailing bytes and is not read on as content.
  const Case cases[] = {
      {"one byte after a short stream", smallBytes + "x"},
      {"bytes after a long stream", largeBytes + std::string(40000, 'y')},
      {"a second stream after the first", smallBytes + smallBytes.substr(12)},
      {"a damaged stream", broken},
      {"not a zlib header", badHeader},
      {"a distance too far back, seen only after the last input byte",
       std::string("##SC001\0\0\0\0\0\x78\x9c\x4b\x4c\xaf\xf9\x00\x02\x4d\x01\x27\x74\x61\x69\x6c", 27)},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(File("t"), c.bytes);
    // However small the reads, a bad stream is a bad stream, never a short one.
    for (std::size_t chunk : {1, 7, 1500, 40000}) {
      // One-byte chunks matter most: the content may be delivered in full before the reader looks
      // at what follows, and the bad end must still be reported.
      EXPECT_EQ(ReadWithLoop(File("t"), chunk).thrown, "FormatError") << c.name << " " << chunk;
    }
  }
}

// The reader checks the stream's check value itself: a stored value off in
// any of its 4 bytes is a broken stream, also where those bytes straddle the
// reader's 32768-byte input reads (python builds bodies that put 0-4 of them
// into the next read).
TEST_F(CompressedFileTest, ACheckValueOffInAnyByteIsABrokenStream) {
  // Level 0 stores the bytes, so the body's length follows the content's and can be tuned. For one
  // check byte inside the first 32,768 the body must have 32,768 - 1 + 4 = 32,771 bytes. Damage 0
  // leaves the file whole; damage 1 to 4 flips one bit in that byte counted from the end.
  const std::string script =
      "import sys, zlib, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')\n"
      "folder = sys.stdin.read().strip()\n"
      "raw = bytes((i * 7 + i // 300) & 255 for i in range(40000))\n"
      "cases = [('packed', raw, zlib.compress(raw, 9))]\n"
      "for inside in range(5):\n"
      "    n = next(n for n in range(32700, 32800) if len(zlib.compress(raw[:n], 0)) - 4 + inside == 32768)\n"
      "    cases.append(('split%d' % inside, raw[:n], zlib.compress(raw[:n], 0)))\n"
      "for name, content, body in cases:\n"
      "    open('%s/%s.raw' % (folder, name), 'wb').write(content)\n"
      "    for damage in range(5):\n"
      "        b = bytearray(body)\n"
      "        if damage: b[len(b) - damage] ^= 0x10\n"
      "        open('%s/%s.%d' % (folder, name, damage), 'wb').write(b'##SC001\\0' + crc(content).to_bytes(4, 'big') + bytes(b))\n"
      "print(len(cases))\n";
  // The packed case and five splits make six. If no length gives a wanted split, the script fails
  // before printing the number.
  ASSERT_EQ(testsupport::RunPython(script, m_dir.Path()), "6\n");
  for (const std::string name : {"packed", "split0", "split1", "split2", "split3", "split4"}) {
    const std::string content = testsupport::ReadFile(File(name + ".raw"));
    for (int damage = 0; damage < 5; ++damage) {
      for (std::size_t chunk : {1, 2048, 65536}) {
        const Reading reading = ReadWithLoop(File(name + "." + std::to_string(damage)), chunk);
        EXPECT_EQ(reading.thrown, damage ? "FormatError" : "") << name << " damage " << damage << " chunk " << chunk;
        if (damage == 0) {
          EXPECT_TRUE(reading.content == content && reading.crcMatches) << name << " chunk " << chunk;
        }
      }
    }
  }
}

// Both ways of computing the check value give zlib's, for every length up
// to 100,000 at every alignment 0-63, on random bytes and on the all-ones
// bytes that stretch the sums furthest.
TEST(Adler32, VectorsAgreeWithZlibAtEveryAlignment) {
  // The furthest read starts at alignment 63 and takes 100,000 bytes, ending at 100,063, within
  // the 100,128 held here.
  const std::string random = testsupport::RandomBytes(100128, 34);
  const std::string ones(100128, '\xFF');
  std::mt19937 draw(34);
  for (const std::string* bytes : {&random, &ones}) {
    for (std::size_t alignment = 0; alignment < 64; ++alignment) {
      // 5552 is the longest run of 0xFF bytes zlib can sum in 32 bits before reducing: 255 x 5552
      // x 5553 / 2 + 5553 x 65520 = 4,294,690,200, just below 2^32. One byte more would overflow,
      // so 5553 needs a reduction in between.
      for (std::size_t length : {std::size_t{0}, std::size_t{draw() % 40}, std::size_t{5552}, std::size_t{5553},
                                 std::size_t{draw() % 100001}, std::size_t{100000}}) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data()) + alignment;
        // An Adler-32 sum starts from 1, not from 0.
        const std::uint32_t want = Adler32ByZlib(1, p, length);
        EXPECT_EQ(Adler32(1, p, length), want) << alignment << " " << length;
        if (Adler32VectorAvailable()) {
          EXPECT_EQ(Adler32ByVectors(1, p, length), want) << alignment << " " << length;
          // Carried on from a value part way.
          const std::size_t half = length / 2;
          // The result for the first half is the start value for the second. An odd length splits
          // unevenly, 5553 into 2776 and 2777, so the second part also starts at another
          // alignment.
          EXPECT_EQ(Adler32ByVectors(Adler32ByVectors(1, p, half), p + half, length - half), want);
        }
      }
    }
  }
}

TEST_F(CompressedFileTest, SizeLimitCountsTheHeader) {
  WriteCompressed(File("l"), std::string(200, 'k'), 0);
  // The same content as a stored body. Its CRC of zero does not match, which plays no part here
  // because nothing compares it.
  testsupport::WriteFile(File("ls"), std::string("##SN001\0\0\0\0\0", 12) + std::string(200, 'k'));
  for (const char* name : {"l", "ls"}) {
    FileReadingPath file(Location(File(name)));
    CompressedFileReader reader(file);
    // 12 bytes of header and 100 of content, half of what the file holds.
    reader.LimitSize(112);
    char content[100];
    reader >> Data(content, 50);
    // Raising the limit by 0 changes nothing and returns what is left: 112 - 12 - 50 = 50.
    EXPECT_EQ(reader.IncreaseSizeLimit(0), 50u) << name;
    reader >> Data(content, 50);
    EXPECT_EQ(reader.IncreaseSizeLimit(0), 0u) << name;
    try {
      // The limit is reached but not yet passed; the next byte passes it.
      reader >> Data(content, 1);
      ADD_FAILURE() << name;
    } catch (const UntrustedByteLimitExceeded& e) {
      EXPECT_STREQ(e.what(), "A compressed file has exceeded the length limit set for its reader.");
    }
    // The refused byte has been counted too: 12 + 100 + 1 = 113. Adding the largest value to a
    // limit of 112 stops at that largest value instead of wrapping around to a small one.
    EXPECT_EQ(reader.IncreaseSizeLimit(~std::uint64_t{0}), ~std::uint64_t{0} - 113) << name;
  }
}

TEST_F(CompressedFileTest, ALimitStopsAnExpandingStreamEarly) {
  // 64 MiB of one byte compresses to about 64 KiB; with a 1 MiB limit the
  // reader stops after little more than 1 MiB of chunks.
  {
    FileWritingPath file(Location(File("bomb")), FileWritingPath::OpenNewFileOrAsNewFile(),
                         AdviceFileTypes::Text());
    CompressedFileWriter writer(file);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 64; ++i) writer << block;
    writer.End();
  }
  FileReadingPath file(Location(File("bomb")));
  u8 buffer[2048];
  CompressedFileReadingLoop loop(Data(buffer, sizeof buffer));
  std::uint64_t delivered = 0;
  try {
    loop.Start(file);
    // Set once Start has given the reader its input, when the first chunk has already been read;
    // what was read before still counts.
    loop.m_reader.LimitSize(1 << 20);
    for (; loop.Unfinished(); ++loop) delivered += loop.m_chunk.Length();
    ADD_FAILURE();
  } catch (const UntrustedByteLimitExceeded&) {
  }
  EXPECT_LE(delivered, std::uint64_t{1} << 20);
  // Of the 1,048,576 bytes allowed, 12 go to the header. Full chunks of 2,048 fit 511 times into
  // the rest, which makes 1,046,528 bytes, 2,048 below the limit; the bound leaves room for two
  // chunks.
  EXPECT_GE(delivered, (std::uint64_t{1} << 20) - 4096);
}

// Records what a message receiver sees.
class MessageLog : public MessageReceiver {
public:
  class Value : public DataReceiver {
  public:
    explicit Value(std::string& log) : m_log(log) {}
    void Receive(ConstData d) override { m_log += MakeString(d); }
    std::string& m_log;
  };
  class Body : public LineReceiver {
  public:
    explicit Body(std::string& log) : m_log(log) {}
    void Receive(ConstData d) override { m_log += MakeString(d); }
    void ReceiveLineBreak(Range<std::uint32_t>) override { m_log += "|"; }
    std::string& m_log;
  };
  // The log has one mark for each call, so order and nesting show in a single string: a field "A:
  // 1" and a body "x" give "<a=1;/x>".
  void Start(std::uint32_t) override { log += "<"; }
  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    log += MakeString(name) + "=";
    // One receiver serves every field in turn. Its pieces run together in the log, so the expected
    // text does not depend on how a value was cut.
    return m_value;
  }
  void EndField(std::uint32_t) override { log += ";"; }
  LineReceiver& StartBody(std::uint32_t) override {
    log += "/";
    return m_body;
  }
  void ReceiveEnd(std::uint32_t) override { log += ">"; }
  // The value and body receivers below write into this string by reference, so a copied MessageLog
  // would go on writing into the log of the first.
  std::string log;

private:
  Value m_value{log};
  Body m_body{log};
};

TEST_F(CompressedFileTest, ReadCompressedFileFeedsEachKindOfReceiver) {
  // The long field is more than twice the 2,048-byte chunk, so its value must be carried across
  // chunk edges. The last line has no line break.
  std::string message = "Subject: test\r\nX-Long: " + std::string(5000, 'v') + "\r\n\r\nline one\r\nline two";
  WriteCompressed(File("m"), message, 3);

  class Bytes : public DataReceiver {
  public:
    void Start() override { log += "S"; }
    void Receive(ConstData d) override {
      EXPECT_GT(d.Length(), 0u);
      EXPECT_LE(d.Length(), 2048u);
      text += MakeString(d);
    }
    void ReceiveEnd() override { log += "E"; }
    std::string log, text;
  } bytes;
  ReadCompressedFile(Location(File("m")), bytes);
  EXPECT_EQ(bytes.log, "SE");
  EXPECT_EQ(bytes.text, message);

  class Lines : public LineReceiver {
  public:
    void Receive(ConstData d) override { count += d.Length(); }
    void ReceiveLineBreak(Range<std::uint32_t>) override { ++breaks; }
    void ReceiveEnd(std::uint32_t p) override { end = p; }
    std::size_t count = 0;
    int breaks = 0;
    std::uint32_t end = 0;
  } lines;
  ReadCompressedFile(Location(File("m")), lines);
  // The two header lines, the blank line and "line one" end in a break; "line two" does not.
  EXPECT_EQ(lines.breaks, 4);
  // The final position counts line breaks as well as text, so it equals the size of the
  // uncompressed message.
  EXPECT_EQ(lines.end, message.size());

  MessageLog log;
  ReadCompressedFile(Location(File("m")), log);
  // The field names arrive in lower case, without the blank after the colon, and the line end
  // after a value is not part of it.
  EXPECT_EQ(log.log, "<subject=test;x-long=" + std::string(5000, 'v') + ";/line one|line two>");
}

TEST_F(CompressedFileTest, ReadCompressedFileLeavesTheReceiverStartedOnABadHeader) {
  testsupport::WriteFile(File("bad"), "not compressed at all");
  class Calls : public DataReceiver {
  public:
    void Start() override { log += "S"; }
    void ReceiveEnd() override { log += "E"; }
    std::string log;
  } calls;
  EXPECT_THROW(ReadCompressedFile(Location(File("bad")), calls), FileStartingBytesNotRecognized);
  // Start comes before the header is read, and the exception then leaves no end call, so a
  // receiver must not count on getting one.
  EXPECT_EQ(calls.log, "S");
  EXPECT_THROW(ReadCompressedFile(Location(File("missing")), calls), FileNotFoundError);
  // The single S is still the one from the bad header: a file that cannot be opened fails before
  // the receiver is started.
  EXPECT_EQ(calls.log, "S");
}

}  // namespace
