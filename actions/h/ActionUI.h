// The agent's side of the dialogs the console user sees: ActionUI, what
// every dialog shares (its exchange with the dialog program, the flags the
// action manager polls, the request parts that come from the settings, the
// client-log lines), the take-action dialog PreActionUI ("ACTIONUI") and the
// progress window ActionProgressUI ("PROGRESS").
//
// A dialog's constructor sends its request at once; the getters process a
// finished answer exactly once (the first poll after it came) and are all
// false while no answer has come. Every text of a request has LF line ends
// only. Deleting a dialog ends a dialog program that still shows. Main
// thread only.
#pragma once

#include <cstdint>

#include "ActionShellParser.h"
#include "FileLocation.h"
#include "Stringy.h"

class ActionIO;

typedef std::uint32_t TranslationError;

// Copies text into out with every CR turned into LF and an LF right after a
// CR dropped; a null text leaves out unchanged.
void NormalizeEOL(const char* text, Stringy& out);

class ActionUI {
public:
  // The exchange for the console user, with the translation file found for
  // the agent's locale.
  ActionUI();
  virtual ~ActionUI();
  ActionUI(const ActionUI&) = delete;
  ActionUI& operator=(const ActionUI&) = delete;

  // Turns a finished exchange into the flags; nothing while it runs.
  virtual void ProcessAnswer();

  bool GetCancelled();
  bool GetOKToContinue();
  bool GetClosed();
  bool GetFailed();
  // Settle the dialog: the exchange counts as processed, the flag is set.
  void SetCancelled();
  void SetOKToContinue();
  void SetClosed();
  void SetFailed();

  // The dialog's exchange with the program.
  const ActionIO& GetExchange() const { return *m_exchange; }

  void SetTranslationError(TranslationError error) { m_translationError = error; }
  TranslationError GetTranslationError() const { return m_translationError; }
  void SetTranslationErrorText(const char* text) { m_translationErrorText = text ? text : ""; }
  const char* GetTranslationErrorText() const { return m_translationErrorText.Text(); }

  // kind " response '" answer "' (" what ")".
  static void LogIOResponse(const char* kind, const char* answer, const char* what);
  // kind ": " what " '" detail "' (failed)".
  static void LogFailedIOError(const char* kind, const char* what, const char* detail);

  // The translation file for a locale name ("de_DE.UTF-8": lib/de_DE.xlat,
  // else lib/de.xlat); false when none exists or the name is empty.
  static bool FindTranslationFile(const char* localeName, FileLocation& file);
  // The name the character-classification category would take from the
  // environment (LC_ALL, LC_CTYPE, LANG, the first one set), when the C
  // library knows it; else "C". The process locale is left as it is.
  static Stringy EnvironmentLocaleName();

protected:
  // The exchange finished with status 0 and is not yet processed.
  bool HasFreshAnswer() const;
  const char* Answer() const;
  // Marks the exchange processed.
  void MarkProcessed();
  // The base answers, logged under this kind.
  void ProcessBaseAnswer(const char* kind);
  // The starts of a request that come from the settings.
  bool TranslationOn() const;
  static bool TaskbarOn();
  // " text value": key, its byte count, "\n", the text.
  static void AppendText(Stringy& request, const char* key, const Stringy& text);
  // XLATEPATH with translation on, IMAGEPATH when the site image exists.
  void AppendFileKeys(Stringy& request) const;
  void Ask(const Stringy& request);

  bool m_cancelled = false;
  bool m_okToContinue = false;
  bool m_closed = false;
  bool m_failed = false;
  TranslationError m_translationError = 0;
  Stringy m_translationErrorText;
  ActionIO* m_exchange = nullptr;

private:
  // Marks processed and sets the flag (the Set* operations).
  void Settle(bool& flag);
  void ProcessFailedExchange(const char* kind);
};

// The take-action dialog: asks whether the action may run now.
class PreActionUI : public ActionUI {
public:
  PreActionUI(unsigned long actionId, const char* message, const char* previewText, bool allowCancel,
              bool showPreview, unsigned long postponeSeconds, unsigned long remindIntervalSeconds,
              const char* title, unsigned long autoRunSeconds, bool useDelay,
              ActionShellParser::CommandType commandType, unsigned long maximumRemindSeconds);

  void ProcessAnswer() override;

  unsigned long GetActionID() const { return m_actionId; }
  unsigned long GetAutoRunSeconds() const { return m_autoRunSeconds; }
  unsigned long GetPostponeSeconds() const { return m_postponeSeconds; }
  bool GetUseDelay() const { return m_useDelay; }
  ActionShellParser::CommandType GetCommandType() const { return m_commandType; }
  bool GetPostponed();
  // The constructor's value until a remind answer replaces it.
  unsigned long GetRemindIntervalSeconds();

private:
  Stringy Request(bool allowCancel, bool showPreview, unsigned long maximumRemindSeconds) const;

  Stringy m_message;
  Stringy m_previewText;
  Stringy m_title;
  std::uint32_t m_actionId;
  ActionShellParser::CommandType m_commandType;
  bool m_useDelay;
  std::uint32_t m_autoRunSeconds;
  std::uint32_t m_postponeSeconds;
  bool m_postponed = false;
  std::uint32_t m_remindIntervalSeconds;
};

// The progress window shown while an action runs.
class ActionProgressUI : public ActionUI {
public:
  // groupId: the group leader's message id, 0 outside a group action.
  ActionProgressUI(const char* title, const char* message, unsigned long groupId);

  unsigned long GetGroupID() const { return m_groupId; }

private:
  Stringy m_title;
  Stringy m_message;
  std::uint32_t m_groupId;
};
