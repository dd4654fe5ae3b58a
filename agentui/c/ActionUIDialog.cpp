/*
 * Builds and runs the action dialog: a message, an OK button and, as the request asks, a
 * countdown, Preview, Cancel and reminder controls. DoActionUIMessage fills the shared globals,
 * prepares translation, builds the widgets and then stays in the Xt event loop. From there the
 * buttons, actions and countdown report the answer through ExitCleanup instead of returning it.
 * gDisabledButton and gPreviewActive tie the preview popup to the button that opened it, so that
 * one popup is open at a time.
 */
#include "ActionUIDialog.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Form.h>

#include <string>

#include "DialogTexts.h"
#include "DialogWidgets.h"
#include "RemindList.h"
#include "TranslatedText.h"
#include "UIFrame.h"
#include "UIProtocol.h"

namespace {

// Labels made for the widgets; they live as long as the process.
std::string okLabel;
std::string previewLabel;
std::string cancelLabel;
std::string hideLabel;

// Shared end of the Hide button and the window manager's close. XtDestroyWidget delays the real
// destruction until the current dispatch is over, so it may be called from a callback of the
// popup's own button.
void CloseDialog(Widget popup) {
  XtDestroyWidget(popup);
  if (gDisabledButton) XtSetSensitive(gDisabledButton, True);
  gPreviewActive = false;
}

Widget BuildActionUIWidgets(const UIRequest& request) {
  static XtActionsRec actions[] = {
      {XtText("Remind again"), Remind}, {XtText("Preview"), Preview},
      {XtText("Cancel"), Cancel},       {XtText("Ok"), Ok},
      {XtText("SystemMenuClose"), SystemMenuClose}, {XtText("PopupClose"), PopupClose},
      {XtText("Nothing"), Nothing},
  };
  XtAppAddActions(app_context, actions, XtNumber(actions));
  // The window manager's close request arrives as a WM_PROTOCOLS message; this translation routes
  // it to the SystemMenuClose action registered above.
  XtOverrideTranslations(toplevel, XtParseTranslationTable("<Message>WM_PROTOCOLS:  SystemMenuClose()\n"));
  Widget form = XtCreateManagedWidget("form", formWidgetClass, toplevel, nullptr, 0);

  Widget textmain = CreateMessageText(form, "textmain", request.m_message.c_str(), 700);
  Dimension textWidth = WidgetWidth(textmain);
  Dimension textBorder = WidgetBorderWidth(textmain);

  Widget row = textmain;
  if (request.m_auto) {
    // Fills gCountdownString first, because the label takes its text from there when it is
    // created.
    UpdateOKCountdownString();
    row = CreateCountdownLabel(form, textmain, textWidth, RefreshOKCountdownLabel);
  }

  okLabel = xlateEnable ? TranslatedText(request.m_buttonText.c_str()) : request.m_buttonText;
  Widget ok = CreateCommandButton(form, "ok", okLabel.c_str(), row);
  Dimension okWidth = WidgetWidth(ok);
  // Puts the button under the right end of the text: with a text 700 wide, a border of 1 and a
  // button 60 wide, the distance is 700 - 60 + 2 = 642.
  XtVaSetValues(ok, XtNhorizDistance, static_cast<XtArgVal>(int(textWidth) - int(okWidth) + 2 * int(textBorder)),
                nullptr);
  XtAddCallback(ok, XtNcallback, ok_command, nullptr);

  if (request.m_preview) {
    previewLabel = xlateEnable ? TranslatedText("Preview Action...") : std::string("Preview Action...");
    Widget preview = CreateCommandButton(form, "preview", previewLabel.c_str(), row);
    XtAddCallback(preview, XtNcallback, preview_command, nullptr);
  }

  if (request.m_cancel) {
    cancelLabel = xlateEnable ? TranslatedText("Cancel") : std::string("Cancel");
    Widget cancel = CreateCommandButton(form, "cancel", cancelLabel.c_str(), row);
    // Leaves room for ok on the right: a cancel button 80 wide starts at 700 - 60 - 80 - 10 = 550
    // and ends before ok starts at 642.
    int distance = int(textWidth) - int(okWidth) - int(WidgetWidth(cancel)) - 10;
    XtVaSetValues(cancel, XtNhorizDistance, static_cast<XtArgVal>(distance), nullptr);
    XtAddCallback(cancel, XtNcallback, cancel_command, nullptr);
  }

  if (request.m_remind) {
    Widget under = request.m_preview || request.m_cancel ? ok : row;
    CreateRemindWidgets(form, under, textmain, request.m_remindTime);
    gSecondsToRemindCountdown = request.m_remindAllowance;
    gDisableRemindAllowed = true;
  }
  return textmain;
}

}  // namespace

