// Archives and difference files written by python from the record format:
// what each leaves staged in the gather folder, and what it refuses. The
// archive is unsigned, so only records that the list vouches for stay.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "FileItem.h"
#include "SiteArchive.h"
#include "TestSupport.h"

namespace {

// Puts the support folder on python's path and imports all of sitegen, so the bodies can call
// helpers such as records, compressed and sha1 without importing them.
std::string Python(const std::string& body) {
  return testsupport::RunPython("import sys\nsys.path.insert(0, '" KLD_SITES_SUPPORT_DIR "')\nfrom sitegen import *\n" +
                                body);
}

// The plain files of a folder other than those beginning "__", "name=sha1"
// sorted, with each file's modification second.
std::string Staged(const std::string& folder) {
  // The container under test lies in this same folder as __TempUpdateFilename, which is why names
  // beginning "__" are passed over. The hash is cut to 8 digits here and in Expected, and the two
  // must stay alike.
  return Python("import os, hashlib\nfor n in sorted(os.listdir('" + folder +
                "')):\n"
                "    p = os.path.join('" + folder +
                "', n)\n"
                "    if n.startswith('__') or not os.path.isfile(p): continue\n"
                "    print('%s=%s@%d' % (n, sha1(open(p, 'rb').read())[:8], int(os.stat(p).st_mtime)))\n");
}

// The list's files: name, content, date; the content python also writes to
// the site folder as the old version (for difference records).
const char cFiles[] = R"(
import email.utils
T = 1700000000
D = email.utils.formatdate(T, usegmt=True)
new = {'alpha': b'alpha version two\n', 'beta': b'B' * 70000, 'gamma': b'0123456789ABCDEFGHI'[:10] + b'xyz' + b'FGHI',
       'delta': b'd'}
old = {'alpha': b'alpha version one\n', 'gamma': b'0123456789ABCDEFGHI'}
)";

// SetUp puts the old files in the site folder and describes the new ones in m_list. Read then
// writes a container and runs the reader against that list, and the tests compare Staged with
// Expected.
class SiteArchiveTest : public testing::Test {
protected:
  void SetUp() override {
    testsupport::RunCommand("mkdir -p '" + m_site.Path() + "/get'");
    // Prints one line for each new file, as in "alpha 18" followed by its hash. Old versions exist
    // for alpha and gamma but not for delta, which the row "no old file" relies on.
    const std::string listing = Python(std::string(cFiles) + "for n in sorted(new): print(n, len(new[n]), sha1(new[n]))\n"
                                       "for n, b in old.items(): open('" + m_site.Path() + "/' + n, 'wb').write(b)\n");
    std::size_t start = 0;
    while (start < listing.size()) {
      const std::size_t end = listing.find('\n', start);
      const std::string line = listing.substr(start, end - start);
      start = end + 1;
      // The first and last blank split the line: name before, length between, hash after.
      const std::size_t a = line.find(' '), b = line.rfind(' ');
      const std::string name = line.substr(0, a);
      std::string hash;
      // The list wants the raw hash, so each pair of hex digits becomes one byte.
      for (std::size_t i = b + 1; i + 1 < line.size(); i += 2) hash += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
      // The time must equal T in cFiles, since Expected prints T and Staged the time found on
      // disk.
      m_list.AddItem(STDFileItem(URL(ConstData("http://r/s/" + name)), Stringy(name.c_str()),
                                 Instant(1700000000LL * 1000000), static_cast<std::uint32_t>(std::stoul(line.substr(a + 1, b - a - 1))),
                                 OpenSSLHashValue(ConstData(hash))));
    }
    // Its size of 5 is the length of b'short', the record that carries this name in one archive
    // row. The name is thus on the list with a fitting length, and the record must still be passed
    // over.
    m_list.AddItem(STDFileItem(URL(ConstData("http://r/s/__TempUpdateFilename")), Stringy("__TempUpdateFilename"),
                               Instant(), 5, OpenSSLHashValue(ConstData("01234567890123456789"))));
    m_list.SetHashAlgorithm(HashAlgorithmReceiver::cSHA1);  // as a signed list vouches
  }
  std::string Gather() const { return m_site.Path() + "/get"; }
  // Writes the container python builds from the expression and reads it.
  std::string Read(const std::string& expression, bool differences) {
    const std::string path = Gather() + "/__TempUpdateFilename";
    Python(std::string(cFiles) + "open('" + path + "', 'wb').write(" + expression + ")\n");
    // The second folder is where the old files lie that difference records copy from.
    SiteArchiveReader reader{FileLocation(Gather().c_str()), FileLocation(m_site.Path().c_str())};
    try {
      if (differences)
        reader.ApplyDiffFile(FileLocation(path.c_str()), m_list);
      else
        reader.ExtractFiles(FileLocation(path.c_str()), m_list);
    } catch (const FormatError&) {
      return "FormatError";
    } catch (const DebuggableException&) {
      // Kept apart from FormatError: in the difference rows this is the result when the old file
      // is missing or a copy runs past its end.
      return "error";
    }
    return "ok";
  }

  testsupport::TempDir m_site;
  STDFileList m_list;
};

// sha1 prefixes of the new files, as Staged shows them.
std::string Expected(const std::vector<std::string>& names) {
  // Prints in the order given, while Staged sorts, so a row must name its files alphabetically. No
  // names give an empty text, which matches a folder with nothing staged.
  std::string script = std::string(cFiles);
  for (const std::string& name : names) script += "print('%s=%s@%d' % ('" + name + "', sha1(new['" + name + "'])[:8], T))\n";
  return Python(script);
}

