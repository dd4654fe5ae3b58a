/*
 * Reads files in bounded sections, gives bytes back to a reader and writes received data to files.
 * A section reader borrows a file reader and moves its position; a push-back reader puts a small
 * store in front of another reader, so the three can be stacked. Reads go either into a Buffer,
 * which may come up short, or into a Data view, which takes the full length or throws. On the
 * writing side, lines pass through a filter to a byte receiver and on to the file writer.
 */
#include <gtest/gtest.h>

#include <string>

#include "CaseFilters.h"
#include "DataReader.h"
#include "FileDataReceiver.h"
#include "FileErrors.h"
#include "FileHandle.h"
#include "FileReader.h"
#include "FileSectionReader.h"
#include "FileWriter.h"
#include "LineMaker.h"
#include "TestSupport.h"

namespace {

std::string Text(const Buffer& buffer) { return MakeString(buffer.Written()); }

// A file of known bytes, open for reading.
class FileFixture {
public:
  explicit FileFixture(const std::string& bytes) : m_bytes(bytes) {
    testsupport::WriteFile(m_dir.File("f"), bytes);
    m_path.OpenExisting(FileLocation(m_dir.File("f").c_str()));
    m_reader.Start(m_path, 0);
  }
  FileReader& Reader() { return m_reader; }
  const std::string& Bytes() const { return m_bytes; }

private:
  // Members are destroyed in reverse order, so the reader goes first, then the path it was started
  // on, and the directory last.
  testsupport::TempDir m_dir;
  std::string m_bytes;
  FileReadingPath m_path;
  FileReader m_reader;
};

const std::string kHundred = testsupport::RandomBytes(100, 7);

TEST(FileSectionReader, ReadsExactlyItsSection) {
  FileFixture file(kHundred);
  // The section begins wherever the reader stands, here at byte 20, and the reader ends at 30
  // because the two share one position.
  file.Reader().SetPosition(20);
  FileSectionReader section(file.Reader(), 10);
  EXPECT_TRUE(section.Unfinished());
  u8 bytes[10];
  section >> Data(bytes, sizeof bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 10), kHundred.substr(20, 10));
  EXPECT_TRUE(section.Finished());
  EXPECT_EQ(section.RemainingLength(), 0u);
  EXPECT_EQ(file.Reader().Position(), 30u);
}

TEST(FileSectionReader, ARequestBeyondTheSectionReadsNothing) {
  FileFixture file(kHundred);
  FileSectionReader section(file.Reader(), 10);
  u8 bytes[11];
  // A fixed-length read is all or nothing: 11 bytes asked of 10 remaining move neither the file
  // nor the section.
  EXPECT_THROW(section >> Data(bytes, sizeof bytes), UnexpectedEndOfSection);
  EXPECT_EQ(file.Reader().Position(), 0u);
  EXPECT_EQ(section.RemainingLength(), 10u);
  EXPECT_TRUE(section.Unfinished());
}

// Buffer reads against a section of 10 bytes: the room of the buffer, the
// size of the file, what arrives and what is thrown.
TEST(FileSectionReader, BufferReadsAsATable) {
  enum class Throws { Nothing, EndOfSection, EndOfFile };
  // The received count is also the file position expected afterwards, even when the read throws.
  struct Row {
    std::size_t fileSize;
    bool unlimited;
    std::size_t room;
    std::size_t received;
    Throws thrown;
    bool finished;
  };
  // What a short file throws depends on the room. Five bytes of a ten-byte section end in
  // UnexpectedEndOfSection with room 8, less than the section still promises, but in
  // EndOfFileError with room 10 or 64, which covers the rest of it. An unlimited section promises
  // no length, so the same file just ends.
  const Row rows[] = {
      {100, false, 64, 10, Throws::Nothing, true},
      {100, false, 10, 10, Throws::Nothing, true},
      {100, false, 4, 4, Throws::Nothing, false},
      {5, false, 8, 5, Throws::EndOfSection, true},
      {5, false, 64, 5, Throws::EndOfFile, true},
      {5, false, 10, 5, Throws::EndOfFile, true},
      {5, true, 64, 5, Throws::Nothing, true},
      {100, true, 64, 64, Throws::Nothing, false},
      {0, true, 64, 0, Throws::Nothing, true},
      {0, false, 64, 0, Throws::EndOfFile, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.fileSize) + (row.unlimited ? " unlimited" : " limited") + " room " +
                 std::to_string(row.room));
    FileFixture file(kHundred.substr(0, row.fileSize));
    FileSectionReader section;
    if (row.unlimited) {
      section.Start(file.Reader());
    } else {
      section.Start(file.Reader(), 10);
    }
    u8 area[64];
    Buffer buffer(area, row.room);
    switch (row.thrown) {
      case Throws::Nothing: EXPECT_NO_THROW(section >> buffer); break;
      case Throws::EndOfSection: EXPECT_THROW(section >> buffer, UnexpectedEndOfSection); break;
      case Throws::EndOfFile: EXPECT_THROW(section >> buffer, EndOfFileError); break;
    }
    if (row.thrown != Throws::EndOfFile) {
      EXPECT_EQ(Text(buffer), file.Bytes().substr(0, row.received));
    }
    EXPECT_EQ(file.Reader().Position(), row.received);
    EXPECT_EQ(section.Finished(), row.finished);
  }
}

