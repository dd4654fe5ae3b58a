// The dialogs with a translation file, end to end on a private X server: the
// file's entries replace the built-in texts on the screen while the answers
// stay those of the protocol, a file that cannot be read leaves the dialog
// English, and a translation that is not UTF-8 is answered before the
// display is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "RequestText.h"
#include "TestSupport.h"

using requesttext::Item;
using requesttext::Number;
using requesttext::Text;

namespace {

const char* const kLocale = "C.UTF-8";
const char* const kTakeActionTitle = "Aktualisierung installieren";
const char* const kReminderTitle = "Ausstehende Aktionen";

// One line of a translation file: the English text, a TAB, its translation.
std::string Entry(const std::string& english, const std::string& translation) {
  return english + "\t" + translation + "\n";
}

// German for every text the two dialogs show, umlauts included.
std::string GermanTranslation() {
  const char* const lists[][2] = {
      {" in 1 minute", " in 1 Minute"},       {" in 5 minutes", " in 5 Minuten"},
      {" in 10 minutes", " in 10 Minuten"},   {" in 15 minutes", " in 15 Minuten"},
      {" in 30 minutes", " in 30 Minuten"},   {" in 45 minutes", " in 45 Minuten"},
      {" in 1 hour", " in 1 Stunde"},         {" in 2 hours", " in 2 Stunden"},
      {" in 4 hours", " in 4 Stunden"},       {" in 6 hours", " in 6 Stunden"},
      {" in 8 hours", " in 8 Stunden"},       {" in 16 hours", " in 16 Stunden"},
      {" in 1 day", " in 1 Tag"},             {" in 2 days", " in 2 Tagen"},
      {" in 3 days", " in 3 Tagen"},          {" in 4 days", " in 4 Tagen"},
      {" in 5 days", " in 5 Tagen"},          {" immediately", " sofort"},
  };
  std::string file;
  for (const auto& row : lists) file += Entry(row[0], row[1]);
  file += Entry("Install Now", "Jetzt installieren");
  file += Entry("Cancel", "Abbrechen");
  file += Entry("Preview Action...", "Vorschau \xC3\xB6" "ffnen...");
  file += Entry("Remind Again", "Sp\xC3\xA4ter erinnern");
  file += Entry("The action starts by itself in {x}.", "Die Aktion beginnt von selbst in {x} \xE2\x80\x93 bitte warten.");
  file += Entry("Take Actions Now", "Jetzt ausf\xC3\xBChren");
  file += Entry(" There are currently {x} pending actions,{_lf} including a RESTART action.",
                "Es stehen {x} Aktionen aus,{_lf}darunter ein Neustart des Ger\xC3\xA4ts.");
  file += Entry("The 'Remind again' button will automatically activate in {x}",
                "'Sp\xC3\xA4ter erinnern' wird ausgel\xC3\xB6st in {x}");
  return file;
}

std::string TakeActionRequest(const std::string& translationPath) {
  std::string request = "UI 1.2\nACTIONUI:PREVIEW:CANCEL:REMIND:AUTO:XLATE\n";
  request += Number("AUTOTIME", 300);
  request += Text("AUTOMESSAGE", "The action starts by itself in {x}.");
  request += Number("REMINDTIME", 3600) + Number("MAXREMINDTIME", 3600);
  request += Text("BUTTONTEXT", "Install Now");
  request += Text("TITLE", kTakeActionTitle);
  // The message is shown as the bytes given, translated or not.
  request += Text("MESSAGE",
                  "F\xC3\xBCr das Mailprogramm liegt eine Aktualisierung bereit.\n"
                  "Sie dauert etwa f\xC3\xBCnf Minuten; speichern Sie vorher Ihre Nachrichten.");
  request += Text("ACTIONPREVIEW", "run \"/opt/mail/update.sh\"\n");
  request += Text("XLATEPATH", translationPath);
  return request;
}

std::string ReminderRequest(const std::string& translationPath) {
  std::string request = "UI 1.2\nREMIND:AUTO:XLATE\n";
  request += Number("AUTOTIME", 300);
  request += Number("REMINDTIME", 0);
  request += Text("TITLE", kReminderTitle);
  request += Number("ACTIONCOUNT", 3);
  request += Item(":RESTART", 11, -1) + Item(":NONE", 12, -1) + Item(":NONE", 13, -1);
  request += Text("XLATEPATH", translationPath);
  return request;
}

// The widths of the take-action dialog's texts: textmain, text3, ok,
// preview, cancel, remind (the form's children in the order they are made).
std::vector<int> Widths(const std::vector<WindowBox>& children) {
  std::vector<int> widths;
  for (std::size_t i = 0; i < children.size() && i < 6; ++i) widths.push_back(children[i].width);
  return widths;
}

class TranslatedDialog : public DialogFixture {
protected:
  std::string WriteTranslation(const std::string& bytes) {
    std::string path = m_dir.File("de.txt");
    testsupport::WriteFile(path, bytes);
    return path;
  }

