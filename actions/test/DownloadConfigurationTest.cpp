/*
 * Checks how a mirror address and an action id together give the URL of a file, and that an empty
 * address switches to direct sources.
 */
#include "DownloadConfiguration.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadConfigurationTest, AMirrorSourceNamesEachFileUnderTheActionId) {
  DownloadConfiguration configuration;
  EXPECT_TRUE(configuration.IsSingleSource());  // one source per file unless told otherwise
  configuration.SetMirrorUrl(Stringy("http://relay.corp:52311/kdmirror/downloads"), 77);
  EXPECT_TRUE(configuration.IsSingleSource());
  EXPECT_FALSE(configuration.IsDirect());
  EXPECT_EQ(configuration.SourceUrl(0), "http://relay.corp:52311/kdmirror/downloads/77/0");
  EXPECT_EQ(configuration.SourceUrl(12), "http://relay.corp:52311/kdmirror/downloads/77/12");
  // Direct: the content's own URLs.
  configuration.SetMirrorUrl(Stringy(), 0);
  EXPECT_TRUE(configuration.IsDirect());
  // Without a mirror there is no address to build on, so index 3 gives an empty text.
  EXPECT_EQ(configuration.SourceUrl(3), "");
  EXPECT_EQ(configuration.MirrorActionId(), 0u);
}

}  // namespace
