/*
 * Checks how configuration numbers and strings are read from and written to the settings store in
 * its client, internal and key forms, and how a group of settings is listed as an array. Most
 * tests first put raw text in the store with SetRegString, then read it through a new
 * configuration object, or go the other way and inspect the text that Set wrote. Each test that
 * touches the store creates a SettingsFiles object first and keeps it until the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "Configuration.h"
#include "SettingArray.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"

namespace {

using settingsfiles::SettingsFiles;

// Ends in a backslash so that a setting name can be appended directly.
const std::string kClient = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

TEST(ConfigurationValueTest, ValidNumberStrings) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Blanks around a number are accepted but a blank alone is not. A minus sign fails even for -0,
  // and +9 passes where +0 fails. 3000000000 passes although it exceeds a signed 32-bit integer.
  const Case cases[] = {
      {"", false},   {"0", true},   {" 0", true},         {"\t00", true},         {"12", true},
      {" 7 ", true}, {"-3", false}, {"word", false},      {"+0", false},          {"0x10", true},
      {"-0", false}, {"+9", true},  {"3000000000", true}, {"-3000000000", false}, {" ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigurationImplementation::IsValidNumberString(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(ConfigurationValueTest, NumbersOfTheClientSettingForms) {
  SettingsFiles files;
  struct Case {
    const char* stored;  // null: absent
    std::uint32_t value;
  };
  // Text that is no valid number gives the default 77, just as an absent value does. A valid
  // number that is too large is capped instead: 3000000000 reads as 2147483647.
  const Case cases[] = {
      {nullptr, 77}, {"0", 0}, {" 0", 0}, {"42", 42}, {"word", 77}, {"-4", 77}, {"", 77}, {"3000000000", 2147483647u},
  };
  for (const Case& c : cases) {
    for (ConfigurationType type : {ConfigurationClientSetting, ConfigurationInternalSetting}) {
      // The two forms differ only in the prefix: _KLDClient_Up_Chunk for a client setting,
      // __KLDClient_Up_Chunk for an internal one.
      std::string section = kClient + (type == ConfigurationInternalSetting ? "__" : "_") + "KLDClient_Up_Chunk";
      if (c.stored) {
        ASSERT_TRUE(SetRegString(0, section.c_str(), "value", c.stored));
      } else {
        // Not asserted, since there may be no value to delete.
        DeleteRegString(0, section.c_str(), "value");
      }
      EXPECT_EQ(ConfigurationNumber(type, "KLDClient", "Up", "Chunk", 77).Get(), c.value)
          << (c.stored ? c.stored : "<absent>") << " form " << type;
    }
  }
}

TEST(ConfigurationValueTest, NumbersOfTheKeyForms) {
  SettingsFiles files;
  struct Case {
    const char* stored;
    std::uint32_t value;
  };
  // The key forms do not fall back to the default for bad text: "word" gives 0, not 5, and -1
  // wraps to 4294967295.
  const Case cases[] = {{"123", 123}, {"-1", 4294967295u}, {"word", 0}, {"99999999999", 4294967295u}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetRegString(0, "Software\\Klonda\\Area\\Group", "Count", c.stored));
    EXPECT_EQ(ConfigurationNumber(ConfigurationKey, "Area", "Group", "Count", 5).Get(), c.value) << c.stored;
    EXPECT_EQ(ConfigurationNumber(ConfigurationKeyAlternate, "Area", "Group", "Count", 5).Get(), c.value) << c.stored;
  }
  EXPECT_EQ(ConfigurationNumber(ConfigurationKey, "Area", "Group", "Absent", 5).Get(), 5u);
  // 7 is none of the forms used here, so the default comes back although Count is still stored
  // from the loop.
  EXPECT_EQ(ConfigurationNumber(static_cast<ConfigurationType>(7), "Area", "Group", "Count", 5).Get(), 5u);
}

TEST(ConfigurationValueTest, WritingNumbers) {
  SettingsFiles files;
  ConfigurationNumber client(ConfigurationClientSetting, "KLDClient", "Up", "Chunk", 1);
  client.Set(4294967295u);
  // The object returns the number it was given. Read back from the store, a client number this
  // large would be capped at 2147483647.
  EXPECT_EQ(client.Get(), 4294967295u);
  char* text = nullptr;
  ASSERT_TRUE(GetRegString(0, (kClient + "_KLDClient_Up_Chunk").c_str(), "value", &text));
  EXPECT_STREQ(text, "4294967295");

  ConfigurationNumber key(ConfigurationKey, "Area", "Group", "Count", 1);
  key.Set(9);
  ASSERT_TRUE(GetRegString(0, "Software\\Klonda\\Area\\Group", "Count", &text));
  EXPECT_STREQ(text, "9");

  ConfigurationNumber internal(ConfigurationInternalSetting, "KLDClient", "Up", "Chunk", 3);
  // Internal numbers can be read but not written, unlike internal strings, and the refused write
  // leaves the value at 3.
  EXPECT_THROW(internal.Set(4), ConfigurationNumberWriteError);
  EXPECT_EQ(internal.Get(), 3u);
  ConfigurationNumber none(static_cast<ConfigurationType>(9), "a", "b", "c", 3);
  EXPECT_THROW(none.Set(4), ConfigurationNumberWriteError);

  ::unsetenv("KLDClientConfigPath");
  EXPECT_THROW(client.Set(5), ConfigurationNumberWriteError);
  // A failed write must not change the value held in memory, so 5 is not seen.
  EXPECT_EQ(client.Get(), 4294967295u);
}

TEST(ConfigurationValueTest, Strings) {
  SettingsFiles files;
  std::string long2000(2000, 'L');
  // A different last character shows that the long value arrives whole and not cut short.
  long2000[1999] = 'Z';
  ASSERT_TRUE(
      SetRegString(0, (kClient + "_KLDClient_UploadManager_BufferDirectory").c_str(), "value", long2000.c_str()));
  ConfigurationString folder(ConfigurationClientSetting, "KLDClient", "UploadManager", "BufferDirectory", "/default");
  EXPECT_EQ(std::string(folder.Get()), long2000);
  EXPECT_EQ(std::string(ConfigurationString(ConfigurationClientSetting, "KLDClient", "X", "Y", "/default").Get()),
            "/default");

  ConfigurationString internal(ConfigurationInternalSetting, "KLDClient", "Up", "Parent", "");
  internal.Set("http://relay:52311/");
  char* text = nullptr;
  ASSERT_TRUE(GetRegString(0, (kClient + "__KLDClient_Up_Parent").c_str(), "value", &text));
  EXPECT_STREQ(text, "http://relay:52311/");
  EXPECT_EQ(std::string(ConfigurationString(ConfigurationInternalSetting, "KLDClient", "Up", "Parent", "").Get()),
            "http://relay:52311/");

  ConfigurationString key(ConfigurationKey, "Area", "Group", "Name", "d");
  key.Set("");
  // A stored empty string counts as a value, so the default "d" is not used.
  EXPECT_EQ(std::string(ConfigurationString(ConfigurationKeyAlternate, "Area", "Group", "Name", "d").Get()), "");

  ConfigurationString none(static_cast<ConfigurationType>(4), "a", "b", "c", "kept");
  EXPECT_THROW(none.Set("x"), ConfigurationStringWriteError);
  EXPECT_EQ(std::string(none.Get()), "kept");
}

TEST(ConfigurationValueTest, SettingArraysListTheSettingsThatHaveAValue) {
  SettingsFiles files;
  const std::string below = "Software\\Klonda\\CorvaneClient\\Settings\\CustomSites\\";
  ASSERT_TRUE(SetRegString(0, (below + "SiteA").c_str(), "value", "1"));
  ASSERT_TRUE(SetRegString(0, (below + "SiteB").c_str(), "value", "1"));
  // SiteB had a value and lost it, so it must not be listed. SiteC keeps an empty value and is
  // listed. SiteD lies under another group.
  ASSERT_TRUE(DeleteRegString(0, (below + "SiteB").c_str(), "value"));
  ASSERT_TRUE(SetRegString(0, (below + "SiteC").c_str(), "value", ""));
  ASSERT_TRUE(SetRegString(0, (kClient + "SiteD").c_str(), "value", "1"));

  SettingArray sites("CustomSites");
  ASSERT_EQ(sites.GetCount(), 2u);
  EXPECT_EQ(std::string(sites.Get(0)), "SiteA");
  EXPECT_EQ(std::string(sites.Get(1)), "SiteC");
  EXPECT_THROW(sites.Get(2), BadIndex);
  EXPECT_TRUE(sites.Find("SiteC"));
  EXPECT_FALSE(sites.Find("SiteB"));
  // Names are compared with case.
  EXPECT_FALSE(sites.Find("sitea"));
  EXPECT_EQ(SettingArray("Administrators").GetCount(), 0u);
  ExtensibleArray<Stringy, 2u> names;
  ReadSettingArray(nullptr, names);
  EXPECT_EQ(names.Length(), 0u);
}

}  // namespace
