#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsFiles.h"
#include "SettingsManager.h"
#include "SettingsStore.h"

namespace {

using settingsfiles::SettingsFiles;

const std::string kKey = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_Test_Dated";
const std::string kPath = "HKEY_LOCAL_MACHINE\\" + kKey;
const std::string kPrefix = "HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

const char* const kFebruary = "15 Feb 2004 00:00:00 +0000";
const char* const kMarch = "Mon, 01 Mar 2004 00:00:00 +0000";
const char* const kMarchElsewhere = "01 Mar 2004 01:00:00 +0100";  // the same moment
const char* const kApril = "01 Apr 2004 00:00:00 +0000";

std::string Stored(const char* name) {
  char* text = nullptr;
  return GetRegString(0, kKey.c_str(), name, &text) ? text : "<none>";
}

SettingsManager& Manager() { return SettingsManager::The(); }

TEST(EffectiveDateTest, ChangesApplyUnlessOlderThanTheStoredDate) {
  struct Step {
    enum { Set, Delete, ResetDates, StoreRawDate } action;
    const char* value = nullptr;
    const char* date = nullptr;
    bool result = true;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* value;  // stored afterwards
    const char* date;
  };
  const Case cases[] = {
      {"an older change is ignored and succeeds",
       {{Step::Set, "v1", kMarch, true}, {Step::Set, "v2", kFebruary, true}},
       "v1",
       kMarch},
      {"an equal date applies", {{Step::Set, "v1", kMarch, true}, {Step::Set, "v2", kMarch, true}}, "v2", kMarch},
      {"an equal moment in another zone applies",
       {{Step::Set, "v1", kMarch, true}, {Step::Set, "v2", kMarchElsewhere, true}},
       "v2",
       kMarchElsewhere},
      {"a newer change applies", {{Step::Set, "v1", kMarch, true}, {Step::Set, "v2", kApril, true}}, "v2", kApril},
      {"without a stored date any change applies",
       {{Step::Set, "v1", kMarch, true}, {Step::ResetDates}, {Step::Set, "v2", kFebruary, true}},
       "v2",
       kFebruary},
      {"a stored date that is no time text stops nothing",
       {{Step::Set, "v1", kMarch, true}, {Step::StoreRawDate, nullptr, "garbage"}, {Step::Set, "v2", kFebruary, true}},
       "v2",
       kFebruary},
      {"a later deletion removes the value and keeps its date; an older set after it is ignored",
       {{Step::Set, "v1", kFebruary, true}, {Step::Delete, nullptr, kApril, true}, {Step::Set, "v2", kMarch, true}},
       "<none>",
       kApril},
      {"an older deletion is ignored",
       {{Step::Set, "v1", kMarch, true}, {Step::Delete, nullptr, kFebruary, true}},
       "v1",
       kMarch},
      {"a date that is no time text changes nothing",
       {{Step::Set, "v1", kMarch, true}, {Step::Set, "v2", "not a date", false}, {Step::Delete, nullptr, "", false}},
       "v1",
       kMarch},
      {"a date without a zone is refused",
       {{Step::Set, "v1", kMarch, true}, {Step::Set, "v2", "01 May 2004 00:00:00", false}},
       "v1",
       kMarch},
  };
  for (const Case& c : cases) {
    SettingsFiles files;
    for (const Step& step : c.steps) {
      switch (step.action) {
        case Step::Set:
          EXPECT_EQ(Manager().SetSetting(kKey.c_str(), step.value, step.date), step.result) << c.name;
          break;
        case Step::Delete:
          EXPECT_EQ(Manager().DeleteSetting(kKey.c_str(), step.date), step.result) << c.name;
          break;
        case Step::ResetDates:
          Manager().ResetSettingsEffectiveDates(kPrefix.c_str());
          break;
        case Step::StoreRawDate:
          ASSERT_TRUE(SetRegString(0, kKey.c_str(), "effective date", step.date));
          break;
      }
    }
    EXPECT_EQ(Stored("value"), c.value) << c.name;
    EXPECT_EQ(Stored("effective date"), c.date) << c.name;
    // What the store holds is what the file holds.
    files.Reload();
    EXPECT_EQ(Stored("value"), c.value) << c.name;
    EXPECT_EQ(Stored("effective date"), c.date) << c.name;
  }
}

TEST(EffectiveDateTest, ARefusedFirstChangeWritesNothing) {
  SettingsFiles files;
  EXPECT_FALSE(Manager().SetSetting(kKey.c_str(), "v", "yesterday"));
  EXPECT_FALSE(RegKeyExists(0, kKey.c_str()));
  EXPECT_EQ(files.ClientText(), "");
}

TEST(EffectiveDateTest, ReadingOneSetting) {
  SettingsFiles files;
  ASSERT_TRUE(Manager().SetSetting(kKey.c_str(), "v1", kMarch));
  ASSERT_TRUE(SetRegString(0, "Software\\Klonda\\CorvaneClient\\Settings\\Client\\_KLDClient_NoValue", "effective date",
                           kMarch));
  ASSERT_TRUE(SetRegString(0, "Flat", "value", "x"));

  InspectorSettingData data;
  ASSERT_TRUE(Manager().GetSettingData(kPath.c_str(), data));
  EXPECT_STREQ(data.m_name, "_KLDClient_Test_Dated");
  EXPECT_STREQ(data.m_value, "v1");
  EXPECT_STREQ(data.m_effectiveDate, kMarch);

  ASSERT_TRUE(Manager().GetSettingData((kPrefix + "_kldclient_novalue").c_str(), data));
  EXPECT_STREQ(data.m_name, "_KLDClient_NoValue");  // as stored
  EXPECT_EQ(data.m_value, nullptr);
  EXPECT_STREQ(data.m_effectiveDate, kMarch);

  EXPECT_FALSE(Manager().GetSettingData((kPrefix + "_KLDClient_Missing").c_str(), data));
  EXPECT_FALSE(Manager().GetSettingData(kKey.c_str(), data));
  EXPECT_FALSE(Manager().GetSettingData(("hkey_local_machine\\" + kKey).c_str(), data));
  EXPECT_FALSE(Manager().GetSettingData("HKEY_LOCAL_MACHINE\\Flat", data));
}

TEST(EffectiveDateTest, EnumeratingAndResettingSettingsBelowAPrefix) {
  const std::string client =
      "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\A]\nvalue = 1\neffective date = " + std::string(kMarch) +
      "\n[Software\\Klonda\\CorvaneClient\\GlobalOptions]\nx = 1\n"
      "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\B]\neffective date = " +
      kApril + "\n";
  SettingsFiles files(client.c_str());
  files.WriteRelay(
      "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\C]\nvalue = 3\n"
      "[Software\\Klonda\\CorvaneClient\\Settings\\Client\\A]\nvalue = relay\n");
  ReparseConfigFile();

  auto list = [](const std::string& prefix) {
    std::vector<std::string> rows;
    int handle = -1;
    InspectorSettingData data;
    while (Manager().GetNextSettingData(prefix.c_str(), handle, data)) {
      rows.push_back(std::string(data.m_name) + "=" + (data.m_value ? data.m_value : "<null>") + "@" +
                     (data.m_effectiveDate ? data.m_effectiveDate : "<null>"));
    }
    return rows;
  };
  EXPECT_EQ(list(kPrefix),
            (std::vector<std::string>{"A=1@" + std::string(kMarch), "B=<null>@" + std::string(kApril), "C=3@<null>"}));
  int handle = -1;
  InspectorSettingData data;
  EXPECT_FALSE(Manager().GetNextSettingData(kPrefix.c_str() + 19, handle, data));
  EXPECT_EQ(handle, -1);

  Manager().ResetSettingsEffectiveDates(kPrefix.c_str());
  EXPECT_EQ(list(kPrefix), (std::vector<std::string>{"A=1@<null>", "B=<null>@<null>", "C=3@<null>"}));
  Manager().ResetSettings((kPrefix + "A").c_str());
  EXPECT_EQ(list(kPrefix), (std::vector<std::string>{"A=relay@<null>", "B=<null>@<null>", "C=3@<null>"}));
  Manager().ResetSettings("Software\\Klonda\\CorvaneClient\\Settings\\Client\\");  // no hive prefix: nothing
  EXPECT_EQ(list(kPrefix).size(), 3u);
  Manager().ResetSettings(kPrefix.c_str());
  EXPECT_EQ(list(kPrefix), (std::vector<std::string>{"A=relay@<null>", "B=<null>@<null>", "C=3@<null>"}));
  char* value = nullptr;
  EXPECT_TRUE(GetRegString(0, "Software\\Klonda\\CorvaneClient\\GlobalOptions", "x", &value));
}

}  // namespace
