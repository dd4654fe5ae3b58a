/*
 * Builds the Remind Again button with its scrolling list of delays and keeps the list in step with
 * the remaining allowance. BuildRemindListStrings must fill the label array before
 * CreateRemindWidgets passes it to the list. TrimRemindList then runs once a second, dropping rows
 * that no longer fit, until it switches to the single immediate entry, disables the button or
 * finds nothing left to do. The selected row, the row count and the allowance are globals shared
 * with the dialogs, and RemindAnswer turns them into the exit answer.
 */
#include "RemindList.h"

#include <X11/StringDefs.h>
#include <X11/Xaw/List.h>
#include <X11/Xaw/Viewport.h>

#include <string>

#include "DialogWidgets.h"
#include "RemindIntervals.h"
#include "TranslatedText.h"
#include "UIFrame.h"

namespace {

// The list widget keeps a pointer to this array instead of copying it, so the array and the texts
// it points to must outlive the widget.
const char* remindListStrings[kRemindIntervalCount];
const char* immediateListStrings[1];
bool remindLabelsPending = true;
int remindLabelError = 0;

std::string& ImmediatelyLabel() {
  static std::string label;
  return label;
}

std::string& RemindButtonLabel() {
  static std::string label;
  return label;
}

}  // namespace

// Does its work once: a later call returns the stored result, including the code of an earlier
// failure, without translating again.
int BuildRemindListStrings() {
  if (!remindLabelsPending) return remindLabelError;
  remindLabelsPending = false;
  RemindInterval* table = RemindIntervals();
  try {
    for (int row = 0; row < kRemindIntervalCount; ++row) {
      if (xlateEnable) {
        std::string label = TranslatedText(RemindIntervalEnglishLabel(row));
        table[row].label = Stringy(label.data(), label.size());
        // The pointer comes from the label stored in the static table; the local string is gone
        // after this pass of the loop.
        remindListStrings[row] = table[row].label.Text();
      } else {
        remindListStrings[row] = RemindIntervalEnglishLabel(row);
      }
    }
  } catch (...) {
    remindLabelError = CurrentTranslationError();
    return remindLabelError;
  }
  // Set only when each label has succeeded, so a failed build leaves the row count as it was.
  inRemindListCount = kRemindIntervalCount;
  return 0;
}

void CreateRemindWidgets(Widget form, Widget under, Widget messageText, std::uint32_t remindSeconds) {
  RemindButtonLabel() = xlateEnable ? TranslatedText("Remind Again") : std::string("Remind Again");
  buttonRemind = CreateCommandButton(form, "remind", RemindButtonLabel().c_str(), under);
  XtAddCallback(buttonRemind, XtNcallback, remind_command, nullptr);

  Arg args[6];
  Cardinal n = 0;
  XtSetArg(args[n], XtNfromVert, under);
  ++n;
  XtSetArg(args[n], XtNheight, 40);
  ++n;
  XtSetArg(args[n], XtNallowVert, True);
  ++n;
  XtSetArg(args[n], XtNforceBars, True);
  ++n;
  remindListViewport = XtCreateManagedWidget("viewport", viewportWidgetClass, form, args, n);
  // Puts the list to the right of the button. A button at x 4, 100 wide, beside a message with
  // border width 1 gives 4 + 100 + 8 = 112.
  int distance = WidgetX(buttonRemind) + WidgetWidth(buttonRemind) + 8 * WidgetBorderWidth(messageText);
  XtVaSetValues(remindListViewport, XtNhorizDistance, static_cast<XtArgVal>(distance), nullptr);

  n = 0;
  AddInternationalArg(args, n);
  XtSetArg(args[n], XtNlist, remindListStrings);
  ++n;
  XtSetArg(args[n], XtNnumberStrings, inRemindListCount);
  ++n;
  XtSetArg(args[n], XtNdefaultColumns, 1);
  ++n;
  remindList = XtCreateManagedWidget("list", listWidgetClass, remindListViewport, args, n);
  XtAddCallback(remindList, XtNcallback, RemindListSelect, nullptr);

  // Highlighting a row from code does not run the selection callback, so remindIndex is set by
  // hand. A request for 3600 seconds selects row 6.
  remindIndex = RemindIndexForSeconds(remindSeconds);
  XawListHighlight(remindList, remindIndex);
}

