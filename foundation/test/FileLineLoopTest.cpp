#include "FileLineLoop.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FileErrors.h"
#include "LineMaker.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

std::string Shown(ConstData ending) {
  std::string shown;
  for (std::size_t i = 0; i < ending.Length(); ++i) shown += ending[i] == '\r' ? "CR" : ending[i] == '\n' ? "LF" : "?";
  return shown;
}

struct Walk {
  std::vector<std::string> steps;  // "line/ENDING" per step
  std::string joined;              // every line and ending, in order
  bool withinStorage = true;       // every view lay inside the storage
};

// Walks the file at path from start with a storage of the given size.
Walk WalkLines(const std::string& path, std::size_t storageSize, std::uint64_t start = 0) {
  Walk walk;
  std::vector<u8> storage(storageSize);
  const Data area(storage.data(), storage.size());
  FileReadingPath file(FileLocation(path.c_str()));
  FileLineLoop loop(area, file, start);
  for (int guard = 0; loop.Unfinished(); ++loop) {
    if (++guard > 100000) {
      ADD_FAILURE() << "the loop does not finish";
      break;
    }
    const ConstData line = loop.Line();
    const ConstData ending = loop.LineEnding();
    walk.steps.push_back(MakeString(line) + "/" + Shown(ending));
    walk.joined += MakeString(line) + MakeString(ending);
    if (line.m_start < area.m_start || ending.m_end > area.m_end || line.m_end != ending.m_start) {
      walk.withinStorage = false;
    }
  }
  return walk;
}

using Steps = std::vector<std::string>;

TEST(FileLineLoop, GivesEachLineWithItsEnding) {
  struct Case {
    const char* content;
    std::size_t storage;
    Steps steps;
  };
  const Case cases[] = {
      {"a\r\nb\n\n", 64, {"a/CRLF", "b/LF", "/LF"}},
      {"first\nlast line", 64, {"first/LF", "last line/"}},
      {"", 64, {}},
      {"\n", 64, {"/LF"}},
      {"a\n\rb\r\rc", 64, {"a/LFCR", "b/CR", "/CR", "c/"}},
      {"a\r\n\r\nb\n\n\r", 64, {"a/CRLF", "/CRLF", "b/LF", "/LFCR"}},
      // The start of an unfinished line moves to the front and the rest is read.
      {"ab\ncd\n", 4, {"ab/LF", "cd/LF"}},
      // A break byte read last waits for the byte after it.
      {"ab\ncd\nef\n", 6, {"ab/LF", "cd/LF", "ef/LF"}},
      {"ab\ncd\r\nef", 6, {"ab/LF", "cd/CRLF", "ef/"}},
      {"x\r\r\ny", 3, {"x/CR", "/CRLF", "y/"}},
      // A line as long as the storage comes in pieces; so does one whose
      // break byte is the storage's last byte.
      {"abcdefg\n", 3, {"abc/", "def/", "g/LF"}},
      {"abc\n", 3, {"abc/", "/LF"}},
      {"ab\r\ncd", 3, {"ab/", "/CRLF", "cd/"}},
      // With one byte of storage a pair is two endings.
      {"a\r\nb", 1, {"a/", "/CR", "/LF", "b/"}},
      {"\n\n", 1, {"/LF", "/LF"}},
  };
  TempDir dir;
  const std::string path = dir.File("lines.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.storage) + " \"" + c.content + "\"");
    testsupport::WriteFile(path, c.content);
    const Walk walk = WalkLines(path, c.storage);
    EXPECT_EQ(walk.steps, c.steps);
    EXPECT_EQ(walk.joined, c.content);
    EXPECT_TRUE(walk.withinStorage);
  }
}

TEST(FileLineLoop, StartsAtTheGivenByte) {
  TempDir dir;
  const std::string path = dir.File("lines.txt");
  testsupport::WriteFile(path, "skipped\nx\ny");
  EXPECT_EQ(WalkLines(path, 64, 8).steps, (Steps{"x/LF", "y/"}));
  EXPECT_EQ(WalkLines(path, 64, 7).steps, (Steps{"/LF", "x/LF", "y/"}));
  EXPECT_EQ(WalkLines(path, 64, 11).steps, Steps{});
  EXPECT_EQ(WalkLines(path, 64, 500).steps, Steps{});
}

// The lines and breaks LineMaker cuts from the same bytes.
class LineList : public LineReceiver {
public:
  explicit LineList(const std::string& bytes) : m_bytes(bytes) {}
  void Receive(ConstData text) override { m_line += MakeString(text); }
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override {
    steps.push_back(m_line + "/" + Shown(ConstData(m_bytes).Sub(lineBreak.first, lineBreak.last)));
    m_line.clear();
  }
  void ReceiveEnd(std::uint32_t) override {
    if (!m_line.empty()) steps.push_back(m_line + "/");
  }
  Steps steps;

private:
  const std::string& m_bytes;
  std::string m_line;
};

TEST(FileLineLoop, AgreesWithLineMakerAndLosesNoByteWhateverTheStorageSize) {
  TempDir dir;
  const std::string path = dir.File("random.txt");
  std::mt19937 random(20240611);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\n'};
  for (int round = 0; round < 300; ++round) {
    std::string content;
    const std::size_t length = random() % 120;
    for (std::size_t i = 0; i < length; ++i) content += alphabet[random() % sizeof alphabet];
    testsupport::WriteFile(path, content);

    LineList expected(content);
    LineMaker maker(expected);
    maker.Start();
    maker.Receive(ConstData(content));
    maker.ReceiveEnd();
    std::size_t longest = 0;
    for (const std::string& step : expected.steps) longest = std::max(longest, step.find('/'));

    for (std::size_t storage = 1; storage <= longest + 4; ++storage) {
      SCOPED_TRACE("storage " + std::to_string(storage) + " round " + std::to_string(round));
      const Walk walk = WalkLines(path, storage);
      ASSERT_EQ(walk.joined, content);
      ASSERT_TRUE(walk.withinStorage);
      // Room for the longest line and a two-byte ending: the lines are whole.
      if (storage >= longest + 2) {
        ASSERT_EQ(walk.steps, expected.steps);
      }
    }
  }
}

TEST(FileLineLoop, NotStartedIsFinishedAndStepsDoNothing) {
  u8 storage[8];
  FileLineLoop loop(Data(storage, sizeof storage));
  EXPECT_TRUE(loop.Finished());
  ++loop;
  EXPECT_TRUE(loop.Finished());
  EXPECT_TRUE(loop.Line().Empty());
}

TEST(FileLineLoop, ReadErrorsAndAnEmptyStoragePassOn) {
  u8 storage[8];
  FileReadingPath closed;
  FileLineLoop loop(Data(storage, sizeof storage));
  EXPECT_THROW(loop.Start(closed, 0), FileNotOpenError);

  TempDir dir;
  testsupport::WriteFile(dir.File("f"), "a\nb\n");
  FileReadingPath file(FileLocation(dir.File("f").c_str()));
  FileLineLoop empty{Data()};
  EXPECT_THROW(empty.Start(file, 0), DataOverflow);

  // A folder opens for reading but cannot be read.
  FileReadingPath folder(FileLocation(dir.Path().c_str()));
  FileLineLoop overFolder(Data(storage, sizeof storage));
  EXPECT_THROW(overFolder.Start(folder, 0), FileIOError);
}

}  // namespace
