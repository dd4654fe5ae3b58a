// Taking one action, single or as a group: its evaluation, the dialog, a restart now or the start, the record.
#include "ActionManager.h"

#include <cstdlib>

#include "ActionData.h"
#include "ActionGroup.h"
#include "ActionGroupHeaderSet.h"
#include "ActionManagerHelpers.h"
#include "ActionParameterTable.h"
#include "ActionPorts.h"
#include "ActionServices.h"
#include "ActionState.h"
#include "ActionStateBlock.h"
#include "ActionSyntaxError.h"
#include "ActionUI.h"
#include "ActiveAction.h"
#include "AdviceList.h"
#include "ContentEvaluationTimer.h"
#include "EvaluationManager.h"
#include "FileUtilities.h"
#include "GroupActionState.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "PercentEncoding.h"
#include "PostponeList.h"
#include "ReportManager.h"
#include "Site.h"
#include "UnixPlatform.h"

using namespace actionmanager;

namespace {

// The restart or shutdown named by a "post-action-shutdown" line.
void ParsePostAction(ConstData text, ActionShellParser::CommandType& type, bool& hasSeconds, unsigned long& seconds) {
  // A type of 0 tells the caller that there is no restart to do. Empty text, a line without a
  // command and other commands leave it so.
  type = 0;
  hasSeconds = false;
  seconds = 0;
  if (!text.Length()) return;
  try {
    ActionShellParser parser;
    Stringy line(text);
    if (!parser.GetCommand(line)) return;
    const ActionShellParser::CommandType found = parser.GetCommandType();
    if (found != ActionShellParser::cRestart && found != ActionShellParser::cShutdown) return;
    type = found;
    Stringy arguments = parser.GetArguments();
    if (!arguments.GetLength()) return;
    ArgParser words;
    if (char* first = words.GetFirstArg(const_cast<char*>(arguments.Text()), false)) {
      // A first word without digits counts as 0 seconds and still sets hasSeconds. Larger values
      // are cut to the limit below, so "5000000000" gives 2147483647.
      unsigned long value = std::strtoul(first, nullptr, 10);
      if (value > 2147483647ul) value = 2147483647ul;
      seconds = value;
      hasSeconds = true;
    }
  } catch (...) {
    // The type may have been set before the arguments failed to parse, so it is taken back: a
    // half-read line asks for no restart.
    type = 0;
  }
}

// Empties the site's download folder; false (with code 227 in the data)
// when that fails.
bool EmptyDownloadFolder(unsigned long actionId, ActionData& data) {
  try {
    FileUtilities::DeleteBelowDataDirectoryTree(data.m_site->GetDownloadFolder());
    return true;
  } catch (...) {
    ActionLogMessage(actionId, "Cannot empty _Download directory");
    // The code goes into the data alone here; the caller writes it to the notation with setCode.
    data.m_resultCode = 227;
    data.m_cannotRun = 1;
    return false;
  }
}

}  // namespace

void ActionManager::SignatureRefused(unsigned long index, const MessageLocation& location) {
  ReportManager::The().SetReportPending();
  MarkActionAnalysis(index, location.GetMessageId());
  ActionLogMessage(location.GetMessageId(), "action failed signature verification");
  NotationReference notation(location);
  ActionStateBlock block(notation.Set().StateBlock());
  block.SetFlags(block.Flags() | ActionStateBlock::kCodeRecorded);
  block.SetCode(222);
  block.SetCurrentLine(0);
}

// What the group evaluation chose, for one take.
struct ActionManager::GroupTake {
  // Not owned: the item that GroupHeaders found holds the header set.
  ActionGroupHeaderSet* headers = nullptr;
  // Counted from 0; the notation records it as the current line plus one.
  unsigned short member = 0;
  // No member is left to start. Together with fresh it means that the group had nothing to run at
  // all; without fresh, a run has come to its end.
  bool finished = false;
  // A new run of the group, whose start time has still to be recorded.
  bool fresh = false;
  // Starts as the group's own index and id, so a failure before a member is chosen is reported on
  // the group itself.
  unsigned long memberIndex = 0;
  unsigned long memberId = 0;
};