void WidenRemindViewport() {
  Widget scrollbar = XtNameToWidget(remindListViewport, "vertical");
  if (!scrollbar) return;
  // The viewport leaves the form's layout while its width grows by that of the scrollbar, and is
  // laid out again when managed.
  XtUnmanageChild(remindListViewport);
  XtVaSetValues(remindListViewport, XtNwidth,
                static_cast<XtArgVal>(WidgetWidth(remindListViewport) + WidgetWidth(scrollbar)), nullptr);
  XtManageChild(remindListViewport);
}

void FinishRemindScrolling() {
  if (Widget scrollbar = XtNameToWidget(remindListViewport, "vertical")) OverrideScrollbarTranslations(scrollbar);
  ScrollListToCurrent(remindListViewport, remindList);
}

// A click only records the row; the answer is sent by the button or the action.
void RemindListSelect(Widget, XtPointer, XtPointer callData) {
  remindIndex = static_cast<XawListReturnStruct*>(callData)->list_index;
}

// Scrolls so that the highlighted row comes into view, by handing the scrollbar's jump callbacks
// the row's share of the list: row 6 of 17 gives about 0.35. Without a vertical scrollbar it does
// nothing.
void ScrollListToCurrent(Widget viewport, Widget list) {
  XawListReturnStruct* current = XawListShowCurrent(list);
  int index = current->list_index;
  // XawListShowCurrent allocates its result for the caller, so the index is copied out before the
  // structure is freed.
  XtFree(reinterpret_cast<char*>(current));
  int count = 1;
  XtVaGetValues(list, XtNnumberStrings, &count, nullptr);
  if (count < 1) count = 1;
  Widget scrollbar = XtNameToWidget(viewport, "vertical");
  if (!scrollbar) return;
  float fraction = static_cast<float>(index) / static_cast<float>(count);
  XtCallCallbacks(scrollbar, XtNjumpProc, &fraction);
}

void SwitchToRemindImmediately() {
  // The label comes first because translating it can throw; at that point the shared state and the
  // widget are still unchanged.
  ImmediatelyLabel() = xlateEnable ? TranslatedText(kRemindImmediatelyLabel) : std::string(kRemindImmediatelyLabel);
  immediateListStrings[0] = ImmediatelyLabel().c_str();
  inRemindListCount = 1;
  remindIndex = 0;
  // From here TrimStep returns Stop and RemindAnswerText gives the immediate answer whatever row
  // is selected.
  gRemindImmediately = true;
  XawListChange(remindList, immediateListStrings, 1, 0, True);
  XtUnmanageChild(remindList);
  XtManageChild(remindList);
  XawListHighlight(remindList, 0);
  ScrollListToCurrent(remindListViewport, remindList);
}

// Called directly once to start the cycle, then by its own timer. The cases that return end the
// cycle; those that break reach the XtAppAddTimeOut at the bottom and run again a second later.
void TrimRemindList(XtPointer, XtIntervalId*) {
  try {
    switch (TrimStep(gSecondsToRemindCountdown, gDisableRemindAllowed, gRemindImmediately, inRemindListCount,
                     remindIndex)) {
      case RemindStep::Stop:
        return;
      case RemindStep::DisableButton:
        XtSetSensitive(buttonRemind, False);
        return;
      case RemindStep::SwitchImmediately:
        SwitchToRemindImmediately();
        return;
      case RemindStep::Shrink:
        // The same array with a smaller count drops rows from the end. XawListChange clears the
        // highlight, so the row is highlighted again afterwards.
        XawListChange(remindList, remindListStrings, inRemindListCount, 0, True);
        XtUnmanageChild(remindList);
        XtManageChild(remindList);
        XawListHighlight(remindList, remindIndex);
        ScrollListToCurrent(remindListViewport, remindList);
        break;
      case RemindStep::Continue:
        break;
    }
  } catch (...) {
    // The " immediately" label is translated on the toolkit's own stack.
    TranslationErrorExitCleanup(CurrentTranslationError());
  }
  XtAppAddTimeOut(app_context, 1000, TrimRemindList, nullptr);
}

void RemindAnswer() {
  std::string answer = RemindAnswerText(gRemindImmediately, remindIndex);
  ExitCleanup(0, answer.c_str());
}

void remind_command(Widget, XtPointer, XtPointer) { RemindAnswer(); }

void Remind(Widget, XEvent*, String*, Cardinal*) { RemindAnswer(); }
