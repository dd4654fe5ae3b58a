/*
 * Shows the reminder dialog: a message, an optional countdown, an OK button that answers with
 * runAllAnswer, and the Remind Again button with its list. DoRemindMessage copies the times from
 * the request into the shared counters first, because building and trimming the list read them.
 * The list strings are made before the toolkit opens, the widgets before the shell is realized,
 * and the scrollbars are adjusted last. The process ends through ExitCleanup, from a button, an
 * action, a close request or the end of the countdown.
 */
#include "ReminderDialog.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/Form.h>

#include <string>

#include "ActionUIDialog.h"
#include "DialogTexts.h"
#include "DialogWidgets.h"
#include "RemindList.h"
#include "TranslatedText.h"
#include "UIFrame.h"
#include "UIProtocol.h"

namespace {

// Texts made for the widgets; they live as long as the process.
std::string okLabel;
std::string message;

Widget BuildReminderWidgets(const UIRequest& request) {
  static XtActionsRec actions[] = {
      {XtText("Remind again"), Remind},
      {XtText("RunActions"), RunActions},
      {XtText("SystemMenuClose"), SystemMenuClose},
      {XtText("PopupClose"), PopupClose},
      {XtText("Nothing"), Nothing},
  };
  XtAppAddActions(app_context, actions, XtNumber(actions));
  XtOverrideTranslations(toplevel, XtParseTranslationTable("<Message>WM_PROTOCOLS:  SystemMenuClose()\n"));
  Widget form = XtCreateManagedWidget("form", formWidgetClass, toplevel, nullptr, 0);

  okLabel = ReminderOKLabel(request.m_actionCount, request.m_restartCount, request.m_shutdownCount, xlateEnable);
  message = ReminderMessage(request.m_actionCount, request.m_restartCount, request.m_shutdownCount, xlateEnable);

  Widget textmain = CreateMessageText(form, "textmain", message.c_str(), 800);
  Dimension textWidth = WidgetWidth(textmain);

  // The widget the buttons are placed under: the message, or the countdown label when there is
  // one.
  Widget row = textmain;
  if (request.m_auto) {
    UpdateRemindCountdownString();
    row = CreateCountdownLabel(form, textmain, textWidth, RefreshRemindCountdownLabel);
  }

  Widget ok = CreateCommandButton(form, "ok", okLabel.c_str(), row);
  // Lines the right edge of OK up with that of the message. A message 400 wide with border width 1
  // and a button 80 wide give 400 - 80 + 2 = 322.
  int distance = int(textWidth) - int(WidgetWidth(ok)) + 2 * int(WidgetBorderWidth(textmain));
  XtVaSetValues(ok, XtNhorizDistance, static_cast<XtArgVal>(distance), nullptr);
  XtAddCallback(ok, XtNcallback, runactions_command, nullptr);

  CreateRemindWidgets(form, row, textmain, request.m_remindTime);
  // No allowance left: the list offers only " immediately" from the start.
  if (gSecondsToRemindCountdown == 0) SwitchToRemindImmediately();
  return textmain;
}

}  // namespace

int DoRemindMessage(const UIRequest& request, int argc, char** argv) {
  gCount = request.m_auto ? request.m_autoTime : 0;
  gSecondsToRemindCountdown = request.m_remindAllowance;
  // With this false, an allowance that runs out switches the list to the immediate entry and
  // leaves the button usable.
  gDisableRemindAllowed = false;

  SetUpDialogTranslation(request);
  // Runs before a shell exists, so an error exit from here has no toolkit to tear down.
  if (int code = BuildRemindListStrings()) TranslationErrorExitCleanup(static_cast<TranslationError>(code));

  OpenDialogApplication("KldUI", argc, argv);

  Widget textmain = nullptr;
  try {
    textmain = BuildReminderWidgets(request);
  } catch (...) {
    TranslationErrorExitCleanup(CurrentTranslationError());
  }

  XtRealizeWidget(toplevel);
  // Starts the one-second cycle and takes off the first second at once: an allowance of 3600
  // becomes 3599, so the one-hour row is already gone and six rows remain. If the list is already
  // on the immediate entry, the call returns without setting a timer.
  TrimRemindList(nullptr, nullptr);
  WidenRemindViewport();
  CenterDialogOnDisplay(toplevel);
  RegisterDeleteWindowProtocol(toplevel);
  if (Widget scrollbar = XtNameToWidget(textmain, "vScrollbar")) OverrideScrollbarTranslations(scrollbar);
  FinishRemindScrolling();
  XtAppMainLoop(app_context);
  return 0;
}

void runactions_command(Widget, XtPointer, XtPointer) { ExitCleanup(0, runAllAnswer); }
void RunActions(Widget, XEvent*, String*, Cardinal*) { ExitCleanup(0, runAllAnswer); }

void UpdateRemindCountdownString() {
  SetCountdownString(RemindCountdownText(gCount, xlateEnable));
}

void RefreshRemindCountdownLabel(XtPointer label, XtIntervalId*) {
  // When CountdownStep returns false, the dialog answers as if Remind Again had been pressed with
  // the current selection.
  if (!CountdownStep(label, UpdateRemindCountdownString, RefreshRemindCountdownLabel)) RemindAnswer();
}
