// xQuerio: the question tool in a window. The text area holds question-file
// text; evaluating sends it through a temporary question file and answer
// file and shows the answers in its place.
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/AsciiText.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Dialog.h>
#include <X11/Xaw/Form.h>
#include <X11/Xaw/Text.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "FileUtilities.h"
#include "QUERIOOptionsManager.h"
#include "QuestionFiles.h"
#include "QuestionTool.h"
#include "Questioner.h"
#include "VersionBlock.h"

KLD_PROGRAM_VERSION_BLOCK("xQuerio", "6.0.16.46", "xQuerio");

namespace {

// Must equal the length of the "filename: " text set in open_command and main, since the typed
// name is read from this offset and the cursor is put there.
constexpr std::size_t kPrefixLength = 10;  // "filename: "

// Set by main before the event loop starts. Xt hands callbacks and actions only the widget that
// fired, so the others are reached through these.
XtAppContext app;
Widget shell;
Widget textArea;
Widget filenameField;

// Evaluate, timing, errors.
const char kEvalQ[3] = {0, 0, 0};
// Evaluates and shows errors without timing. The Querio button uses it too, because its callback
// is added with null client data.
const char kEvalA[3] = {1, 0, 1};
const char kEvalT[3] = {1, 1, 1};

char* ResourceName(const char* name) { return const_cast<char*>(name); }

// client is the popup shell passed in by MessageBox; destroying it takes the dialog and its button
// along.
void close_dialog(Widget, XtPointer client, XtPointer) { XtDestroyWidget(static_cast<Widget>(client)); }

// Returns at once instead of waiting for the button. XtGrabNone leaves the main window usable, so
// several boxes can be open together, each closed by its own button.
void MessageBox(const char* text) {
  Widget popup = XtVaCreatePopupShell("xQuerio", transientShellWidgetClass, shell, nullptr);
  Widget dialog = XtVaCreateManagedWidget("messagebox", dialogWidgetClass, popup, XtNlabel, text, nullptr);
  XawDialogAddButton(dialog, ResourceName("Ok"), close_dialog, popup);
  XtPopup(popup, XtGrabNone);
}

// The string handed back belongs to the text widget, so it is written out right away and not freed
// here.
bool SaveFile(const char* path) {
  String text = nullptr;
  XtVaGetValues(textArea, XtNstring, &text, nullptr);
  return SaveText(path, text);
}

// The whole file is read before the widget is touched, so a failed read leaves the shown text as
// it was. The widget copies the string by default, so the local may go out of scope.
bool LoadFile(const char* path) {
  std::string text;
  if (!LoadText(path, text)) return false;
  XtVaSetValues(textArea, XtNstring, text.c_str(), nullptr);
  return true;
}

// An empty path means the temporary file was never made: Evaluate passes both names here, even
// when it did not get as far as the second.
void Forget(const std::string& path) {
  if (path.empty()) return;
  try {
    FileUtilities::DeleteFile(FileLocation(path.c_str()));
  } catch (...) {
    // A file that cannot be deleted is left; the evaluation is over.
  }
}

// The area's text goes to the first file, evaluateFile turns that into the second, and LoadFile
// puts the second in the area. The flags stand in the order evaluate, timing, errors, so kEvalT
// {1, 1, 1} turns on all three.
void Evaluate(const char* flags) {
  const bool evaluate = flags[0] != 0;
  const bool timing = flags[1] != 0;
  const bool errors = flags[2] != 0;
  std::string questions;
  std::string answers;
  // The files must exist before they are used, as SaveText does not create one.
  if (!MakeTemporaryFile(questions)) {
    MessageBox("Unable to create temp file for storing intermediate results.");
    return;
  }
  if (SaveFile(questions.c_str())) {
    if (!MakeTemporaryFile(answers)) {
      MessageBox("Unable to create temp file for storing intermediate results.");
    } else {
      // An exception must not unwind into the Xt event loop, which is C code, and it would also
      // skip the two deletions at the end.
      try {
        if (evaluateFile(questions.c_str(), answers.c_str(), errors, timing, evaluate, nullptr, nullptr,
                         QUERIOSettingsManager::GetSettingData, QUERIOSettingsManager::GetNextSettingData))
          LoadFile(answers.c_str());
        else
          MessageBox("Error processing temporary file.");
      } catch (...) {
        // The area keeps its text; the temporary files go below.
        MessageBox("Error processing temporary file.");
      }
    }
  }
  Forget(questions);
  Forget(answers);
}

void eval_command(Widget, XtPointer client, XtPointer) {
  Evaluate(client ? static_cast<const char*>(client) : kEvalA);
}

// The context takes its widgets with it, so none is destroyed singly. The exit keeps XtAppMainLoop
// from going on with a destroyed context.
void quit_command(Widget, XtPointer, XtPointer) {
  XtDestroyApplicationContext(app);
  std::exit(0);
}

// Takes what follows the prefix: "filename: a.txt" has 15 characters, more than 10, and gives
// "a.txt". With the bare prefix the name is empty and nothing is loaded.
void open_command(Widget, XtPointer, XtPointer) {
  String field = nullptr;
  XtVaGetValues(filenameField, XtNstring, &field, nullptr);
  // The name is only ever what the user typed after the prefix.
  const std::string name = field && std::strlen(field) > kPrefixLength ? std::string(field + kPrefixLength) : "";
  // Must come after the copy into name, because field points into the widget's own text, which
  // this call replaces.
  XtVaSetValues(filenameField, XtNstring, "filename: ", nullptr);
  XtVaSetValues(filenameField, XtNinsertPosition, static_cast<XawTextPosition>(kPrefixLength),
                XtNdisplayPosition, static_cast<XawTextPosition>(0), nullptr);
  if (!name.empty()) LoadFile(name.c_str());
}

// The field's change callback. Its test (a NUL as the field's last
// character) can never pass, so typing, Return included, loads nothing.
void text_call(Widget, XtPointer, XtPointer) {}

void Eval_Q(Widget, XEvent*, String*, Cardinal*) { Evaluate(kEvalQ); }
void Eval_A(Widget, XEvent*, String*, Cardinal*) { Evaluate(kEvalA); }
void Eval_T(Widget, XEvent*, String*, Cardinal*) { Evaluate(kEvalT); }
void Ignore(Widget, XEvent*, String*, Cardinal*) {}

// A window manager asks for a close with a ClientMessage of type WM_PROTOCOLS whose first data
// word is the WM_DELETE_WINDOW atom. Other messages of that type are ignored.
void SystemMenuClose(Widget, XEvent* event, String*, Cardinal*) {
  if (!event || event->type != ClientMessage) return;
  Display* display = event->xclient.display;
  // True means look up without creating: an atom that does not exist comes back as None, which the
  // test below rejects.
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", True);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", True);
  if (protocols == None || event->xclient.message_type != protocols ||
      static_cast<Atom>(event->xclient.data.l[0]) != deleteWindow)
    return;
  if (shell) XtDestroyApplicationContext(app);
  std::exit(0);
}

