// The widgets the dialogs build alike: the "international" argument for
// translated texts, the scrolled message text, command buttons placed below
// a row, and the countdown label with its one-second step.
#pragma once

#include <X11/Intrinsic.h>

#include <string>

// With ":XLATE" appends XtNinternational to args: translated texts are in
// the locale's multibyte form, which only an international widget draws as
// such. n counts the arguments set so far.
void AddInternationalArg(Arg* args, Cardinal& n);

// A word-wrapped text with a vertical scroll bar showing text; text must
// outlive the widget.
Widget CreateMessageText(Widget parent, const char* name, const char* text, int width);

// A command button labelled label (which must outlive the widget), placed
// below above.
Widget CreateCommandButton(Widget parent, const char* name, const char* label, Widget above);

// Copies text into gCountdownString, cut to its size.
void SetCountdownString(const std::string& text);

// A borderless label showing gCountdownString below above, width wide, and
// timer armed to fire on it in one second.
Widget CreateCountdownLabel(Widget form, Widget above, Dimension width, XtTimerCallbackProc timer);

// One second of the countdown on label: counts gCount down and, while time
// is left, refills gCountdownString with update, shows it and arms timer
// again. False once the countdown has run out (or label is null).
bool CountdownStep(XtPointer label, void (*update)(), XtTimerCallbackProc timer);
