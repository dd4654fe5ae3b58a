/*
 * Asks questions through a child process and turns its reply into flags. A constructor builds a
 * text request of keys, lengths and texts and hands it to m_exchange; the derived classes differ
 * in the request and in the extra replies they understand. The getters call ProcessAnswer first,
 * which does nothing until the exchange has finished. The first call after that logs the reply,
 * sets the matching flag and marks the exchange processed, so later calls just return the flags. A
 * setter marks the exchange processed too and so decides the outcome without the child.
 */
#include "ActionUI.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <locale.h>

#include "ActionIO.h"
#include "ActionManager.h"
#include "ActionServices.h"
#include "FileItem.h"
#include "KlondaContext.h"
#include "OptionsManager.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

const char cTranslationErrorPrefix[] = "TranslationError: ";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The log name of a failed exchange's status.
const char* StatusName(std::uint32_t status) {
  switch (status) {
    case ActionIO::cNoUserOnConsole: return "XIONoUserOnConsole";
    case ActionIO::cNoUserHomeDirectory: return "XIONoUserHomeDirectory";
    case ActionIO::cPipeToChildFailed: return "XIOPipeToChildFailed";
    case ActionIO::cPipeFromChildFailed: return "XIOPipeFromChildFailed";
    case ActionIO::cForkFailed: return "XIOForkFailed";
    case ActionIO::cWriteToChildFailed: return "XIOWriteToChildFailed";
    case ActionIO::cReadFromChildFailed: return "XIOReadFromChildFailed";
    case ActionIO::cCloseToChildReadFailed: return "XIOCloseToChildReadFailed";
    case ActionIO::cCloseToChildWriteFailed: return "XIOCloseToChildWriteFailed";
    case ActionIO::cCloseFromChildReadFailed: return "XIOCloseFromChildReadFailed";
    case ActionIO::cCloseFromChildWriteFailed: return "XIOCloseFromChildWriteFailed";
    default: return "unknown";
  }
}

// The statuses whose detail is the error number rather than the answer.
bool DetailIsErrorNumber(std::uint32_t status) {
  // For these statuses ProcessFailedExchange logs GetErrorNumber; for the others it logs whatever
  // answer text the exchange holds.
  return status == ActionIO::cWriteToChildFailed || status == ActionIO::cCloseToChildReadFailed ||
         status == ActionIO::cCloseToChildWriteFailed || status == ActionIO::cCloseFromChildReadFailed ||
         status == ActionIO::cCloseFromChildWriteFailed;
}

bool Exists(const FileLocation& file) {
  FileItem item;
  return item.TryToGet(file);
}

// The site image of the action site, when the file is there.
bool SiteImage(FileLocation& image) {
  // The image is optional: no site, no file or an exception all give false, and the request then
  // goes out without it. The image argument may have been overwritten even when the result is
  // false.
  Site* site = ActionManager::The().GetDivadeVovo();
  if (!site) return false;
  try {
    image = StoragePath::GetUIImageLocation(site->GetName());
    return Exists(image);
  } catch (...) {
    return false;
  }
}

}  // namespace

// CR LF and a lone CR become LF, so "a\r\nb\rc" gives "a\nb\nc". A null text leaves out as it was.
// The result is built in a separate string, so text may point into out.
void NormalizeEOL(const char* text, Stringy& out) {
  if (!text) return;
  std::string normal;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r') {
      normal += '\n';
      // Looking one character ahead stays inside the text, because at worst p[1] is the
      // terminating zero.
      if (p[1] == '\n') ++p;
    } else {
      normal += *p;
    }
  }
  out = normal.c_str();
}

// ---- ActionUI

ActionUI::ActionUI() : m_exchange(new ActionIO(GetLocalUserOnConsole())) {
  FileLocation file;
  if (FindTranslationFile(EnvironmentLocaleName().Text(), file)) m_exchange->SetTranslationFile(file);
}

ActionUI::~ActionUI() {
  // The child is ended while the exchange is still held; after Release the pointer must not be
  // used.
  m_exchange->KillChild();
  m_exchange->Release();
}

