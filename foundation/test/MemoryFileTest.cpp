/*
 * Exercises MemoryFile, which holds written bytes in memory up to a capacity, spills them into a
 * file at its location when a write would reach that capacity, and reads them back from one shared
 * position. Start puts the position at the beginning, for reading or for rewriting. Unless
 * WriteToFile has kept the file, destroying the object deletes it. Many tests therefore run the
 * same steps with a large and a small capacity, to compare content in memory with spilled content.
 * The last test drives a MemoryFile through a LineMaker and a MemoryFileCloser.
 */
#include "MemoryFile.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "Buffer.h"
#include "FileErrors.h"
#include "FileUtilities.h"
#include "LineMaker.h"
#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// Any failure of stat counts as absent. It follows symbolic links, so a link whose target is gone
// counts as absent too.
bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// The name of the exception action throws, "(none)" when it returns.
std::string Thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

// Reads the content back from the start in pieces of the given size, until
// Finished; each piece is one entry.
std::vector<std::string> ReadPieces(MemoryFile& file, std::size_t pieceSize) {
  std::vector<std::string> pieces;
  file.Start();
  std::vector<u8> storage(pieceSize);
  // The guard ends the loop if reads stop making progress. Each pass needs a new, empty buffer,
  // because a full one takes nothing and the position would stay where it is.
  for (int guard = 0; file.Unfinished() && guard < 100000; ++guard) {
    Buffer buffer(storage.data(), storage.size());
    file >> buffer;
    pieces.push_back(MakeString(buffer.Written()));
  }
  return pieces;
}

// Moves the position: it rewinds first and stops at the end of the content, so a write after it
// appends.
std::string ReadAll(MemoryFile& file) {
  std::string all;
  for (const std::string& piece : ReadPieces(file, 7)) all += piece;
  return all;
}

// The members are built in the order of their declaration: the path needs the folder, and the
// location needs the path. Reordering them would use members before they exist.
class MemoryFileTest : public ::testing::Test {
protected:
  MemoryFileTest() : m_path(m_dir.File("result.txt")), m_location(m_path.c_str()) {}

  TempDir m_dir;
  std::string m_path;
  FileLocation m_location;
};

TEST_F(MemoryFileTest, TheContentSpillsIntoTheFileOnlyWhenAWriteWouldFillTheBuffer) {
  struct Step {
    const char* bytes;
    bool onDisk;  // whether the file exists after this write
  };
  struct Case {
    std::uint32_t capacity;
    std::vector<Step> steps;
  };
  // With capacity 8, seven bytes stay in memory and the eighth spills, so the test is used + new
  // >= capacity. An empty write does not spill, and one write larger than the capacity goes to the
  // file whole.
  const Case cases[] = {
      {8, {{"abcdefg", false}, {"h", true}, {"ij", true}}},
      {8, {{"abc", false}, {"defg", false}, {"", false}, {"h", true}}},
      {8, {{"abcdefgh", true}}},
      {8, {{"abcdefghijklmnop", true}}},
      // A capacity of 0 counts as 1: only empty writes stay in memory.
      {0, {{"", false}, {"a", true}}},
      {1, {{"a", true}}},
  };
  for (const Case& c : cases) {
    std::string expected;
    {
      MemoryFile file(m_location, c.capacity);
      EXPECT_FALSE(Exists(m_path));
      for (const Step& step : c.steps) {
        SCOPED_TRACE(std::to_string(c.capacity) + " after \"" + step.bytes + "\"");
        file << ConstData(step.bytes);
        expected += step.bytes;
        EXPECT_EQ(Exists(m_path), step.onDisk);
        if (step.onDisk) {
          // Reading the file right after each write shows that spilled bytes are not held back
          // until the object closes.
          EXPECT_EQ(testsupport::ReadFile(m_path), expected);
        }
        EXPECT_EQ(file.Length(), expected.size());
        EXPECT_TRUE(file.Finished());
      }
      EXPECT_EQ(ReadAll(file), expected);
    }
    EXPECT_FALSE(Exists(m_path)) << "destroying it deletes the file";
  }
}