// The names must match those in the translation and accelerator tables below; Xt binds the two by
// string, so a misspelt name shows up only at run time.
XtActionsRec actions[] = {
    {ResourceName("Eval_Q"), Eval_Q},
    {ResourceName("Eval_A"), Eval_A},
    {ResourceName("Eval_T"), Eval_T},
    {ResourceName("SystemMenuClose"), SystemMenuClose},
    {ResourceName("QuerioIgnore"), Ignore},
};

// With #override these are merged over the widget's own bindings, so the other editing keys of the
// text area keep working.
const char kTranslations[] = "#override\n\t\t<Message>WM_PROTOCOLS:  SystemMenuClose()\n\t\tCtrl<Key>Q: Eval_Q()\n";
// The table is set on the Querio button but installed on the text area, so Ctrl-T and Ctrl-A work
// while the user types there.
const char kAccelerators[] = "#override\n\t\tCtrl<Key>T:\tEval_T()\n\t\tCtrl<Key>A:\tEval_A()\n";
// Return would otherwise insert a line break into the name.
const char kFieldTranslations[] = "#override\n\t\t<Key>Return: QuerioIgnore()\n";

}  // namespace

int main(int argc, char** argv) {
  // Runs before any window exists, so failures go to stderr and no display is opened.
  if (!StartQuestionTool(argc, argv)) return -1;

  shell = XtOpenApplication(&app, "querio", nullptr, 0, &argc, argv, nullptr, applicationShellWidgetClass,
                            nullptr, 0);
  XtAppAddActions(app, actions, XtNumber(actions));
  XtTranslations translations = XtParseTranslationTable(kTranslations);
  XtAccelerators accelerators = XtParseAcceleratorTable(kAccelerators);

  Widget form = XtVaCreateManagedWidget("form", formWidgetClass, shell, nullptr);
  Widget quit = XtVaCreateManagedWidget("quit", commandWidgetClass, form, XtNlabel, "Quit", nullptr);
  XtAddCallback(quit, XtNcallback, quit_command, nullptr);
  Widget querio = XtVaCreateManagedWidget("querio", commandWidgetClass, form, XtNlabel, "Querio", XtNfromHoriz,
                                          quit, XtNaccelerators, accelerators, nullptr);
  XtAddCallback(querio, XtNcallback, eval_command, nullptr);
  textArea = XtVaCreateManagedWidget("text", asciiTextWidgetClass, form, XtNfromVert, querio, XtNtype,
                                     XawAsciiString, XtNwidth, 400, XtNheight, 500, XtNstring, "Q: now",
                                     XtNscrollHorizontal, XawtextScrollAlways, XtNscrollVertical,
                                     XawtextScrollAlways, XtNeditType, XawtextEdit, nullptr);
  XtOverrideTranslations(textArea, translations);
  filenameField = XtVaCreateManagedWidget("filename", asciiTextWidgetClass, form, XtNfromHoriz, querio, XtNtype,
                                          XawAsciiString, XtNstring, "filename: ", XtNwidth, 200, XtNeditType,
                                          XawtextEdit, XtNinsertPosition,
                                          static_cast<XawTextPosition>(kPrefixLength), nullptr);
  XtOverrideTranslations(filenameField, XtParseTranslationTable(kFieldTranslations));
  // The change callback belongs to the text source, not to the text widget, so the source is
  // fetched first.
  Widget source = nullptr;
  XtVaGetValues(filenameField, XtNtextSource, &source, nullptr);
  if (source) {
    XtVaSetValues(source, XtNdataCompression, False, nullptr);
    XtAddCallback(source, XtNcallback, text_call, nullptr);
  }
  Widget open = XtVaCreateManagedWidget("open", commandWidgetClass, form, XtNfromHoriz, filenameField, nullptr);
  XtAddCallback(open, XtNcallback, open_command, nullptr);

  XtInstallAccelerators(textArea, querio);
  XtRealizeWidget(shell);
  XtOverrideTranslations(shell, translations);
  // XtWindow has a value only once the shell is realized, so this follows XtRealizeWidget.
  // Registering the atom makes the window manager send a message, handled by SystemMenuClose,
  // instead of cutting the connection; False creates the atom if needed.
  Atom deleteWindow = XInternAtom(XtDisplay(shell), "WM_DELETE_WINDOW", False);
  XSetWMProtocols(XtDisplay(shell), XtWindow(shell), &deleteWindow, 1);
  XtAppMainLoop(app);
  return 0;
}
