// Notation records on disk as an independent reader (python3 struct) sees
// them, site-data streams that python3 writes in both layouts, validation,
// and the notation cache's eviction and write-back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "ContentFileFixture.h"
#include "FileHandle.h"
#include "FileReader.h"
#include "FileWriter.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "TestSupport.h"

namespace {

// Runs a python3 program given as text and returns what it printed.
std::string Python(const testsupport::TempDir& folder, const std::string& program) {
  const std::string script = folder.File("check.py");
  std::ofstream(script) << "import struct, sys\n" << program;
  const testsupport::CommandResult result = testsupport::RunCommand("python3 '" + script + "'");
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out;
}

// The python3 reader of one current-layout record.
const char* kRecordReader =
    "def record(data, i):\n"
    "    f = struct.unpack_from('>10I', data, 80 * i)\n"
    "    return ' '.join(str(x) for x in f) + ' ' + data[80 * i + 40:80 * i + 80].hex()\n";

Notation MakeNotation(std::uint32_t id, std::uint32_t start, std::uint32_t end, std::uint32_t parent) {
  PersistentMessageLocationData data;
  data.flags = messageflags::kLeaf | messageflags::kRelevant;
  data.rangeStart = start;
  data.rangeEnd = end;
  data.parentOffset = parent;
  Notation notation(id, data);
  notation.SetDateTrue(Instant(std::int64_t{1700000000} * 1000000 + 999999));
  notation.SetDateFalse(Instant(std::int64_t{4000000000} * 1000000));
  notation.SetDateChanged(Instant(std::int64_t{5} * 1000000));
  notation.SetDateAnalyzed(Instant(0));
  notation.StateBlock()[1] = 0x42;
  notation.StateBlock()[39] = 0x99;
  return notation;
}

TEST(NotationFile, RecordsAreTheEightyByteBigEndianLayout) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a"});
  NotationFile& file = content.File().GetNotationFile();
  file.Write(MakeNotation(4711, 10, 20, 0), 0);
  file.Write(MakeNotation(0xFFFFFFFF, 1, 0xFFFFFFFF, 3), 3);  // a gap: the count still grows
  EXPECT_EQ(file.RecordCount(), 4u);
  const std::string out = Python(site.Folder(), std::string(kRecordReader) +
                                                    "data = open(sys.argv[0].replace('check.py', '__Local/Tmp/content.dat'), 'rb').read()\n"
                                                    "print(len(data))\n"
                                                    "print(record(data, 0))\n"
                                                    "print(record(data, 3))\n");
  const std::string state = "0142" + std::string(37 * 2, '0') + "99";
  EXPECT_EQ(out, "320\n"
                 "24 10 20 0 4711 1700000000 4000000000 5 0 0 " + state + "\n"
                 "24 1 4294967295 3 4294967295 1700000000 4000000000 5 0 0 " + state + "\n");

  Notation back;
  file.Read(back, 3);
  EXPECT_EQ(back.MessageId(), 0xFFFFFFFFu);
  EXPECT_EQ(back.DateTrue().Microseconds(), std::int64_t{1700000000} * 1000000);  // whole seconds
  EXPECT_EQ(back.DateFalse().Microseconds(), std::int64_t{4000000000} * 1000000);
  EXPECT_EQ(back.StateBlock()[1], 0x42);
}

// A site-data stream of count and records that python3 writes; old: the
// 1.0.5 to 1.0.7 layout.
const char* kStreamWriter =
    "def current(flags, start, end, parent, ident, dates):\n"
    "    return struct.pack('>10I', flags, start, end, parent, ident, *dates, 0) + bytes([7]) + bytes(39)\n"
    "def older(flags, start, end, parent, ident, dates):\n"
    "    return struct.pack('>B3x3I', flags, start, end, parent) + struct.pack('>I', 99) + "
    "struct.pack('>5I', ident, *dates) + bytes([7]) + bytes(39)\n";

struct StreamCase {
  const char* name;
  bool older;
  const char* records;  // python expression: a list of record bytes
  bool accepted;
};