// Follows the POSIX precedence of the locale variables, an empty one counting as unset. With
// LC_ALL empty and LANG "de_DE.UTF-8" the result is "de_DE.UTF-8", provided LC_CTYPE is unset or
// empty too.
Stringy ActionUI::EnvironmentLocaleName() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  if (!name) return "C";
  // Creating a locale object tests whether the system knows the name without changing the locale
  // of the process, as setlocale would. An unknown name falls back to "C".
  locale_t probe = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
  if (!probe) return "C";
  freelocale(probe);
  return name;
}

// Tries the name without its encoding, then the language alone: "de_DE.UTF-8" looks for
// "de_DE.xlat" and then "de.xlat". The file argument is written only when true is returned.
// Exceptions count as not found, so a lookup problem costs the translation and not the window.
bool ActionUI::FindTranslationFile(const char* localeName, FileLocation& file) {
  try {
    std::string name = localeName ? localeName : "";
    if (name.empty()) return false;
    std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    const FileLocation& lib = StoragePath::GetLibLocation();
    FileLocation full(lib, (name + ".xlat").c_str());
    if (Exists(full)) {
      file = full;
      return true;
    }
    std::size_t underscore = name.find('_');
    // A name such as "C" has no language part to fall back on, and one that starts with an
    // underscore would give an empty language.
    if (underscore == std::string::npos || underscore == 0) return false;
    FileLocation language(lib, (name.substr(0, underscore) + ".xlat").c_str());
    if (!Exists(language)) return false;
    file = language;
    return true;
  } catch (...) {
    return false;
  }
}

void ActionUI::LogIOResponse(const char* kind, const char* answer, const char* what) {
  Stringy text(kind);
  text += " response '";
  text += answer;
  text += "' (";
  text += what;
  text += ")";
  ActionServices::The().MakeLogEntry(nullptr, text.Text());
}

void ActionUI::LogFailedIOError(const char* kind, const char* what, const char* detail) {
  Stringy text(kind);
  text += ": ";
  text += what;
  text += " '";
  text += detail;
  text += "' (failed)";
  ActionServices::The().MakeLogEntry(nullptr, text.Text());
}

// True only between the arrival of an answer and MarkProcessed, which replaces the cAnswered
// status. This is what makes each reply count once.
bool ActionUI::HasFreshAnswer() const {
  return m_exchange->IsFinished() && m_exchange->GetStatus() == ActionIO::cAnswered;
}

const char* ActionUI::Answer() const { return m_exchange->GetAnswer(); }

void ActionUI::MarkProcessed() { m_exchange->Settle(ActionIO::cProcessed); }

void ActionUI::ProcessFailedExchange(const char* kind) {
  // The status is read, and the detail taken from it, before MarkProcessed at the end overwrites
  // it.
  std::uint32_t status = m_exchange->GetStatus();
  Stringy what("Unexpected response from ");
  what += StatusName(status);
  Stringy detail = DetailIsErrorNumber(status) ? Stringy(static_cast<unsigned long>(m_exchange->GetErrorNumber()))
                                               : Stringy(Answer());
  LogFailedIOError(kind, what.Text(), detail.Text());
  m_failed = true;
  MarkProcessed();
}

// Replies are compared whole, with their line end, so "OK" without a newline matches nothing and
// counts as failed. Exactly one outcome is recorded for each reply, and the word in what goes to
// the log beside the raw answer.
void ActionUI::ProcessBaseAnswer(const char* kind) {
  const char* answer = Answer();
  const char* what = "failed";
  if (std::strcmp(answer, "OK\n") == 0 || std::strcmp(answer, "OKAUTO\n") == 0) {
    m_okToContinue = true;
    what = "run";
  } else if (std::strcmp(answer, "CANCEL\n") == 0) {
    m_cancelled = true;
    what = "cancel";
  } else if (std::strcmp(answer, "CLOSED\n") == 0) {
    m_closed = true;
    what = "close";
  } else if (StartsWith(answer, cTranslationErrorPrefix)) {
    // The array size includes the terminating zero, hence the minus one. For "TranslationError: 5
    // no entry\n" number points at the 5, code becomes 5 and the stored text is "no entry\n".
    const char* number = answer + sizeof cTranslationErrorPrefix - 1;
    int code = std::atoi(number);
    // atoi gives 0 when no digits follow the prefix, so a missing or unreadable number is handled
    // like a closed window, as are zero and negative ones.
    if (code < 1) {
      m_closed = true;
      what = "close";
    } else {
      m_translationError = static_cast<TranslationError>(code);
      const char* rest = std::strchr(number, ' ');
      if (rest) {
        while (*rest == ' ') ++rest;
      }
      // A number with no blank behind it leaves the error text empty.
      m_translationErrorText = rest ? rest : "";
      what = "transError";
    }
  } else {
    m_failed = true;
  }
  LogIOResponse(kind, answer, what);
  MarkProcessed();
}

