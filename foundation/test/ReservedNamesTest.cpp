/*
 * Pins reserved names, prefixes and extensions to what the rest of the program may expect of them.
 * The settings path, the marker strings and the extensions are compared as exact texts, while the
 * storage names are only sorted into reserved and ordinary by applying the marker and its
 * exception together.
 */
#include "ReservedNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ReservedNames, SettingsPrefixIsTheRegistryPathWithSingleBackslashes) {
  EXPECT_STREQ(cRESERVED_SETTINGS_LOCATION, "HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\");
  // The length counts each escaped pair as one character and includes the trailing backslash, so a
  // doubled separator or a lost last one would show.
  EXPECT_EQ(std::strlen(cRESERVED_SETTINGS_LOCATION), 58u);
}

TEST(ReservedNames, MarkerAndItsException) {
  EXPECT_STREQ(cRESERVED_MARKER, "__");
  // The exception and delete prefixes both begin with the marker, so a test for the marker alone
  // would also catch names under the exception.
  EXPECT_STREQ(cRESERVED_EXCEPTION_PREFIX, "__ok");
  EXPECT_STREQ(cRESERVED_DELETE_PREFIX, "__del");
}

// The agent's own folders and files in its storage carry the marker and are
// not saved from it by the exception prefix; names meant to be ordinary
// (site content, libraries) do not carry it.
TEST(ReservedNames, OwnStorageNamesAreReservedAndOthersAreNot) {
  struct Row {
    const char* name;
    bool reserved;
  };
  const Row rows[] = {
      {cRESERVED_DIRECTORY_DATA, true},          {cRESERVED_DIRECTORY_GLOBAL, true},
      {cRESERVED_DIRECTORY_MODULE_STAGE, true},  {cRESERVED_FILENAME_REVOCATIONSTORE, true},
      {cRESERVED_FILENAME_FULL_REPORT_NEEDED, true}, {cRESERVED_DIRECTORY_DOWNLOAD, true},
      {cRESERVED_DIRECTORY_CACHE, true},         {cRESERVED_DIRECTORY_COMPLIANCE_DOCS, true},
      {cRESERVED_DIRECTORY_LOCAL, true},         {cRESERVED_PROFILE_TEMPNAME, true},
      {cRESERVED_APPEND_FILENAME, true},         {cRESERVED_CREATE_FILENAME, true},
      {cRESERVED_FILENAME_ACTION_MASTHEAD, true}, {cRESERVED_DIRECTORY_LIB, false},
      {cRESERVED_FILENAME_ENGINE, false},        {cRESERVED_SITE_MASTHEAD, false},
      {cRESERVED_SITE_FILELIST, false},          {cRESERVED_DIRECTORY_NOTATIONS, false},
      {cRESERVED_UIIMAGE_FILENAME, false},
  };
  for (const Row& row : rows) {
    const std::string name = row.name;
    // Searching with rfind from position 0 can match only at the start, which makes it a prefix
    // test. A name beginning "__del" is reserved, one beginning "__ok" is not, and neither is one
    // with "__" only further in.
    const bool reserved = name.rfind(cRESERVED_MARKER, 0) == 0 && name.rfind(cRESERVED_EXCEPTION_PREFIX, 0) != 0;
    EXPECT_EQ(reserved, row.reserved) << name;
  }
}

TEST(ReservedNames, ExtensionsStartWithADotOrAreEmpty) {
  struct Row {
    const char* extension;
    const char* text;
  };
  const Row rows[] = {
      {cRESERVED_EXTENSION, ".htm"},
      {cRESERVED_EXTENSION_LONG, ".html"},
      {cRESERVED_FILE_EXTENSION_TEXT, ".txt"},
      {cRESERVED_FILE_EXTENSION_ADVICE_FILE, ".rmf"},
      {cRESERVED_FILE_EXTENSION_ADVICE_POOL, ".rmg"},
      {cRESERVED_FILE_EXTENSION_SITE_DEFINITION, ".rmm"},
      {cRESERVED_FILE_EXTENSION_QUERIO_FILE, ".querio"},
      {cRESERVED_FILE_EXTENSION_SITE_LOG_FILE, ".log"},
      {cRESERVED_FILE_EXTENSION_SITE_BACKUP_LOG_FILE, ".bkg"},
      {cRESERVED_FILE_EXTENSION_NOTATION_TEMP, ".tmp"},
      {cRESERVED_FILE_EXTENSION_NOTATION, ".dat"},
      {cRESERVED_FILE_EXTENSION_DLL, ".so"},
      {cRESERVED_FILE_EXTENSION_SITE_DATA, ""},
      {cRESERVED_FILE_EXTENSION_PREFERENCES, ""},
      {cRESERVED_FILE_EXTENSION_PROFILE, ""},
  };
  for (const Row& row : rows) {
    // A null pointer ends the test at once, which keeps it distinct from the empty extensions in
    // the last three rows.
    ASSERT_NE(row.extension, nullptr);
    EXPECT_STREQ(row.extension, row.text);
  }
}

}  // namespace
