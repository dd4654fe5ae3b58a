// The state evaluation of a single action: may it run now, and with what.
//
// EvaluateActionState re-checks the message's relevance, finds its one
// action part, reads the part's own header (activate-when clauses and the
// other action fields, the script's content type) and its script into the
// caller's ActionData, and runs the state tests in order; a failed test
// stores its result code with the cannot-run flag and gives false. With
// checkDownloads it also handles the distribution delay and the action's
// downloads. VerifyActionMastheadSignature is the signature test of the
// content file that holds an action. Main thread only.
#pragma once

#include <cstdint>

#include "Data.h"
#include "Exceptions.h"
#include "FileLocation.h"
#include "MIMEType.h"
#include "Range.h"
#include "Stringy.h"

struct ActionData;
class ActionParameterTable;
class DownloadList;
class MessageLocation;
class Site;

DECLARE_EXCEPTION(DownloadJobFailed, DebuggableException);
DECLARE_EXCEPTION(DownloadConfigurationError, DebuggableException);

bool EvaluateActionState(unsigned long index, MessageLocation& location, ActionData& data, bool checkDownloads,
                         bool dataOnly);
bool MatchesPriority(const MessageLocation& location, bool highOnly);
// The byte ranges in the content file of the one action part's body and of
// the text part (empty when none); the text's title when it has one.
bool GetActionParts(MessageLocation& location, Range<std::uint32_t>& actionRange, Range<std::uint32_t>& textRange,
                    Stringy& title);
// The same over a message in memory, with ranges relative to its start.
bool GetActionParts(ConstData message, Range<std::uint32_t>& actionRange, Range<std::uint32_t>& textRange,
                    Stringy& title);
bool IsActionLocked(const Site* site);
bool CommandsAllowedWhileLocked(MIMEType::Type bodyType, const char* script, unsigned long length);
// The UI line "d, f2, f3, message". False when malformed; noUser set (and
// false returned) when the dialog needs a console user and none is there.
bool ParseActionUILine(ConstData text, ActionData& data, bool& noUser);
void ActionLogMessage(unsigned long id, const char* text);
void BuildActionDownloadList(DownloadList& list, const char* script, unsigned long length,
                             ActionParameterTable* parameters);
// Whether the content file is signed by a key that the agent's action
// masthead authorizes for the site. Never throws.
bool VerifyActionMastheadSignature(const FileLocation& actionFile, Site* site);
// The same with the masthead given (the agent's is OptionsManager's).
bool VerifyActionMastheadSignature(const FileLocation& actionFile, Site* site, const FileLocation& masthead);
