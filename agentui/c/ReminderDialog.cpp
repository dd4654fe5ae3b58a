#include "ReminderDialog.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>

#include <cstring>
#include <string>

#include "ActionUIDialog.h"
#include "DialogTexts.h"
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

  // With translation the message and the OK label are in the locale's
  // multibyte form, which only an international widget draws as such.
  Arg args[10];
  Cardinal n = 0;
  if (xlateEnable) {
    XtSetArg(args[n], XtNinternational, True);
    ++n;
  }
  XtSetArg(args[n], XtNtype, XawAsciiString);
  ++n;
  XtSetArg(args[n], XtNwidth, 800);
  ++n;
  XtSetArg(args[n], XtNheight, 100);
  ++n;
  XtSetArg(args[n], XtNstring, message.c_str());
  ++n;
  XtSetArg(args[n], XtNscrollVertical, XawtextScrollAlways);
  ++n;
  XtSetArg(args[n], XtNwrap, XawtextWrapWord);
  ++n;
  Widget textmain = XtCreateManagedWidget("textmain", asciiTextWidgetClass, form, args, n);
  Dimension textWidth = WidgetWidth(textmain);

  Widget row = textmain;
  if (request.m_auto) {
    UpdateRemindCountdownString();
    n = 0;
    if (xlateEnable) {
      XtSetArg(args[n], XtNinternational, True);
      ++n;
    }
    XtSetArg(args[n], XtNborderWidth, 0);
    ++n;
    XtSetArg(args[n], XtNfromVert, textmain);
    ++n;
    XtSetArg(args[n], XtNlabel, gCountdownString);
    ++n;
    XtSetArg(args[n], XtNvertDistance, 10);
    ++n;
    Widget text3 = XtCreateManagedWidget("text3", labelWidgetClass, form, args, n);
    XtVaSetValues(text3, XtNwidth, static_cast<XtArgVal>(textWidth), nullptr);
    XtAppAddTimeOut(app_context, 1000, RefreshRemindCountdownLabel, text3);
    row = text3;
  }

  n = 0;
  if (xlateEnable) {
    XtSetArg(args[n], XtNinternational, True);
    ++n;
  }
  XtSetArg(args[n], XtNlabel, okLabel.c_str());
  ++n;
  XtSetArg(args[n], XtNfromVert, row);
  ++n;
  Widget ok = XtCreateManagedWidget("ok", commandWidgetClass, form, args, n);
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
  gDisableRemindAllowed = false;

  SetUpDialogTranslation(request);
  if (int code = BuildRemindListStrings()) TranslationErrorExitCleanup(static_cast<TranslationError>(code));

  XSetErrorHandler(X_ErrorHandler);
  XSetIOErrorHandler(X_IOErrorHandler);
  OpenDialogApplication("KldUI", argc, argv);

  Widget textmain = nullptr;
  try {
    textmain = BuildReminderWidgets(request);
  } catch (...) {
    TranslationErrorExitCleanup(CurrentTranslationError());
  }

  XtRealizeWidget(toplevel);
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
  std::string text = RemindCountdownText(gCount, xlateEnable);
  std::size_t length = text.size() < sizeof gCountdownString ? text.size() : sizeof gCountdownString - 1;
  std::memcpy(gCountdownString, text.data(), length);
  gCountdownString[length] = '\0';
}

void RefreshRemindCountdownLabel(XtPointer label, XtIntervalId*) {
  if (label && gCount > 0) {
    --gCount;
    if (gCount > 0) {
      try {
        UpdateRemindCountdownString();
      } catch (...) {
        TranslationErrorExitCleanup(CurrentTranslationError());
      }
      XtVaSetValues(static_cast<Widget>(label), XtNlabel, gCountdownString, nullptr);
      XtAppAddTimeOut(app_context, 1000, RefreshRemindCountdownLabel, label);
      return;
    }
  }
  RemindAnswer();
}
