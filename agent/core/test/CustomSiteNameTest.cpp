#include <gtest/gtest.h>

#include <string>

#include "CustomSiteName.h"
#include "SettingsFiles.h"

namespace {

TEST(CustomSiteName, LookedUpByTagOrEmpty) {
  settingsfiles::SettingsFiles files(
      "[Software\\Klonda\\CorvaneClient\\Settings\\CustomSites\\CustomSite_test]\nvalue=Test Department\n");
  char buffer[64];
  LookupCustomSiteName(ConstData("CustomSite_test"), buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Test Department");
  LookupCustomSiteName(ConstData("customsite_TEST"), buffer, sizeof buffer);  // keys ignore case
  EXPECT_STREQ(buffer, "Test Department");
  LookupCustomSiteName(ConstData("CustomSite_none"), buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");
  char small[8] = "xxxxxxx";
  LookupCustomSiteName(ConstData("CustomSite_test"), small, sizeof small);  // does not fit
  EXPECT_STREQ(small, "");
}

}  // namespace
