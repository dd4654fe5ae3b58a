/*
 * Checks the byte form in which WriteStringy stores a string and what ReadStringy makes of good,
 * bad and cut input. Write and Read run one call against a file in a fresh temporary directory and
 * return plain data, with an exception reduced to its name. The expected form is 0x5B, a four-byte
 * count with the high byte first, 0x5D, then the text and a NUL that the count includes.
 */
#include "StringRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "FileHandle.h"
#include "FileReader.h"
#include "FileWriter.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// The bytes WriteStringy produces for text, or "FormatError" when it throws;
// in both cases what the file holds afterwards goes to written.
std::string Write(const Stringy& text, std::string* written = nullptr) {
  TempDir dir;
  std::string outcome;
  {
    // The inner block destroys the writer before the file is read back, so the read sees the
    // finished file.
    FileWritingPath path(MakeFileLocation(dir.File("r").c_str()), FileWritingPath::OpenNewFileOrAsNewFile(),
                         AdviceFileTypes::Text());
    FileWriter writer(path, 0);
    try {
      WriteStringy(text, writer);
    } catch (const FormatError& e) {
      outcome = e.what();
    }
  }
  std::string file = testsupport::ReadFile(dir.File("r"));
  if (written) *written = file;
  return outcome.empty() ? file : outcome;
}

struct ReadOutcome {
  std::string text;    // the string after the call
  std::string thrown;  // the exception's name, empty for none
  std::uint64_t position = 0;
};

ReadOutcome Read(const std::string& file, const Stringy& before) {
  TempDir dir;
  testsupport::WriteFile(dir.File("r"), file);
  FileReadingPath path(MakeFileLocation(dir.File("r").c_str()));
  FileReader reader(path, 0);
  Stringy text = before;
  ReadOutcome outcome;
  try {
    ReadStringy(text, reader);
  } catch (const FormatError& e) {
    outcome.thrown = e.what();
  } catch (const FileIOError& e) {
    outcome.thrown = e.what();
  }
  outcome.text = std::string(text.Text(), text.GetLength());
  // Taken after a failure too, so the tests can tell how far the reader got before it threw.
  outcome.position = reader.Position();
  return outcome;
}

TEST(StringRecord, WritesTheRecordForm) {
  EXPECT_EQ(Write("abc"), Bytes({0x5B, 0, 0, 0, 4, 0x5D, 'a', 'b', 'c', 0}));
  // Both empty forms are stored with count 1, so a reader cannot tell them apart.
  EXPECT_EQ(Write(Stringy()), Bytes({0x5B, 0, 0, 0, 1, 0x5D, 0}));
  EXPECT_EQ(Write(Stringy("")), Bytes({0x5B, 0, 0, 0, 1, 0x5D, 0}));

  // 1022 characters and the NUL make 1023, or 0x3FF, the largest count accepted.
  const std::string longest(1022, 'x');
  EXPECT_EQ(Write(Stringy(longest.data(), longest.size())), Bytes({0x5B, 0, 0, 3, 0xFF, 0x5D}) + longest + '\0');
}

TEST(StringRecord, RefusesLongTextsBeforeWriting) {
  for (std::size_t length : {std::size_t{1023}, std::size_t{1024}, std::size_t{70000}}) {
    const std::string text(length, 'y');
    // Differs from the expected empty content, so the check below fails unless Write stored what
    // the file held.
    std::string written = "unset";
    EXPECT_EQ(Write(Stringy(text.data(), text.size()), &written), "FormatError") << length;
    EXPECT_EQ(written, "") << length;
  }
}

TEST(StringRecord, ReadsBackWhatWasWritten) {
  const std::string withNul("a\0b", 3);
  for (const std::string& text : {std::string(), std::string("abc"), withNul, std::string(1022, 'z')}) {
    std::string file = Write(Stringy(text.data(), text.size()));
    // The extra bytes show that the count ends the read, not the end of the file. The text with a
    // NUL inside shows that a NUL does not end it either.
    ReadOutcome outcome = Read(file + "trailing", "old");
    EXPECT_EQ(outcome.thrown, "");
    EXPECT_EQ(outcome.text, text);
    EXPECT_EQ(outcome.position, file.size());
  }
}

TEST(StringRecord, ReadingTable) {
  struct Case {
    const char* name;
    std::string file;
    std::string text;  // the string afterwards (it starts as "old")
    const char* thrown;
    std::uint64_t position;
  };
  // Positions follow the layout: 1 after the opening byte, 5 after the count, 6 after the closing
  // byte, then the counted bytes, so count 2 ends at 8. Rows that throw keep "old", even when
  // three text bytes had already been read.
  const Case cases[] = {
      {"count 0 gives the empty string", Bytes({0x5B, 0, 0, 0, 0, 0x5D, 'q'}), "", "", 6},
      {"count 1 is the empty text", Bytes({0x5B, 0, 0, 0, 1, 0x5D, 0}), "", "", 7},
      {"the NUL byte is not examined", Bytes({0x5B, 0, 0, 0, 2, 0x5D, 'k', 'X'}), "k", "", 8},
      {"bad opening byte", Bytes({0x5C, 0, 0, 0, 1, 0x5D, 0}), "old", "FormatError", 1},
      {"count 1024 refused before the closing byte", Bytes({0x5B, 0, 0, 4, 0, 0x5D, 0}), "old", "FormatError", 5},
      {"hostile count refused", Bytes({0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0x5D}), "old", "FormatError", 5},
      {"bad closing byte", Bytes({0x5B, 0, 0, 0, 1, 0x5E, 0}), "old", "FormatError", 6},
      {"empty file", "", "old", "EndOfFileError", 0},
      {"cut inside the count", Bytes({0x5B, 0, 0}), "old", "EndOfFileError", 3},
      {"cut inside the text", Bytes({0x5B, 0, 0, 3, 0xFF, 0x5D, 'a', 'b', 'c'}), "old", "EndOfFileError", 9},
  };
  for (const Case& c : cases) {
    ReadOutcome outcome = Read(c.file, "old");
    EXPECT_EQ(outcome.thrown, c.thrown) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
    EXPECT_EQ(outcome.position, c.position) << c.name;
  }
}

TEST(StringRecord, ConsecutiveRecordsReadInOrder) {
  TempDir dir;
  {
    FileWritingPath path(MakeFileLocation(dir.File("r").c_str()), FileWritingPath::OpenNewFileOrAsNewFile(),
                         AdviceFileTypes::Text());
    FileWriter writer(path, 0);
    WriteStringy("first", writer);
    WriteStringy(Stringy(), writer);
    WriteStringy("third", writer);
  }
  FileReadingPath path(MakeFileLocation(dir.File("r").c_str()));
  FileReader reader(path, 0);
  // b starts as "x" because a default string would look right even if the empty record left it
  // untouched.
  Stringy a, b("x"), c;
  ReadStringy(a, reader);
  ReadStringy(b, reader);
  ReadStringy(c, reader);
  EXPECT_EQ(a, "first");
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(c, "third");
  EXPECT_TRUE(reader.Finished());
}

}  // namespace