TEST(FileSectionReader, StepsThroughASectionInSmallBuffers) {
  FileFixture file(kHundred);
  FileSectionReader section(file.Reader(), 10);
  std::string got;
  while (section.Unfinished()) {
    u8 area[4];
    Buffer buffer(area, sizeof area);
    section >> buffer;
    got += Text(buffer);
  }
  EXPECT_EQ(got, kHundred.substr(0, 10));
  EXPECT_EQ(file.Reader().Position(), 10u);
}

TEST(FileSectionReader, AnUnlimitedSectionRunsToTheEndOfTheFile) {
  FileFixture file(kHundred);
  FileSectionReader section(file.Reader());
  std::string got;
  while (section.Unfinished()) {
    u8 area[30];
    Buffer buffer(area, sizeof area);
    section >> buffer;
    got += Text(buffer);
  }
  EXPECT_EQ(got, kHundred);
}

TEST(FileSectionReader, AnUnboundReaderIsFinishedAndCannotRead) {
  FileSectionReader section;
  // Finished is true although nothing is bound, so a loop on Unfinished simply does not run, while
  // a direct read throws.
  EXPECT_TRUE(section.Finished());
  u8 area[4];
  Buffer buffer(area, sizeof area);
  EXPECT_THROW(section >> buffer, FileNotOpenError);
  EXPECT_THROW(section >> Data(area, sizeof area), FileNotOpenError);
}

// A reader over bytes in memory, as the source behind a push-back reader.
class MemoryReader : public DataReader {
public:
  explicit MemoryReader(std::string bytes) : m_bytes(std::move(bytes)) {}
  bool Unfinished() const override { return m_next < m_bytes.size(); }
  bool Finished() const override { return !Unfinished(); }
  MemoryReader& operator>>(Buffer& buffer) override {
    std::size_t n = std::min(buffer.UnusedLength(), m_bytes.size() - m_next);
    buffer << ConstData(m_bytes.data() + m_next, n);
    m_next += n;
    return *this;
  }
  MemoryReader& operator>>(Data bytes) override {
    // Checked before copying, so a refused read leaves m_next where it was. The subtraction cannot
    // wrap, since m_next never passes the size.
    if (bytes.Length() > m_bytes.size() - m_next) throw EndOfFileError();
    bytes << ConstData(m_bytes.data() + m_next, bytes.Length());
    m_next += bytes.Length();
    return *this;
  }

private:
  std::string m_bytes;
  std::size_t m_next = 0;
};

std::string ReadExactly(DataReader& reader, std::size_t n) {
  std::string bytes(n, '\0');
  reader >> Data(bytes.data(), n);
  return bytes;
}

TEST(PushBackDataReader, BytesGivenBackComeFirstInTheOrderGiven) {
  MemoryReader source("123");
  PushBackDataReader reader(source);
  reader.PushBack("abc");
  reader.PushBack("de");
  EXPECT_EQ(ReadExactly(reader, 5), "abcde");
  EXPECT_EQ(ReadExactly(reader, 3), "123");
  EXPECT_TRUE(reader.Finished());
}

TEST(PushBackDataReader, APartialReadLeavesTheRestBeforeTheSource) {
  MemoryReader source("123");
  PushBackDataReader reader(source);
  reader.PushBack("abc");
  reader.PushBack("de");
  EXPECT_EQ(ReadExactly(reader, 2), "ab");
  EXPECT_EQ(ReadExactly(reader, 3), "cde");
  EXPECT_EQ(ReadExactly(reader, 1), "1");
}

TEST(PushBackDataReader, AReadRunsOnFromTheStoreIntoTheSource) {
  MemoryReader source("123");
  PushBackDataReader reader(source);
  reader.PushBack("xy");
  EXPECT_EQ(ReadExactly(reader, 5), "xy123");
  EXPECT_TRUE(reader.Finished());
}

TEST(PushBackDataReader, BufferReads) {
  struct Row {
    const char* given;
    std::size_t room;
    std::string first;
    std::string second;
  };
  // Room 5 drains the store and goes on into the source within one read; room 1 splits the store;
  // room 2 ends exactly at its edge. With nothing given back, the source's bytes come at once.
  const Row rows[] = {
      {"xy", 5, "xy123", ""}, {"xy", 1, "x", "y123"}, {"xy", 2, "xy", "123"}, {"", 2, "12", "3"},
  };
  for (const Row& row : rows) {
    MemoryReader source("123");
    PushBackDataReader reader(source);
    reader.PushBack(row.given);
    u8 area[8];
    Buffer first(area, row.room);
    reader >> first;
    EXPECT_EQ(Text(first), row.first) << row.given << " " << row.room;
    u8 more[8];
    Buffer second(more, sizeof more);
    reader >> second;
    EXPECT_EQ(Text(second), row.second) << row.given << " " << row.room;
  }
}

