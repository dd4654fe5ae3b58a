// The kinds of action-site messages and the analysis runs of a report, on
// messages that python3's email package builds, read with the action
// manager's content readers as the agent installs them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ActionFixture.h"
#include "AdviceList.h"
#include "AnalysisContentReaders.h"
#include "NotationFile.h"
#include "RemedonType.h"
#include "ReportingFixture.h"

namespace {

using namespace messageflags;

const std::string kMessages = KLD_REPORTING_PYTHON_DIR "/analysis_messages.py";

struct Built {
  std::string kind;
  Range<unsigned long> range;
  std::uint32_t id;
};

// The content file of python-made messages, one of each kind.
std::vector<Built> BuildMessages(const std::string& path, const std::string& questions = "") {
  std::string command = std::string(testsupport::kPython) + " '" + kMessages + "' '" + path + "'";
  if (!questions.empty()) command += " '" + questions + "'";
  const testsupport::CommandResult made = testsupport::RunCommand(command);
  EXPECT_EQ(made.status, 0) << made.out;
  std::vector<Built> built;
  std::istringstream lines(made.out);
  Built one;
  while (lines >> one.kind >> one.range.first >> one.range.last >> one.id) built.push_back(one);
  return built;
}

// The type bits of the records of a notation file, as python3's struct
// module reads them from the disk.
std::vector<int> StoredTypes(const std::string& notationFile) {
  const testsupport::CommandResult read = testsupport::RunCommand(
      std::string(testsupport::kPython) +
          " -c 'import struct, sys\n"
          "data = open(sys.argv[1], \"rb\").read()\n"
          "print(\" \".join(str(struct.unpack_from(\">B\", data, 80 * i + 40)[0] & 0xF8) for i in range(len(data) // 80)))' '" +
      notationFile + "'");
  EXPECT_EQ(read.status, 0);
  std::vector<int> types;
  std::istringstream words(read.out);
  for (int type = 0; words >> type;) types.push_back(type);
  return types;
}

class AnalysisRunTest : public reportingtest::ReportingFixture {
protected:
  void SetUp() override {
    ReportingFixture::SetUp();
    InstallAnalysisContentReaders();
    actiontest::MakeActionSite(m_site.Get());
  }
  void TearDown() override {
    m_file.reset();
    AnalysisContentPort::installed = nullptr;
    ReportingFixture::TearDown();
  }

  // The messages of BuildMessages as one content file in the advice list.
  void Enter(MessageFlags flags = kLeaf | kComplete, const std::string& questions = "") {
    const std::string path = std::string(m_site.Get().GetFolder().FullPathName()) + "/built";
    m_built = BuildMessages(path, questions);
    ASSERT_EQ(m_built.size(), 8u);
    std::vector<Range<unsigned long>> ranges;
    std::vector<std::uint32_t> ids;
    for (const Built& one : m_built) {
      ranges.push_back(one.range);
      ids.push_back(one.id);
    }
    m_file = std::make_unique<actiontest::ActionContentFile>(m_site.Get(), testsupport::ReadFile(path), ranges, ids,
                                                             flags, "analyses");
  }
  unsigned long Index(const std::string& kind) const {
    for (std::size_t i = 0; i < m_built.size(); ++i)
      if (m_built[i].kind == kind) return m_file->First() + i;
    ADD_FAILURE() << kind;
    return 0;
  }
  MessageLocation& At(const std::string& kind) { return AdviceList::TheAdviceList().At(Index(kind)); }
  // Writes the dirty notations back and reads the type bits from the disk.
  std::vector<int> TypesOnDisk() {
    NotationCache::TheNotationCache().ReleaseAll(m_file->File());
    return StoredTypes(m_file->File().GetNotationFileLocation().FullPathName());
  }

  sitestest::TestSite m_site{"actionsite", "http://relay.example/actionsite"};
  std::unique_ptr<actiontest::ActionContentFile> m_file;
  std::vector<Built> m_built;
};

TEST_F(AnalysisRunTest, EachKindGetsItsOneTypeBitInTheNotationFile) {
  Enter();
  const std::map<std::string, int> expected = {{"other", 0x20},    {"old", 0x08},        {"single", 0x10},
                                               {"new", 0x40},      {"template", 0x80},   {"twoactions", 0x20},
                                               {"digest", 0x20},   {"image", 0x20}};
  for (const Built& one : m_built) {
    EXPECT_EQ(DetermineRemedonType(At(one.kind)), expected.at(one.kind)) << one.kind;
  }
  std::vector<int> stored = TypesOnDisk();
  ASSERT_EQ(stored.size(), m_built.size());
  for (std::size_t i = 0; i < m_built.size(); ++i) EXPECT_EQ(stored[i], expected.at(m_built[i].kind)) << m_built[i].kind;
  // Only the new-style analysis is marked as an analysis.
  for (const Built& one : m_built) EXPECT_EQ((At(one.kind).GetFlags() & kAnalysis) != 0, one.kind == "new") << one.kind;
}

TEST_F(AnalysisRunTest, AKnownTypeIsNeverReadAgain) {
  Enter();
  {
    NotationReference notation(At("old"));
    notation.Set().SetType(notationtype::kSingleAction);
  }
  // The content file is gone: a read would fail, yet the type is known.
  ASSERT_EQ(::unlink(m_file->Path().c_str()), 0);
  EXPECT_EQ(DetermineRemedonType(At("old")), notationtype::kSingleAction);
}

// In a child whose descriptors are all taken the parts cannot be read: the
// message counts as "any other message" for that call and keeps no type;
// once the descriptors are free again it gets its own.
TEST_F(AnalysisRunTest, AReadFailureStoresNoType) {
  Enter();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      NotationReference notation(At("old"));  // read while descriptors are there
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = 64;
      ::setrlimit(RLIMIT_NOFILE, &limit);
      std::vector<int> taken;
      for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
      if (errno != EMFILE) code = 10;
      if (DetermineRemedonType(At("old"), notation) != notationtype::kOther) code = 11;
      if (notation->StateByte() & notationtype::kAny) code = 12;
      for (int fd : taken) ::close(fd);
    }
    NotationCache::TheNotationCache().ReleaseAll(m_file->File());
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(TypesOnDisk()[Index("old") - m_file->First()], 0);
  EXPECT_EQ(DetermineRemedonType(At("old")), notationtype::kOldAnalysis);
  EXPECT_EQ(TypesOnDisk()[Index("old") - m_file->First()], notationtype::kOldAnalysis);
}

}  // namespace