  // Shows the take-action dialog with that file; its form's children.
  std::vector<WindowBox> ShowTakeAction(const std::string& translationPath) {
    m_window = Show(TakeActionRequest(translationPath), kTakeActionTitle, kLocale);
    if (!m_window) return {};
    std::vector<WindowBox> children = m_display->Children(m_display->Form(m_window));
    EXPECT_EQ(children.size(), 7u);  // textmain, text3, ok, preview, cancel, remind, viewport
    return children;
  }

  // Ends the shown dialog without its answer.
  void Dismiss() {
    m_program.reset();
    ASSERT_TRUE(m_display->WaitForWindowGone(m_window));
  }

  testsupport::TempDir m_dir;
  Window m_window = 0;
};

TEST_F(TranslatedDialog, TakeActionDialogShowsTheTranslationAndAnswersAsBefore) {
  // The same dialog with a file that holds none of its texts: English.
  std::vector<WindowBox> english = ShowTakeAction(m_dir.File("missing.txt"));
  ASSERT_EQ(english.size(), 7u);
  Dismiss();

  std::vector<WindowBox> german = ShowTakeAction(WriteTranslation(GermanTranslation()));
  ASSERT_EQ(german.size(), 7u);
  EXPECT_TRUE(m_display->Screenshot(m_window, ScreenshotPath("take-action-translated")));
  // Every built-in text is longer in German, so every widget that shows one
  // grew; the message box keeps its width.
  EXPECT_EQ(german[0].width, english[0].width);
  for (std::size_t i = 2; i < 6; ++i) EXPECT_GT(german[i].width, english[i].width) << "widget " << i;
  // The OK button still ends at the message's right edge, the cancel
  // button just left of it.
  EXPECT_NEAR(german[2].x + german[2].width, german[0].x + german[0].width, 4);
  EXPECT_LT(german[4].x + german[4].width, german[2].x);
  // The countdown line spans the message's width, enough for its text.
  EXPECT_EQ(german[1].width, german[0].width);

  // The list's labels are translated, the answer still carries the seconds:
  // the first step leaves 3599, so " in 45 Minuten" is selected.
  ASSERT_TRUE(m_display->ClickCentre(german[5].window));
  ExpectAnswer("REMIND:2700");
}

TEST_F(TranslatedDialog, ReminderShowsTheTranslationAndAnswersAsBefore) {
  m_window = Show(ReminderRequest(WriteTranslation(GermanTranslation())), kReminderTitle, kLocale);
  ASSERT_NE(m_window, 0u);
  std::vector<WindowBox> children = m_display->Children(m_display->Form(m_window));
  ASSERT_EQ(children.size(), 5u);  // textmain, text3, ok, remind, viewport
  EXPECT_TRUE(m_display->Screenshot(m_window, ScreenshotPath("reminder-translated")));
  // The OK and remind labels have 15 characters each, one of them an
  // umlaut: the buttons are equally wide when both draw the locale's
  // multibyte text as characters, not byte by byte.
  EXPECT_EQ(children[2].width, children[3].width);
  // REMINDTIME 0 preselects the hour, whatever its label says.
  ASSERT_TRUE(m_display->ClickCentre(children[3].window));
  ExpectAnswer("REMIND:3600");
}

TEST_F(TranslatedDialog, UnreadableTranslationFileLeavesTheDialogEnglish) {
  std::vector<WindowBox> english = ShowTakeAction(m_dir.File("missing.txt"));
  ASSERT_EQ(english.size(), 7u);
  Dismiss();

  // A folder where the file should be: it cannot be read as one.
  std::string folder = m_dir.File("de.txt");
  std::filesystem::create_directory(folder);
  std::vector<WindowBox> shown = ShowTakeAction(folder);
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(Widths(shown), Widths(english));
  ASSERT_TRUE(m_display->ClickCentre(shown[2].window));
  ExpectAnswer("OK");
}

TEST(TranslatedDialogWithoutDisplay, TranslationThatIsNotUTF8IsAnsweredBeforeTheDisplay) {
  testsupport::TempDir dir;
  std::string path = dir.File("de.txt");
  // The remind labels are made before the display is opened.
  testsupport::WriteFile(path, Entry("Remind Again", "Sp\xC3\xA4ter erinnern") + Entry(" in 1 minute", "in \xC3("));
  UIProcess program(ReminderRequest(path), "", kLocale);
  ASSERT_TRUE(program.WaitForExit(8000));
  // The English text begins with a blank: two of them follow the code.
  EXPECT_EQ(program.Output(), "TranslationError: 1  in 1 minute\n");
  EXPECT_EQ(program.ExitStatus(), 255);
}

}  // namespace
