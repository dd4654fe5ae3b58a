/*
 * Puts real sites and content files on disk for tests. The content file is written whole first,
 * then opened, and each message gets a location by byte range plus a notation record at the same
 * index. Teardown empties the shared caches for that file.
 */
#include "ContentFileFixture.h"

#include <sys/stat.h>

#include <fstream>

#include "NotationFile.h"

namespace sitestest {

void GiveFolder(Site& site, const testsupport::TempDir& folder) {
  site.SetFolder(FileLocation(folder.Path().c_str()));
  mkdir(site.GetNotationFolder().FullPathName(), 0777);
}

TestSite::TestSite(const std::string& name, const std::string& url)
    : m_site(Stringy(name.c_str()), URL(ConstData(url))) {
  // m_folder is declared before m_site, so the directory already exists here and outlives the
  // site.
  GiveFolder(m_site, m_folder);
}

TestContentFile::TestContentFile(Site& site, const std::vector<std::string>& subjects, std::vector<unsigned long> ids,
                                 const std::string& name)
    : m_path(std::string(site.GetFolder().FullPathName()) + "/" + name) {
  std::string text;
  std::vector<Range<unsigned long>> ranges;
  for (const std::string& subject : subjects) {
    // Ranges are half-open and adjacent: subject "a" takes 25 bytes, giving {0, 25}, and the next
    // message starts at 25.
    const unsigned long start = text.size();
    text += "subject: " + subject + "\r\n\r\nbody of " + subject + "\r\n";
    ranges.push_back({start, static_cast<unsigned long>(text.size())});
  }
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // MessageFile gets the path.
  std::ofstream(m_path, std::ios::binary) << text;
  m_file = std::make_unique<MessageFile>(site, FileLocation(m_path.c_str()));
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    // A short ids list falls back to position: {21} with three subjects gives 21, 2, 3.
    const unsigned long id = i < ids.size() ? ids[i] : i + 1;
    const unsigned long index = i;
    m_locations.push_back(
        std::make_unique<MessageLocation>(*m_file, index, ranges[i], 0, InspectionFingerprint(), id));
    // A fresh notation, as reading the file into the advice list makes one.
    m_file->GetNotationFile().Write(Notation(static_cast<std::uint32_t>(id), m_locations.back()->PersistentData()), i);
  }
}

TestContentFile::~TestContentFile() {
  // Locations refer to *m_file, so they go first; the file itself lives until after both cache
  // releases.
  m_locations.clear();
  MessageCache::TheMessageCache().ReleaseAll(*m_file);
  NotationCache::TheNotationCache().ReleaseAll(*m_file);
}

}  // namespace sitestest
