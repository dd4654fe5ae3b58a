/*
 * Shows a message with a Hide button under it and runs the toolkit's event loop until the process
 * exits. DoProgressMessage sets up translation, opens the application, builds the widgets,
 * realizes them and only then centres the shell and registers for close messages. The button,
 * Ctrl+H and a window manager close request each end in ExitCleanup, so the loop is not left by
 * returning from it.
 */
#include "ProgressWindow.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>

#include <string>

#include "DialogWidgets.h"
#include "TranslatedText.h"
#include "UIFrame.h"
#include "UIProtocol.h"

namespace {

std::string hideLabel;

void BuildProgressWidgets(const UIRequest& request) {
  static XtActionsRec actions[] = {
      {XtText("Hide"), Hide},
      {XtText("SystemMenuClose"), SystemMenuClose},
      {XtText("Nothing"), Nothing},
  };
  XtAppAddActions(app_context, actions, XtNumber(actions));
  // The action names used here are those registered just above; Ctrl+H is bound on the shell
  // itself, not on the button.
  XtOverrideTranslations(toplevel, XtParseTranslationTable("#override\n"
                                                           "\t\tCtrl<Key>H: Hide()\n"
                                                           "\t\t<Message>WM_PROTOCOLS:  SystemMenuClose()\n"));
  Widget form = XtCreateManagedWidget("form", formWidgetClass, toplevel, nullptr, 0);

  Arg args[6];
  Cardinal n = 0;
  AddInternationalArg(args, n);
  XtSetArg(args[n], XtNborderWidth, 0);
  ++n;
  XtSetArg(args[n], XtNlabel, request.m_message.c_str());
  ++n;
  Widget text = XtCreateManagedWidget("text", labelWidgetClass, form, args, n);

  hideLabel = xlateEnable ? TranslatedText("Hide") : std::string("Hide");
  n = 0;
  AddInternationalArg(args, n);
  XtSetArg(args[n], XtNlabel, hideLabel.c_str());
  ++n;
  XtSetArg(args[n], XtNfromVert, text);
  ++n;
  XtSetArg(args[n], XtNvertDistance, 10);
  ++n;
  Widget button = XtCreateManagedWidget("button", commandWidgetClass, form, args, n);
  // Centres the button under the text, which needs both widgets to exist: a text 300 wide and a
  // button 60 wide give (300 - 60) / 2 = 120. A button wider than the text gives a negative
  // distance.
  int distance = (int(WidgetWidth(text)) - int(WidgetWidth(button))) / 2;
  XtVaSetValues(button, XtNhorizDistance, static_cast<XtArgVal>(distance), nullptr);
  XtAddCallback(button, XtNcallback, hide_command, nullptr);
}

}  // namespace

int DoProgressMessage(const UIRequest& request, int argc, char** argv) {
  SetUpDialogTranslation(request);

  OpenDialogApplication("KLDProgress", argc, argv);

  try {
    // Translating the button label can throw; the exception is turned into the error answer here.
    BuildProgressWidgets(request);
  } catch (...) {
    TranslationErrorExitCleanup(CurrentTranslationError());
  }

  XtRealizeWidget(toplevel);
  // A shell hands its keyboard events to its child once that is managed;
  // taking the forwarding back lets the shell's own Ctrl+H binding see them.
  XtSetKeyboardFocus(toplevel, None);
  CenterDialogOnDisplay(toplevel);
  // The shell has a window only after XtRealizeWidget, and the protocol is registered on that
  // window.
  RegisterDeleteWindowProtocol(toplevel);
  XtAppMainLoop(app_context);
  return 0;
}

void hide_command(Widget, XtPointer, XtPointer) { ExitCleanup(0, okAnswer); }
void Hide(Widget, XEvent*, String*, Cardinal*) { ExitCleanup(0, okAnswer); }
