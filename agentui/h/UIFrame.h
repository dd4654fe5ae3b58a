// The frame every dialog of the UI program stands in: the process-wide
// state its callbacks and timers share, the single way out of the process
// (which writes the one answer line), the X and toolkit error handlers, and
// the steps every dialog takes to open its window.
//
// The program is single-threaded: callbacks, actions and timers all run from
// the toolkit's main loop, so none of the state below is locked. ExitCleanup
// never returns and writes at most one answer however often it is reached;
// the process ends with that answer's status.
#pragma once

#include <X11/Intrinsic.h>

#include <cstdint>

#include "TranslatedText.h"
#include "UIRequest.h"

// Null until the display is open; then the application shell.
extern Widget toplevel;
extern XtAppContext app_context;
// The request carried ":XLATE".
extern bool xlateEnable;
extern const char* gTitleString;
extern const char* gAutoMessageString;
extern const char* gPreviewString;
// Seconds left on the automatic-answer countdown; 0: none.
extern int gCount;
extern char gCountdownString[16000];

// The remind list (see RemindList.h).
extern int remindIndex;
extern int inRemindListCount;
extern std::uint32_t gSecondsToRemindCountdown;
extern bool gDisableRemindAllowed;
extern bool gRemindImmediately;
extern Widget remindList;
extern Widget remindListViewport;
extern Widget buttonRemind;

// The preview popup of the take-action dialog.
extern bool gPreviewActive;
extern Widget gDisabledButton;

// Writes text and a line end on standard output (when text is given),
// closes standard output, lets go of the toolkit, waits two seconds and ends
// the process with status (-1 for error answers: 255 to the parent).
[[noreturn]] void ExitCleanup(int status, const char* text);
// The "TranslationError: %d %s" answer, with the last text handed to
// translation.
[[noreturn]] void TranslationErrorExitCleanup(TranslationError code);

int X_ErrorHandler(Display* display, XErrorEvent* event);
int X_IOErrorHandler(Display* display);
// Declared with the toolkit's own no-return marker: the handler type the
// toolkit takes carries it, and some compilers match it exactly.
_X_NORETURN void Xt_ErrorHandler(String message);

// Xt action: the window manager's close command ends the dialog with "CLOSED".
void SystemMenuClose(Widget widget, XEvent* event, String* params, Cardinal* count);
// Xt action that does nothing.
void Nothing(Widget widget, XEvent* event, String* params, Cardinal* count);
// True when event is the window manager's WM_DELETE_WINDOW message.
bool IsDeleteWindowMessage(Widget widget, XEvent* event);

void CenterDialogOnDisplay(Widget shell);
// Button 1 or 3 scrolls continuously; dragging moves the thumb.
void OverrideScrollbarTranslations(Widget scrollbar);

// Opening steps shared by the dialogs. With ":XLATE": the locale from the
// environment and the translation file.
void SetUpDialogTranslation(const UIRequest& request);
// Installs the X and toolkit error handlers, then opens the display and
// makes toplevel (with the title and, with ":XLATE", "international"); ends
// the program when the toolkit gives no shell. A display that cannot be
// opened is a toolkit error, so every dialog answers it the same way.
void OpenDialogApplication(const char* applicationClass, int& argc, char** argv);
// Registers WM_DELETE_WINDOW as the only WM protocol of the shell's window.
void RegisterDeleteWindowProtocol(Widget shell);

// The widget's width, border width and x position.
Dimension WidgetWidth(Widget widget);
Dimension WidgetBorderWidth(Widget widget);
Position WidgetX(Widget widget);

// A string literal where the toolkit wants a String.
inline String XtText(const char* text) { return const_cast<String>(text); }
