// Archives judged by python3 (struct, zlib, crcmod): it reads ours and
// writes the ones we extract, hostile names and planted links included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Archive.h"
#include "FileErrors.h"
#include "TestSupport.h"

namespace {

// The python side: crc, pack(members) -> container bytes, unpack(bytes).
const char* const kArchivePy = R"(
import crcmod, crcmod.predefined, struct, zlib, sys, os
crc = crcmod.predefined.mkCrcFun('crc-32-bzip2')
assert crc(b'123456789') == 0xFC891918
def container(content):
    return b'##SC001\0' + struct.pack('>I', crc(content)) + zlib.compress(content)
def pack(members, date=b'Sun, 04 Jan 2004 13:05:09 +0000'):
    out = b''
    for name, data in members:
        out += b'_' + bytes([len(name) + 1]) + name + b'\0' + bytes([len(date)]) + date
        out += struct.pack('<I', len(data)) + data
    return container(out + b'_\0')
def unpack(raw):
    assert raw[:7] == b'##SC001'
    content = zlib.decompress(raw[12:])
    assert struct.unpack('>I', raw[8:12])[0] == crc(content)
    members, i = [], 0
    while True:
        assert content[i:i+1] == b'_'
        n = content[i+1]; i += 2
        if n == 0: break
        name = content[i:i+n-1]; assert content[i+n-1] == 0; i += n
        d = content[i]; date = content[i+1:i+1+d]; i += 1 + d
        size = struct.unpack('<I', content[i:i+4])[0]; i += 4
        members.append((name.decode(), date.decode(), content[i:i+size])); i += size
    assert i == len(content), 'bytes after the end mark'
    return members
def snapshot(root):
    seen = {}
    for folder, dirs, files in os.walk(root):
        for f in dirs + files:
            p = os.path.join(folder, f)
            st = os.lstat(p)
            seen[p] = (st.st_mode, st.st_size, open(p, 'rb').read() if os.path.isfile(p) and not os.path.islink(p) else b'')
    return seen
)";

class ArchiveTest : public ::testing::Test {
protected:
  // The body runs behind the shared helpers, so it can call pack, unpack, container and snapshot
  // directly. What the script prints comes back as the result.
  std::string Python(const std::string& body) { return testsupport::RunPython(std::string(kArchivePy) + body); }
  // Each pair is a source path and the name it gets in the archive, added in the order given. The
  // instant is 1073221509 seconds in microseconds, which is Sun, 04 Jan 2004 13:05:09 UTC, the
  // date text the python side expects back.
  void Write(const std::vector<std::pair<std::string, std::string>>& members, const std::string& archive) {
    FileWritingPath path(FileLocation(archive.c_str()), FileWritingPath::OpenNewFileOrAsNewFile(), FileType(0));
    ArchiveWriter writer(path);
    for (const auto& member : members) {
      writer.AddFile(FileLocation(member.first.c_str()), member.second.c_str(), Instant(1073221509ll * 1000000));
    }
    // With no members this is the one call made on the writer, and the result must still unpack to
    // an empty list.
    writer.End();
  }
  testsupport::TempDir folder;
};

TEST_F(ArchiveTest, PythonReadsWhatWeWrite) {
  testsupport::WriteFile(folder.File("a.txt"), "alpha");
  // Random bytes hardly compress, so the stream stays about as long as its content. A size of
  // 100000 also needs more than the low two bytes of the little-endian size field.
  testsupport::WriteFile(folder.File("big"), testsupport::RandomBytes(100000, 7));
  ::mkdir(folder.File("sub").c_str(), 0755);
  // The folder comes before the file inside it and ends in a slash. The file is stored under a
  // name other than its source name, which shows that the second string is the one that counts.
  Write({{folder.File("sub"), "sub/"}, {folder.File("a.txt"), "sub/a.txt"}, {folder.File("big"), "big"}},
        folder.File("Archive.dat"));
  // unpack has already checked the CRC and that no bytes follow the end mark. The lengths stand
  // for the contents, and the bytes of a.txt are printed as well to show that the data follows its
  // own header.
  EXPECT_EQ(Python("m = unpack(open('" + folder.File("Archive.dat") + "', 'rb').read())\n"
                   "print([(n, d, len(c)) for n, d, c in m], m[1][2])\n"),
            "[('sub/', 'Sun, 04 Jan 2004 13:05:09 +0000', 0), ('sub/a.txt', 'Sun, 04 Jan 2004 13:05:09 +0000', 5), "
            "('big', 'Sun, 04 Jan 2004 13:05:09 +0000', 100000)] b'alpha'\n");
  // An empty archive holds exactly the end mark.
  Write({}, folder.File("empty.dat"));
  // The compressed stream starts at byte 12, after eight bytes of mark and four of CRC.
  EXPECT_EQ(Python("print(unpack(open('" + folder.File("empty.dat") + "', 'rb').read()))\n"
                   "print(zlib.decompress(open('" + folder.File("empty.dat") + "', 'rb').read()[12:]))\n"),
            "[]\nb'_\\x00'\n");
}

