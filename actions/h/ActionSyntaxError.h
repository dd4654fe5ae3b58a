// The syntax errors of action scripts. Each carries the line number at which
// it was raised; GetActionSyntaxErrorString turns the error being handled
// into the text the action's log and status show.
#pragma once

#include "Exceptions.h"
#include "Stringy.h"

class ActionSyntaxError : public DebuggableException {
public:
  explicit ActionSyntaxError(unsigned short line = 0) : m_line(line) {}
  const char* what() const noexcept override { return "ActionSyntaxError"; }
  unsigned short GetLine() const { return m_line; }

private:
  unsigned short m_line;
};

#define DECLARE_ACTION_SYNTAX_ERROR(Name)                                 \
  class Name : public ActionSyntaxError {                                 \
  public:                                                                 \
    using ActionSyntaxError::ActionSyntaxError;                           \
    const char* what() const noexcept override { return #Name; }          \
  }

DECLARE_ACTION_SYNTAX_ERROR(ElseifWithoutIf);
DECLARE_ACTION_SYNTAX_ERROR(ElseWithoutIf);
DECLARE_ACTION_SYNTAX_ERROR(EndifWithoutIf);
DECLARE_ACTION_SYNTAX_ERROR(ElseifAfterElse);
DECLARE_ACTION_SYNTAX_ERROR(ElseAfterElse);
DECLARE_ACTION_SYNTAX_ERROR(MissingEndif);
DECLARE_ACTION_SYNTAX_ERROR(MissingCreateFileDelimiter);
DECLARE_ACTION_SYNTAX_ERROR(MissingCreateFileEndDelimiter);
DECLARE_ACTION_SYNTAX_ERROR(SubstitutionError);
DECLARE_ACTION_SYNTAX_ERROR(UnknownCommand);
DECLARE_ACTION_SYNTAX_ERROR(PrefetchCommandSyntaxError);
DECLARE_ACTION_SYNTAX_ERROR(DownloadNameError);

// Call only while an exception is being handled: the text for its class,
// "Unknown ActionSyntaxError." for anything that is no ActionSyntaxError.
Stringy GetActionSyntaxErrorString();