void ActionUI::ProcessAnswer() {
  if (!m_exchange->IsFinished()) return;
  std::uint32_t status = m_exchange->GetStatus();
  // An exchange that was dealt with before must not be logged or counted a second time; the flags
  // keep their values.
  if (status == ActionIO::cProcessed) return;
  if (status == ActionIO::cAnswered) return ProcessBaseAnswer("ActionUI");
  ProcessFailedExchange("ActionUI");
}

bool ActionUI::GetCancelled() {
  ProcessAnswer();
  return m_cancelled;
}
bool ActionUI::GetOKToContinue() {
  ProcessAnswer();
  return m_okToContinue;
}
bool ActionUI::GetClosed() {
  ProcessAnswer();
  return m_closed;
}
bool ActionUI::GetFailed() {
  ProcessAnswer();
  return m_failed;
}

void ActionUI::Settle(bool& flag) {
  // Marking the exchange first keeps a reply that is already waiting from being processed by the
  // next getter and raising a second flag.
  MarkProcessed();
  flag = true;
}
void ActionUI::SetCancelled() { Settle(m_cancelled); }
void ActionUI::SetOKToContinue() { Settle(m_okToContinue); }
void ActionUI::SetClosed() { Settle(m_closed); }
void ActionUI::SetFailed() { Settle(m_failed); }

// Needs both the option and a file that was found, since the request names that file under
// XLATEPATH.
bool ActionUI::TranslationOn() const {
  return OptionsManager::The().GetActionLocaleEnable() && m_exchange->GetTranslationFile().FullPathName()[0] != '\0';
}

bool ActionUI::TaskbarOn() { return OptionsManager::The().GetActionTaskbarIcon(); }

// The length goes before the text because the text may itself hold line breaks. No newline is
// added behind it, so the next key follows directly: "Restart Now" is sent as
// "BUTTONTEXT:11\nRestart Now" and "TITLE:" comes right after the w.
void ActionUI::AppendText(Stringy& request, const char* key, const Stringy& text) {
  request += key;
  request += Stringy(static_cast<unsigned long>(text.GetLength()));
  request += "\n";
  request += text;
}

void ActionUI::AppendFileKeys(Stringy& request) const {
  if (TranslationOn()) AppendText(request, "XLATEPATH:", m_exchange->GetTranslationFile().FullPathName());
  FileLocation image;
  if (SiteImage(image)) AppendText(request, "IMAGEPATH:", image.FullPathName());
}

void ActionUI::Ask(const Stringy& request) { m_exchange->AskQuestion(request); }

// ---- PreActionUI

PreActionUI::PreActionUI(unsigned long actionId, const char* message, const char* previewText, bool allowCancel,
                         bool showPreview, unsigned long postponeSeconds, unsigned long remindIntervalSeconds,
                         const char* title, unsigned long autoRunSeconds, bool useDelay,
                         ActionShellParser::CommandType commandType, unsigned long maximumRemindSeconds)
    : m_actionId(static_cast<std::uint32_t>(actionId)),
      m_commandType(commandType),
      m_useDelay(useDelay),
      m_autoRunSeconds(static_cast<std::uint32_t>(autoRunSeconds)),
      m_postponeSeconds(static_cast<std::uint32_t>(postponeSeconds)),
      m_remindIntervalSeconds(static_cast<std::uint32_t>(remindIntervalSeconds)) {
  // The three texts must be stored before Ask, because Request reads them from the members. The
  // question is thus already under way when the constructor returns.
  NormalizeEOL(message, m_message);
  NormalizeEOL(previewText, m_previewText);
  NormalizeEOL(title, m_title);
  Ask(Request(allowCancel, showPreview, maximumRemindSeconds));
}