TEST(NotationFile, ReadNotationsTakesBothLayoutsAndRefusesBadRecords) {
  const StreamCase cases[] = {
      {"current", false,
       "[current(0x18, 0, 50, 0, 1, (0, 0, 0, 0)), current(0x10, 50, 90, 1, 2, (30, 0, 0, 0))]", true},
      {"older", true, "[older(0x18, 0, 50, 0, 1, (0, 0, 0, 0)), older(0x10, 50, 90, 1, 2, (30, 0, 0, 0))]", true},
      {"parent offset equals the count", false,
       "[current(0x10, 0, 50, 0, 1, (0,0,0,0)), current(0x10, 50, 90, 2, 2, (0,0,0,0))]", false},
      {"parent offset beyond the position", false,
       "[current(0x10, 0, 50, 1, 1, (0,0,0,0)), current(0x10, 50, 90, 0, 2, (0,0,0,0))]", false},
      {"older parent offset beyond the position", true,
       "[older(0x10, 0, 50, 1, 1, (0,0,0,0)), older(0x10, 50, 90, 0, 2, (0,0,0,0))]", false},
      {"range start above its end", false, "[current(0x10, 51, 50, 0, 1, (0,0,0,0))]", false},
      {"range start equal to its end", false, "[current(0x10, 50, 50, 0, 1, (0,0,0,0))]", true},
      {"short stream", false, "[current(0x10, 0, 50, 0, 1, (0,0,0,0))]", false},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    sitestest::TestSite site;
    sitestest::TestContentFile content(site.Get(), {"a", "b"});
    const std::string stream = site.Folder().File("stream");
    // The short stream announces one record more than it holds.
    const bool isShort = std::string(c.name) == "short stream";
    Python(site.Folder(), std::string(kStreamWriter) + "records = " + c.records + "\n" +
                              "open('" + stream + "', 'wb').write(struct.pack('>I', len(records) + " +
                              (isShort ? "1" : "0") + ") + b''.join(records) + " + (isShort ? "b''" : "b'tail'") +
                              ")\n");
    FileReadingPath path{FileLocation(stream.c_str())};
    FileReader reader(path, 0);
    NotationFile& file = content.File().GetNotationFile();
    bool accepted = true;
    try {
      file.ReadNotations(reader, c.older);
    } catch (const NotationBufferError&) {
      accepted = false;
    } catch (const EndOfFileError&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted);
    if (!accepted || std::string(c.name).find("equal") != std::string::npos) continue;
    ASSERT_EQ(file.RecordCount(), 2u);
    Notation second;
    file.Read(second, 1);
    EXPECT_EQ(second.MessageId(), 2u);
    EXPECT_EQ(second.LocationData().rangeStart, 50u);
    EXPECT_EQ(second.LocationData().parentOffset, 1u);
    EXPECT_EQ(second.StateByte(), 7);
    // 0x100 joins the flags of an older record with a date true.
    EXPECT_EQ(second.Flags(), c.older ? 0x110u : 0x10u);
    EXPECT_EQ(second.DateTrue().Microseconds(), 30 * 1000000);
    EXPECT_EQ(reader.Position(), 4u + 160u);
  }
}

TEST(NotationFile, WriteNotationsAndSkipNotationsAgreeOnTheStream) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), std::vector<std::string>(60, "m"));
  NotationFile& file = content.File().GetNotationFile();
  const std::string stream = site.Folder().File("stream");
  {
    FileWritingPath out(FileLocation(stream.c_str()), FileWritingPath::OpenNewFileOrAsNewFile(),
                        AdviceFileTypes::Miscellany());
    FileWriter writer(out, 0);
    file.WriteNotations(writer);
    writer << ConstData("after");
  }
  const std::string out = Python(site.Folder(), std::string(kRecordReader) +
                                                    "data = open('" + stream + "', 'rb').read()\n"
                                                    "print(struct.unpack_from('>I', data)[0], len(data))\n"
                                                    "print(record(data[4:], 59).split()[4])\n");
  EXPECT_EQ(out, "60 4809\n60\n");
  FileReadingPath path{FileLocation(stream.c_str())};
  FileReader reader(path, 0);
  NotationFile::SkipNotations(reader, false);
  EXPECT_EQ(reader.Position(), 4804u);
}