TEST(PushBackDataReader, TheStoreHoldsOneKibibyte) {
  MemoryReader source("");
  PushBackDataReader reader(source);
  // One byte over the limit is refused as a whole; the store is not filled with the first 1024.
  std::string tooMuch(1025, 'a');
  EXPECT_THROW(reader.PushBack(tooMuch), PushBackBufferOverflow);
  EXPECT_TRUE(reader.Finished()) << "a refused push stores nothing";

  std::string full = testsupport::RandomBytes(1024, 3);
  reader.PushBack(full);
  EXPECT_THROW(reader.PushBack("z"), PushBackBufferOverflow);
  EXPECT_NO_THROW(reader.PushBack(""));
  EXPECT_EQ(ReadExactly(reader, 1024), full);
  EXPECT_TRUE(reader.Finished());
}

TEST(PushBackDataReader, WithoutASourceOnlyTheStoreIsRead) {
  PushBackDataReader reader;
  EXPECT_TRUE(reader.Finished());
  reader.PushBack("ab");
  EXPECT_TRUE(reader.Unfinished());
  EXPECT_EQ(ReadExactly(reader, 2), "ab");
  u8 area[4];
  // Once the store is empty there is nothing to go on to, so even one byte fails with
  // FileNotOpenError, not with an end of file.
  EXPECT_THROW(reader >> Data(area, 1), FileNotOpenError);
}

// The chain a compressed-file reader builds: file, section, push-back.
TEST(PushBackDataReader, OverAFileSection) {
  // The length is spelled out because a zero byte sits in the middle, where a C string would end:
  // 7 characters and the zero, then 4 and 4, make 16.
  FileFixture file(std::string("##SN001\0abcdREST", 16));
  FileSectionReader section(file.Reader());
  PushBackDataReader reader(section);
  std::string header = ReadExactly(reader, 12);
  // The pieces go back front first, since the store keeps the order of the pushes. The read of 16
  // then takes 12 bytes from the store and 4 from the file.
  reader.PushBack(ConstData(header.data(), 8));
  reader.PushBack(ConstData(header.data() + 8, 4));
  EXPECT_EQ(ReadExactly(reader, 16), file.Bytes());
  EXPECT_TRUE(reader.Finished());
}

class WrittenFile {
public:
  WrittenFile() { m_path.OpenNew(FileLocation(m_dir.File("out").c_str()), AdviceFileTypes::Text()); }
  FileWritingPath& Path() { return m_path; }
  // Rereads the file by name while the tests' writers still exist, so written bytes must reach the
  // file without waiting for the writer to go away.
  std::string Content() { return testsupport::ReadFile(m_dir.File("out")); }

private:
  testsupport::TempDir m_dir;
  FileWritingPath m_path;
};

TEST(FileDataReceiver, WritesAtTheWritersPosition) {
  WrittenFile out;
  FileWriter writer(out.Path(), 0);
  writer << ConstData("0123456789");
  // Writing from 3 replaces "345" and leaves "6789" in place; the file is neither shortened nor
  // shifted.
  writer.SetPosition(3);
  FileDataReceiver receiver(writer);
  receiver.Start();
  receiver.Receive("ab");
  receiver.Receive("");
  receiver.Receive("c");
  receiver.ReceiveEnd();
  EXPECT_EQ(out.Content(), "012abc6789");
  EXPECT_EQ(writer.Position(), 6u);
}

TEST(FileLineReceiver, WritesTheLinesWithoutTheirBreaks) {
  WrittenFile out;
  FileWriter writer(out.Path(), 0);
  FileDataReceiver bytes(writer);
  FileLineReceiver lines(bytes, DataFilter::copy());
  LineMaker maker(lines);
  maker.Start();
  maker.Receive("one\r\ntw");
  // The word "two" is split between the pieces, and CRLF, LF and an empty line all occur, yet only
  // the text gets through.
  maker.Receive("o\n\nthree");
  maker.ReceiveEnd();
  EXPECT_EQ(out.Content(), "onetwothree");
}

// A piece longer than the filter's 256-byte area arrives whole.
TEST(FileLineReceiver, LongPiecesAreWrittenWhole) {
  WrittenFile out;
  FileWriter writer(out.Path(), 0);
  FileDataReceiver bytes(writer);
  FileLineReceiver lines(bytes, Ascii::raiseCase());
  std::string piece;
  // The alphabet's 26 does not divide 256, so a lost or repeated 256-byte area would shift the
  // letters and show. The 1000 bytes need three full areas and one of 232.
  for (int i = 0; i < 1000; ++i) piece += static_cast<char>('a' + i % 26);
  lines.Receive(piece);
  lines.Receive("");
  std::string expected = piece;
  for (char& c : expected) c = static_cast<char>(c - 'a' + 'A');
  EXPECT_EQ(out.Content(), expected);
}

}  // namespace
