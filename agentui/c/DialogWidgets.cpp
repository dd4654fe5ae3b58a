/*
 * Creates the text boxes, buttons and countdown labels of the dialogs and steps the countdown.
 * Argument lists are filled in order, with n as the running count. The countdown works on gCount
 * and gCountdownString: update rewrites the string, the label shows it, and a timer armed anew
 * each second drives the next step.
 */
#include "DialogWidgets.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Label.h>

#include <cstring>

#include "TranslatedText.h"
#include "UIFrame.h"

// Tells Xaw to treat text as multibyte in the current locale. It may use one slot, so callers must
// size args for it.
void AddInternationalArg(Arg* args, Cardinal& n) {
  if (xlateEnable) {
    XtSetArg(args[n], XtNinternational, True);
    ++n;
  }
}

Widget CreateMessageText(Widget parent, const char* name, const char* text, int width) {
  Arg args[8];
  Cardinal n = 0;
  AddInternationalArg(args, n);
  XtSetArg(args[n], XtNtype, XawAsciiString);
  ++n;
  XtSetArg(args[n], XtNwidth, width);
  ++n;
  XtSetArg(args[n], XtNheight, 100);
  ++n;
  XtSetArg(args[n], XtNstring, text);
  ++n;
  XtSetArg(args[n], XtNscrollVertical, XawtextScrollAlways);
  ++n;
  XtSetArg(args[n], XtNwrap, XawtextWrapWord);
  ++n;
  return XtCreateManagedWidget(name, asciiTextWidgetClass, parent, args, n);
}

Widget CreateCommandButton(Widget parent, const char* name, const char* label, Widget above) {
  Arg args[4];
  Cardinal n = 0;
  AddInternationalArg(args, n);
  XtSetArg(args[n], XtNlabel, label);
  ++n;
  XtSetArg(args[n], XtNfromVert, above);
  ++n;
  return XtCreateManagedWidget(name, commandWidgetClass, parent, args, n);
}

void SetCountdownString(const std::string& text) {
  std::size_t length = text.size() < sizeof gCountdownString ? text.size() : sizeof gCountdownString - 1;
  std::memcpy(gCountdownString, text.data(), length);
  gCountdownString[length] = '\0';
}

Widget CreateCountdownLabel(Widget form, Widget above, Dimension width, XtTimerCallbackProc timer) {
  Arg args[6];
  Cardinal n = 0;
  AddInternationalArg(args, n);
  XtSetArg(args[n], XtNborderWidth, 0);
  ++n;
  XtSetArg(args[n], XtNfromVert, above);
  ++n;
  XtSetArg(args[n], XtNlabel, gCountdownString);
  ++n;
  XtSetArg(args[n], XtNvertDistance, 10);
  ++n;
  Widget label = XtCreateManagedWidget("text3", labelWidgetClass, form, args, n);
  XtVaSetValues(label, XtNwidth, static_cast<XtArgVal>(width), nullptr);
  // An Xt timeout fires once; CountdownStep arms the next one.
  XtAppAddTimeOut(app_context, 1000, timer, label);
  return label;
}

// False tells the caller that time is up, and no new timer is armed. A count of 1 falls to 0 and
// ends here without 0 being shown.
bool CountdownStep(XtPointer label, void (*update)(), XtTimerCallbackProc timer) {
  if (!label || gCount <= 0) return false;
  --gCount;
  if (gCount <= 0) return false;
  try {
    update();
  } catch (...) {
    TranslationErrorExitCleanup(CurrentTranslationError());
  }
  XtVaSetValues(static_cast<Widget>(label), XtNlabel, gCountdownString, nullptr);
  XtAppAddTimeOut(app_context, 1000, timer, label);
  return true;
}
