// The requests the dialogs write, as the dialog program receives them: each
// one compared byte for byte with its file in data/dialogs, and every form
// the program accepts read back through its own reader.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ActionReminderUI.h"
#include "ActionUI.h"
#include "ContentFileFixture.h"
#include "DialogTestSupport.h"
#include "UIRequest.h"

// With LOCPATH set, the C library's newlocale keeps the split search path
// it made (one block per call); the agent runs without LOCPATH.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

using dialogtest::DialogTest;
using dialogtest::LibFile;
using dialogtest::Root;
using dialogtest::WaitFor;

std::string Golden(const std::string& name) {
  return testsupport::ReadFile(std::string(KLD_TEST_DATA_DIR) + "/dialogs/" + name);
}

// The length is counted in bytes and nothing ends the value: "XLATEPATH:" with the 12 bytes
// "/tmp/de.xlat" gives "XLATEPATH:12", a line feed, then the path, and the next key would follow
// directly.
std::string TextKey(const std::string& key, const std::string& value) {
  return key + std::to_string(value.size()) + "\n" + value;
}

// A locale with a territory, built into the storage root (the machine may
// have none installed); false when localedef cannot build it.
bool GermanLocale() {
  // The static runs the build once per process and keeps its result, so later calls cost nothing.
  // LOCPATH is set only after localedef succeeds and then stays set for the rest of the process.
  static const bool built = [] {
    std::string folder = Root().File("locales");
    std::string command = "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" + folder +
                          "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    return true;
  }();
  return built;
}

// What the reader should yield for one row. The rows fill this by position, so a member added or
// moved here shifts the values in each of them.
struct ReadBack {
  UICommand command;
  bool preview, cancel, remind, autoAnswer, xlate;
  std::int32_t autoTime;
  std::uint32_t remindTime, remindAllowance;
  std::string autoMessage, button, title, message, previewText;
  std::uint32_t count, restarts, shutdowns;
};

// One dialog to make and the request it should write. Rows are positional aggregates too, so
// member order matters.
struct Row {
  const char* name;
  // Settings that are "1" for this row.
  std::vector<const char*> on;
  // Chooses whether the site, whose folder holds the icon, is handed to the manager; with head set
  // it also adds the image key to the expected bytes.
  bool image;
  std::function<std::unique_ptr<ActionUI>()> make;
  const char* golden;
  // Whether the golden file is the head, the translation file and image
  // keys following.
  bool head;
  // When false only the bytes are compared, and expected may stay empty.
  bool readable;
  ReadBack expected;
};

// Builds and shows a reminder with three actions or one. The rows using it pin down the fallbacks:
// an empty title reads back as "KLDClient - Reminder", and a remind interval of 0 with a 60 second
// countdown reads back as 3600.
std::unique_ptr<ActionUI> Reminder(unsigned long autoSeconds, unsigned long remind, const char* title,
                                   bool three) {
  auto reminder = std::make_unique<ActionReminderUI>(autoSeconds, remind, Stringy(title));
  if (three) {
    // The last two arguments vary on purpose: 31 and 32 are the values that give the single
    // dialogs their restart and shutdown buttons, so the row expects one of each, and of 600, 300
    // and 1200 the expected allowance is the smallest, 300.
    reminder->AddAction(21, 1700000000, true, true, "Msg one", "Body one", "Title one", false, 0, 31, 600);
    reminder->AddAction(22, 1700000000, false, false, "Msg two", "Body two", "Title two", true, 0, 32, 300);
    reminder->AddAction(23, 1700000000, false, true, "Msg three", "Body three", "Title three", false, 0, 0, 1200);
  } else {
    reminder->AddAction(31, 1600000000, false, false, "Msg", "Body", "Ttl", false, 0, 0, 0);
  }
  // Shown only after the actions are added, so that the request covers them all.
  reminder->Show();
  return reminder;
}

// A dialog with the optional parts in use. It reads back with a countdown of 300, a remind time of
// 900 and an allowance of 7200; the 3600 is the argument that is 0 in the "postpone 0" row, where
// the remind option and both its times are expected to vanish.
std::unique_ptr<ActionUI> FullTakeAction() {
  return std::make_unique<PreActionUI>(5, "Install the patch", "echo hi\r\n", true, true, 3600, 900, "Patch", 300,
                                       false, 0, 7200);
}

const char* const kLocaleEnable = "_KLDClient_ActionManager_LocaleEnable";
const char* const kTaskbar = "_KLDClient_ActionManager_TaskbarIcon";
const char* const kTakeActionsNow = "_KLDClient_ActionManager_RemindTakeActionsNow";

