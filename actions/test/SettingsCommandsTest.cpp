/*
 * Runs setting, administrator, rights and action lock lines and checks the outcome, the writes
 * they ask for and the relay selections they set off. Table rows go through Check, which clears
 * the recordings, runs one script and compares; RecordingServices notes each write as text. Flags
 * such as lockConsole and storeAccepts are not cleared and hold for the rest of a test. The last
 * two tests turn on realStore, so the writes reach the settings store and are read back from
 * there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ActionTestSupport.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "Site.h"
#include "URL.h"

namespace {

using actiontest::RecordingServices;
using actiontest::ScriptedEvaluator;
using actiontest::ScriptRun;
using Log = std::vector<std::string>;

const std::string& kRoot = actiontest::kSettingsRoot;
// A macro, so that the quoted date joins the string literals around it in the tables. kDate is the
// same date without quotes, the form in which writes name it.
#define DATE "\"Sun, 01 Jan 2023 10:00:00 +0000\""
const std::string kDate = "Sun, 01 Jan 2023 10:00:00 +0000";

// One script line and what it should leave behind. The writes are listed even where the store
// refuses them.
struct SettingCase {
  const char* script;
  bool failed;
  const char* note;  // the failure note; null: success; "": no log line
  Log writes;        // $R: the settings root, $D: the date
  int relaySelects;
};

// The search goes on after the inserted text, so a replacement is never searched again for the
// same mark. $RClient\a gives the settings root followed by Client\a.
std::string Expand(std::string text) {
  for (auto [from, to] : {std::pair<std::string, std::string>{"$R", kRoot}, {"$D", kDate}})
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

class SettingsCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Two sites whose decoded URLs both end with "shared/site".
    first = std::make_unique<Site>(Stringy("alpha"), URL(ConstData("http://one.example/shared/site")));
    // An ending that fits both sites, such as SHARED/site, picks alpha; two.example/shared/site
    // picks this one, although its URL has capitals.
    second = std::make_unique<Site>(Stringy("beta"), URL(ConstData("http://two.example/Shared/Site")));
  }

  // Runs one line in a fresh ScriptRun and compares everything it left. The recordings are cleared
  // first, so a row does not depend on what the rows before it logged or wrote.
  void Check(const SettingCase& c) {
    services.log.clear();
    services.writes.clear();
    services.relaySelects = 0;
    ScriptRun run(c.script);
    run.RunToEnd();
    EXPECT_EQ(run.failed, c.failed) << c.script;
    Log expected;
    if (!c.note) {
      // Keyword and arguments come from the command after the run, so a row need not repeat them.
      expected.push_back("Command succeeded " + std::string(run.command.GetKeyword()) + " " +
                         std::string(run.command.GetArguments().Text()) + " (remedon 1234)");
    } else if (*c.note) {
      expected.push_back("Command failed (" + std::string(c.note) + ") " + std::string(run.command.GetKeyword()) +
                         " " + std::string(run.command.GetArguments().Text()) + " (remedon 1234)");
    }
    EXPECT_EQ(services.log, expected) << c.script;
    Log writes;
    for (const std::string& w : c.writes) writes.push_back(Expand(w));
    EXPECT_EQ(services.writes, writes) << c.script;
    EXPECT_EQ(services.relaySelects, c.relaySelects) << c.script;
  }

  RecordingServices services;
  ScriptedEvaluator evaluator;
  std::unique_ptr<Site> first, second;
};

TEST_F(SettingsCommandsTest, SettingAndSettingDelete) {
  // The notes show how far a line was understood: name, value, on, date, for, target. The word on
  // is refused in capitals, while __lockstate and a site's URL match in any case. A relay setting
  // starts one selection when set or deleted for the client, none when set for a site. An empty
  // note marks the rows where setting delete fails without a log line, as for a missing name or
  // __LockState.
  const SettingCase cases[] = {
      {"setting \"my name\"=\"5\" on " DATE " for client", false, nullptr,
       {"set $RClient\\my name = 5 @ $D"}, 0},
      // Decoded, then encoded again with lower-case digits; the value decoded.
      {"setting a%2Fb%3a=x%41%20y on " DATE " for client", false, nullptr,
       {"set $RClient\\a%2fb%3a = xA y @ $D"}, 0},
      {"setting empty= on " DATE " for client", false, nullptr, {"set $RClient\\empty =  @ $D"}, 0},
      {"setting novalue on " DATE " for client", true, "Missing setting value", {}, 0},
      {"setting =v on " DATE " for client", true, "Missing setting name", {}, 0},
      {"setting", true, "Missing setting name", {}, 0},
      {"setting a=b", true, "Missing 'on' keyword", {}, 0},
      {"setting a=b ON " DATE " for client", true, "Missing 'on' keyword", {}, 0},
      {"setting a=b on", true, "Missing effective date", {}, 0},
      {"setting a=b on " DATE, true, "Missing 'for' keyword", {}, 0},
      {"setting a=b on " DATE " for", true, "syntax error", {}, 0},
      {"setting a=b on " DATE " for current", true, "Missing 'site' keyword", {}, 0},
      {"setting a=b on " DATE " for elsewhere", true, "Invalid command syntax", {}, 0},
      {"setting a=b on " DATE " for site", true, "Invalid command syntax", {}, 0},
      {"setting a=b on " DATE " for site nowhere", true, "Invalid command syntax", {}, 0},
      {"setting a=b on " DATE " for site \"SHARED/site\"", false, nullptr, {"set $RSites\\alpha\\a = b @ $D"}, 0},
      {"setting a=b on " DATE " for site beta.example/shared/site/longer/than/any", true, "Invalid command syntax",
       {}, 0},
      {"setting __LockState=maybe on " DATE " for client", true, "invalid setting command for action lock", {}, 0},
      {"setting __lockstate=TRUE on " DATE " for client", false, nullptr, {"set $RClient\\__lockstate = TRUE @ $D"},
       0},
      {"setting __RelayServer1=r on " DATE " for client", false, nullptr, {"set $RClient\\__RelayServer1 = r @ $D"},
       1},
      {"setting __relayselect_automatic=1 on " DATE " for client", false, nullptr,
       {"set $RClient\\__relayselect_automatic = 1 @ $D"}, 1},
      {"setting __RelayServer1=r on " DATE " for site two.example/shared/site", false, nullptr,
       {"set $RSites\\beta\\__RelayServer1 = r @ $D"}, 0},
      {"setting delete a%41 on " DATE " for client", false, nullptr, {"delete $RClient\\aA @ $D"}, 0},
      {"setting delete __RelayServer2 on " DATE " for client", false, nullptr,
       {"delete $RClient\\__RelayServer2 @ $D"}, 1},
      {"setting delete", true, "", {}, 0},
      {"setting delete __LockState on " DATE " for client", true, "", {}, 0},
      {"setting delete a on " DATE " for current", true, "", {}, 0},
      {"setting delete a on " DATE " for", true, "syntax error", {}, 0},
      {"setting delete a on " DATE " for site none", true, "Invalid command syntax", {}, 0},
  };
  for (const SettingCase& c : cases) Check(c);
}

TEST_F(SettingsCommandsTest, LockStateNeedsTheConsoleAsLockController) {
  // The value true is good here; the line is refused because of the lock controller, with the same
  // note as for a bad value.
  services.lockConsole = false;
  Check({"setting __LockState=true on " DATE " for client", true, "invalid setting command for action lock", {}, 0});
  Check({"action lock indefinite " DATE, true, "Lock controller is not console", {}, 0});
}

TEST_F(SettingsCommandsTest, RefusedWritesAndTheAdministratorCommands) {
  // An administrator is a key below Administrators: add writes allow, delete removes it. In the
  // name / becomes %2f but a space stays. The lock is one value, __LockState: true for good, false
  // for unlocked, or the expiration date, with the last date of the line as the effective one. A
  // single date after until is therefore one too few.
  const SettingCase cases[] = {
      {"administrator add \"Jane Doe\" on " DATE, false, nullptr, {"set $RAdministrators\\Jane Doe = allow @ $D"}, 0},
      {"administrator delete j%2Fd on " DATE, false, nullptr, {"delete $RAdministrators\\j%2fd @ $D"}, 0},
      {"administrator add", true, "", {}, 0},
      {"administrator add jane", true, "Missing 'on' keyword", {}, 0},
      {"administrator add jane on", true, "Missing effective date", {}, 0},
      {"administrative rights enable on " DATE, false, nullptr,
       {"set $RClient\\__AdministrativeRights = enabled @ $D"}, 0},
      {"administrative rights disable on " DATE, false, nullptr,
       {"set $RClient\\__AdministrativeRights = disabled @ $D"}, 0},
      {"administrative rights enable on someday", true, "", {}, 0},
      {"administrative rights enable " DATE, true, "Missing 'on' keyword", {}, 0},
      {"action lock indefinite " DATE, false, nullptr, {"set $RClient\\__LockState = true @ $D"}, 0},
      {"action unlock " DATE, false, nullptr, {"set $RClient\\__LockState = false @ $D"}, 0},
      {"action lock until \"Mon, 02 Jan 2023 10:00:00 +0000\" " DATE, false, nullptr,
       {"set $RClient\\__LockState = Mon, 02 Jan 2023 10:00:00 +0000 @ $D"}, 0},
      {"action lock until " DATE, true, "Missing expiration or effective dates", {}, 0},
      {"action lock until tomorrow " DATE, true, "Error parsing or writing to registry", {}, 0},
      {"action unlock", true, "Failed setting action lock", {}, 0},
      {"action unlock notadate", true, "Failed setting action lock", {}, 0},
  };
  for (const SettingCase& c : cases) Check(c);
  // Check does not reset this counter, so it must be read before the next table runs. The lines
  // that fail add nothing.
  EXPECT_EQ(services.operatorResolves, 4);  // two administrator and two rights lines

  // From here the store refuses. The writes are still recorded, but the lines fail, and
  // __RelayServer1 starts no selection, which takes an accepted write.
  services.storeAccepts = false;
  const SettingCase refused[] = {
      {"setting a=b on " DATE " for client", true, "Error writing setting", {"set $RClient\\a = b @ $D"}, 0},
      {"setting __RelayServer1=r on " DATE " for client", true, "Error writing setting",
       {"set $RClient\\__RelayServer1 = r @ $D"}, 0},
      {"setting delete a on " DATE " for client", true, "Error deleting setting", {"delete $RClient\\a @ $D"}, 0},
      {"administrator delete jane on " DATE, true, "Error writing setting", {"delete $RAdministrators\\jane @ $D"}, 0},
      {"administrative rights enable on " DATE, true, "Error writing setting to registry",
       {"set $RClient\\__AdministrativeRights = enabled @ $D"}, 0},
      {"action unlock " DATE, true, "Failed setting action lock", {"set $RClient\\__LockState = false @ $D"}, 0},
  };
  for (const SettingCase& c : refused) Check(c);
}

TEST_F(SettingsCommandsTest, ResetClearsDatesAndRemovesAdministratorsAndCustomSites) {
  ActionShellCommand::ResetSettingsEffectiveDates();
  // The reset names its keys with the root key in front, unlike the writes of the script lines.
  // Client and Sites lose their dates, Administrators and CustomSites go altogether.
  const std::string location = "HKEY_LOCAL_MACHINE\\" + kRoot;
  EXPECT_EQ(services.writes, (Log{"reset dates " + location + "Client", "reset dates " + location + "Sites",
                                  "reset " + location + "Administrators", "reset " + location + "CustomSites"}));
}

// The agent's own settings store judges the keys and the effective dates.
TEST_F(SettingsCommandsTest, WritesReachTheSettingsStoreAndTheNewestDateWins) {
  settingsfiles::SettingsFiles files("");
  services.realStore = true;
  auto stored = [](const std::string& key, const char* name) {
    char* text = nullptr;
    return GetRegString(0, (kRoot + key).c_str(), name, &text) ? std::string(text) : std::string("<none>");
  };
  const std::string march = "\"Mon, 01 Mar 2004 00:00:00 +0000\"";
  // Fifteen days before the March date, and without a weekday, which is accepted as well.
  const std::string february = "\"15 Feb 2004 00:00:00 +0000\"";

  ScriptRun first("setting \"a b\"=5 on " + march + " for client\nadministrator add jane on " + march);
  first.RunToEnd();
  EXPECT_FALSE(first.failed);
  EXPECT_EQ(stored("Client\\a b", "value"), "5");
  EXPECT_EQ(stored("Administrators\\jane", "value"), "allow");

  // An older change is ignored, and the line still succeeds.
  services.log.clear();
  ScriptRun older("setting \"a b\"=6 on " + february + " for client");
  older.RunToEnd();
  EXPECT_FALSE(older.failed);
  EXPECT_EQ(services.log.size(), 1u);
  EXPECT_EQ(stored("Client\\a b", "value"), "5");

  // A client reset forgets the dates and the administrators.
  ActionShellCommand::ResetSettingsEffectiveDates();
  EXPECT_EQ(stored("Client\\a b", "effective date"), "<none>");
  EXPECT_EQ(stored("Administrators\\jane", "value"), "<none>");
  // Without a stored date there is nothing to compare, so the February line that was ignored
  // before now wins.
  ScriptRun again("setting \"a b\"=6 on " + february + " for client");
  again.RunToEnd();
  EXPECT_EQ(stored("Client\\a b", "value"), "6");
}

// The client file as python3's configparser (interpolation off) reads it:
// section -> {option: value}, as JSON; the store keeps values
// percent-encoded, so they are shown decoded (urllib's unquote).
std::string ReadIni(const std::string& path) {
  // The program stands between single quotes in the shell, so it must contain none. optionxform
  // keeps the case of the options, which configparser would lower; sorted keys make the output fit
  // for comparing as text.
  return testsupport::RunCommand(
             "python3 -c 'import configparser, json, sys, urllib.parse\n"
             "p = configparser.ConfigParser(interpolation=None)\n"
             "p.optionxform = str\n"
             "p.read(sys.argv[1])\n"
             "print(json.dumps({s: {k: urllib.parse.unquote(v) for k, v in p[s].items()} for s in p.sections()},\n"
             "                 sort_keys=True))' '" +
             path + "'")
      .out;
}

TEST_F(SettingsCommandsTest, TheStoredFileReadsBackWithConfigparser) {
  // A section the script lines do not touch, which must survive the write.
  settingsfiles::SettingsFiles files("[Other]\nkept=yes\n");
  services.realStore = true;
  const std::string before = ReadIni(files.ClientPath());
  // Decoded, the first value holds a line break followed by [x]=y. Written raw it would break the
  // file into more lines, so it shows that the store encodes values.
  ScriptRun run("setting Na%2Fme=one%0D%0A[x]=y on " DATE " for client\n"
                "setting _KLDClient_Comm_ProxyPass=s3cret%20pw on " DATE " for client");
  run.RunToEnd();
  EXPECT_FALSE(run.failed);
  const std::string after = ReadIni(files.ClientPath());
  EXPECT_EQ(before, "{\"Other\": {\"kept\": \"yes\"}}\n");
  // Four backslashes in the source are two in the text, which is how JSON shows one.
  const std::string client = "Software\\\\Klonda\\\\CorvaneClient\\\\Settings\\\\Client\\\\";
  const std::string date = "\"effective date\": \"" + kDate + "\"";
  // Sorted as text: Other before the client sections, N before the underscore, effective date
  // before value. The name stays encoded inside the key, while the value is shown decoded.
  EXPECT_EQ(after, "{\"Other\": {\"kept\": \"yes\"}, \"" + client + "Na%2fme\": {" + date +
                       ", \"value\": \"one\\r\\n[x]=y\"}, \"" + client + "_KLDClient_Comm_ProxyPass\": {" + date +
                       ", \"value\": \"s3cret pw\"}}\n");
  char* text = nullptr;
  ASSERT_TRUE(GetRegString(0, (kRoot + "Client\\Na%2fme").c_str(), "value", &text));
  EXPECT_EQ(std::string(text), "one\r\n[x]=y");
  // The proxy password must not reach any log line; the success line has a fixed note in place of
  // the value.
  for (const std::string& line : services.log) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_EQ(services.log.back(), "Command succeeded setting _KLDClient_Comm_ProxyPass=(value not shown) (remedon 1234)");

  // An older date keeps the value, and the line succeeds.
  services.log.clear();
  ScriptRun older("setting Na%2Fme=two on \"Sat, 01 Jan 2000 10:00:00 +0000\" for client");
  older.RunToEnd();
  EXPECT_FALSE(older.failed);
  EXPECT_EQ(services.log.size(), 1u);
  // The whole file is compared, so the older line must leave the stored date alone as well as the
  // value.
  EXPECT_EQ(ReadIni(files.ClientPath()), after);
}

}  // namespace