ActionGroupHeaderSet& ActionManager::GroupHeaders(unsigned long index, unsigned long actionId,
                                                  const MessageLocation& location) {
  // The headers are parsed once and kept with the item, so later takes for the same item reuse
  // them.
  RelevantActionItem& item = FindRelevantActionInSet(index, actionId);
  if (!item.headers) {
    auto headers = std::make_shared<ActionGroupHeaderSet>();
    ActionGroupHeaderSetMaker maker;
    const Range<std::uint32_t> range = location.GetRange();
    ReadActionGroup(location.GetMessageFile().Location(), Range<unsigned long>{range.first, range.last},
                    maker(*headers));
    // Stored after the read has succeeded: if ReadActionGroup throws, no half-filled set stays
    // behind and the next take reads again.
    item.headers = headers;
  }
  return *item.headers;
}


// Loads the recorded result, finds the group headers if the action is a group, and lets
// TakeSingleAction do the work. Afterwards it turns the outcome into a notation update, an
// ActiveAction that just carries a result code, or a return value. A nonzero commandType asks for
// a restart or shutdown instead of a run of the script, as GroupNotTaken does at the end of a
// group.
bool ActionManager::TakeAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed,
                               bool represented, bool useDelay, unsigned long seconds,
                               ActionShellParser::CommandType commandType) {
  auto parameters = std::make_unique<ActionParameterTable>();
  // Publishes the parameter table for the length of this call and clears the pointer on every way
  // out, exceptions included. It is declared after the table, so the pointer is cleared before the
  // table can be freed.
  struct Current {
    explicit Current(ActionParameterTable*& slot, ActionParameterTable* table) : m_slot(slot) { m_slot = table; }
    ~Current() { m_slot = nullptr; }
    ActionParameterTable*& m_slot;
  } current(m_currentParameters, parameters.get());

  AdviceList& list = AdviceList::TheAdviceList();
  MessageLocation& location = list.At(index);
  ActionData data;
  data.m_parameters = parameters.get();
  {
    NotationReference notation(location);
    // The evaluation starts from the recorded flag and code, and the end of this method compares
    // against them to see whether anything changed.
    data.m_cannotRun = notation->StateBlock()[0] & ActionStateBlock::kCodeRecorded;
    data.m_resultCode = notation->StateBlock()[1];
  }
  GroupTake group;
  group.memberIndex = index;
  group.memberId = actionId;
  // Stays null for a single action; TakeSingleAction picks the group or the single path by this
  // pointer.
  GroupTake* isGroup = nullptr;
  if (!(location.GetFlags() & messageflags::kLeaf)) {
    if (!list.IsMultiActionGroupLeader(index)) {
      ActionLogMessage(actionId, "Badly formed action.");
      MarkPostponedEntry(actionId);
      m_activeAction = std::make_unique<ActiveAction>(actionId, index, 0, 226);
      ++m_createDeleteCount;
      throw ActionSyntaxError(0);
    }
    try {
      group.headers = &GroupHeaders(index, actionId, location);
    } catch (const RelevantActionNotFound&) {
      // An action that is not in the relevant set is not a failure: no code is recorded and
      // nothing is thrown.
      MarkPostponedEntry(actionId);
      return false;
    } catch (...) {
      ActionLogMessage(actionId, "Failed reading action group headers.");
      ActionLogMessage(actionId, "Badly formed group action.");
      MarkPostponedEntry(actionId);
      m_activeAction = std::make_unique<ActiveAction>(actionId, index, 0, 226);
      ++m_createDeleteCount;
      throw ActionSyntaxError(0);
    }
    isGroup = &group;
  }

  bool result = false;
  bool recorded = false;
  // Makes an ActiveAction that has no script, just a line and a code. The member fields are read
  // when this runs, so the result goes to the member the evaluation chose, or to the action itself
  // if none was chosen yet.
  auto resultOnly = [&](unsigned short line, unsigned char code) {
    MarkPostponedEntry(actionId);
    m_activeAction = std::make_unique<ActiveAction>(group.memberId, group.memberIndex, line, code);
    ++m_createDeleteCount;
  };
  try {
    result = TakeSingleAction(index, actionId, fromScan, confirmed, represented, useDelay, seconds, commandType,
                              parameters, data, location, isGroup, recorded);
  } catch (const DownloadJobFailed&) {
    // Each known failure gets its own code before it goes on to the caller: 213 for a failed
    // download job, 215 for a bad download configuration and 226 for a syntax error with its line.
    resultOnly(0, 213);
    throw;
  } catch (const DownloadConfigurationError&) {
    resultOnly(0, 215);
    throw;
  } catch (const ActionSyntaxError& error) {
    resultOnly(error.GetLine(), 226);
    throw;
  } catch (const MessageFileError& error) {
    // An unreadable message file is a fault of the file, not a result of the action. It is logged
    // and reported to the advice list, and the take ends as not started without a code.
    Stringy line("ActionManager::TakeAction Problematic file ");
    line += error.File().Location().Name();
    line += " remedon ";
    line += Stringy(actionId);
    ActionServices::The().MakeLogEntry(location.GetSite(), line.Text());
    AdviceList::TheAdviceList().Problematic(error.File(), false);
    return false;
  } catch (...) {
    MarkPostponedEntry(actionId);
    throw;
  }
  // Nothing was started and no step has written a code, so the evaluation's verdict is brought
  // into the notation here. It is written just when the flag or the code differs, which spares
  // needless changes.
  if (!result && !recorded) {
    NotationReference notation(location);
    const std::uint8_t flags = notation->StateBlock()[0];
    const std::uint8_t code = notation->StateBlock()[1];
    const bool held = (flags & ActionStateBlock::kCodeRecorded) != 0;
    if (held != (data.m_cannotRun != 0) || code != data.m_resultCode) {
      if (isGroup && data.m_cannotRun && code == 0) {
        // Every member shows why the group cannot start.
        for (unsigned short n = 0;; ++n) {
          // The end of the group shows as an index outside the list.
          const unsigned long at = FindSubActionAdviceListIndex(index, n);
          if (at >= list.Count()) break;
          NotationReference member(list[at]);
          const std::uint8_t* state = member->StateBlock();
          // Members that already show this code are left alone.
          if ((state[0] & ActionStateBlock::kCodeRecorded) && state[1] == data.m_resultCode) continue;
          SetCode(list[at], data.m_resultCode);
        }
      }
      ActionStateBlock block(notation.Set().StateBlock());
      // Setting or clearing this one flag keeps the others as they were read above.
      block.SetFlags(data.m_cannotRun ? (flags | ActionStateBlock::kCodeRecorded)
                                      : (flags & ~ActionStateBlock::kCodeRecorded));
      block.SetCode(data.m_resultCode);
    }
  }
  if (m_activeAction) {
    ++m_createDeleteCount;
    EvaluationManager& evaluation = EvaluationManager::The();
    // The evaluation is switched over once; if it is already processing an action it is not
    // restarted.
    if (!evaluation.GetProcessingAction()) {
      evaluation.UpdateProcessingAction();
      evaluation.RestartSlow();
    }
    return true;
  }
  return result;
}