TEST_F(SiteArchiveTest, ArchivesStageOnlyWhatTheListVouchesFor) {
  // The staged names are checked on failure too, because records completed before the fault stay:
  // the cut archive and the one with a wrong checksum both leave delta. A record whose content
  // doesn't fit its entry is no error; alpha is dropped and reading goes on to delta.
  struct Row {
    const char* name;
    std::string container;  // python expression
    const char* result;
    std::vector<std::string> staged;
  } rows[] = {
      {"whole", "compressed(records([(n, D, b) for n, b in sorted(new.items())]))", "ok",
       {"alpha", "beta", "delta", "gamma"}},
      {"only the end mark", "compressed(b'_\\0')", "ok", {}},
      {"off-list, nameless and reserved records are read past",
       "compressed(records([('other', D, b'x'), ('a/..', D, b'd'), ('.', D, b'd'), ('dir\\\\x/', D, b'd'),"
       " ('__TempUpdateFilename', D, b'short'), ('sub/dir/alpha', D, new['alpha'])]))",
       "ok", {"alpha"}},
      {"a changed byte", "compressed(records([('alpha', D, b'alpha version twO\\n'), ('delta', D, new['delta'])]))",
       "ok", {"delta"}},
      {"a length other than the entry's", "compressed(records([('alpha', D, new['alpha'] + b'!'), ('delta', D, b'd')]))",
       "ok", {"delta"}},
      {"no record mark", "compressed(b'-' + records([('alpha', D, new['alpha'])])[1:])", "FormatError", {}},
      {"cut mid-record",
       "compressed(records([('delta', D, b'd'), ('beta', D, new['beta'])])[:-5000])", "FormatError", {"delta"}},
      {"a 4 GiB length", "compressed(records([('delta', D, b'd')])[:-2] + record('beta', D, new['beta'], 0xFFFFFFFF))",
       "FormatError", {"delta"}},
      {"a zero date length", "compressed(b'_\\x05alpha\\x00')", "FormatError", {}},
      {"a wrong container checksum",
       "(lambda c: c[:8] + bytes([c[8] ^ 1]) + c[9:])(compressed(records([('delta', D, b'd')])))", "FormatError",
       {"delta"}},
  };
  for (const Row& row : rows) {
    testsupport::RunCommand("rm -f '" + Gather() + "'/*");
    EXPECT_EQ(Read(row.container, false), row.result) << row.name;
    EXPECT_EQ(Staged(Gather()), Expected(row.staged)) << row.name;
  }
}

// A record named with __DIF_ or __dif_ holds instructions, another holds the file itself, as delta
// does. For alpha, copying 6 bytes gives "alpha " and the insert adds "version two\n", which makes
// the 18 bytes its entry asks for.
TEST_F(SiteArchiveTest, DifferenceFilesBuildTheNewFilesFromTheOld) {
  // gamma: copy 10, skip 5, insert 3, copy 4 of the 19-byte old file.
  const std::string gamma = "('__DIF_gamma', D, diff_instructions([('copy', 10), ('skip', 5), ('insert', b'xyz'), ('copy', 4)]))";
  // In the hand-written instructions the low half of the first byte counts the operand bytes,
  // which come lowest first: 0x44 then 00 00 00 80 is 2147483648, one too many. The bytes 0x11
  // 0x09 ask for an insert of 9 where 3 bytes are left. Skipping 10 and copying 15 needs 25 bytes
  // of an old file that has 18.
  struct Row {
    const char* name;
    std::string container;
    const char* result;
    std::vector<std::string> staged;
  } rows[] = {
      {"instructions and whole files", "compressed(records([" + gamma +
           ", ('__dif_alpha', D, diff_instructions([('copy', 6), ('insert', b'version two\\n')])), ('delta', D, b'd')]))",
       "ok", {"alpha", "delta", "gamma"}},
      {"operand count 5", "compressed(records([('__dif_alpha', D, b'\\x15' + b'\\0' * 5)]))", "FormatError", {}},
      {"operation 0x30", "compressed(records([('__dif_alpha', D, b'\\x31\\x01')]))", "FormatError", {}},
      {"operand above 2^31 - 1", "compressed(records([('__dif_alpha', D, b'\\x44\\x00\\x00\\x00\\x80')]))", "FormatError", {}},
      {"output past the entry's size",
       "compressed(records([('delta', D, b'd'), ('__dif_alpha', D, diff_instructions([('insert', b'a' * 100)]))]))",
       "FormatError", {"delta"}},
      {"copy past the old file's end", "compressed(records([('__dif_alpha', D, diff_instructions([('skip', 10), ('copy', 15)]))]))",
       "error", {}},
      {"no old file", "compressed(records([('__dif_delta', D, diff_instructions([('insert', b'd')]))]))", "error", {}},
      {"an insert longer than its record", "compressed(records([('__dif_alpha', D, b'\\x11\\x09abc')]))", "FormatError",
       {}},
  };
  for (const Row& row : rows) {
    testsupport::RunCommand("rm -f '" + Gather() + "'/*");
    EXPECT_EQ(Read(row.container, true), row.result) << row.name;
    // A build that fails part way must not leave a half-made alpha under its final name, so those
    // rows expect nothing beyond the records finished earlier.
    EXPECT_EQ(Staged(Gather()), Expected(row.staged)) << row.name;
  }
}

}  // namespace
