// Replays the seed corpus of the message fuzz target as an ordinary test.
#define KLD_FUZZ_REPLAY
#include "fuzz/MessageFuzz.cpp"
#undef KLD_FUZZ_REPLAY

#include <gtest/gtest.h>

#include "MimeTestSupport.h"
#include "TestSupport.h"

namespace {

TEST(MessageFuzz, SeedCorpusReplays) {
  const std::vector<std::string> files = mimetest::FilesIn(std::string(KLD_TEST_DATA_DIR) + "/fuzz/message", "");
  ASSERT_GE(files.size(), 8u);
  for (const std::string& file : files) {
    const std::string bytes = testsupport::ReadFile(file);
    EXPECT_NO_THROW(messagefuzz::Run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) << file;
  }
}

}  // namespace
