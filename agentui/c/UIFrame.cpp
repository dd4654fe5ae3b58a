/*
 * Holds the state the dialogs share, the toolkit setup they have in common and the way they end
 * the process. A dialog calls SetUpDialogTranslation, then OpenDialogApplication, builds and
 * realizes its widgets, and after that centres the shell and registers for close messages. X
 * errors, toolkit errors, translation errors and close requests lead to ExitCleanup, which writes
 * one answer line to standard output and exits.
 */
#include "UIFrame.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Simple.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DialogWidgets.h"
#include "UIProtocol.h"

Widget toplevel = nullptr;
XtAppContext app_context = nullptr;
bool xlateEnable = false;
const char* gTitleString = nullptr;
const char* gAutoMessageString = nullptr;
const char* gPreviewString = nullptr;
int gCount = 0;
char gCountdownString[16000] = "";

// While this is -1 no row is selected, and the answer then carries no number of seconds.
int remindIndex = -1;
int inRemindListCount = 0;
std::uint32_t gSecondsToRemindCountdown = 0;
bool gDisableRemindAllowed = false;
bool gRemindImmediately = false;
Widget remindList = nullptr;
Widget remindListViewport = nullptr;
Widget buttonRemind = nullptr;

bool gPreviewActive = false;
Widget gDisabledButton = nullptr;

namespace {

void WriteAll(const char* bytes, std::size_t length) {
  while (length > 0) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped; an error
    // or a zero result gives up silently.
    ssize_t written = write(1, bytes, length);
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

}  // namespace

// Does not return. The answer goes straight to descriptor 1 before the toolkit is taken down, so
// it is already out if that step raises an error.
void ExitCleanup(int status, const char* text) {
  // Letting go of the toolkit may raise an X error once the connection is
  // gone; the handler comes back here, and only the first answer counts,
  // with the status that goes with it.
  static bool exiting = false;
  static int answeredStatus = 0;
  // With a first call of status 0 and an X error during teardown, the process still ends with 0.
  // Using _exit keeps the exit handlers from running in the middle of the first call.
  if (exiting) _exit(answeredStatus);
  exiting = true;
  answeredStatus = status;
  if (text) {
    WriteAll(text, std::strlen(text));
    WriteAll("\n", 1);
    fsync(1);
  }
  std::fflush(stdout);
  fsync(1);
  std::fclose(stdout);
  // A null toplevel means the application was not opened, and there is no context to destroy.
  if (toplevel) XtDestroyApplicationContext(app_context);
  sleep(2);
  std::exit(status);
}

void TranslationErrorExitCleanup(TranslationError code) {
  // For a code of 2 and the text "Hide" the answer reads "TranslationError: 2 Hide".
  std::string text = "TranslationError: " + std::to_string(static_cast<int>(code)) + " ";
  if (gLastTranslatedText) text += gLastTranslatedText;
  // The answer stays one bounded line: cut at a line end or at 2047 bytes.
  std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.size() > 2047) text.resize(2047);
  // The parent process sees the status -1 as 255.
  ExitCleanup(-1, text.c_str());
}

int X_ErrorHandler(Display* display, XErrorEvent* event) {
  char text[2048] = "XError: ";
  std::size_t prefix = std::strlen(text);
  // Puts a fallback after the 8 characters of the prefix; XGetErrorText then writes its own text
  // over it, within the 2040 bytes that remain.
  std::snprintf(text + prefix, sizeof text - prefix, "%s", "Unknown XError");
  XGetErrorText(display, event->error_code, text + prefix, static_cast<int>(sizeof text - prefix));
  ExitCleanup(-1, text);
}

// Xlib calls this when the connection is lost, which counts as the dialog being closed and not as
// an error.
int X_IOErrorHandler(Display*) { ExitCleanup(0, closedAnswer); }

void Xt_ErrorHandler(String message) {
  char text[2048];
  std::snprintf(text, sizeof text, "XtError: %s", message ? message : "");
  ExitCleanup(-1, text);
}

bool IsDeleteWindowMessage(Widget widget, XEvent* event) {
  if (!event || event->type != ClientMessage) return false;
  Display* display = XtDisplay(widget);
  // Passing True looks the atoms up without creating them, so either may be None. The check for
  // None below keeps a missing atom from matching a zero field in the message.
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", True);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", True);
  return protocols != None && deleteWindow != None && event->xclient.message_type == protocols &&
         static_cast<Atom>(event->xclient.data.l[0]) == deleteWindow;
}

