// The texts the dialogs build: the countdown labels and the reminder's
// message and button, untranslated and through the translation
// seam with no translation file.
#include "DialogTexts.h"

#include <gtest/gtest.h>

#include <string>

#include "TranslatedText.h"

namespace {

// Days are put in front of the clock time once there is at least one: 90061 seconds are 86400 +
// 3600 + 60 + 1, which gives 1 day, 01:01:01.
TEST(OKCountdownText, MessageThenTimeLeft) {
  EXPECT_EQ(OKCountdownText("Starting in ", 300, false), "Starting in 00:05:00");
  EXPECT_EQ(OKCountdownText("Starting in ", 299, false), "Starting in 00:04:59");
  EXPECT_EQ(OKCountdownText("", 1, false), "00:00:01");
  EXPECT_EQ(OKCountdownText("Starting in ", 90061, false), "Starting in 1 day, 01:01:01");
}

// The label holds at most kCountdownTextSize - 1 characters and the message goes before the time:
// when both do not fit, the time is left out whole, not cut.
TEST(OKCountdownText, ALongMessageIsShownAloneCutToTheLabel) {
  // Leaves exactly the eight characters that 00:00:05 needs, so message and time fill the label to
  // its limit.
  std::string fits(kCountdownTextSize - 1 - 8, 'm');
  EXPECT_EQ(OKCountdownText(fits.c_str(), 5, false), fits + "00:00:05");
  // One character more than fits: with the time it would be one over the limit, so the message
  // stands alone but uncut.
  std::string tooLong(kCountdownTextSize - 8, 'm');
  EXPECT_EQ(OKCountdownText(tooLong.c_str(), 5, false), tooLong);
  std::string huge(kCountdownTextSize * 3, 'm');
  EXPECT_EQ(OKCountdownText(huge.c_str(), 5, false), std::string(kCountdownTextSize - 1, 'm'));
}

TEST(OKCountdownText, TranslatedFillsTheVariable) {
  EXPECT_EQ(OKCountdownText("Starting in {x}.", 300, true), "Starting in 00:05:00.");
  // The record keeps the text with {x} unfilled, not the finished label.
  EXPECT_STREQ(gLastTranslatedText, "Starting in {x}.");
  // The variable lies behind the cut, so the time is lost and the result ends at the same limit as
  // an untranslated label.
  std::string huge = std::string(kCountdownTextSize * 2, 'm') + "{x}";
  EXPECT_EQ(OKCountdownText(huge.c_str(), 300, true).size(), kCountdownTextSize - 1);
}

TEST(RemindCountdownText, Forms) {
  EXPECT_EQ(RemindCountdownText(10, false), "The 'Remind again' button will automatically activate in 00:00:10");
  EXPECT_EQ(RemindCountdownText(10, true), "The 'Remind again' button will automatically activate in 00:00:10");
  // Reads what the translated call just above recorded, so no other translated text may be built
  // in between.
  EXPECT_STREQ(gLastTranslatedText, "The 'Remind again' button will automatically activate in {x}");
}

// One label serves both modes, but the message needs two, because the translated plural texts
// begin with a space that the untranslated ones lack.
struct ReminderRow {
  std::uint32_t count, restarts, shutdowns;
  const char* label;
  const char* message;
  const char* translatedMessage;
};

// The label names a restart or shutdown only when the two together make up the whole count, and a
// restart wins: 2 actions with 1 of each give Restart Now, 3 actions with 1 restart give Take
// Actions Now. The message names a restart even among other actions, and then leaves out the
// shutdowns.
TEST(Reminder, LabelAndMessageTable) {
  const ReminderRow rows[] = {
      {1, 1, 0, "Restart Now", "There is currently a pending restart action.",
       "There is currently a pending restart action."},
      {1, 0, 1, "Shutdown Now", "There is currently a pending shutdown action.",
       "There is currently a pending shutdown action."},
      {1, 0, 0, "Take Action Now", "There is currently 1 pending action.", "There is currently 1 pending action."},
      {3, 1, 0, "Take Actions Now", "There are currently 3 pending actions,\n including a RESTART action.",
       " There are currently 3 pending actions,\n including a RESTART action."},
      {2, 1, 1, "Restart Now", "There are currently 2 pending actions,\n including a RESTART action.",
       " There are currently 2 pending actions,\n including a RESTART action."},
      {2, 0, 2, "Shutdown Now", "There are currently 2 pending actions,\n including a SHUTDOWN action.",
       " There are currently 2 pending actions,\n including a SHUTDOWN action."},
      {3, 0, 1, "Take Actions Now", "There are currently 3 pending actions,\n including a SHUTDOWN action.",
       " There are currently 3 pending actions,\n including a SHUTDOWN action."},
      {12, 0, 0, "Take Actions Now", "There are currently 12 pending actions.",
       " There are currently 12 pending actions."},
      {2, 2, 0, "Restart Now", "There are currently 2 pending actions,\n including a RESTART action.",
       " There are currently 2 pending actions,\n including a RESTART action."},
  };
  for (const ReminderRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " " + std::to_string(row.restarts) + " " + std::to_string(row.shutdowns));
    EXPECT_EQ(ReminderOKLabel(row.count, row.restarts, row.shutdowns, false), row.label);
    EXPECT_EQ(ReminderOKLabel(row.count, row.restarts, row.shutdowns, true), row.label);
    EXPECT_EQ(ReminderMessage(row.count, row.restarts, row.shutdowns, false), row.message);
    EXPECT_EQ(ReminderMessage(row.count, row.restarts, row.shutdowns, true), row.translatedMessage);
  }
  // Called only for what it records: the loop ended on a text that names a restart. The count
  // stays {x} in the record.
  MakePendingActionsMessage(3, 0, 0);
  EXPECT_STREQ(gLastTranslatedText, " There are currently {x} pending actions.");
}

TEST(TranslatedText, ReservedVariablesAndTextsWithoutArguments) {
  EXPECT_EQ(TranslatedText("{_obrace}x{_cbrace}"), "{x}");
  // A closing brace without an opening one is ordinary text.
  EXPECT_EQ(TranslatedText("a}b"), "a}b");
  EXPECT_EQ(TranslatedText("{_lf}{_cr}{_crlf}{_tab}"), "\n\r\r\n\t");
  EXPECT_EQ(TranslatedText("Remind Again"), "Remind Again");
  EXPECT_STREQ(gLastTranslatedText, "Remind Again");
  EXPECT_EQ(TranslatedText("{n} items", 1234ull), "1234 items");
}

TEST(CutToCharacters, KeepsWholeCharactersOnly) {
  EXPECT_EQ(CutToCharacters("abcdef", 4), "abcd");
  EXPECT_EQ(CutToCharacters("abc", 4), "abc");
}

}  // namespace
