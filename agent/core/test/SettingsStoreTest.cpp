/*
 * Checks the settings store from the first load of a client file to rewrites that are killed,
 * raced by threads or followed by a failed folder sync. Tests point the store at files in a
 * temporary folder, change values through its functions, and compare two views: the store's table,
 * read with Copy or the typed getters, and the file, parsed afresh by ValueInFile. The two views
 * can differ, since a failed rewrite leaves the table changed and an edit of the file counts only
 * once its modification time changes. The tables belong to the process, so a test loads its own
 * files before it reads anything.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IniDictionary.h"
#include "SettingsFiles.h"
#include "SettingsManager.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace {

using settingsfiles::SettingsFiles;

// Section prefix of the named settings. A setting has a section of its own, this prefix plus its
// name, with the keys "value" and "effective date"; ValueInFile takes section and key joined by a
// colon.
const std::string kClient = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

struct Deleter {
  void operator()(dictionary* d) const { dictionary_del(d); }
};

// The value as a fresh reader of the file sees it; "<absent>" when none.
std::string ValueInFile(const std::string& path, const std::string& key) {
  // Parses the file itself, past the store's tables, so a change that never left memory is not
  // found here. The result is copied into a string before the dictionary is freed on return.
  std::unique_ptr<dictionary, Deleter> d(iniparser_load(path.c_str()));
  if (!d) return "<no file>";
  const char* value = dictionary_get(d.get(), key.c_str());
  return value ? value : "<absent>";
}

// Looks at the entry itself and not at a link's target. The mask keeps the permission bits
// together with set-user-ID, set-group-ID and sticky, so an unexpected special bit fails the
// comparison too.
mode_t Mode(const std::string& path) {
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// A set, because readdir gives names in no fixed order. Temporary files that a rewrite leaves
// behind show up as extra names.
std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  return names;
}

// The umask belongs to the whole process, so it is put back by the destructor, which also runs
// when an ASSERT leaves the test early.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
  ~UmaskScope() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// The length, then the text: another thread may lengthen the value between
// the two calls, and then the copy is tried again.
std::string Copy(const char* section, const char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t size = 0;
    if (!GetRegString(0, section, name, nullptr, &size)) return "<absent>";
    // The first call reports the size with the terminating null, the second the length without it:
    // "abcdef" gives 7, then 6. So the string built below does not include the null.
    std::vector<unsigned char> buffer(size);
    if (GetRegString(0, section, name, buffer.data(), &size)) {
      return std::string(reinterpret_cast<char*>(buffer.data()), size);
    }
  }
  // Reached only when the value was present at each of the 100 attempts and the copy failed each
  // time.
  return "<failed>";
}

// The default file is the client path plus ".default". When it is missing or cannot be copied, the
// store prints a message and still creates an empty client file. With the umask at 0, the mode
// 0600 has to come from the store itself.
TEST(SettingsStoreTest, FirstAccessCopiesTheDefaultFileOrCreatesAnEmptyOne) {
  UmaskScope mask(0);
  struct Case {
    const char* defaultKind;  // "file", "folder" or "none"
    const char* message;
  };
  const Case cases[] = {
      {"file", ""},
      {"none", "No default config file found\n"},
      {"folder", "Error copying default config file\n"},
  };
  for (const Case& c : cases) {
    // Null writes and loads nothing, so the ReparseConfigFile call below is the first access to
    // this path.
    SettingsFiles files(nullptr);
    std::string fallback = files.ClientPath() + ".default";
    if (std::string(c.defaultKind) == "file") {
      testsupport::WriteFile(fallback, "[S]\na = 1\n");
      ::chmod(fallback.c_str(), 0644);
      settingsfiles::SetUniqueTime(fallback);
    } else if (std::string(c.defaultKind) == "folder") {
      ::mkdir(fallback.c_str(), 0755);
    }
    testing::internal::CaptureStderr();
    ReparseConfigFile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.defaultKind;
    EXPECT_EQ(Mode(files.ClientPath()), 0600u) << c.defaultKind;
    if (std::string(c.defaultKind) == "file") {
      EXPECT_EQ(files.ClientText(), "[S]\na = 1\n");
      EXPECT_EQ(Copy("S", "a"), "1");
    } else {
      EXPECT_EQ(files.ClientText(), "") << c.defaultKind;
      EXPECT_TRUE(RegKeyExists(0, "Nothing") == false);
    }
  }
}

// A umask can only take bits away, and 0277 would turn a plain 0600 into 0400. Creating the file
// and rewriting it are checked apart, since each has to arrive at the full mode.
TEST(SettingsStoreTest, TheClientFileIsMode0600WhateverTheUmask) {
  for (mode_t mask : {00, 022, 0277}) {
    UmaskScope scope(mask);
    SettingsFiles files(nullptr);
    ReparseConfigFile();
    EXPECT_EQ(Mode(files.ClientPath()), 0600u) << "created, umask " << mask;
    files.Reload();
    ASSERT_TRUE(SetRegString(0, "S", "password", "secret"));
    EXPECT_EQ(Mode(files.ClientPath()), 0600u) << "rewritten, umask " << mask;
  }
  // A file that was there before is replaced by a 0600 one on the first write.
  SettingsFiles files("[S]\na = 1\n");
  ::chmod(files.ClientPath().c_str(), 0644);
  ASSERT_TRUE(SetRegString(0, "S", "a", "2"));
  EXPECT_EQ(Mode(files.ClientPath()), 0600u);
}

// The client file lies over the relay file. A value in both reads as the client's, setting a relay
// value writes it to the client file only, and deleting it there uncovers the relay's value again.
// The relay file itself stays as it was.
TEST(SettingsStoreTest, RelayValuesFillWhatTheClientFileLacks) {
  SettingsFiles files("[Software\\Klonda\\Shared]\nboth = client\n");
  files.WriteRelay("[Software\\Klonda\\Shared]\nboth = relay\nonly = relay\n[Software\\Klonda\\RelayOnly]\nx = 1\n");
  // WriteRelay sets the path but loads nothing, and the client file was loaded before the relay
  // file existed, so the tables need this load.
  ReparseConfigFile();
  const char* shared = "Software\\Klonda\\Shared";
  EXPECT_EQ(Copy(shared, "both"), "client");
  EXPECT_EQ(Copy(shared, "only"), "relay");
  EXPECT_TRUE(RegKeyExists(0, "software\\klonda\\relayonly"));
  ASSERT_TRUE(SetRegString(0, shared, "only", "mine"));
  EXPECT_EQ(Copy(shared, "only"), "mine");
  EXPECT_EQ(ValueInFile(files.ClientPath(), "Software\\Klonda\\Shared:only"), "mine");
  ASSERT_TRUE(DeleteRegString(0, shared, "only"));
  EXPECT_EQ(Copy(shared, "only"), "relay");
  EXPECT_EQ(ValueInFile(files.ClientPath(), "Software\\Klonda\\Shared:only"), "<absent>");
  EXPECT_EQ(ValueInFile(files.RelayPath(), "Software\\Klonda\\Shared:only"), "relay");
}

// A section found in both files is listed once, at its place and in the spelling of the client
// file: "B" and "b" give one "B". Within it, values the client lacks come from the relay,
// including "d", which is deleted from the client's section first.
TEST(SettingsStoreTest, EnumerationGivesClientSectionsThenTheRelayOnes) {
  SettingsFiles files("[A]\nv = a\n[B]\nv = b\nd = client\n");
  files.WriteRelay("[b]\nv = relay-b\nr = relay-r\nd = relay-d\n[C]\nv = c\n");
  ReparseConfigFile();
  ASSERT_TRUE(DeleteRegString(0, "B", "d"));
  std::vector<std::string> names;
  std::vector<std::string> values;
  // Minus one starts the enumeration, and each successful call moves the handle on to the next
  // section. It is no section itself, so reading a value with it fails, as the end of the test
  // checks.
  int handle = -1;
  char* name = nullptr;
  while (GetRegNextSectionName(handle, &name)) {
    names.push_back(name);
    char* value = nullptr;
    std::string row;
    // "V" is stored as "v", so this also checks that lookups within a section ignore letter case.
    for (const char* entry : {"V", "r", "d", "missing"}) {
      bool found = GetRegSectionValue(handle, entry, &value);
      row += std::string(entry) + "=" + (found ? (value ? value : "<null>") : "<none>") + " ";
    }
    values.push_back(row);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(values, (std::vector<std::string>{
                        "V=a r=<none> d=<none> missing=<none> ",
                        "V=b r=relay-r d=relay-d missing=<none> ",
                        "V=c r=<none> d=<none> missing=<none> ",
                    }));
  EXPECT_FALSE(GetRegSectionValue(-1, "v", &name));
  EXPECT_FALSE(GetRegSectionValue(999, "v", &name));
}

TEST(SettingsStoreTest, AHandEditIsSeenWhenTheModificationTimeChanges) {
  SettingsFiles files("[S]\na = 1\n");
  struct stat before;
  ASSERT_EQ(::stat(files.ClientPath().c_str(), &before), 0);
  testsupport::WriteFile(files.ClientPath(), "[S]\na = 2\n");
  // Puts the old time back after the edit. The store goes by that time and not by the content, so
  // it still answers "1" until Reload gives the file a new time.
  struct timespec same[2] = {{0, UTIME_OMIT}, {before.st_mtime, 0}};
  ::utimensat(AT_FDCWD, files.ClientPath().c_str(), same, 0);
  ReparseConfigFile();
  EXPECT_EQ(Copy("S", "a"), "1");
  files.Reload();
  EXPECT_EQ(Copy("S", "a"), "2");
}

// Setting a value under another spelling changes the existing entry and adds no second one, and
// the file keeps the spelling it had.
TEST(SettingsStoreTest, KeyPathsAndNamesIgnoreLetterCase) {
  SettingsFiles files("[Software\\Klonda\\Mixed]\nName = x\n");
  EXPECT_EQ(Copy("SOFTWARE\\klonda\\mixed", "nAME"), "x");
  ASSERT_TRUE(SetRegString(0, "software\\KLONDA\\MIXED", "NAME", "y"));
  EXPECT_EQ(files.ClientText(), "\n[Software\\Klonda\\Mixed]\nName                           = y\n\n");
}

// Numbers are read from the front of the text, and whatever follows them is ignored. Out-of-range
// values stop at the largest one, so 4294967296 reads as 4294967295 in 32 bits, while -1 wraps
// round to that same number. Text without digits gives 0 and still counts as found; only an absent
// value returns false.
TEST(SettingsStoreTest, ConvertingAndCopyingReads) {
  SettingsFiles files;
  struct Case {
    const char* stored;
    std::uint32_t asUint32;
    long long asInt64;
  };
  const Case cases[] = {
      {"42", 42, 42},
      {"  7x", 7, 7},
      {"-1", 4294967295u, -1},
      {"+5", 5, 5},
      {"4294967295", 4294967295u, 4294967295LL},
      {"4294967296", 4294967295u, 4294967296LL},
      {"99999999999999999999999", 4294967295u, 9223372036854775807LL},
      {"word", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetRegString(0, "N", "n", c.stored));
    // Both start at 1 so that an expected 0 must really have been written.
    std::uint32_t u = 1;
    long long i = 1;
    EXPECT_TRUE(GetRegUint32(0, "N", "n", &u));
    EXPECT_TRUE(GetRegInt64(0, "N", "n", &i));
    EXPECT_EQ(u, c.asUint32) << c.stored;
    EXPECT_EQ(i, c.asInt64) << c.stored;
  }
  std::uint32_t u = 0;
  EXPECT_FALSE(GetRegUint32(0, "N", "absent", &u));
  ASSERT_TRUE(SetRegUint32(0, "N", "u", 4294967295u));
  // Written as a subtraction because 9223372036854775808 does not fit a long long before the minus
  // sign is applied.
  ASSERT_TRUE(SetRegInt64(0, "N", "i", -9223372036854775807LL - 1));
  EXPECT_EQ(Copy("N", "u"), "4294967295");
  EXPECT_EQ(Copy("N", "i"), "-9223372036854775808");

  ASSERT_TRUE(SetRegString(0, "N", "t", "abcdef"));
  unsigned char buffer[8] = {};
  std::uint32_t size = 0;
  EXPECT_TRUE(GetRegString(0, "N", "t", nullptr, &size));
  EXPECT_EQ(size, 7u);
  // One byte short: six letters need seven with the null, so the call fails. With 7 it succeeds
  // and sets the size to 6, the length without the null.
  size = 6;
  EXPECT_FALSE(GetRegString(0, "N", "t", buffer, &size));
  size = 7;
  EXPECT_TRUE(GetRegString(0, "N", "t", buffer, &size));
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "abcdef");
  EXPECT_FALSE(GetRegString(0, "N", "t", buffer, nullptr));
}

// The checked reader is stricter than GetRegUint32: only leading spaces and then digits, with a
// result from 1 to 500. Anything else gives the default 10, which is also written over the bad
// text. The call returns true in both cases, because the setting exists.
TEST(SettingsStoreTest, BadNumericValuesAreRepairedInTheFile) {
  SettingsFiles files;
  struct Case {
    const char* stored;
    std::uint32_t result;
    bool repaired;
  };
  // The two long texts mark the length limit. Both would read as 25, but the one with 31
  // characters is accepted and the one with 32 is replaced by the default.
  const std::string blanks29(29, ' ');
  const std::string thirtyOne = blanks29 + "25";
  const std::string thirtyTwo = blanks29 + " 25";
  const Case cases[] = {
      {"  25", 25, false},
      {"25 ", 10, true},
      {"-5", 10, true},
      {"+5", 10, true},
      {"\t25", 10, true},
      {"0", 10, true},
      {"501", 10, true},
      {"500", 500, false},
      {"1", 1, false},
      {"", 10, true},
      {"   ", 10, true},
      {"1234567890123456789012345678901234567890", 10, true},
      {thirtyOne.c_str(), 25, false},
      {thirtyTwo.c_str(), 10, true},
      {"12abc", 10, true},
  };
  const std::string name = "_KLDClient_Test_Numeric";
  const std::string key = kClient + name + ":value";
  for (const Case& c : cases) {
    ASSERT_TRUE(SetSettingValueString(name.c_str(), c.stored));
    // The date is set so that the loop can check that a repair changes the value and leaves its
    // effective date alone.
    ASSERT_TRUE(SetSettingDateString(name.c_str(), "01 Mar 2004 00:00:00 +0000"));
    std::uint32_t out = 0;
    EXPECT_TRUE(GetSettingValueNumeric(name.c_str(), out, 1, 500, 10)) << '"' << c.stored << '"';
    EXPECT_EQ(out, c.result) << '"' << c.stored << '"';
    EXPECT_EQ(ValueInFile(files.ClientPath(), key), c.repaired ? "10" : c.stored) << '"' << c.stored << '"';
    EXPECT_EQ(ValueInFile(files.ClientPath(), kClient + name + ":effective date"), "01 Mar 2004 00:00:00 +0000");
  }

  // Absent: the default, false, nothing written.
  std::string before = files.ClientText();
  std::uint32_t out = 0;
  EXPECT_FALSE(GetSettingValueNumeric("_KLDClient_Test_Absent", out, 1, 500, 10));
  EXPECT_EQ(out, 10u);
  EXPECT_EQ(files.ClientText(), before);

  // With minimum 0 the empty value is a valid 0 and stays.
  ASSERT_TRUE(SetSettingValueString(name.c_str(), ""));
  EXPECT_TRUE(GetSettingValueNumeric(name.c_str(), out, 0, 500, 10));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(ValueInFile(files.ClientPath(), key), "");

  // The default is written as it is, even outside the bounds.
  ASSERT_TRUE(SetSettingValueString(name.c_str(), "x"));
  EXPECT_TRUE(GetSettingValueNumeric(name.c_str(), out, 1, 5, 99));
  EXPECT_EQ(out, 99u);
  EXPECT_EQ(ValueInFile(files.ClientPath(), key), "99");
}

// Only "0" and "1" stay as they are. The default passed here is true, so "yes" and "2" both read
// as true and become "1" in the file.
TEST(SettingsStoreTest, BooleanSettings) {
  SettingsFiles files;
  struct Case {
    const char* stored;
    bool result;
    const char* inFile;
  };
  const Case cases[] = {{"1", true, "1"}, {"0", false, "0"}, {"yes", true, "1"}, {"2", true, "1"}};
  const char* name = "_KLDClient_Test_Flag";
  for (const Case& c : cases) {
    ASSERT_TRUE(SetSettingValueString(name, c.stored));
    // Starts as the opposite of the expected result, so a call that left it untouched would fail
    // the check.
    bool out = !c.result;
    EXPECT_TRUE(GetSettingValueBoolean(name, out, true)) << c.stored;
    EXPECT_EQ(out, c.result) << c.stored;
    EXPECT_EQ(ValueInFile(files.ClientPath(), kClient + name + ":value"), c.inFile) << c.stored;
  }
  bool out = true;
  EXPECT_FALSE(GetSettingValueBoolean("_KLDClient_Test_NoFlag", out, false));
  EXPECT_FALSE(out);
  ASSERT_TRUE(SetSettingValueBoolean(name, false));
  EXPECT_EQ(ValueInFile(files.ClientPath(), kClient + name + ":value"), "0");
}

// The size given must have room for the null: "abcdef" fails with 6 and fits in 7. The exists flag
// tells the two failures apart, being false when the setting is absent and true when the buffer is
// too small.
TEST(SettingsStoreTest, SettingTextsAndTheirBuffers) {
  SettingsFiles files;
  const char* name = "_KLDClient_Test_Text";
  unsigned char buffer[32];
  bool exists = true;
  EXPECT_FALSE(GetSettingValueString(name, buffer, 6, exists));
  EXPECT_FALSE(exists);
  ASSERT_TRUE(SetSettingValueString(name, "abcdef"));
  EXPECT_FALSE(GetSettingValueString(name, buffer, 6, exists));
  EXPECT_TRUE(exists);
  EXPECT_TRUE(GetSettingValueString(name, buffer, 7, exists));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "abcdef");

  std::uint32_t size = sizeof buffer;
  std::string path = "HKEY_LOCAL_MACHINE\\" + kClient + name;
  EXPECT_TRUE(GetRegSettingString(path.c_str(), buffer, &size, exists));
  // This function counts the null in the size it returns, so the result is 7, where GetRegString
  // reports 6 for the same text.
  EXPECT_EQ(size, 7u);
  // The setting is there but has no date yet, so the call fails while exists is true. The date set
  // below has 26 characters and so needs 27 bytes.
  EXPECT_FALSE(GetSettingDateString(name, buffer, sizeof buffer, exists));
  EXPECT_TRUE(exists);
  ASSERT_TRUE(SetSettingDateString(name, "01 Mar 2004 00:00:00 +0000"));
  EXPECT_FALSE(GetSettingDateString(name, buffer, 26, exists));
  EXPECT_TRUE(GetSettingDateString(name, buffer, 27, exists));
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "01 Mar 2004 00:00:00 +0000");
  EXPECT_EQ(ValueInFile(files.ClientPath(), kClient + name + ":value"), "abcdef");
}

// Makes rewrites fail in two ways, with no path set and with a path in a folder that does not
// exist. Each must return false, leave the real file as it was and keep the value out of the
// messages.
TEST(SettingsStoreTest, AFailedRewriteReportsFalseKeepsTheFileAndLogsNoValue) {
  SettingsFiles files;
  const std::string secret = "pr0xy-Secret!";
  ASSERT_TRUE(SetSettingValueString("_KLDClient_Comm_ProxyPass", "old"));
  std::string before = files.ClientText();

  testing::internal::CaptureStderr();
  ::unsetenv("KLDClientConfigPath");
  EXPECT_FALSE(SetSettingValueString("_KLDClient_Comm_ProxyPass", secret.c_str()));
  ::setenv("KLDClientConfigPath", (files.Folder() + "/missing/client.ini").c_str(), 1);
  EXPECT_FALSE(SetSettingValueString("_KLDClient_Comm_ProxyPass", secret.c_str()));
  EXPECT_FALSE(SetRegString(0, "Software\\Klonda\\Server", "Password", secret.c_str()));
  // This load fails too, and a failed load must not clear the tables: the last check still finds
  // the new value there.
  ReparseConfigFile();
  ::setenv("KLDClientConfigPath", files.ClientPath().c_str(), 1);
  std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(log.find(secret), std::string::npos) << log;
  // Position 0 means that the log begins with this message, as the first failure is the one
  // without a path.
  EXPECT_EQ(log.find("KLDClientConfigPath must be set\n"), 0u) << log;
  EXPECT_EQ(files.ClientText(), before);
  EXPECT_EQ(FolderEntries(files.Folder()), (std::set<std::string>{"client.ini"}));
  // The table keeps the change until the next reload.
  unsigned char buffer[32];
  bool exists = false;
  EXPECT_TRUE(GetSettingValueString("_KLDClient_Comm_ProxyPass", buffer, sizeof buffer, exists));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), secret);
}

TEST(SettingsStoreTest, APlantedLinkIsNeverFollowedAndNoTemporaryFileStays) {
  SettingsFiles files;
  std::string victim = files.Folder() + "/victim";
  testsupport::WriteFile(victim, "untouched");
  // The link has the settings file's name plus ".tmp". A rewrite that opened that name and
  // followed the link would overwrite the victim file. The link must still be there afterwards,
  // with no further file beside it.
  ASSERT_EQ(::symlink(victim.c_str(), (files.ClientPath() + ".tmp").c_str()), 0);
  ASSERT_TRUE(SetRegString(0, "S", "a", "1"));
  EXPECT_EQ(testsupport::ReadFile(victim), "untouched");
  EXPECT_EQ(FolderEntries(files.Folder()), (std::set<std::string>{"client.ini", "client.ini.tmp", "victim"}));
  EXPECT_EQ(ValueInFile(files.ClientPath(), "S:a"), "1");
}

TEST(SettingsStoreTest, AKilledWriterAlwaysLeavesTheOldOrTheNewFileWhole) {
  SettingsFiles files;
  // Large values make a rewrite last long enough for some kills to land inside it. Both have
  // 400003 bytes, so the size alone would not tell the old file from the new one.
  const std::string oldValue = "old" + std::string(400000, 'o');
  const std::string newValue = "new" + std::string(400000, 'n');
  ASSERT_TRUE(SetRegString(0, "Software\\Klonda\\Crash", "value", newValue.c_str()));
  ASSERT_TRUE(SetRegString(0, "Software\\Klonda\\Crash", "other", "x"));
  // The complete file is kept for each of the two values, taken after "other" exists, so that the
  // trials can compare every byte and notice a lost neighbour as well.
  const std::string newFile = files.ClientText();
  ASSERT_TRUE(SetRegString(0, "Software\\Klonda\\Crash", "value", oldValue.c_str()));
  const std::string oldFile = files.ClientText();

  // A fixed seed gives the same series of delays on each run, from 0 to 19999 microseconds.
  std::mt19937 random(5);
  int newSeen = 0;
  for (int trial = 0; trial < 150; ++trial) {
    // The child has its own copy of the tables and never leaves its loop, so it can end only by a
    // signal. Only the file carries over from one trial to the next; the parent's tables do not
    // change.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 1;; ++i)
        SetRegString(0, "Software\\Klonda\\Crash", "value", (i % 2 ? newValue : oldValue).c_str());
    }
    ::usleep(random() % 20000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string text = files.ClientText();
    ASSERT_TRUE(text == oldFile || text == newFile) << "trial " << trial << ", " << text.size() << " bytes";
    std::string value = ValueInFile(files.ClientPath(), "Software\\Klonda\\Crash:value");
    ASSERT_TRUE(value == oldValue || value == newValue) << "trial " << trial;
    if (text == newFile) ++newSeen;
  }
  // Shows that some children did finish a rewrite before the kill. Without it the test would pass
  // even if the file had never changed.
  EXPECT_GT(newSeen, 0);
  // Kills that landed inside a rewrite left its unfinished file beside the
  // settings file, never in its place.
  EXPECT_GT(FolderEntries(files.Folder()).size(), 1u);
}

TEST(SettingsStoreTest, ThreadsSettingAndReadingAtOnceKeepTheFileConsistent) {
  SettingsFiles files;
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  std::mutex problemLock;
  std::string problem;  // the first one seen
  // The threads report through this function under a lock, and only the first problem is kept,
  // since later ones often follow from it. The main thread reads the text after all of them have
  // been joined.
  auto report = [&](const std::string& text) {
    std::lock_guard<std::mutex> hold(problemLock);
    if (problem.empty()) problem = text;
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t, &report] {
      std::string own = "Software\\Klonda\\Thread" + std::to_string(t);
      // Each thread writes 0, 1, 2 and so on to its own section, so the numbers read from a
      // section may never go down. Minus one stands for nothing read yet.
      std::vector<long> seen(kThreads, -1);
      for (int i = 0; i < kRounds; ++i) {
        if (!SetRegString(0, own.c_str(), "value", std::to_string(i).c_str())) report("set failed");
        if (!SetSettingValueNumeric(("_KLDClient_Thread_" + std::to_string(t)).c_str(), i)) report("numeric failed");
        for (int other = 0; other < kThreads; ++other) {
          std::string section = "Software\\Klonda\\Thread" + std::to_string(other);
          std::string text = Copy(section.c_str(), "value");
          if (text == "<absent>") continue;
          long number = std::strtol(text.c_str(), nullptr, 10);
          // Three things count as wrong: text that is not exactly one number, a number lower than
          // one seen before, and an own value other than the one just set. The last two would mean
          // that a change was lost.
          if (text != std::to_string(number) || number < seen[other] || (other == t && number != i)) {
            report("thread " + std::to_string(t) + " round " + std::to_string(i) + " read \"" + text + "\" of " +
                   std::to_string(other) + " after " + std::to_string(seen[other]));
          }
          seen[other] = number;
        }
      }
    });
  }
  // Reloads all through the run, so that a load may fall between other threads' changes. A load
  // that put an older table back would show up as a number going down.
  std::thread reloader([&] {
    while (!done) {
      ReparseConfigFile();
      ::usleep(200);
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Set only after the writers have ended, and before the join below, which would otherwise wait
  // forever.
  done = true;
  reloader.join();

  EXPECT_EQ(problem, "");
  // The final values are checked after a fresh load, both in the file and through the store. They
  // must be 59, the last of 60 rounds; the default 7 would show that a numeric setting had been
  // lost.
  files.Reload();
  for (int t = 0; t < kThreads; ++t) {
    std::string section = "Software\\Klonda\\Thread" + std::to_string(t);
    EXPECT_EQ(ValueInFile(files.ClientPath(), section + ":value"), std::to_string(kRounds - 1));
    EXPECT_EQ(Copy(section.c_str(), "value"), std::to_string(kRounds - 1));
    std::uint32_t out = 0;
    EXPECT_TRUE(GetSettingValueNumeric(("_KLDClient_Thread_" + std::to_string(t)).c_str(), out, 0, 1000, 7));
    EXPECT_EQ(out, static_cast<std::uint32_t>(kRounds - 1));
  }
}

// In a folder that can be written but not opened (mode 0300), a rename works
// and the folder sync after it fails. The change was made: the default copy
// and the rewrite both succeed, so the effective date is stored with the
// value and an older change that comes later is ignored. As root the check
// runs as an unprivileged user, for whom the mode holds.
TEST(SettingsStoreTest, AFolderThatCannotBeSyncedAfterTheRenameFailsNoWrite) {
  testsupport::TempDir outer;
  const std::string folder = outer.File("settings");
  const std::string client = folder + "/client.ini";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  testsupport::WriteFile(client + ".default", "\n[Software\\Klonda\\Seed]\nvalue = seeded\n\n");
  settingsfiles::SetUniqueTime(client + ".default");
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    // Lets the unprivileged user pass through the outer folder without listing it. The inner
    // folder and the default file become that user's own, so the child can change the mode and
    // read the file.
    ASSERT_EQ(::chmod(outer.Path().c_str(), 0711), 0);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((client + ".default").c_str(), kNobody, kNobody), 0);
  }
  const std::string errors = outer.File("stderr");
  // Opened before the fork, while the process may still create files in the outer folder. The
  // child only takes over the descriptor as its stderr.
  const int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errorFile, 0);
  const std::string key = kClient + "_KLDClient_Synced";
  // The identity and the folder's mode are changed in a child so that the test process keeps its
  // own user and its own tables. The child leaves through _exit, which skips destructors and exit
  // handlers, and each exit code from 10 to 17 names the step that failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::dup2(errorFile, 2) < 0) ::_exit(10);
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(11);
    if (::chmod(folder.c_str(), 0300) != 0) ::_exit(12);
    ::unsetenv("KLDRelayConfigPath");
    ::setenv("KLDClientConfigPath", client.c_str(), 1);
    ReparseConfigFile();
    char* text = nullptr;
    if (!GetRegString(0, "Software\\Klonda\\Seed", "value", &text) || std::string(text) != "seeded") ::_exit(13);
    if (!SettingsManager::The().SetSetting(key.c_str(), "march", "Mon, 01 Mar 2004 00:00:00 +0000")) ::_exit(14);
    // Older than the March date already stored, so the change is ignored, yet the call still
    // returns true. The next two checks show that value and date both stayed.
    if (!SettingsManager::The().SetSetting(key.c_str(), "february", "15 Feb 2004 00:00:00 +0000")) ::_exit(15);
    if (!GetRegString(0, key.c_str(), "value", &text) || std::string(text) != "march") ::_exit(16);
    if (!GetRegString(0, key.c_str(), "effective date", &text) ||
        std::string(text) != "Mon, 01 Mar 2004 00:00:00 +0000")
      ::_exit(17);
    ::_exit(0);
  }
  ::close(errorFile);
  int status = 0;
  // The child must have ended before the mode goes back to 0700, which makes the folder readable
  // again for the parent.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ValueInFile(client, key + ":effective date"), "Mon, 01 Mar 2004 00:00:00 +0000");
  EXPECT_EQ(ValueInFile(client, key + ":value"), "march");
  // The sync message proves that the sync did fail in this run, so the successes above were
  // reached in spite of it. The other two checks make sure that the default copy was not reported
  // as failed and that the value is not in the messages.
  const std::string reported = testsupport::ReadFile(errors);
  EXPECT_EQ(reported.find("Error copying default config file"), std::string::npos) << reported;
  EXPECT_NE(reported.find("Could not sync the folder '" + folder + "'"), std::string::npos) << reported;
  EXPECT_EQ(reported.find("march"), std::string::npos) << reported;
}

}  // namespace