TEST_F(MemoryFileTest, WriteToFileKeepsTheContentAndFixesIt) {
  struct Case {
    std::uint32_t capacity;
    bool spilled;
  };
  // The two lines are 18 bytes together, so 64 keeps them in memory until WriteToFile, while 4
  // already spills on the first line.
  for (const Case c : {Case{64, false}, Case{4, true}}) {
    SCOPED_TRACE(c.capacity);
    {
      MemoryFile file(m_location, c.capacity);
      file << ConstData("line one\n") << ConstData("line two\n");
      EXPECT_EQ(Exists(m_path), c.spilled);
      file.WriteToFile();
      EXPECT_EQ(testsupport::ReadFile(m_path), "line one\nline two\n");
      file.WriteToFile();  // nothing more
      EXPECT_EQ(testsupport::ReadFile(m_path), "line one\nline two\n");
      // Later writes would leave the kept file behind the content.
      EXPECT_EQ(Thrown([&file]() { file << ConstData("x"); }), "FileNotOpenError");
      EXPECT_EQ(file.Length(), 18u);
      // After WriteToFile, content that had stayed in memory can still be read from there. Spilled
      // content exists only in the file, which is no longer open to this object, so reading it
      // throws.
      if (c.spilled) {
        file.Start();
        EXPECT_EQ(Thrown([&file]() {
                    BufferOfSize<4> buffer;
                    file >> buffer;
                  }),
                  "FileNotOpenError");
      } else {
        EXPECT_EQ(ReadAll(file), "line one\nline two\n");
      }
    }
    // Checked after the object is gone: WriteToFile has turned off the deletion. The file is then
    // unlinked, since the next capacity expects none before its first spill.
    EXPECT_EQ(testsupport::ReadFile(m_path), "line one\nline two\n");
    ::unlink(m_path.c_str());
  }
}

TEST_F(MemoryFileTest, AnExistingFileAtTheLocationIsReplacedOrDeleted) {
  // Longer than everything written over it below, so a tail left from the old file would show.
  const std::string old = "an older and much longer file at the same place\n";
  {
    testsupport::WriteFile(m_path, old);
    MemoryFile file(m_location, 8);
    file << ConstData("short");
    EXPECT_EQ(testsupport::ReadFile(m_path), old) << "untouched while the content is in memory";
  }
  // The file at the location goes with the object, even though this content never left memory.
  EXPECT_FALSE(Exists(m_path));

  testsupport::WriteFile(m_path, old);
  {
    MemoryFile file(m_location, 8);
    // Nine bytes reach the capacity of 8, so this replaces the old file at once.
    file << ConstData("spilled!!");
    EXPECT_EQ(testsupport::ReadFile(m_path), "spilled!!");
    file.WriteToFile();
  }
  EXPECT_EQ(testsupport::ReadFile(m_path), "spilled!!");

  {
    MemoryFile file(m_location, 64);
    file << ConstData("kept");
    file.WriteToFile();
  }
  EXPECT_EQ(testsupport::ReadFile(m_path), "kept");
}

TEST_F(MemoryFileTest, ReadingBackGivesThePiecesAndThenTheEnd) {
  struct Case {
    std::uint32_t capacity;
    const char* endOfContent;  // what one more read gives
  };
  // The two kinds of storage differ at the end of the content: in memory one more read throws,
  // while from the file it returns with the buffer still empty. Loops should test Unfinished and
  // not rely on either.
  for (const Case c : {Case{64, "EndOfFileError"}, Case{4, "(none)"}}) {
    SCOPED_TRACE(c.capacity);
    MemoryFile file(m_location, c.capacity);
    file << ConstData("abcdefgh");
    EXPECT_EQ(ReadPieces(file, 3), (std::vector<std::string>{"abc", "def", "gh"}));
    EXPECT_TRUE(file.Finished());
    BufferOfSize<3> buffer;
    EXPECT_EQ(Thrown([&]() { file >> buffer; }), c.endOfContent);
    EXPECT_EQ(buffer.UsedLength(), 0u);
    // A full buffer takes nothing and the position stays.
    file.Start();
    BufferOfSize<2> full;
    full << ConstData("zz");
    file >> full;
    EXPECT_EQ(MakeString(full.Written()), "zz");
    EXPECT_TRUE(file.Unfinished());
    EXPECT_EQ(ReadAll(file), "abcdefgh");
  }
}