TEST_F(ArchiveTest, TheWriterRefusesWhatTheFormatCannotCarry) {
  testsupport::WriteFile(folder.File("f"), "x");
  ::mkdir(folder.File("d").c_str(), 0755);
  ::mkfifo(folder.File("fifo").c_str(), 0644);
  // The name length is one byte and counts the closing zero: 254 characters give 255, which fits,
  // and 255 give 256, which does not. A folder needs a name ending in a slash or backslash, so "d"
  // is refused and "d\" accepted. Opening a fifo for reading would wait for a writer, so it has to
  // be refused without such an open.
  struct Case {
    std::string source;
    std::string name;
    bool refused;
  } cases[] = {
      {folder.File("f"), std::string(254, 'n'), false}, {folder.File("f"), std::string(255, 'n'), true},
      {folder.File("d"), "d", true},                     {folder.File("d"), "d\\", false},
      {folder.File("fifo"), "fifo", true},               {folder.File("missing"), "missing", true},
  };
  for (const Case& c : cases) {
    FileWritingPath path(FileLocation(folder.File("out").c_str()), FileWritingPath::OpenNewFileOrAsNewFile(), FileType(0));
    // A new writer for each case keeps a refused member from affecting the next one. End is not
    // called, since the verdict on the member is due from AddFile itself.
    ArchiveWriter writer(path);
    if (c.refused) {
      // A source that is missing has to surface as the writer's own error too, not as a plain file
      // error.
      EXPECT_THROW(writer.AddFile(FileLocation(c.source.c_str()), c.name.c_str(), Instant()), ArchiveWriterError)
          << c.name;
    } else {
      EXPECT_NO_THROW(writer.AddFile(FileLocation(c.source.c_str()), c.name.c_str(), Instant())) << c.name;
    }
    ::unlink(folder.File("out").c_str());
  }
}

