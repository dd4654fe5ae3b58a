// The remind interval list of the take-action and reminder dialogs: its
// labels, its widgets (the remind button, a viewport and the list), the
// one-second steps that shorten it while the remind allowance runs down,
// and the remind answer.
//
// The widgets live in the globals of UIFrame.h. The dialog sets the
// allowance (gSecondsToRemindCountdown) and what its end does
// (gDisableRemindAllowed) before the first step.
#pragma once

#include <X11/Intrinsic.h>

#include <cstdint>

// Makes the 17 labels once per process (translated with ":XLATE"); later
// calls give the stored result. 0, or the TranslationError code.
int BuildRemindListStrings();

// Creates the remind button, the viewport under the widget given and the
// list in it, and preselects the interval for remindSeconds. The viewport
// sits right of the button, at a distance of 8 border widths of messageText.
void CreateRemindWidgets(Widget form, Widget under, Widget messageText, std::uint32_t remindSeconds);
// After the shell is realized: widens the viewport by its scroll bar.
void WidenRemindViewport();
// Then, once the window is placed: gives the list's scroll bar the dialog's
// scroll translations and scrolls the selected row into view.
void FinishRemindScrolling();

void RemindListSelect(Widget widget, XtPointer clientData, XtPointer callData);
void ScrollListToCurrent(Widget viewport, Widget list);
void SwitchToRemindImmediately();
// One step of the allowance; schedules the next one while the list shrinks.
void TrimRemindList(XtPointer clientData, XtIntervalId* id);

// The remind answer for the list's state.
[[noreturn]] void RemindAnswer();
void remind_command(Widget widget, XtPointer clientData, XtPointer callData);
// Xt action "Remind again".
void Remind(Widget widget, XEvent* event, String* params, Cardinal* count);
