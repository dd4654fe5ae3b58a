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

// Where the evaluation of a group's member departs from that of a single
// action; the single action's rules are the defaults.
struct ActionStateRules {
  const char* relevanceLabel = "Evaluate Action State";
  // A member: its relevance is always checked; an analysis or a clear
  // relevant flag skips it, another content type is a syntax error.
  bool memberRelevance = false;
  // No single action part: a syntax error instead of false.
  bool missingPartIsSyntaxError = false;
  // The header goes to a fresh record under this label, only its first
  // "activate-when" field is tested (false: skip, marked), and the fields a
  // member contributes are copied over the group's.
  const char* constraintsLabel = "Action Constraints";
  bool memberHeader = false;
  bool badIdIsSyntaxError = false;
  bool masterSiteFallback = false;
  bool stateFlag4Counts = true;
  bool emptyScriptSkips = false;
  bool readMessageText = true;
  bool badBodyTypeIsSyntaxError = false;
  // Distribution 0: the download status is probed before availability.
  bool probeDownloadStatus = true;
  // File errors of the job submission become DownloadJobFailed.
  bool wrapSubmitErrors = true;
  // The distribution minutes, when not the action's own.
  bool givenDistribution = false;
  std::uint32_t distributionMinutes = 0;
  bool lockTest = true;
};

// The evaluation under rules; skip and marked as EvaluateSubActionState.
bool EvaluateActionState(const ActionStateRules& rules, unsigned long index, MessageLocation& location,
                         ActionData& data, bool checkDownloads, bool dataOnly, bool& skip, bool& marked);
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
// The download pre-pass; the script's conditions are asked in the context of
// the action's message (its site's map and its advice-list index).
void BuildActionDownloadList(DownloadList& list, const char* script, unsigned long length,
                             ActionParameterTable* parameters, const MessageLocation& location, unsigned long index);
// Whether the content file is signed by a key that the agent's action
// masthead authorizes for the site. Never throws.
bool VerifyActionMastheadSignature(const FileLocation& actionFile, Site* site);
// The same with the masthead given (the agent's is OptionsManager's).
bool VerifyActionMastheadSignature(const FileLocation& actionFile, Site* site, const FileLocation& masthead);
