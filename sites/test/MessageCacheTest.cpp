// The pool of open content files and the cache of message subjects, with
// the descriptors the process really holds counted from /proc/self/fd.
#include <dirent.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContentFileFixture.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"

namespace {

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  // The names in this folder are descriptor numbers, apart from "." and "..", which the test for a
  // dot leaves out.
  while (dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  closedir(folder);
  return count - 1;  // the folder's own descriptor
}

TEST(OpenFileCache, AtMostEightContentFilesStayOpen) {
  sitestest::TestSite site;
  std::vector<std::unique_ptr<sitestest::TestContentFile>> files;
  for (int i = 0; i < 50; ++i)
    files.push_back(std::make_unique<sitestest::TestContentFile>(
        site.Get(), std::vector<std::string>{"subject " + std::to_string(i)}, std::vector<unsigned long>{},
        "content" + std::to_string(i)));
  MessageCache::TheMessageCache().ReleaseAll();
  NotationFile::ReleaseAll();  // the fixture's notation files hold descriptors too
  // The baseline is taken after both releases, so the differences below come from pooled content
  // files alone.
  const std::size_t before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    // The temporary reference ends with this statement, so its file is free but still open on the
    // next line. From the ninth file on, each open has to close an older free one.
    EXPECT_EQ(std::string(MessageReference(files[i]->Location(0))->Subject()), "subject " + std::to_string(i));
    EXPECT_LE(OpenDescriptors(), before + 8);
  }
  EXPECT_EQ(OpenFileCache::Pool().openCount, 8u);
  // The most recently released eight are the ones open.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(files[i]->File().IsOpen(), i >= 42) << i;

  // Eight in use: a ninth opens anyway, and eight remain once uses end.
  for (int i = 0; i < 8; ++i) files[i]->File().Open();
  EXPECT_EQ(OpenFileCache::Pool().openCount, 8u);
  files[8]->File().Open();
  EXPECT_EQ(OpenFileCache::Pool().openCount, 9u);
  EXPECT_EQ(OpenDescriptors(), before + 9);
  // The first close brings the count from 9 to 8; the other files stay open in the pool, now free.
  for (int i = 0; i <= 8; ++i) files[i]->File().Close();
  EXPECT_EQ(OpenFileCache::Pool().openCount, 8u);
  EXPECT_EQ(OpenDescriptors(), before + 8);
  files.clear();
  EXPECT_EQ(OpenFileCache::Pool().openCount, 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(MessageCache, The1251stSubjectEvictsTheLeastRecentlyReleased) {
  sitestest::TestSite site;
  std::vector<std::string> subjects;
  for (int i = 0; i < 1251; ++i) subjects.push_back("message " + std::to_string(i));
  sitestest::TestContentFile content(site.Get(), subjects);
  MessageCache& cache = MessageCache::TheMessageCache();
  // Each reference is released at once, so the release order is 0, 1, 2 and so on to 1249, which
  // fills the cache exactly.
  for (int i = 0; i < 1250; ++i) MessageReference{content.Location(i)};
  EXPECT_EQ(cache.Count(), 1250u);
  // Used again: no longer the least recently released.
  { MessageReference again(content.Location(0)); }
  // After the reuse of 0 the order starts with 1, so message 1250 evicts that one. GetMessage only
  // reports what is cached and does not load, or the null check below could not hold.
  MessageReference last(content.Location(1250));
  EXPECT_STREQ(last->Subject(), "message 1250");
  EXPECT_EQ(cache.Count(), 1250u);
  EXPECT_NE(content.Location(0).GetMessage(), nullptr);
  EXPECT_EQ(content.Location(1).GetMessage(), nullptr);
  EXPECT_NE(content.Location(2).GetMessage(), nullptr);
}

TEST(MessageCache, SubjectsAreCutAt256BytesAndAMessageWithoutBodyHasNone) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {std::string(300, 's'), "short"});
  EXPECT_EQ(std::string(MessageReference(content.Location(0))->Subject()), std::string(256, 's'));
  MessageReference second(content.Location(1));
  EXPECT_STREQ(second->Subject(), "short");
  // The body begins after "subject: short", its break and the empty line.
  EXPECT_EQ(second->BodyOffset() - content.Location(1).GetRange().first, 18u);

  const std::string path = site.Folder().File("nobody");
  // The backslashes are doubled so that the shell's printf makes the line breaks. No empty line
  // ends the header, so there is no body, and the subject is empty although a subject line is
  // present.
  testsupport::RunCommand("printf 'subject: none\\r\\nx-remedon-id: 1\\r\\n' > '" + path + "'");
  MessageFile file(site.Get(), FileLocation(path.c_str()));
  MessageLocation location(file, 0, Range<unsigned long>{0, 31}, 0, InspectionFingerprint(), 1);
  EXPECT_STREQ(MessageReference(location)->Subject(), "");
}

TEST(MessageFile, FileChangedComparesLengthAndTime) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a"});
  MessageFile& file = content.File();
  EXPECT_TRUE(file.FileChanged());  // a new file records nothing
  file.FileInSync();
  EXPECT_FALSE(file.FileChanged());
  // Appending changes the length. The touch further down leaves the length alone and moves only
  // the time, so each of the two is seen to count.
  testsupport::RunCommand("printf more >> '" + content.Path() + "'");
  EXPECT_TRUE(file.FileChanged());
  file.FileInSync();
  testsupport::RunCommand("touch -d @1000000000 '" + content.Path() + "'");
  EXPECT_TRUE(file.FileChanged());
  // A missing file is an error, not a change.
  testsupport::RunCommand("rm '" + content.Path() + "'");
  EXPECT_THROW(file.FileChanged(), MessageFileError);
}

TEST(MessageFile, AHalfSecondFirstIntervalFixesTheSpreadFactorAtZero) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a"});
  MessageFile& file = content.File();
  // Half a second is 500000 microseconds, less than one whole second. The factor from this first
  // call stays 0 even when an hour follows, so the offset is 0 and the interval is exactly the
  // 3600000000 microseconds given.
  file.SetEvaluationPeriod(TimeInterval(500000), TimeInterval(1), TimeInterval(2));
  EXPECT_EQ(file.SpreadFactor(), 0);
  file.SetEvaluationPeriod(TimeInterval(3600000000), TimeInterval(1), TimeInterval(2));
  EXPECT_EQ(file.SpreadFactor(), 0);
  EXPECT_EQ(file.EvaluationOffset().Microseconds(), 0);
  EXPECT_EQ(file.EvaluationInterval(0).Microseconds(), 3600000000);
}

TEST(MessageFile, OneNotationFilePerContentFile) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"a"});
  const FileLocation location(content.Path().c_str());
  // The fixture's file has its notation file: a second content file object
  // for the same file is refused.
  EXPECT_EQ(MessageFile::AddMessageFile(site.Get(), location), nullptr);
  EXPECT_THROW(NotationFile(content.File(), content.File().GetNotationFileLocation()), NotationFileExists);
  EXPECT_EQ(NotationFile::Find(content.File().GetNotationFileLocation()), &content.File().GetNotationFile());
  // Nothing exists on disk under this name. The object is made all the same and reports its file
  // as missing.
  MessageFile* other = MessageFile::AddMessageFile(site.Get(), FileLocation((content.Path() + "2").c_str()));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->GetFileMissing());
  EXPECT_EQ(site.Get().FirstMessageFile(), other);  // the newest first
  // The pointer must not be used after this call; the fixture's file is first in the list again.
  site.Get().DeleteMessageFile(other);
  EXPECT_EQ(site.Get().FirstMessageFile(), &content.File());
}

}  // namespace