TEST_F(MemoryFileTest, RewritingFromTheStartDropsWhatLayBeyond) {
  struct Case {
    std::uint32_t capacity;
    std::vector<const char*> before;  // written, then Start
    std::vector<const char*> after;   // written after Start
    const char* content;
  };
  // A write after Start makes its own end the end of the content. In {8, "abcdef", "XY",
  // "123456789"} the first write leaves just XY, and 2 + 9 = 11 bytes then spill without the old
  // cdef. The case with an empty write shows that even zero bytes drop the old content once it has
  // spilled.
  const Case cases[] = {
      {64, {"a long first version"}, {"short"}, "short"},
      {4, {"a long first version"}, {"short"}, "short"},
      {4, {"a long first version"}, {""}, ""},
      // Spilling after a rewrite takes only what lies before the position.
      {8, {"abcdef"}, {"XY", "123456789"}, "XY123456789"},
      {8, {"abcdef"}, {"123456789"}, "123456789"},
      {8, {"abcdef"}, {"XYZ"}, "XYZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    MemoryFile file(m_location, c.capacity);
    for (const char* bytes : c.before) file << ConstData(bytes);
    file.Start();
    for (const char* bytes : c.after) file << ConstData(bytes);
    EXPECT_EQ(file.Length(), std::string(c.content).size());
    EXPECT_EQ(ReadAll(file), c.content);
    // Short results such as XYZ with capacity 8 have not reached the disk yet. WriteToFile below
    // creates the file for them.
    if (Exists(m_path)) {
      EXPECT_EQ(testsupport::ReadFile(m_path), c.content);
    }
    file.WriteToFile();
    EXPECT_EQ(testsupport::ReadFile(m_path), c.content);
    ::unlink(m_path.c_str());
  }
}

TEST_F(MemoryFileTest, TruncatingDropsTheTailInMemoryAndInTheFile) {
  struct Case {
    std::uint32_t capacity;
    const char* before;
    std::uint32_t length;
    const char* after;  // written after Truncate
    const char* content;
  };
  // Truncate leaves the position at the new end: "first second" cut to 6 is "first ", and the next
  // write gives "first third". A length beyond the content changes nothing, so "abc" cut to 10 and
  // then given "d" is "abcd".
  const Case cases[] = {
      {64, "first second", 6, "third", "first third"},
      {64, "abc", 10, "d", "abcd"},
      {64, "abc", 0, "", ""},
      // Spilled content: the file is cut as well.
      {4, "first second", 6, "third", "first third"},
      {4, "first second", 6, "", "first "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    MemoryFile file(m_location, c.capacity);
    file << ConstData(c.before);
    file.Truncate(c.length);
    file << ConstData(c.after);
    EXPECT_EQ(file.Length(), std::string(c.content).size());
    EXPECT_EQ(ReadAll(file), c.content);
    if (Exists(m_path)) {
      EXPECT_EQ(testsupport::ReadFile(m_path), c.content);
    }
    file.WriteToFile();
    EXPECT_EQ(testsupport::ReadFile(m_path), c.content);
    // Like a write, a cut is refused once WriteToFile has fixed the content.
    EXPECT_EQ(Thrown([&] { file.Truncate(0); }), "FileNotOpenError");
    ::unlink(m_path.c_str());
  }
}

TEST_F(MemoryFileTest, AFileChangedByAnotherProgramIsReadOnlyWithinTheContent) {
  MemoryFile file(m_location, 4);
  file << ConstData("0123456789");
  // Grown behind its back: the extra bytes are not content.
  testsupport::WriteFile(m_path, "0123456789 and more");
  EXPECT_EQ(ReadAll(file), "0123456789");
  // Cut short: a read that finds nothing before the content's end says so.
  ASSERT_EQ(::truncate(m_path.c_str(), 3), 0);
  file.Start();
  BufferOfSize<16> buffer;
  file >> buffer;
  EXPECT_EQ(MakeString(buffer.Written()), "012");
  // Three of the ten bytes arrived, and such a short read is no error. The next one finds no bytes
  // at position 3 and throws.
  EXPECT_TRUE(file.Unfinished());
  EXPECT_EQ(Thrown([&]() { file >> buffer; }), "EndOfFileError");
}

TEST_F(MemoryFileTest, AFailedSpillPassesTheErrorOnAndKeepsTheContentInMemory) {
  // A folder that does not exist: nothing can be created.
  const FileLocation missing(m_dir.File("no-such-folder/result.txt").c_str());
  {
    MemoryFile file(missing, 4);
    file << ConstData("ab");
    // 2 + 4 bytes reach the capacity, so the write tries to spill. When that fails, none of its
    // bytes are taken and the length stays 2.
    EXPECT_EQ(Thrown([&]() { file << ConstData("cdef"); }), "FileNotFoundError");
    EXPECT_EQ(file.Length(), 2u);
    EXPECT_EQ(ReadAll(file), "ab");
    EXPECT_EQ(Thrown([&]() { file.WriteToFile(); }), "FileNotFoundError");
    EXPECT_EQ(ReadAll(file), "ab");
  }
  // A device that takes no bytes: the open succeeds and the write fails.
  const std::string link = m_dir.File("full");
  // On Linux, writes to /dev/full fail with ENOSPC. Going through a link keeps the location inside
  // the temporary folder, where unlinking it would remove the link and not the device.
  ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
  const FileLocation full(link.c_str());
  MemoryFile file(full, 4);
  file << ConstData("ab");
  EXPECT_EQ(Thrown([&]() { file << ConstData("cdef"); }), "FileDiskFullError");
  EXPECT_EQ(ReadAll(file), "ab");
  EXPECT_EQ(Thrown([&]() { file.WriteToFile(); }), "FileDiskFullError");
  EXPECT_EQ(ReadAll(file), "ab");
  // Three bytes stay below the capacity of 4, so this write needs no file and works even after two
  // failed attempts.
  file << ConstData("c");
  EXPECT_EQ(ReadAll(file), "abc");
}

// Limits the size of the files this process writes, so that writing past it
// fails with EFBIG instead of raising SIGXFSZ; restores both on the way out.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_old);
    m_oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = m_old;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_old);
    ::signal(SIGXFSZ, m_oldHandler);
  }
  bool Set() const { return m_set; }

