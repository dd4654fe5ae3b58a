// The one request the agent writes on the UI program's standard input, and
// its reader.
//
// ReadUIRequest reads the request in one pass from the front of a stream:
// line reads (fgets) for the version, command and key lines, and for each
// text value exactly as many raw bytes as its count line says (one fread).
// It never seeks, never reads past the last key of the command, and touches
// nothing but the stream: it opens no display and ends no process. A request
// that fails a check gives the error answer of that check; a well-formed one
// gives a UIRequest with the defaults applied.
//
// A text value's buffer is allocated whole, so a count above kMaxTextCount
// is refused with that key's allocation error, whatever the stream holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class UICommand { Progress, ActionUI, Remind };

struct UIRequest {
  UICommand m_command = UICommand::Progress;

  // Flags of the command line; m_preview and m_cancel only with "ACTIONUI",
  // m_remind only with "ACTIONUI", m_auto with "ACTIONUI" and "REMIND".
  bool m_preview = false;
  bool m_cancel = false;
  bool m_remind = false;
  bool m_auto = false;
  bool m_xlate = false;

  // With m_auto: seconds before the automatic answer, at least 1.
  std::int32_t m_autoTime = 0;
  // "ACTIONUI" with m_auto: the countdown message.
  std::string m_autoMessage;

  // The seconds that choose the preselected remind interval, after the
  // defaults ("ACTIONUI" with m_remind, and "REMIND").
  std::uint32_t m_remindTime = 0;
  // The remind allowance in seconds: "ACTIONUI" with m_remind: MAXREMINDTIME
  // after its default; "REMIND": the smallest ACTIONPOSTPONE. 0 otherwise.
  std::uint32_t m_remindAllowance = 0;

  std::string m_buttonText;   // "ACTIONUI"
  std::string m_title;        // all three commands
  std::string m_message;      // "PROGRESS", "ACTIONUI"
  std::string m_previewText;  // "ACTIONUI" with m_preview

  // With m_xlate: the translation file, when the request named one.
  bool m_hasTranslationPath = false;
  std::string m_translationPath;

  // "REMIND": the number of items and of the items of kind ":RESTART" and
  // ":SHUTDOWN".
  std::uint32_t m_actionCount = 0;
  std::uint32_t m_restartCount = 0;
  std::uint32_t m_shutdownCount = 0;
};

// The line buffer of the reader, its terminating NUL included.
constexpr int kLineBufferSize = 16000;
// The largest text value accepted, in bytes.
constexpr std::uint32_t kMaxTextCount = 1048576;

// The next line of in that holds at least two characters once its trailing
// blanks, tabs and LFs are removed (CR stays); shorter lines are skipped.
// False at the end of input.
bool GetNextLine(FILE* in, char* buffer, int size);

// Reads one request. Null when it is well formed (request filled), else the
// error answer (request in an unspecified state).
const char* ReadUIRequest(FILE* in, UIRequest& request);