TEST(Notation, AnEmptyRangeIsValidButCannotBeUnpacked) {
  NotationBuffer record;
  record.SetWord(4, 100);
  record.SetWord(8, 100);
  EXPECT_NO_THROW(ValidateNotationBuffer(record, 1, 0));
  Notation notation;
  EXPECT_THROW(notation.Unpack(record), InvalidNotation);
}

TEST(NotationCache, The209thNotationEvictsTheLeastRecentlyReleasedAndWritesItBack) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), std::vector<std::string>(209, "m"));
  NotationCache& cache = NotationCache::TheNotationCache();
  cache.ReleaseAll();
  // Location 0 is changed and released first: the least recently released.
  { NotationReference(content.Location(0)).Set().SetUserNotify(true); }
  for (std::size_t i = 1; i < 208; ++i) NotationReference{content.Location(i)};
  EXPECT_EQ(cache.Count(), 208u);
  EXPECT_NE(content.Location(0).GetNotation(), nullptr);
  const std::string path = std::string(site.Get().GetNotationFolder().FullPathName()) + "/content.dat";
  const std::string before = Python(site.Folder(), "print(struct.unpack_from('>I', open('" + path + "', 'rb').read(), 0)[0])\n");
  EXPECT_EQ(before, "0\n");  // nothing written while cached
  NotationReference{content.Location(208)};
  EXPECT_EQ(cache.Count(), 208u);
  EXPECT_EQ(content.Location(0).GetNotation(), nullptr);
  EXPECT_NE(content.Location(1).GetNotation(), nullptr);
  const std::string after = Python(site.Folder(), "print(struct.unpack_from('>I', open('" + path + "', 'rb').read(), 0)[0])\n");
  EXPECT_EQ(after, std::to_string(0x40) + "\n");

  // Every entry in use: the cache goes above its capacity and falls back.
  {
    std::vector<std::unique_ptr<NotationReference>> held;
    for (std::size_t i = 0; i < 209; ++i) held.push_back(std::make_unique<NotationReference>(content.Location(i)));
    EXPECT_EQ(cache.Count(), 209u);
  }
  EXPECT_EQ(cache.Count(), 208u);
}

// Releasing one content file's entries, in each cache: the file's free
// entries go (a changed notation written back), its entries in use and the
// other file's entries stay, and an entry the capacity evicted is gone from
// its file's entries too.
TEST(NotationCache, ReleasingAFileTakesOnlyItsFreeEntries) {
  sitestest::TestSite site;
  sitestest::TestContentFile one(site.Get(), std::vector<std::string>(3, "one"), {}, "one");
  sitestest::TestContentFile other(site.Get(), std::vector<std::string>(209, "other"), {}, "other");
  NotationCache& notations = NotationCache::TheNotationCache();
  MessageCache& messages = MessageCache::TheMessageCache();
  notations.ReleaseAll();
  messages.ReleaseAll();
  { NotationReference(one.Location(0)).Set().SetUserNotify(true); }
  NotationReference{one.Location(1)};
  MessageReference{one.Location(0)};
  MessageReference{one.Location(1)};
  auto heldNotation = std::make_unique<NotationReference>(one.Location(2));
  auto heldMessage = std::make_unique<MessageReference>(one.Location(2));
  NotationReference{other.Location(0)};
  MessageReference{other.Location(0)};

  notations.ReleaseAll(one.File());
  messages.ReleaseAll(one.File());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(one.Location(i).GetNotation(), nullptr) << i;
    EXPECT_EQ(one.Location(i).GetMessage(), nullptr) << i;
  }
  EXPECT_NE(one.Location(2).GetNotation(), nullptr);
  EXPECT_NE(one.Location(2).GetMessage(), nullptr);
  EXPECT_NE(other.Location(0).GetNotation(), nullptr);
  EXPECT_NE(other.Location(0).GetMessage(), nullptr);
  EXPECT_TRUE(NotationReference(one.Location(0))->Flags() & messageflags::kUserNotify);

  // The other file's entries fill the cache: the held one stays, the rest of
  // the first file's go, and releasing that file again finds only the held
  // one and then, once it is free, nothing.
  for (std::size_t i = 0; i < 209; ++i) NotationReference{other.Location(i)};
  EXPECT_EQ(one.Location(0).GetNotation(), nullptr);
  notations.ReleaseAll(one.File());
  EXPECT_NE(one.Location(2).GetNotation(), nullptr);
  heldNotation.reset();
  heldMessage.reset();
  notations.ReleaseAll(one.File());
  messages.ReleaseAll(one.File());
  EXPECT_EQ(one.Location(2).GetNotation(), nullptr);
  EXPECT_EQ(one.Location(2).GetMessage(), nullptr);
  EXPECT_NE(other.Location(208).GetNotation(), nullptr);
}

