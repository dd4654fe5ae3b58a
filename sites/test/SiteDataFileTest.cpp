/*
 * Writes site data files from Python-style field lists, loads them with Site::Load, saves them,
 * and decodes the saved bytes with a separate Python reader, so a mistake made alike in the C++
 * reading and writing code still shows. Dump and Line turn a saved file into numbered text lines
 * that the tests compare. Sites and site map entries live in static lists shared by the whole
 * process, so each storage test holds a Loaded object, which empties both at the end of its scope.
 * The last test needs no files and checks the repeat table and site tags.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "MessageFile.h"
#include "Notation.h"
#include "NotationFile.h"
#include "Site.h"
#include "SiteDataFile.h"
#include "SiteDataFixture.h"

namespace {

// A reader written from the field table: prints every field, one a line,
// and fails on anything left over.
const char cReader[] = R"(
import struct, sys
d = open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip(), 'rb').read()
p = 0
def take(n):
    global p
    assert p + n <= len(d), 'short'
    b = d[p:p+n]; p += n; return b
def u32(): return struct.unpack('>I', take(4))[0]
def text():
    assert take(1) == b'['
    n = u32()
    assert n < 1024
    assert take(1) == b']'
    b = take(n)
    assert b[-1:] == b'\0'
    return b[:-1].decode('latin-1')
out = [text(), text(), text(), text(), u32(), text(), u32(), u32(), u32(), (u32(), u32(), u32()), u32()]
out.append(take(8).hex())
out += [u32(), take(1)[0], take(1)[0], u32(), u32()]
files = []
for i in range(u32()):
    name, length, modified, flags = text(), u32(), u32(), u32()
    if flags & 2:
        block = [struct.unpack('>IIII', take(16)) for k in range(u32())]
    else:
        n = u32(); block = take(80 * n).hex()
    files.append((name, length, modified, flags, block))
out.append(files)
out += [text(), u32(), text()]
assert p == len(d), 'trailing bytes'
for x in out: print(x)
)";

// The reader gets no argument here, so it takes the path from the first line of its input; the
// newline ends that line and is stripped before the open.
std::string Dump(const std::string& path) { return testsupport::RunPython(cReader, path + "\n"); }

std::string Line(const std::string& dump, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) start = dump.find('\n', start) + 1;
  return dump.substr(start, dump.find('\n', start) - start);
}

// Member order matters: the master is destroyed before the storage, and the destructor body runs
// before both, so the folders are still there while the sites go.
struct Loaded {
  sitetest::Storage storage;
  Site master{"master", URL(ConstData("http://r/master"))};
  ~Loaded() {
    // Frees the sites the test left on the heap. The next pointer is read first, because deleting
    // a site also unlinks it, and the master is passed over because it is a member and not a heap
    // object.
    for (Site* s = Site::list; s;) {
      Site* next = s->GetNext();
      if (s != &master) delete s;
      s = next;
    }
    SiteMapHolder::ReleaseAll();
  }
};

// A notation record of the current layout: complete, range 0-10, id 5.
const char cRecord[] = "struct.pack('>IIIII', 0x20, 0, 10, 0, 5) + bytes(60)";

TEST(SiteDataFileTest, SavedFilesReadByTheFieldTableAndOlderVersionsComeBackCurrent) {
  for (const char* version : {">Version 1.0.8", ">Version 1.0.7", ">Version 1.0.6", ">Version 1.0.5"}) {
    SCOPED_TRACE(version);
    Loaded l;
    std::string path = l.storage.MakeSite("s");
    // Contents are made for "one" and "two" but not for "gone", which the file list below names as
    // well; that is the entry the load has to drop.
    testsupport::WriteFile(l.storage.SiteFolder("s") + "/one", "x");
    testsupport::WriteFile(l.storage.SiteFolder("s") + "/two", "y");
    // Both forms are 80 bytes, the record size the reader takes: five 4-byte numbers plus 60 zero
    // bytes, or 80 zero bytes. The older versions get plain zeros, so the record's content is
    // compared for 1.0.8 alone.
    std::string record = std::string(version) == ">Version 1.0.8" ? cRecord : "bytes(80)";
    // Each file entry holds name, length, modified time, flags, fingerprints and notation records.
    // Flag bit 2 decides which of the two lists is stored: "two" has flags 3, so its fingerprints
    // count, while "one" has flags 1 and stores a record.
    sitetest::WriteSiteData(path, std::string("version='") + version +
                                      "', type='>Custom Site:tag', url='http://r/s', order=4, sender='Publisher', "
                                      "start=1000, last=2000, sched=3000, option=1, user=900, pub=1800, ver=12, "
                                      "proc=1000000, count=3, ok=0, carried=9, fails=2, repeat=5, counted=4000, "
                                      "files=[('one', 1, 77, 1, [], [" + record + "]), "
                                      "('gone', 1, 1, 0, [], [" + record + "]), "
                                      "('two', 1, 78, 3, [(1, 2, 3, 4), (5, 6, 7, 8)], [])]");
    Site* site = Site::Load("s", &l.master);
    ASSERT_NE(site, nullptr);
    EXPECT_TRUE(site->IsDirty());
    EXPECT_EQ(site->GetVersion(), 12u);
    // Three entries are listed, but "gone" has no file in the folder.
    EXPECT_EQ(site->MessageFileCount(), 2u);
    EXPECT_EQ(site->GetStatistics().m_processingTime, TimeInterval(1000000));
    site->Save(4);
    EXPECT_FALSE(site->IsDirty());
    std::string dump = Dump(path);
    EXPECT_EQ(Line(dump, 0), ">CorvaneClient Site Data File");
    EXPECT_EQ(Line(dump, 1), ">Version 1.0.8");
    EXPECT_EQ(Line(dump, 2), ">Custom Site:tag");
    EXPECT_EQ(Line(dump, 3), "http://r/s");
    EXPECT_EQ(Line(dump, 4), "4");
    EXPECT_EQ(Line(dump, 5), "Publisher");
    EXPECT_EQ(Line(dump, 6) + " " + Line(dump, 7) + " " + Line(dump, 8), "1000 2000 3000");
    EXPECT_EQ(Line(dump, 9), "(1, 900, 1800)");
    EXPECT_EQ(Line(dump, 10), "12");
    // The reader prints these eight bytes as raw hex, without turning them round: 1000000 is
    // 0x0f4240, so the low byte 40 comes first. The counts around it are big-endian.
    EXPECT_EQ(Line(dump, 11), "40420f0000000000");  // one second, little-endian
    EXPECT_EQ(Line(dump, 12) + Line(dump, 13) + Line(dump, 14) + Line(dump, 15) + Line(dump, 16), "30925");
    // The missing file's record is gone; the side-lined one keeps its
    // fingerprints; the other its notation record (converted from the older
    // layout where the file was older).
    std::string files = Line(dump, 17);
    EXPECT_EQ(files.find("'gone'"), std::string::npos) << files;
    EXPECT_NE(files.find("('two', 1, 78, 3, [(1, 2, 3, 4), (5, 6, 7, 8)])"), std::string::npos) << files;
    // The quote after the flags shows that a hex block of records follows; a side-lined entry
    // would have a bracket there.
    EXPECT_NE(files.find("('one', 1, 77, 1, '"), std::string::npos) << files;
    if (std::string(version) == ">Version 1.0.8") {
      // Five numbers of 8 hex digits and 120 zeros make 160 digits, the full 80-byte record, so
      // nothing in it was changed by the load and save.
      EXPECT_NE(files.find("00000020" "00000000" "0000000a" "00000000" "00000005" + std::string(120, '0')), std::string::npos);
    }
    EXPECT_EQ(Line(dump, 18) + " " + Line(dump, 19) + " " + Line(dump, 20), ">LastCountedtag 4000 >End");
  }
}

// Compares names exactly and returns the first match, or null. The site keeps ownership of the
// file.
MessageFile* Named(Site& site, const char* name) {
  for (MessageFile* f = site.FirstMessageFile(); f; f = f->GetNext())
    if (std::string(f->Location().Name()) == name) return f;
  return nullptr;
}

// The hex of a current-layout record's first 20 bytes: complete, range 0-10,
// parent 0, then the message id.
std::string RecordHead(unsigned id) {
  // Eight hex digits and the terminator; id 7 gives "00000007".
  char id8[9];
  std::snprintf(id8, sizeof id8, "%08x", id);
  return std::string("00000020" "00000000" "0000000a" "00000000") + id8;
}

// A save copies the records of a notation file that did not change since
// the last save from the file that save wrote, and reads only the notation
// files that changed; a site data file that is not the one saved last is
// never a source.
TEST(SiteDataFileTest, ASaveReadsOnlyTheNotationFilesThatChanged) {
  Loaded l;
  const std::string path = l.storage.MakeSite("s");
  testsupport::WriteFile(l.storage.SiteFolder("s") + "/one", "x");
  testsupport::WriteFile(l.storage.SiteFolder("s") + "/two", "y");
  sitetest::WriteSiteData(path, std::string("type='>Custom Site:t', url='http://r/s', files=[('one', 1, 1, 0, [], [") +
                                    cRecord + "]), ('two', 1, 1, 0, [], [" + cRecord + "])]");
  Site* site = Site::Load("s", &l.master);
  ASSERT_NE(site, nullptr);
  MessageFile* one = Named(*site, "one");
  MessageFile* two = Named(*site, "two");
  ASSERT_TRUE(one && two);
  // Makes the file on disk the one saved last, which the next save may copy records from.
  site->Save(1);
  const std::string first = testsupport::ReadFile(path);

  // Behind the site's back, "one"'s notation file now says id 7: the next
  // save does not read it.
  testsupport::RunPython("import struct\nopen('" + std::string(one->GetNotationFileLocation().FullPathName()) +
                         "', 'r+b').write(struct.pack('>IIIII', 0x20, 0, 10, 0, 7) + bytes(60))\n");
  site->Save(1);
  // Equal bytes prove that id 5 was copied from the earlier save, since the notation file itself
  // now holds 7.
  EXPECT_EQ(testsupport::ReadFile(path), first);

  // A change made through the notation file is read: "two" says id 9.
  PersistentMessageLocationData data;
  // With these two fields set and the rest left at their defaults, the record begins with the same
  // four numbers that RecordHead expects before the id.
  data.flags = 0x20;
  data.rangeEnd = 10;
  two->GetNotationFile().Write(Notation(9, data), 0);
  site->Save(1);
  std::string files = Line(Dump(path), 17);
  // "one" still shows 5 and not 7: its notation file was changed outside the site, so this save
  // copied the old record again, while "two" was read anew.
  EXPECT_NE(files.find("('one', 1, 1, 0, '" + RecordHead(5)), std::string::npos) << files;
  EXPECT_NE(files.find("('two', 1, 1, 0, '" + RecordHead(9)), std::string::npos) << files;

  // The same bytes in another file (a new inode): every notation file is
  // read again.
  ASSERT_EQ(testsupport::RunCommand("cp '" + path + "' '" + path + ".copy' && mv '" + path + ".copy' '" + path + "'")
                .status,
            0);
  site->Save(1);
  files = Line(Dump(path), 17);
  // Now the 7 written earlier appears, because the replaced file is no longer accepted as a source
  // and both notation files had to be read.
  EXPECT_NE(files.find("('one', 1, 1, 0, '" + RecordHead(7)), std::string::npos) << files;
  EXPECT_NE(files.find("('two', 1, 1, 0, '" + RecordHead(9)), std::string::npos) << files;
}

TEST(SiteDataFileTest, EdgeCasesAndHostileRecords) {
  struct Case {
    const char* what;
    const char* fields;
    bool loads;
    void (*refused)();  // rethrows what Load threw, to check its class
  };
  // Each of these swallows one exception class and lets others through. A bare throw needs an
  // exception being handled, so they may be called from inside a catch block only. They capture
  // nothing, which lets them convert to the plain function pointer in Case.
  auto format = [] { try { throw; } catch (const FormatError&) {} };
  auto fourth = [] { try { throw; } catch (const SideLinedStateTooManyFingerprints&) {} };
  auto cut = [] { try { throw; } catch (const EndOfFileError&) {} };
  const Case cases[] = {
#define NONE nullptr
      {"end without the tag", "tag=None", true, NONE},
      {"other text in place of the tag", "tag='>Else'", true, NONE},
      {"start 0", "start=0", true, NONE},
      {"hostile names skipped",
       "files=[(n, 1, 1, 0, [], []) for n in ('', '.', '..', 'a/b', '__x', 'c\\0d', '../s/one')]", true, NONE},
      {"fourth fingerprint", "files=[('one', 1, 1, 2, [(1,1,1,1)] * 4, [])]", false, fourth},
      {"three fingerprints", "files=[('one', 1, 1, 2, [(1,1,1,1)] * 3, [])]", true, NONE},
      {"wrong magic", "magic='>Other File'", false, format},
      {"unknown version", "version='>Version 1.0.9'", false, format},
      {"cut in the block", "files=[('one', 1, 1, 0, [], [])], tag=None, end=False, cut=-3", false, cut},
      {"overlong record", "sender='x' * 1023", false, format},
  };
#undef NONE
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    std::string path = l.storage.MakeSite("s");
    // The name '../s/one' leads back to this existing file, so that entry has to be refused for
    // its form and not for a missing file.
    testsupport::WriteFile(l.storage.SiteFolder("s") + "/one", "x");
    testsupport::WriteFile(l.storage.Data() + "/one", "outside the site folder");
    // counted=7 is given so that the tag cases can show the value being dropped when the tag isn't
    // there.
    sitetest::WriteSiteData(path, std::string("type='>Custom Site:t', url='http://r/s', counted=7, ") + c.fields);
    if (!c.loads) {
      bool refused = false;
      try {
        Site::Load("s", &l.master);
      } catch (...) {
        c.refused();  // a class other than the one expected passes on and fails the test
        refused = true;
      }
      EXPECT_TRUE(refused);
      continue;
    }
    Site* site = Site::Load("s", &l.master);
    ASSERT_NE(site, nullptr);
    if (std::string(c.what) == "start 0") {
      // The bound is 1000000000 seconds in microseconds. A stored start of 0 is therefore replaced
      // by a much later date, and the site map entry must get the very same one.
      EXPECT_GT(site->GetStatistics().m_startDate.Microseconds(), 1000000000LL * 1000000);
      EXPECT_EQ(SiteMapHolder::SearchForSiteName("s")->m_startDate, site->GetStatistics().m_startDate);
    } else if (std::string(c.what) == "hostile names skipped") {
      EXPECT_EQ(site->MessageFileCount(), 0u);
    } else if (std::string(c.what) == "three fingerprints") {
      ASSERT_NE(site->FirstMessageFile(), nullptr);
      // Three fingerprints still load, where a fourth is refused. The entry's flags are 2 alone,
      // and it comes back as missing although "one" is in the folder.
      EXPECT_TRUE(site->FirstMessageFile()->GetSideLined());
      EXPECT_TRUE(site->FirstMessageFile()->GetFileMissing());
      EXPECT_EQ(site->FirstMessageFile()->GetSideLinedState().count, 3u);
    } else {
      // Reached by the two tag cases: the load succeeds, but the count date stays at its default
      // instead of 7.
      EXPECT_EQ(site->GetLastCounted(), Instant());
    }
  }
}

TEST(SiteDataFileTest, ANewSiteSavesWhatItHoldsAndTheMasterIsNeeded) {
  Loaded l;
  Site* site = Site::CreateSite(SiteType(">Custom Site:c"), URL(ConstData("http://r/new")), "new", "from");
  ASSERT_NE(site, nullptr);
  // The URL is new, so the clash is with the name: "NEW" and "new" count as the same site.
  EXPECT_EQ(Site::CreateSite(SiteType(), URL(ConstData("http://r/x")), "NEW", ""), nullptr);
  EXPECT_FALSE(Site::SiteNameAvailable(""));
  for (const char* folder : {"", "/__Local", "/__Local/Tmp", "/__Local/Get", "/__Download"}) {
    EXPECT_EQ(testsupport::RunCommand("test -d '" + l.storage.SiteFolder("new") + folder + "'").status, 0) << folder;
  }
  site->SetUserRepeat(3600);
  site->Save();
  // Option 0 and a publisher repeat of 86400 are what a new site starts with; only the user repeat
  // was set.
  EXPECT_EQ(Line(Dump(l.storage.SiteFolder("new") + "/__Local/SiteData"), 9), "(0, 3600, 86400)");
  // Status 1 means the path doesn't exist: a finished save leaves no temporary behind.
  EXPECT_EQ(testsupport::RunCommand("test -e '" + l.storage.SiteFolder("new") + "/__Local/SiteTemp'").status, 1);
  // Deleting the object leaves its folder and saved file in place, so the load below has something
  // to read.
  delete site;
  EXPECT_THROW(Site::Load("new", nullptr), FormatError);  // a custom site needs its master
  Site::DropFailedSite("new");
  EXPECT_EQ(Site::FindSite(URL(ConstData("http://r/new"))), nullptr);
}

TEST(SiteScheduleTest, RepeatTable) {
  EXPECT_EQ(SiteSchedule::GetRepeatSelectionCount(), 11u);
  EXPECT_EQ(SiteSchedule::GetRepeatSecondsFromIndex(0), 900u);
  // The last index is 10, so 11 and 99 lie past the end and give the last entry, a day.
  EXPECT_EQ(SiteSchedule::GetRepeatSecondsFromIndex(11), 86400u);
  EXPECT_STREQ(SiteSchedule::GetRepeatDescriptionFromIndex(99), "Day");
  // Seconds between two entries go up to the longer one: 901 is above entry 0 (900) and gives 1.
  // Anything beyond the table gives the last index.
  EXPECT_EQ(SiteSchedule::GetRepeatIndexFromSeconds(901), 1u);
  EXPECT_EQ(SiteSchedule::GetRepeatIndexFromSeconds(99999999), 10u);
  EXPECT_EQ(SiteSchedule::GetRepeatSecondsFromDescription("Half Hourly"), 1800u);
  // Extra text after a known description is ignored, but case counts: "hour" matches nothing and
  // falls back to 86400.
  EXPECT_EQ(SiteSchedule::GetRepeatSecondsFromDescription("Hour and more"), 3600u);
  EXPECT_EQ(SiteSchedule::GetRepeatSecondsFromDescription("hour"), 86400u);
  // The tag is what follows the last slash of the URL, so an address with no slash has none and
  // throws.
  Site site("s", URL(ConstData("nopath")));
  EXPECT_THROW(site.SiteTag(), BadSiteURL);
  Site tagged("t", URL(ConstData("http://r/a/tag")));
  EXPECT_EQ(tagged.SiteTag(), "tag");
}

}  // namespace