// The header line lists the options as colon words, for example "ACTIONUI:PREVIEW:CANCEL", and the
// keys below supply their values. A word and its keys depend on the same condition: with
// m_autoRunSeconds 90 the header gets ":AUTO" and "AUTOTIME:90" follows, with 0 neither appears.
Stringy PreActionUI::Request(bool allowCancel, bool showPreview, unsigned long maximumRemindSeconds) const {
  bool translate = TranslationOn();
  Stringy request("UI 1.2\nACTIONUI");
  if (showPreview) request += ":PREVIEW";
  if (allowCancel) request += ":CANCEL";
  if (m_postponeSeconds != 0) request += ":REMIND";
  if (m_autoRunSeconds != 0) request += ":AUTO";
  if (TaskbarOn()) request += ":TASKBAR";
  if (translate) request += ":XLATE";
  request += "\n";
  if (m_autoRunSeconds != 0) {
    request += "AUTOTIME:";
    request += Stringy(static_cast<unsigned long>(m_autoRunSeconds));
    request += "\n";
    AppendText(request, "AUTOMESSAGE:",
               translate ? "The action will automatically start in {x}" : "The action will automatically start in ");
  }
  if (m_postponeSeconds != 0) {
    request += "REMINDTIME:";
    // m_postponeSeconds only decides whether reminding is offered; the number sent is the remind
    // interval.
    request += Stringy(static_cast<unsigned long>(m_remindIntervalSeconds));
    request += "\nMAXREMINDTIME:";
    request += Stringy(static_cast<unsigned long>(static_cast<std::uint32_t>(maximumRemindSeconds)));
    request += "\n";
  }
  const char* button = m_commandType == ActionShellParser::cRestart    ? "Restart Now"
                       : m_commandType == ActionShellParser::cShutdown ? "Shutdown Now"
                                                                       : "Take Action Now";
  AppendText(request, "BUTTONTEXT:", button);
  AppendText(request, "TITLE:", m_title);
  AppendText(request, "MESSAGE:", m_message);
  if (showPreview) {
    AppendText(request, "ACTIONPREVIEW:", m_previewText);
  }
  AppendFileKeys(request);
  return request;
}

void PreActionUI::ProcessAnswer() {
  // Unfinished, failed and already processed exchanges are left to the base class, so only the
  // remind replies are handled here.
  if (!HasFreshAnswer()) return ActionUI::ProcessAnswer();
  const char* answer = Answer();
  if (std::strcmp(answer, "REMIND\n") == 0) {
    m_postponed = true;
    m_remindIntervalSeconds = 0;
  } else if (StartsWith(answer, "REMIND:")) {
    m_postponed = true;
    // The 7 skips "REMIND:", and atoi stops at the line end, so "REMIND:600\n" gives 600. This
    // replaces the interval given to the constructor.
    m_remindIntervalSeconds = static_cast<std::uint32_t>(std::atoi(answer + 7));
  } else {
    return ActionUI::ProcessAnswer();
  }
  LogIOResponse("PreAction", answer, "remind");
  MarkProcessed();
}

bool PreActionUI::GetPostponed() {
  ProcessAnswer();
  return m_postponed;
}

unsigned long PreActionUI::GetRemindIntervalSeconds() {
  // Until a remind reply arrives this returns the interval that was passed to the constructor; a
  // bare "REMIND" turns it into 0.
  ProcessAnswer();
  return m_remindIntervalSeconds;
}

// ---- ActionProgressUI

ActionProgressUI::ActionProgressUI(const char* title, const char* message, unsigned long groupId)
    : m_groupId(static_cast<std::uint32_t>(groupId)) {
  NormalizeEOL(title, m_title);
  NormalizeEOL(message, m_message);
  bool translate = TranslationOn();
  Stringy request("UI 1.2\nPROGRESS");
  if (translate) request += ":XLATE";
  if (TaskbarOn()) request += ":TASKBAR";
  request += "\n";
  AppendText(request, "TITLE:", m_title);
  AppendText(request, "MESSAGE:", m_message);
  AppendFileKeys(request);
  Ask(request);
}
