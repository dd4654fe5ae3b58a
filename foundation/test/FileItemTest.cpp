/*
 * Checks FileItem, a snapshot of a file's attributes, against real files in temporary directories.
 * Get and TryToGet fill the snapshot, the accessors answer from it, and changed times stay in
 * memory until Set writes them. The tests compare the item with what stat reports and cover items
 * that were never read or whose last read failed. The checksum is compared with a separate
 * computation in Python.
 */
#include "FileItem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Gives both times as whole seconds, access first, as utimes expects.
void SetTimes(const std::string& path, time_t accessed, time_t modified) {
  struct timeval times[2] = {{accessed, 0}, {modified, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

struct stat StatOf(const std::string& path) {
  struct stat status {};
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(FileItemTest, NameAndSimpleName) {
  struct Row {
    const char* path;
    const char* name;
    const char* simple;
  };
  // The simple name drops what follows the last dot of the last path component: "a.tar.gz" keeps
  // "a.tar", and the dot in the folder "x.d" does not count. Only the text matters, so these paths
  // need not exist.
  const Row rows[] = {
      {"/var/x/report.txt", "report.txt", "report"},
      {"/var/x/a.tar.gz", "a.tar.gz", "a.tar"},
      {"/var/x/.hidden", ".hidden", ""},
      {"name.ext", "name.ext", "name"},
      {"/var/x.d/plain", "plain", "plain"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    EXPECT_EQ(std::string(SimpleName::Make(FileLocation(row.path)).Text()), row.simple) << row.path;
    EXPECT_EQ(std::string(SimpleName::Make(Stringy(row.path)).Text()), row.simple) << row.path;
  }
  EXPECT_EQ(std::string(SimpleName::Make(Stringy()).Text()), "");

  // Name needs a read item: use real files of the same shapes.
  WriteFile(dir.File("report.txt"), "");
  FileItem item(FileLocation(dir.File("report.txt").c_str()));
  EXPECT_STREQ(item.Name(), "report.txt");

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  FileItem relative;
  bool read = relative.TryToGet(FileLocation("report.txt"));
  // Goes back before the result is checked, so a failed read does not leave later tests in the
  // temporary directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(read);
  EXPECT_STREQ(relative.Name(), "report.txt");
}

TEST(FileItemTest, KindsAndLength) {
  TempDir dir;
  WriteFile(dir.File("empty"), "");
  WriteFile(dir.File("five.log"), "12345");
  FileItem empty(FileLocation(dir.File("empty").c_str()));
  EXPECT_TRUE(empty.IsFile());
  EXPECT_FALSE(empty.IsDirectory());
  EXPECT_EQ(empty.Length(), 0u);
  // The type follows the extension: ".log" gives Log, while a name without one gives Site.
  EXPECT_TRUE(empty.Type() == AdviceFileTypes::Site());

  FileItem five(FileLocation(dir.File("five.log").c_str()));
  EXPECT_EQ(five.Length(), 5u);
  EXPECT_TRUE(five.Type() == AdviceFileTypes::Log());

  FileItem folder(FileLocation(dir.Path().c_str()));
  EXPECT_TRUE(folder.IsDirectory());
  EXPECT_FALSE(folder.IsFile());
}

// A size past 4 GiB is the real size, not a 32-bit value widened with its
// sign.
TEST(FileItemTest, LengthIsSixtyFourBit) {
  TempDir dir;
  std::string path = dir.File("sparse");
  int descriptor = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  const std::uint64_t size = (5ull << 30) + 7;  // 5 GiB and 7 bytes, sparse
  // The result is kept so that the descriptor is closed before the test may be skipped.
  int truncated = ftruncate(descriptor, static_cast<off_t>(size));
  close(descriptor);
  if (truncated != 0) GTEST_SKIP() << "the temporary file system refuses a sparse 5 GiB file";
  FileItem item(FileLocation(path.c_str()));
  EXPECT_EQ(item.Length(), size);
  // Also a size whose low 32 bits have the sign bit set.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(0x80000001ull)), 0);
  // Reads the remembered location again; the snapshot would otherwise still show the former size.
  item.Get();
  EXPECT_EQ(item.Length(), 0x80000001ull);
}

TEST(FileItemTest, TimesAreWholeSeconds) {
  TempDir dir;
  std::string path = dir.File("f");
  WriteFile(path, "x");
  SetTimes(path, 20, 10);
  FileItem item(FileLocation(path.c_str()));
  // Instants count microseconds, so 10 seconds are 10000000.
  EXPECT_EQ(item.ModificationTime(), Instant(10000000));
  EXPECT_EQ(item.AccessTime(), Instant(20000000));

  // 10.999999 seconds must be stored as 10 and 30.5 as 30, so the fraction is cut and not rounded.
  item.SetModificationTime(Instant(10999999));
  item.SetAccessTime(Instant(30500000));
  // Nothing reaches the disk before Set.
  EXPECT_EQ(StatOf(path).st_mtime, 10);
  item.Set();
  struct stat status = StatOf(path);
  EXPECT_EQ(status.st_mtime, 10);
  EXPECT_EQ(status.st_mtim.tv_nsec, 0);
  EXPECT_EQ(status.st_atime, 30);

  // The fraction is cut towards zero, also before 1970.
  item.SetModificationTime(Instant(-1500000));
  item.Set();
  // -1.5 seconds becomes -1; rounding down would give -2.
  EXPECT_EQ(StatOf(path).st_mtime, -1);
  item.Get();
  EXPECT_EQ(item.ModificationTime(), Instant(-1000000));
}

// Covers two unread states: an item never filled, and one whose good reading was followed by a
// failed one. The failure must discard the old values, yet the item remembers the location it
// tried.
TEST(FileItemTest, UnreadItemThrowsFromEveryAccessor) {
  TempDir dir;
  FileItem never;
  FileItem failed;
  WriteFile(dir.File("f"), "x");
  failed.Get(FileLocation(dir.File("f").c_str()));
  EXPECT_FALSE(failed.TryToGet(FileLocation(dir.File("missing").c_str())));
  EXPECT_STREQ(failed.Location().FullPathName(), dir.File("missing").c_str());

  // The setters and Set are included because they too need a snapshot to change or write.
  const std::vector<std::pair<const char*, std::function<void(FileItem&)>>> accessors = {
      {"IsDirectory", [](FileItem& i) { i.IsDirectory(); }},
      {"IsFile", [](FileItem& i) { i.IsFile(); }},
      {"Type", [](FileItem& i) { i.Type(); }},
      {"Name", [](FileItem& i) { i.Name(); }},
      {"Length", [](FileItem& i) { i.Length(); }},
      {"ModificationTime", [](FileItem& i) { i.ModificationTime(); }},
      {"AccessTime", [](FileItem& i) { i.AccessTime(); }},
      {"IsReadOnly", [](FileItem& i) { i.IsReadOnly(); }},
      {"SetModificationTime", [](FileItem& i) { i.SetModificationTime(Instant(0)); }},
      {"SetAccessTime", [](FileItem& i) { i.SetAccessTime(Instant(0)); }},
      {"Set", [](FileItem& i) { i.Set(); }},
  };
  for (FileItem* item : {&never, &failed}) {
    for (const auto& accessor : accessors) {
      EXPECT_THROW(accessor.second(*item), FileItemError) << accessor.first;
    }
  }
}

TEST(FileItemTest, MissingFile) {
  TempDir dir;
  FileLocation missing(dir.File("missing").c_str());
  // Braces are needed: with parentheses the statement would declare a new item called missing
  // instead of building one from the location.
  EXPECT_THROW(FileItem{missing}, FileItemError);
  FileItem item;
  EXPECT_FALSE(item.TryToGet(missing));
  // Uses the location left by the failed TryToGet, and here the failure is thrown instead of
  // returned.
  EXPECT_THROW(item.Get(), FileItemError);
  // The checksum reads the content itself, so the error is that of opening a file and not
  // FileItemError.
  EXPECT_THROW(item.Checksum(), FileNotFoundError);
}

TEST(FileItemTest, SetOnVanishedFileThrows) {
  TempDir dir;
  WriteFile(dir.File("f"), "x");
  FileItem item(FileLocation(dir.File("f").c_str()));
  ASSERT_EQ(unlink(dir.File("f").c_str()), 0);
  // Set reaches the file by its name, so a good snapshot does not help once the name is gone.
  EXPECT_THROW(item.Set(), FileItemError);
}

TEST(FileItemTest, IsReadOnly) {
  TempDir dir;
  std::string path = dir.File("f");
  WriteFile(path, "x");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  FileItem item(FileLocation(path.c_str()));
  EXPECT_FALSE(item.IsReadOnly());
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The system answers for the process: the superuser may write anyway.
  EXPECT_EQ(item.IsReadOnly(), geteuid() != 0);
}

// CRC-32/BZIP2, written out bit by bit in python as the independent judge.
TEST(FileItemTest, ChecksumAgreesWithPython) {
  TempDir dir;
  WriteFile(dir.File("empty"), "");
  WriteFile(dir.File("check"), "123456789");
  EXPECT_EQ(FileItem(FileLocation(dir.File("empty").c_str())).Checksum(), 0u);
  EXPECT_EQ(FileItem(FileLocation(dir.File("check").c_str())).Checksum(), 0xFC891918u);

  // Lengths just below, at and above 1024, and longer ones, would expose a mistake where blocks of
  // input join.
  for (std::size_t length : {1023u, 1024u, 1025u, 2500u, 4096u}) {
    std::string path = dir.File("random" + std::to_string(length));
    WriteFile(path, testsupport::RandomBytes(length, static_cast<unsigned>(length)));
    // The script receives the path on standard input. It feeds each byte in at the top of the
    // register and shifts left, highest bit first.
    std::string expected = testsupport::RunPython(
        "import sys\n"
        "crc = 0xFFFFFFFF\n"
        "for b in open(sys.stdin.read(), 'rb').read():\n"
        "    crc ^= b << 24\n"
        "    for _ in range(8):\n"
        "        crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF\n"
        "print(crc ^ 0xFFFFFFFF)\n",
        path);
    FileItem file(FileLocation(path.c_str()));
    // print ends its output with a newline, so one is added here.
    EXPECT_EQ(std::to_string(file.Checksum()) + "\n", expected) << length;
  }
}

TEST(FileItemTest, TimeConversionsChangeNothing) {
  for (std::int64_t value : {std::int64_t{0}, std::int64_t{10999999}, std::int64_t{-1500000},
                             std::int64_t{1700000000123456}}) {
    // Even values with a fraction of a second come back unchanged; the cut to whole seconds
    // happens when the times are stored.
    EXPECT_EQ(FileItem::RoundToFileSystem(Instant(value)), Instant(value));
  }
  EXPECT_EQ(FileItem::GetTimeBias(), TimeInterval(0));
}

}  // namespace