int DoActionUIMessage(const UIRequest& request, int argc, char** argv) {
  // These are borrowed pointers into request, which must stay alive and unchanged while the event
  // loop runs.
  gAutoMessageString = request.m_autoMessage.c_str();
  gPreviewString = request.m_previewText.c_str();
  gCount = request.m_auto ? request.m_autoTime : 0;

  SetUpDialogTranslation(request);
  if (int code = BuildRemindListStrings()) TranslationErrorExitCleanup(static_cast<TranslationError>(code));

  OpenDialogApplication("KldUI", argc, argv);

  Widget textmain = nullptr;
  try {
    textmain = BuildActionUIWidgets(request);
  } catch (...) {
    TranslationErrorExitCleanup(CurrentTranslationError());
  }

  XtRealizeWidget(toplevel);
  TrimRemindList(nullptr, nullptr);
  if (request.m_remind) WidenRemindViewport();
  CenterDialogOnDisplay(toplevel);
  // WM_PROTOCOLS belongs to a window, so the shell must be realized first.
  RegisterDeleteWindowProtocol(toplevel);
  if (Widget scrollbar = XtNameToWidget(textmain, "vScrollbar")) OverrideScrollbarTranslations(scrollbar);
  if (request.m_remind) FinishRemindScrolling();
  XtAppMainLoop(app_context);
  return 0;
}

void ok_command(Widget, XtPointer, XtPointer) { ExitCleanup(0, okAnswer); }
void cancel_command(Widget, XtPointer, XtPointer) { ExitCleanup(0, cancelAnswer); }
void Ok(Widget, XEvent*, String*, Cardinal*) { ExitCleanup(0, okAnswer); }
void Cancel(Widget, XEvent*, String*, Cardinal*) { ExitCleanup(0, cancelAnswer); }
void Preview(Widget widget, XEvent*, String*, Cardinal*) { preview_command(widget, nullptr, nullptr); }

void preview_command(Widget widget, XtPointer, XtPointer) {
  XtSetSensitive(widget, False);
  gDisabledButton = widget;
  if (gPreviewActive) return;
  gPreviewActive = true;
  Position x = 0;
  Position y = 0;
  XtVaGetValues(toplevel, XtNx, &x, XtNy, &y, nullptr);

  Widget popup = nullptr;
  try {
    if (hideLabel.empty()) hideLabel = xlateEnable ? TranslatedText("Hide") : std::string("Hide");
    Arg args[4];
    Cardinal n = 0;
    // With the international argument, the four slots of args are exactly full.
    AddInternationalArg(args, n);
    XtSetArg(args[n], XtNx, x);
    ++n;
    XtSetArg(args[n], XtNy, y);
    ++n;
    XtSetArg(args[n], XtNtitle, gTitleString);
    ++n;
    popup = XtCreatePopupShell("KLDagentPreview", transientShellWidgetClass, toplevel, args, n);
    XtOverrideTranslations(popup, XtParseTranslationTable("<Message>WM_PROTOCOLS:  PopupClose()\n"));
    Widget popupform = XtCreateManagedWidget("popupform", formWidgetClass, popup, nullptr, 0);

    Widget textpopup = CreateMessageText(popupform, "textpopup", gPreviewString, 500);
    Widget okx = CreateCommandButton(popupform, "okx", hideLabel.c_str(), textpopup);
    int distance = (int(WidgetWidth(textpopup)) - int(WidgetWidth(okx))) / 2;
    XtVaSetValues(okx, XtNhorizDistance, static_cast<XtArgVal>(distance), nullptr);
    XtAddCallback(okx, XtNcallback, close_dialog, popup);

    // No grab, so the main dialog keeps taking input while the preview is open.
    XtPopup(popup, XtGrabNone);
    RegisterDeleteWindowProtocol(popup);
    if (Widget scrollbar = XtNameToWidget(textpopup, "vScrollbar")) OverrideScrollbarTranslations(scrollbar);
  } catch (...) {
    // An exception must not travel through Xt's C code, so it is dealt with here.
    TranslationErrorExitCleanup(CurrentTranslationError());
  }
}

void close_dialog(Widget, XtPointer popup, XtPointer) { CloseDialog(static_cast<Widget>(popup)); }

// WM_PROTOCOLS carries other messages too, so only a delete request closes the popup.
void PopupClose(Widget popup, XEvent* event, String*, Cardinal*) {
  if (IsDeleteWindowMessage(popup, event)) CloseDialog(popup);
}

void UpdateOKCountdownString() {
  SetCountdownString(OKCountdownText(gAutoMessageString ? gAutoMessageString : "", gCount, xlateEnable));
}

// Timer procedure, run once a second. With gCount at 3 the first two ticks show 2 and 1, and the
// third reaches 0 and answers as if OK had been pressed.
void RefreshOKCountdownLabel(XtPointer label, XtIntervalId*) {
  if (!CountdownStep(label, UpdateOKCountdownString, RefreshOKCountdownLabel)) ExitCleanup(0, okAnswer);
}
