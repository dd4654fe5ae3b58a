/*
 * Checks ReadFile in two forms: one passes a byte range of a file to a DataReceiver in chunks, the
 * other passes text and line breaks with their positions to a LineReceiver. Two recorders turn the
 * calls they get into strings, so a test can compare a whole sequence of calls at once. The
 * fixture gives each test its own temporary directory for the files it reads.
 */
#include "ReadFile.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileErrors.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// Records the calls it gets, one word per call, and the bytes.
class Recorder : public DataReceiver {
public:
  void Start() override { calls.push_back("Start"); }
  void Receive(ConstData bytes) override {
    calls.push_back(std::to_string(bytes.Length()));
    text += MakeString(bytes);
    // Thrown after the chunk is recorded, so the calls show what arrived before the failure. A
    // throwAt of 0 turns this off.
    if (throwAt != 0 && text.size() >= throwAt) throw FormatError();
  }
  void ReceiveEnd() override { calls.push_back("End"); }

  std::vector<std::string> calls;
  std::string text;
  std::size_t throwAt = 0;
};

class LineRecorder : public LineReceiver {
public:
  void Start(std::uint32_t p) override { log += "S" + std::to_string(p) + " "; }
  void Receive(ConstData text) override { log += "[" + MakeString(text) + "]"; }
  void ReceiveLineBreak(Range<std::uint32_t> r) override {
    log += "B" + std::to_string(r.first) + "-" + std::to_string(r.last) + " ";
  }
  void ReceiveEnd(std::uint32_t p) override { log += "E" + std::to_string(p); }
  std::string log;
};

int OpenDescriptors() {
  int count = 0;
  // The count includes ".", ".." and the descriptor of this directory, so it has meaning only when
  // compared with another count.
  DIR* directory = opendir("/proc/self/fd");
  while (readdir(directory)) ++count;
  closedir(directory);
  return count;
}

std::vector<std::string> Calls(std::initializer_list<const char*> words) { return {words.begin(), words.end()}; }

class ReadFileTest : public ::testing::Test {
protected:
  FileLocation Make(const std::string& name, const std::string& bytes) {
    testsupport::WriteFile(m_dir.File(name), bytes);
    return MakeFileLocation(m_dir.File(name).c_str());
  }
  TempDir m_dir;
};

TEST_F(ReadFileTest, ChunksOfAtMost2048Bytes) {
  const std::string content = testsupport::RandomBytes(5000, 7);
  FileLocation file = Make("f", content);
  struct Case {
    std::uint64_t first;
    std::uint64_t last;  // 0: to the end
    std::vector<std::string> calls;
  };
  // last is exclusive, and chunks are counted from first, not from the start of the file: 100 to
  // 3000 is 2900 bytes, sent as 2048 and 852.
  const Case cases[] = {
      {0, 0, Calls({"Start", "2048", "2048", "904", "End"})},
      {4096, 0, Calls({"Start", "904", "End"})},
      {5000, 0, Calls({"Start", "End"})},
      {100, 3000, Calls({"Start", "2048", "852", "End"})},
      {10, 10, Calls({"Start", "End"})},
      {0, 5000, Calls({"Start", "2048", "2048", "904", "End"})},
  };
  for (const Case& c : cases) {
    Recorder r;
    if (c.last == 0) {
      ReadFile(file, r, c.first);
    } else {
      ReadFile(file, r, c.first, c.last);
    }
    EXPECT_EQ(r.calls, c.calls) << c.first << ".." << c.last;
    EXPECT_EQ(r.text, content.substr(c.first, (c.last == 0 ? 5000 : c.last) - c.first));
  }
}

TEST_F(ReadFileTest, EmptyFileGivesStartAndEndOnly) {
  Recorder r;
  ReadFile(Make("empty", ""), r, 0);
  EXPECT_EQ(r.calls, Calls({"Start", "End"}));
}

TEST_F(ReadFileTest, FailuresPassAndTheFileIsClosed) {
  FileLocation file = Make("f", std::string(3000, 'a'));
  const int before = OpenDescriptors();

  Recorder missing;
  // Start comes only once the file has been opened, so a missing file leaves the receiver without
  // a single call.
  EXPECT_THROW(ReadFile(MakeFileLocation(m_dir.File("none").c_str()), missing, 0), FileNotFoundError);
  EXPECT_TRUE(missing.calls.empty());

  Recorder past;
  EXPECT_THROW(ReadFile(file, past, 1000, 4000), FileReadingLoopEndOfFileError);
  EXPECT_EQ(past.calls, Calls({"Start", "2000"}));  // delivered bytes stay, no End

  Recorder throwing;
  throwing.throwAt = 1;
  EXPECT_THROW(ReadFile(file, throwing, 0), FormatError);
  EXPECT_EQ(throwing.calls, Calls({"Start", "2048"}));

  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ReadFileTest, LineFormCountsPositionsFromFirst) {
  FileLocation file = Make("lines", "skip\r\nab\ncd\r\n");
  // The word skip fills 0 to 3 and its two-byte break is 4-6, where 6 is the start of the next
  // line. Reading from 6 takes 6 off each position, so the break 8-9 becomes 2-3.
  LineRecorder whole;
  ReadFile(file, whole, 0);
  EXPECT_EQ(whole.log, "S0 [skip]B4-6 [ab]B8-9 [cd]B11-13 E13");

  LineRecorder from;
  ReadFile(file, from, 6);
  EXPECT_EQ(from.log, "S0 [ab]B2-3 [cd]B5-7 E7");

  LineRecorder range;
  ReadFile(file, range, 6, 10);
  EXPECT_EQ(range.log, "S0 [ab]B2-3 [c]E4");
}

TEST_F(ReadFileTest, LineFormSplitsALineAcrossChunks) {
  std::string content(3000, 'x');
  content += "\r\nend";
  LineRecorder r;
  ReadFile(Make("long", content), r, 0);
  // The 3000 letters exceed one chunk and arrive as 2048 and 952, but positions run on across
  // chunks: the break is 3000-3002 and the end 3005.
  EXPECT_EQ(r.log, "S0 [" + std::string(2048, 'x') + "][" + std::string(952, 'x') + "]B3000-3002 [end]E3005");
}

}  // namespace