// Handles a group whose evaluation chose no member to run. Returns true when a run has ended, with
// any restart it asks for taken from here, and false when the group had nothing to run or cannot
// go on yet.
bool ActionManager::GroupNotTaken(unsigned long index, unsigned long actionId, MessageLocation& location,
                                  GroupTake& group) {
  if (group.finished && group.fresh) {
    {
      ContentEvaluationTimer timer("Evaluate Multi Action State Inactive", location);
      ActionPorts::The().RelevantGroupMessage(index, location);
    }
    // The group was evaluated again just above. If it still counts as relevant although it has no
    // relevant member, an empty run is recorded and closed at once.
    if (location.GetFlags() & messageflags::kRelevant) {
      ActionLogMessage(actionId, "Group action activated with no relevant sub actions");
      {
        NotationReference notation(location);
        ActionStateBlock block(notation.Set().StateBlock());
        block.StartRun(ActionPorts::The().Now());
        block.SetEndLine(65535);
      }
      ResetActionStatus(location);
    }
    return false;
  }
  if (!group.finished) return false;
  ResetActionStatus(location);
  if (m_progress && m_progress->GetGroupID() == actionId) CloseProgress();
  ActionShellParser::CommandType type = 0;
  bool hasSeconds = false;
  unsigned long seconds = 0;
  // The restart after a group comes from the group's headers, not from those of its last member.
  const ConstData shutdown = group.headers->m_postActionShutdown.Written();
  ParsePostAction(shutdown, type, hasSeconds, seconds);
  if (type != 0) {
    try {
      unsigned long at = 0;
      FindActionLocation(actionId, false, at);
      // The nested take below makes its own table and clears this pointer when it ends.
      m_currentParameters = nullptr;
      // The nested take has a nonzero type, so it ends in the restart dialog or the pending
      // restart and runs no script. If it throws, the group still counts as ended.
      TakeAction(at, actionId, false, Postpone().GetRunAll(), false, hasSeconds, seconds, type);
    } catch (...) {
    }
  }
  return true;
}