private:
  struct rlimit m_old;
  void (*m_oldHandler)(int);
  bool m_set = false;
};

TEST_F(MemoryFileTest, AFailedWriteIntoTheFileDeletesItAndEmptiesTheContent) {
  MemoryFile file(m_location, 4);
  file << ConstData("abcdef");
  ASSERT_TRUE(Exists(m_path));
  {
    // The file holds 6 bytes, and 10 more would pass the limit of 8. The limit applies to the
    // whole process, test output redirected to a file included, so the block lifts it as soon as
    // possible.
    FileSizeLimit limit(8);
    ASSERT_TRUE(limit.Set());
    EXPECT_EQ(Thrown([&]() { file << ConstData("0123456789"); }), "FileIOError");
  }
  EXPECT_FALSE(Exists(m_path)) << "no partial file is left behind";
  EXPECT_EQ(file.Length(), 0u);
  EXPECT_TRUE(file.Finished());
  // The object is usable again, from empty.
  file << ConstData("ab");
  EXPECT_EQ(ReadAll(file), "ab");
  // 2 + 6 bytes reach the capacity, so a new file is created in place of the deleted one.
  file << ConstData("cdefgh");
  EXPECT_EQ(testsupport::ReadFile(m_path), "abcdefgh");
}

TEST(MemoryFileCloser, RewritesTheLinesFromTheStartWithItsOwnBreakText) {
  struct Case {
    const ConstData& lineBreak;
    const char* input;
    const char* content;
  };
  // Each break becomes one copy of the break text, whether it was CR LF, LF CR or a single byte. A
  // last line without a break gets none: "four" ends the content as it came. The empty input shows
  // that the old text goes even when no line arrives.
  const Case cases[] = {
      {MemoryFileCloser::crlf(), "one\ntwo\n", "one\r\ntwo\r\n"},
      {MemoryFileCloser::lf(), "one\r\ntwo\rthree\n\rfour", "one\ntwo\nthree\nfour"},
      {MemoryFileCloser::cr(), "a\n\nb", "a\r\rb"},
      {MemoryFileCloser::space(), "words\non\nlines\n", "words on lines "},
      {MemoryFileCloser::nothing(), "x\r\ny\n", "xy"},
      {MemoryFileCloser::crlf(), "", ""},
  };
  TempDir dir;
  const std::string path = dir.File("closer.txt");
  const FileLocation location(path.c_str());
  // Capacity 4 has spilled the old text before the closer starts, and 256 keeps it in memory. Both
  // must end with the same content.
  for (std::uint32_t capacity : {4u, 256u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(capacity) + " " + c.content);
      MemoryFile file(location, capacity);
      file << ConstData("what was there before, to be overwritten\n");
      MemoryFileCloser closer(file, c.lineBreak);
      // The maker splits the bytes into lines and passes text and breaks to the closer, which
      // writes them into the file.
      LineMaker maker(closer);
      maker.Start();
      maker.Receive(ConstData(c.input));
      maker.ReceiveEnd();
      EXPECT_EQ(ReadAll(file), c.content);
    }
  }
  EXPECT_EQ(MakeString(MemoryFileCloser::crlf()), "\r\n");
  EXPECT_EQ(MakeString(MemoryFileCloser::nothing()), "");
}

}  // namespace