// What lies at a notation file's name when it is opened: a link goes (what
// it leads to stays as it was) and the notation file is made again; a
// read-only file takes the write.
TEST(NotationFile, AnOpenReplacesALinkAndWritesAReadOnlyFile) {
  const struct {
    const char* name;
    const char* plant;  // "link", "dangling" or "read-only"
    bool written;       // the notation written is read back
  } rows[] = {{"a link to a file outside", "link", false},
              {"a dangling link", "dangling", false},
              {"a read-only file", "read-only", true}};
  for (const auto& row : rows) {
    sitestest::TestSite site;
    sitestest::TestContentFile content(site.Get(), {"a"});
    NotationCache::TheNotationCache().ReleaseAll();
    NotationFile::ReleaseAll();  // no descriptor of the fixture's stays open
    const std::string path = std::string(site.Get().GetNotationFolder().FullPathName()) + "/content.dat";
    const std::string outside = site.Folder().File("outside");
    std::ofstream(outside) << "keep";
    if (std::string(row.plant) == "read-only") {
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0) << row.name;
    } else {
      ASSERT_EQ(::unlink(path.c_str()), 0) << row.name;
      const std::string target = std::string(row.plant) == "link" ? outside : site.Folder().File("nothing");
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << row.name;
    }
    try {
      NotationReference(content.Location(0)).Set().SetUserNotify(true);
      NotationCache::TheNotationCache().ReleaseAll(content.File());
    } catch (...) {
      // A notation file made again holds no record to read.
    }
    struct stat status;
    ASSERT_EQ(::lstat(path.c_str(), &status), 0) << row.name;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << row.name;
    std::ifstream kept(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep") << row.name;
    if (row.written) {
      EXPECT_TRUE(NotationReference(content.Location(0))->Flags() & messageflags::kUserNotify) << row.name;
    }
  }
}

// Changes the state byte of the first record behind the notation file's back.
void SetStateByte(const std::string& path, std::uint8_t state) {
  std::fstream record(path, std::ios::in | std::ios::out | std::ios::binary);
  record.seekp(40);
  record.put(static_cast<char>(state));
}

TEST(NotationCache, AKnownTypeIsKeptUntilTheNotationFileChanges) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a", "b"});
  NotationCache& cache = NotationCache::TheNotationCache();
  const MessageLocation& location = content.Location(0);
  { NotationReference(location).Set().SetType(notationtype::kTemplate); }
  cache.ReleaseAll();
  EXPECT_EQ(location.NotationType(), notationtype::kTemplate);
  cache.ReleaseAll();

  // Changed behind the notation file's back, the record is not read again.
  const std::string path = std::string(site.Get().GetNotationFolder().FullPathName()) + "/content.dat";
  SetStateByte(path, notationtype::kOther);
  EXPECT_EQ(location.NotationType(), notationtype::kTemplate);

  // Any write through the file (here another record's) reads it again.
  NotationFile& file = content.File().GetNotationFile();
  Notation other;
  file.Read(other, 1);
  file.Write(other, 1);
  EXPECT_EQ(location.NotationType(), notationtype::kOther);

  // A notation file made anew (as when its records are put back) is read
  // again too.
  cache.ReleaseAll();
  SetStateByte(path, notationtype::kOldAnalysis);
  content.File().DeleteNotationFile(false);
  EXPECT_EQ(location.NotationType(), notationtype::kOldAnalysis);
}

}  // namespace