// Takes the action through a fixed order: evaluation, dialog, restart, signature, downloads,
// start. Each step may end the take, and later steps rely on the earlier ones. For a group, one
// call starts one member. The flag recorded tells TakeAction that the notation has been written
// and must not be brought in line with the data again.
bool ActionManager::TakeSingleAction(unsigned long index, unsigned long actionId, bool fromScan, bool confirmed,
                                     bool represented, bool useDelay, unsigned long seconds,
                                     ActionShellParser::CommandType commandType,
                                     std::unique_ptr<ActionParameterTable>& parameters, ActionData& data,
                                     MessageLocation& location, GroupTake* group, bool& recorded) {
  ActionPorts& ports = ActionPorts::The();
  AdviceList& list = AdviceList::TheAdviceList();
  const bool hasCommand = commandType != 0;
  // Kept so that untaken can undo what the evaluation put in the data. TakeAction then finds no
  // difference from the notation and writes nothing.
  const std::uint8_t savedCode = data.m_resultCode;
  const std::uint8_t savedFlag = data.m_cannotRun;
  // Leaves the notation as it was: the step is not available here yet.
  auto untaken = [&] {
    data.m_resultCode = savedCode;
    data.m_cannotRun = savedFlag;
    return false;
  };
  // The code on the action and, for a group, on the member that was chosen.
  auto setCode = [&](std::uint8_t code) {
    SetCode(location, code);
    // With the group at index 10 and its member at 12, both get the code. The second write is
    // skipped while no other member is chosen, or when the index lies outside the list.
    if (group && group->memberIndex != index && group->memberIndex < list.Count())
      SetCode(list[group->memberIndex], code);
    recorded = true;
  };
  // The group evaluation fills the group's fields through references; they can be relied on from
  // here on.
  const bool mayRun =
      group ? EvaluateMultiActionState(index, location, *group->headers, data, hasCommand, group->member,
                                       group->finished, group->fresh, group->memberIndex, group->memberId)
            : EvaluateActionState(index, location, data, fromScan, hasCommand);
  if (!mayRun) {
    MarkPostponedEntry(actionId);
    if (group && GroupNotTaken(index, actionId, location, *group)) {
      recorded = true;
      return true;
    }
    return false;
  }
  const unsigned long memberId = group ? group->memberId : actionId;
  const unsigned long memberIndex = group ? group->memberIndex : index;
  MessageLocation& memberLocation = list.At(memberIndex);
  // The signature check before a dialog or the start; a refusal is recorded
  // as 222.
  auto signatureHolds = [&] {
    // The file of the chosen member is checked, but a refusal is recorded on the action that was
    // taken, which for a group is its leader.
    if (VerifyActionMastheadSignature(memberLocation.GetMessageFile().Location(), memberLocation.GetSite()))
      return true;
    MarkPostponedEntry(actionId);
    SignatureRefused(index, location);
    data.m_resultCode = 222;
    data.m_cannotRun = 1;
    recorded = true;
    return false;
  };

  const bool userPresent = ActiveAction::ExistsCurrentUser();
  // A confirmed action passes by this dialog, but a restart is put to a logged-in user even when
  // confirmed. With nobody logged in, a restart goes on to the branch that marks it as pending.
  if ((!confirmed && data.m_userPresent) || (hasCommand && userPresent)) {
    if (!ports.dialogs) return untaken();
    Stringy message, title;
    bool allowCancel = false, preview = false;
    unsigned long postponeSeconds = 0, autoRunSeconds = 0;
    if (hasCommand) {
      RestartTexts(data, commandType, message, title);
      allowCancel = data.m_shutdownAllowCancel == 1;
      postponeSeconds = data.m_shutdownPostponeSeconds;
      autoRunSeconds = seconds;
    } else {
      // Checked before any of the action's own text is shown to the user.
      if (!signatureHolds()) return false;
      if (data.m_messageText) message = data.m_messageText.get();
      title = data.m_messageTitle;
      allowCancel = data.m_uiFlag3;
      preview = data.m_uiFlag2;
      postponeSeconds = data.m_allowPostponeSeconds;
      autoRunSeconds = data.m_autoRunSeconds;
    }
    const unsigned long remindInterval = OptionsManager::The().GetPostponedActionRemindIntervalSeconds();
    ReportManager::The().SetReportPending();
    MarkActionAnalysis(index, actionId);
    unsigned long limit = 0;
    // A dialog shown again gets no time to postpone, and its limit stays 0.
    if (represented) {
      postponeSeconds = 0;
    } else {
      limit = postponeSeconds;
      // The limit is the shorter of the two times: with 3600 seconds to postpone and the next
      // postponed action due in 900, it is 900.
      const unsigned long next = Postpone().SecondsUntilNextPostponed();
      if (next < limit) limit = next;
    }
    // If the folder cannot be emptied the dialog is not shown, and 227 is recorded in its place.
    if (data.m_site && !EmptyDownloadFolder(actionId, data)) {
      MarkPostponedEntry(actionId);
      setCode(227);
      return false;
    }
    CloseProgress();
    // The dialog needs text pointers that are not null, so a missing script is passed as empty
    // text. A group shows the fixed preview.
    m_preAction = ports.dialogs->MakePreAction(
        actionId, TextOrEmpty(message), group ? cGroupPreview : (data.m_script ? data.m_script.get() : ""),
        allowCancel, preview, postponeSeconds, remindInterval, TextOrEmpty(title), autoRunSeconds, useDelay,
        commandType, limit);
    if (hasCommand) {
      setCode(220);
      UnixPlatform::SetGlobalRestartPending();
    } else {
      setCode(217);
    }
    return true;
  }
  if (hasCommand) {
    ReportManager::The().SetReportPending();
    MarkActionAnalysis(index, actionId);
    // Nothing restarts here: the request is kept in m_pendingRestart, and code 220 with the global
    // mark records that it is open.
    m_pendingRestart = PendingRestart{true, commandType, static_cast<std::uint32_t>(actionId), useDelay, Instant()};
    setCode(220);
    UnixPlatform::SetGlobalRestartPending();
    return true;
  }

  // A confirmed action did not go through the dialog branch in this call, so this is where its
  // signature is checked.
  if (!signatureHolds()) return false;
  ActionShellParser::CommandType postType = 0;
  bool hasSeconds = false;
  unsigned long postSeconds = 0;
  ParsePostAction(data.m_postActionShutdown.Written(), postType, hasSeconds, postSeconds);
  const ConstData requires = data.m_requiresDownloads.Written();
  // Just the single character 1 counts as yes; "10", "true" and empty text do not.
  const bool requiresDownloads = requires.Length() == 1 && requires.m_start[0] == '1';
  // A shell script without a download list gets one built from its own lines, before the files are
  // moved below.
  if (data.m_bodyType == MIMEType::cApplicationXRemedonWindowsShell && data.m_downloads.GetCount() == 0)
    BuildActionDownloadList(data.m_downloads, data.m_script.get(), data.m_scriptLength, parameters.get(),
                            memberLocation, memberIndex);
  if (data.m_site) {
    if (requiresDownloads) {
      if (!ports.downloads) return untaken();
      // Emptied before the move, so that leftovers of an earlier action do not mix with the files
      // of this one.
      if (!EmptyDownloadFolder(actionId, data)) {
        MarkPostponedEntry(actionId);
        setCode(227);
        return false;
      }
      const Stringy folderName(data.m_site->GetName());
      if (!ports.downloads->MoveFiles(memberId, folderName, data.m_site->GetDownloadFolder(), data.m_downloads)) {
        ActionLogMessage(memberId, "MoveFiles before running action failed");
        // The job is cancelled before the throw; TakeAction then reports the failure as code 213.
        ports.downloads->Cancel(memberId, folderName);
        throw DownloadJobFailed();
      }
    } else {
      // Without downloads the folder just has to exist; its contents are left as they are.
      FileUtilities::ForceDirectoryExistence(data.m_site->GetDownloadFolder());
    }
  }
  // Must come before the table is handed over below, so the running action does not see the
  // entries made for its downloads.
  parameters->RemovePreDownloadEntries();
  if (memberId == actionId)
    ActionLogMessage(actionId, "starting action");
  else
    ActionLogMessage(memberId, "starting sub action");
  MarkPostponedEntry(actionId);
  // release gives up this method's hold on the table. Until TakeAction returns,
  // m_currentParameters still points to it.
  m_activeAction = std::make_unique<ActiveAction>(
      memberId, memberIndex, ConstData(data.m_script.get(), data.m_scriptLength),
      static_cast<MIMEType::Type>(data.m_bodyType), data.m_site, data.m_actionId, parameters.release(),
      data.m_downloadConfiguration, postType, hasSeconds, postSeconds, data.m_downloads);
  if (group) {
    NotationReference notation(location);
    ActionStateBlock block(notation.Set().StateBlock());
    // The start time and the failed state are set once for a run; later members of the same run
    // just move the current line.
    if (group->fresh) {
      block.StartRun(ports.Now());
      block.SetEndLine(65535);
      if (!(location.GetFlags() & messageflags::kFailed)) location.SetFailed(true);
    }
    block.SetCurrentLine(static_cast<std::uint16_t>(group->member + 1));
  }
  const ConstData progressTitle = data.m_progressTitle.Written();
  const ConstData progressText = data.m_progressText.Written();
  // One nonempty text is enough for a progress window, but a user must be logged in to see it.
  if (ports.dialogs && userPresent && (progressTitle.Length() || progressText.Length())) {
    const Stringy title = PercentDecode(progressTitle);
    const Stringy text = PercentDecode(progressText);
    const unsigned long groupId = group ? actionId : 0;
    // A window with the same group id stays open, so the members of one group share it and it
    // keeps its first title. A window of another group is closed first. Single actions use the id
    // 0.
    if (m_progress && m_progress->GetGroupID() != groupId) CloseProgress();
    if (!m_progress) m_progress = ports.dialogs->MakeProgress(TextOrEmpty(title), TextOrEmpty(text), groupId);
  }
  return true;
}