class ActionUIRequestTest : public DialogTest {};

TEST_F(ActionUIRequestTest, RequestsMatchTheirFilesAndReadBackThroughTheProgramsReader) {
  // Without a real de_DE locale the translation rows could not match. LC_ALL, set next, outlives
  // this test, so a test that depends on the locale variables has to set them itself.
  if (!GermanLocale()) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // Both candidate names exist, so the expected path also shows that the territory's file is taken
  // before the language's.
  testsupport::WriteFile(LibFile("de_DE.xlat"), "");
  testsupport::WriteFile(LibFile("de.xlat"), "");
  sitestest::TestSite site("actionsite");
  std::string image = Root().File("__KLDData") + "/actionsite/_clientui.ico";
  // The folder has to exist before the icon can be written into it.
  ASSERT_EQ(std::system(("mkdir -p '" + Root().File("__KLDData") + "/actionsite'").c_str()), 0);
  testsupport::WriteFile(image, "icon");
  const std::string translation = LibFile("de_DE.xlat");
  // Copied into a string because a later setlocale call may overwrite the buffer it returns. Each
  // row compares against it to show that making a dialog leaves the process locale alone.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);

  // The translated and untranslated rows make the same dialog: with translation on, the countdown
  // text carries the placeholder {x}; with it off, the text stops after "in ".
  const std::vector<Row> rows = {
      {"all flags", {kLocaleEnable, kTaskbar}, true, FullTakeAction, "actionui-all-flags.request-head", true, false, {}},
      {"translated",
       {kLocaleEnable},
       false,
       FullTakeAction,
       "actionui-translated.request-head",
       true,
       true,
       {UICommand::ActionUI, true, true, true, true, true, 300, 900, 7200, "The action will automatically start in {x}",
        "Take Action Now", "Patch", "Install the patch", "echo hi\n", 0, 0, 0}},
      {"translation setting off",
       {},
       false,
       FullTakeAction,
       "actionui-untranslated.request-head",
       false,
       true,
       {UICommand::ActionUI, true, true, true, true, false, 300, 900, 7200, "The action will automatically start in ",
        "Take Action Now", "Patch", "Install the patch", "echo hi\n", 0, 0, 0}},
      {"restart",
       {},
       false,
       [] { return std::make_unique<PreActionUI>(11, "Restart to finish", "", false, false, 0, 0, "Restart", 0, false, 31, 0); },
       "actionui-restart.request",
       false,
       true,
       {UICommand::ActionUI, false, false, false, false, false, 0, 0, 0, "", "Restart Now", "Restart",
        "Restart to finish", "", 0, 0, 0}},
      {"shutdown",
       {},
       false,
       [] { return std::make_unique<PreActionUI>(12, "Shut down tonight", "", true, false, 0, 0, "Shutdown", 0, false, 32, 0); },
       "actionui-shutdown.request",
       false,
       true,
       {UICommand::ActionUI, false, true, false, false, false, 0, 0, 0, "", "Shutdown Now", "Shutdown",
        "Shut down tonight", "", 0, 0, 0}},
      {"postpone 0 with a remind interval",
       {},
       false,
       [] { return std::make_unique<PreActionUI>(13, "Update", "", false, false, 0, 900, "Update", 0, false, 0, 7200); },
       "actionui-postpone0.request",
       false,
       true,
       {UICommand::ActionUI, false, false, false, false, false, 0, 0, 0, "", "Take Action Now", "Update", "Update", "",
        0, 0, 0}},
      {"CR LF texts",
       {},
       false,
       [] {
         // Mixes CR LF with a lone CR; both should arrive as a single LF, in the title as well as
         // the message.
         return std::make_unique<PreActionUI>(14, "Line one\r\nLine two\rend", "", false, false, 0, 0, "Title\r\nSecond",
                                              0, false, 0, 0);
       },
       "actionui-crlf.request",
       false,
       true,
       {UICommand::ActionUI, false, false, false, false, false, 0, 0, 0, "", "Take Action Now", "Title\nSecond",
        "Line one\nLine two\nend", "", 0, 0, 0}},
      {"progress",
       {},
       false,
       [] { return std::make_unique<ActionProgressUI>("Installing", "Step 1 of 2", 0); },
       "progress.request",
       false,
       true,
       {UICommand::Progress, false, false, false, false, false, 0, 0, 0, "", "", "Installing", "Step 1 of 2", "", 0, 0,
        0}},
      {"reminder of three, no countdown",
       {},
       false,
       [] { return Reminder(0, 900, "", true); },
       "remind-three-items.request",
       false,
       true,
       {UICommand::Remind, false, false, false, false, false, 0, 900, 300, "", "", "KLDClient - Reminder", "", "", 3, 1,
        1}},
      {"reminder with a countdown",
       {},
       false,
       [] { return Reminder(60, 0, "Due\r\nnow", false); },
       "remind-auto.request",
       false,
       true,
       {UICommand::Remind, false, false, false, true, false, 60, 3600, 0, "", "", "Due\nnow", "", "", 1, 0, 0}},
      {"reminder taking actions at once",
       {kTakeActionsNow},
       false,
       [] { return Reminder(60, 0, "Due\r\nnow", false); },
       "remind-autotakeaction.request",
       false,
       false,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Settings outlast a row, so all three go back to "0" before the row's own are turned on.
    for (const char* name : {kLocaleEnable, kTaskbar, kTakeActionsNow}) Setting(name, "0");
    for (const char* name : row.on) Setting(name, "1");
    // Set for each row, null included, so no image carries over. The recorder's old files are
    // removed next, so that a request left by the previous row cannot pass for this one's.
    ActionManager::The().SetDivadeVovo(row.image ? &site.Get() : nullptr);
    ::unlink(File("stdin").c_str());
    ::unlink(File("done").c_str());
    // The reminder files are the ones whose names start with "remind"; the others start with
    // "actionui" or "progress". A new golden file has to keep to this, since the letter picks both
    // the answer and the cast below.
    const bool reminder = row.golden[0] == 'r';
    // Written before the dialog is made, because the recorder prints whatever the answer file
    // holds when it gets there.
    Answer(reminder ? "RUNALL\n" : "OK\n");
    std::unique_ptr<ActionUI> dialog = row.make();
    auto answered = [&] {
      return reminder ? static_cast<ActionReminderUI&>(*dialog).GetRunAll() : dialog->GetOKToContinue();
    };
    // A failed dialog ends the wait at once instead of using up the whole timeout; the next check
    // then tells an answer from a failure.
    ASSERT_TRUE(WaitFor([&] { return answered() || dialog->GetFailed(); }));
    EXPECT_TRUE(answered());
    std::string expected = Golden(row.golden);
    // These paths lie in a temporary folder that differs from run to run, so they cannot be stored
    // in the golden file. The translation key comes before the image key.
    if (row.head) {
      expected += TextKey("XLATEPATH:", translation);
      if (row.image) expected += TextKey("IMAGEPATH:", image);
    }
    // Complete by now: the recorder renames its input to "stdin" before it prints the answer that
    // ended the wait.
    std::string request = Request();
    EXPECT_EQ(request, expected);
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
    if (!row.readable) continue;

    // The stream reads straight from the string's buffer, so request must stay unchanged until the
    // stream is closed.
    FILE* in = fmemopen(&request[0], request.size(), "r");
    ASSERT_NE(in, nullptr);
    UIRequest read;
    // Null means success; otherwise the text says what was wrong. The stream is closed before the
    // check, as a failed ASSERT leaves the test at once.
    const char* error = ReadUIRequest(in, read);
    std::fclose(in);
    ASSERT_EQ(error, nullptr) << error;
    const ReadBack& e = row.expected;
    EXPECT_EQ(read.m_command, e.command);
    EXPECT_EQ(read.m_preview, e.preview);
    EXPECT_EQ(read.m_cancel, e.cancel);
    EXPECT_EQ(read.m_remind, e.remind);
    EXPECT_EQ(read.m_auto, e.autoAnswer);
    EXPECT_EQ(read.m_xlate, e.xlate);
    EXPECT_EQ(read.m_autoTime, e.autoTime);
    EXPECT_EQ(read.m_remindTime, e.remindTime);
    EXPECT_EQ(read.m_remindAllowance, e.remindAllowance);
    EXPECT_EQ(read.m_autoMessage, e.autoMessage);
    EXPECT_EQ(read.m_buttonText, e.button);
    EXPECT_EQ(read.m_title, e.title);
    EXPECT_EQ(read.m_message, e.message);
    EXPECT_EQ(read.m_previewText, e.previewText);
    // In these rows a translation path is present exactly when the translate flag is, so one
    // expected value serves both.
    EXPECT_EQ(read.m_hasTranslationPath, e.xlate);
    if (e.xlate) {
      EXPECT_EQ(read.m_translationPath, translation);
    }
    EXPECT_EQ(read.m_actionCount, e.count);
    EXPECT_EQ(read.m_restartCount, e.restarts);
    EXPECT_EQ(read.m_shutdownCount, e.shutdowns);
  }

  // The setting on, but no translation file for the locale: no translation.
  ::unlink(File("stdin").c_str());
  // Either file alone would satisfy the lookup, so both have to go.
  for (const char* name : {"de_DE.xlat", "de.xlat"}) ::unlink(LibFile(name).c_str());
  Setting(kLocaleEnable, "1");
  ActionManager::The().SetDivadeVovo(nullptr);
  // Replaces the "RUNALL" left by the last row, which is not the answer this dialog waits for.
  Answer("OK\n");
  std::unique_ptr<ActionUI> dialog = FullTakeAction();
  ASSERT_TRUE(WaitFor([&] { return dialog->GetOKToContinue() || dialog->GetFailed(); }));
  // The same bytes as with the setting off, and no path key after them.
  EXPECT_EQ(Request(), Golden("actionui-untranslated.request-head"));
}

TEST(ActionUITranslationFile, TheTerritoryNameWinsOverTheLanguageAndNeitherGivesNone) {
  // Sets the storage and library locations, which no fixture does for this test.
  Root();
  struct Case {
    const char* locale;
    std::vector<const char*> files;
    const char* found;  // null: none
  };
  // The encoding suffix plays no part in the file name, and "C" or an empty name finds nothing
  // even with a language file present.
  const Case cases[] = {
      {"de_DE.UTF-8", {"de_DE.xlat", "de.xlat"}, "de_DE.xlat"},
      {"de_DE.UTF-8", {"de.xlat"}, "de.xlat"},
      {"de_DE", {"de_DE.xlat"}, "de_DE.xlat"},
      {"de_DE.UTF-8", {}, nullptr},
      {"C", {"de.xlat"}, nullptr},
      {"", {"de.xlat"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " with " + std::to_string(c.files.size()) + " files");
    // Clears what an earlier case or test left, so only the listed files exist.
    for (const char* name : {"de_DE.xlat", "de.xlat"}) ::unlink(LibFile(name).c_str());
    for (const char* name : c.files) testsupport::WriteFile(LibFile(name), "");
    FileLocation file;
    bool found = ActionUI::FindTranslationFile(c.locale, file);
    EXPECT_EQ(found, c.found != nullptr);
    if (c.found) {
      EXPECT_EQ(std::string(file.FullPathName()), LibFile(c.found));
    }
  }
}

TEST(ActionUITranslationFile, TheLocaleNameComesFromTheEnvironmentWithoutChangingTheProcessLocale) {
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    const char* name;
  };
  // LC_ALL comes before LC_CTYPE and LC_CTYPE before LANG. An empty value counts as unset, so the
  // third case falls through to LANG.
  const Case cases[] = {
      {"C.UTF-8", "xx_YY", "yy_ZZ", "C.UTF-8"},
      {nullptr, "C.UTF-8", "xx_YY", "C.UTF-8"},
      {"", "", "C.UTF-8", "C.UTF-8"},
      {nullptr, nullptr, "xx_YY.UTF-8", "C"},  // not known to the C library
      {nullptr, nullptr, nullptr, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* values[] = {c.all, c.ctype, c.lang};
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (int i = 0; i < 3; ++i) {
      // Null removes the variable while "" sets it to empty; the cases need both. The last case
      // leaves all three unset.
      if (values[i]) {
        ::setenv(names[i], values[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    EXPECT_EQ(std::string(ActionUI::EnvironmentLocaleName().Text()), c.name);
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
  }
}

TEST(ActionUINormalizeEOL, EveryCRBecomesOneLF) {
  // CR LF counts as one break, and an LF already there stays. In "a\r\r\nb" the first CR gives one
  // LF and the CR LF pair another, hence "a\n\nb".
  const std::pair<const char*, const char*> cases[] = {
      {"a\r\nb", "a\nb"}, {"a\rb", "a\nb"}, {"a\n\rb", "a\n\nb"}, {"a\r\r\nb", "a\n\nb"}, {"\r", "\n"}, {"", ""},
  };
  for (const auto& c : cases) {
    // Starts with old text to show that the output is replaced rather than appended to, even by an
    // empty input.
    Stringy out("old");
    NormalizeEOL(c.first, out);
    EXPECT_EQ(std::string(out.Text()), c.second) << c.first;
  }
  // A null input, unlike an empty one, leaves the output as it was.
  Stringy kept("kept");
  NormalizeEOL(nullptr, kept);
  EXPECT_EQ(std::string(kept.Text()), "kept");
}

}  // namespace
