// Replays the seed corpus of the XML reader's fuzz target as an ordinary test.
#define KLD_FUZZ_REPLAY
#include "fuzz/XMLReaderFuzz.cpp"
#undef KLD_FUZZ_REPLAY

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Hands each entry of the fuzz/xml corpus folder to the fuzz target's Run and expects no exception
// to escape from it. The listing is sorted because readdir promises no order. A folder that cannot
// be opened gives an empty list, which the test rejects, so a missing corpus cannot pass as a
// success.
std::vector<std::string> CorpusFiles(const std::string& folder) {
  std::vector<std::string> files;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return files;
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") files.push_back(folder + "/" + name);
  }
  closedir(directory);
  std::sort(files.begin(), files.end());
  return files;
}

TEST(XMLReaderFuzz, SeedCorpusReplays) {
  std::vector<std::string> files = CorpusFiles(std::string(KLD_TEST_DATA_DIR) + "/fuzz/xml");
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    std::string bytes = testsupport::ReadFile(file);
    EXPECT_NO_THROW(xmlfuzz::Run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) << file;
  }
}

}  // namespace