void SystemMenuClose(Widget widget, XEvent* event, String*, Cardinal*) {
  // Other messages sent under WM_PROTOCOLS are ignored.
  if (IsDeleteWindowMessage(widget, event)) ExitCleanup(0, closedAnswer);
}

void Nothing(Widget, XEvent*, String*, Cardinal*) {}

// On a display 1920 wide, a shell 400 wide goes to x = (1920 - 400) / 2 = 760. A shell larger than
// the display gets a negative position.
void CenterDialogOnDisplay(Widget shell) {
  Dimension width = 0;
  Dimension height = 0;
  XtVaGetValues(shell, XtNwidth, &width, XtNheight, &height, nullptr);
  Display* display = XtDisplay(shell);
  int screen = DefaultScreen(display);
  int x = (DisplayWidth(display, screen) - static_cast<int>(width)) / 2;
  int y = (DisplayHeight(display, screen) - static_cast<int>(height)) / 2;
  XtVaSetValues(shell, XtNx, static_cast<XtArgVal>(x), XtNy, static_cast<XtArgVal>(y), nullptr);
}

// Lets buttons 1 and 3 both drag the thumb, with the content following each motion. The table is
// parsed on the first call and reused for later scrollbars.
void OverrideScrollbarTranslations(Widget scrollbar) {
  static XtTranslations translations = XtParseTranslationTable(
      "#override\n"
      "\t\t<Btn1Down>: StartScroll(Continuous) MoveThumb() NotifyThumb()\n"
      "\t\t<Btn3Down>: StartScroll(Continuous) MoveThumb() NotifyThumb()\n"
      "\t\t<Btn1Motion>: MoveThumb() NotifyThumb()\n"
      "\t\t<Btn3Motion>: MoveThumb() NotifyThumb()\n");
  XtOverrideTranslations(scrollbar, translations);
}

void SetUpDialogTranslation(const UIRequest& request) {
  if (!request.m_xlate) return;
  // Must come before OpenDialogApplication: the default language procedure installed here sets the
  // locale when the toolkit initializes the display.
  XtSetLanguageProc(nullptr, nullptr, nullptr);
  SetUpTranslation(request.m_hasTranslationPath ? request.m_translationPath.c_str() : nullptr);
}

// The toolkit removes the options it recognizes from argv and lowers argc to match, hence the
// reference.
void OpenDialogApplication(const char* applicationClass, int& argc, char** argv) {
  XSetErrorHandler(X_ErrorHandler);
  XSetIOErrorHandler(X_IOErrorHandler);
  // Before the display opens: the toolkit reports a display it cannot open
  // through this handler, which has no application context yet.
  XtSetErrorHandler(Xt_ErrorHandler);
  Arg args[2];
  Cardinal n = 0;
  AddInternationalArg(args, n);
  XtSetArg(args[n], XtNtitle, gTitleString);
  ++n;
  toplevel = XtOpenApplication(&app_context, applicationClass, nullptr, 0, &argc, argv, nullptr,
                               applicationShellWidgetClass, args, n);
  if (!toplevel) ExitCleanup(-1, "Error: failed XtOpenApplication");
  XtAppSetErrorHandler(app_context, Xt_ErrorHandler);
}

// Needs a realized shell, because the protocol list is stored on its window. Without it a window
// manager would normally cut the connection instead of sending the message that SystemMenuClose
// handles.
void RegisterDeleteWindowProtocol(Widget shell) {
  Atom deleteWindow = XInternAtom(XtDisplay(shell), "WM_DELETE_WINDOW", False);
  XSetWMProtocols(XtDisplay(shell), XtWindow(shell), &deleteWindow, 1);
}

Dimension WidgetWidth(Widget widget) {
  // XtVaGetValues writes a value of the resource's own size through the pointer, so the variable
  // has to be a Dimension and not an int.
  Dimension width = 0;
  XtVaGetValues(widget, XtNwidth, &width, nullptr);
  return width;
}

Dimension WidgetBorderWidth(Widget widget) {
  Dimension width = 0;
  XtVaGetValues(widget, XtNborderWidth, &width, nullptr);
  return width;
}

Position WidgetX(Widget widget) {
  Position x = 0;
  XtVaGetValues(widget, XtNx, &x, nullptr);
  return x;
}