TEST_F(ArchiveTest, ExtractionStaysInsideTheTarget) {
  const std::string target = folder.File("target");
  ::mkdir(target.c_str(), 0755);
  // Two links wait inside the target: "planted" leads to this file and "door" to a folder, both
  // outside the target. Extracting through either would show up in the snapshot.
  testsupport::WriteFile(folder.File("outside"), "keep");
  ::symlink(folder.File("outside").c_str(), (target + "/planted").c_str());
  ::mkdir(folder.File("elsewhere").c_str(), 0755);
  ::symlink(folder.File("elsewhere").c_str(), (target + "/door").c_str());
  // Without a folder member the paths are dropped: a/b/c.txt becomes c.txt, and two members ending
  // in x leave the later content, 5. With one, the paths stay but each ".." becomes "__", so
  // a/../../b lands in a/__/__/b. A colon becomes "_", a name ends at its first zero byte, and a
  // member that would pass through a planted link is left out while the next is still extracted.
  struct Case {
    // The text is pasted into a python call, so a backslash is escaped for both languages: four
    // here are one in the member name.
    const char* members;  // python list of (name, data)
    const char* expected;  // sorted paths below the target with contents
  } cases[] = {
      {"[(b'a/b/c.txt', b'1')]", "c.txt=1"},
      {"[(b'a/', b''), (b'a/b/', b''), (b'a/b/c.txt', b'1')]", "a/ a/b/ a/b/c.txt=1"},
      {"[(b'..\\\\x:y', b'2')]", "x_y=2"},
      {"[(b'q/', b''), (b'..\\\\x:y', b'2')]", "__/ __/x_y=2 q/"},
      {"[(b'../x', b'3'), (b'/etc/passwd', b'4'), (b'..\\\\..\\\\x', b'5')]", "passwd=4 x=5"},
      {"[(b'q/', b''), (b'a/../../b', b'6'), (b'/etc/passwd', b'7')]", "a/ a/__/ a/__/__/ a/__/__/b=6 etc/ etc/passwd=7 q/"},
      {"[(b'nul\\0../../x', b'8')]", "nul=8"},
      {"[(b'planted', b'9'), (b'after', b'10')]", "after=10"},
      {"[(b'q/', b''), (b'door/inside', b'11'), (b'after', b'12')]", "after=12 q/"},
  };
  for (const Case& c : cases) {
    // Every case starts from the target with only the planted links.
    testsupport::RunCommand("cd '" + target + "' && find . -mindepth 1 -maxdepth 1 ! -name planted ! -name door "
                            "-exec rm -rf {} +");
    // The archive is written before the snapshot, so it counts as unchanged later. The snapshot is
    // taken before its own file is opened, which is why that file has to be left out of the
    // comparison.
    Python(std::string("open('") + folder.File("in.dat") + "', 'wb').write(pack(" + c.members + "))\n"
           "import pickle; pickle.dump(snapshot('" + folder.Path() + "'), open('" + folder.File("before") + "', 'wb'))\n");
    // The constructor does the whole extraction. Hostile names are rewritten or passed over, so
    // they must not make it throw.
    EXPECT_NO_THROW(ArchiveReader(FileLocation(folder.File("in.dat").c_str()), FileLocation(target.c_str())))
        << c.members;
    // The union of both snapshots catches files created, changed or removed outside the target, by
    // mode, size and content. The walk does not follow links, so what lies behind "door" is
    // compared under its real path. A failed assert ends the script before the listing is printed,
    // which fails the check below.
    const std::string listing = Python(
        "import pickle\n"
        "before = pickle.load(open('" + folder.File("before") + "', 'rb'))\n"
        "now = snapshot('" + folder.Path() + "')\n"
        "t = '" + target + "/'\n"
        "changed = [p for p in set(before) | set(now) if not p.startswith(t) and p not in ('" + folder.File("before") +
        "',) and before.get(p) != now.get(p)]\n"
        "assert not changed, changed\n"
        "out = []\n"
        "for p in sorted(now):\n"
        "    if not p.startswith(t) or os.path.islink(p): continue\n"
        "    r = p[len(t):]\n"
        "    out.append(r + '/' if os.path.isdir(p) else r + '=' + open(p).read())\n"
        "print(' '.join(out), end='')\n");
    EXPECT_EQ(listing, c.expected) << c.members;
    // Writing through "planted" would have replaced this text with 9.
    EXPECT_EQ(testsupport::ReadFile(folder.File("outside")), "keep");
  }
}

TEST_F(ArchiveTest, DamagedArchivesAreRefused) {
  const std::string target = folder.File("target");
  ::mkdir(target.c_str(), 0755);
  // Each entry is a python expression for the whole file. Those built by container carry a
  // matching CRC, so the members themselves have to be rejected. In the short date, [:9] keeps
  // three date bytes after a length of five; in the CRC case, bytes 8 to 11 are replaced.
  const char* cases[] = {
      "container(b'x\\0')",                                      // wrong mark
      "container(b'_\\x02a\\0\\0')",                              // zero date length
      "container(b'_\\x03a/\\0\\x05Sun, 04 Jan 2004 13:05:09 +0000'[:9] + b'\\x01\\0\\0\\0z_\\0')",  // short date
      "pack([(b'd/', b'x')])",                                   // folder with content
      "pack([]) + b'junk'",                                      // bytes after the stream
      "pack([])[:8] + b'\\0\\0\\0\\0' + pack([])[12:]",           // CRC mismatch
      "container(b'_\\0extra')",                                 // bytes after the end mark
  };
  for (const char* archive : cases) {
    Python(std::string("open('") + folder.File("bad.dat") + "', 'wb').write(" + archive + ")\n");
    // The cases break different layers, from the stream down to a member's fields, so the kind of
    // exception is left open.
    EXPECT_ANY_THROW(ArchiveReader(FileLocation(folder.File("bad.dat").c_str()), FileLocation(target.c_str())))
        << archive;
  }
}

TEST(ArchivedReservedNameTest, Names) {
  // The listed names match in either case, while a leading underscore is enough by itself.
  for (const char* name : {"Index.txt", "INDEX.TXT", "archive.dat", "Index.tmp", "_x"})
    EXPECT_TRUE(ArchivedReservedName(name)) << name;
  // A longer name that merely begins with a reserved one is free, as are the empty name and an
  // underscore at the end.
  for (const char* name : {"", "Index.txt2", "x_"}) EXPECT_FALSE(ArchivedReservedName(name)) << name;
}

}  // namespace
