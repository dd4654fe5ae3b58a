/*
 * Walks the advice list, finds the analyses that are due and stores their new answers.
 * RunAnalysisPass sends group leaders down one path and marked single entries down the other; both
 * go through RunAnalysis, which refreshes the stored relevance first and then calls an answer
 * function with its errors caught. An answer function feeds question text line by line into an
 * AnalysisProcessor, taken from the content file or built from flags, and has it save the results
 * that differ. No question is answered unless a content port is installed and there is a report
 * action site.
 */
#include "AnalysisRuns.h"

#include <cstring>
#include <string>

#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "AnalysisProcessor.h"
#include "ContentEvaluationTimer.h"
#include "DataReceiver.h"
#include "FileErrors.h"
#include "FileReader.h"
#include "LineMaker.h"
#include "Log.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "RelevantMessage.h"
#include "RemedonType.h"
#include "ReportManager.h"
#include "Site.h"

using namespace messageflags;

namespace {

// The current member (1-based; 0: none) of a group, kept by the action
// manager in its leader's state block.
std::uint16_t CurrentSubAction(const Notation& leader) {
  // Bytes 6 and 7 hold the number, high byte first: 1 and 2 there give 258. The block must be at
  // least eight bytes long.
  const std::uint8_t* block = leader.StateBlock();
  return static_cast<std::uint16_t>(block[6] << 8 | block[7]);
}

// Evaluates the message's relevance now and stores it; false when the
// evaluation failed.
bool EvaluateRelevance(const char* label, unsigned long index, MessageLocation& location) {
  // The timer is made first and so goes last: it spans both the evaluation and the update of the
  // list.
  try {
    ContentEvaluationTimer timer(label, location);
    RelevantMessage message(index, location);
    AdviceList::TheAdviceList().UpdateRelevance(location, index, message.result, message.targeted, message.failed,
                                                message.expired);
    return true;
  } catch (...) {
    return false;
  }
}

// Inside a handler: a file error goes to the client log after prefix,
// anything else is dropped.
void LogIfFileError(const char* prefix) {
  // Stays null when GetErrorMessage throws, and a null name means there is nothing to log. The
  // second try is there because building the text can throw too, and the callers are already in a
  // handler.
  const char* name = nullptr;
  try {
    name = FileErrorMessage::GetErrorMessage();
  } catch (...) {
  }
  if (!name) return;
  try {
    Log::MakeEntry((std::string(prefix) + name).c_str());
  } catch (...) {
  }
}

void Feed(LineReceiver& out, const char* text) { out.Receive(ConstData(text, std::strlen(text))); }

const SiteMap* SiteMapOf(const MessageLocation& location) {
  return location.GetSite() ? location.GetSite()->GetSiteMap() : nullptr;
}

// The body of the analysis, [start, end) of its content file, in 1024-byte
// pieces.
void FeedBody(MessageFile& file, std::uint32_t start, std::uint32_t end, LineMaker& lines) {
  file.Open();
  // A failed read or a throwing receiver must not leave the file open, so the handler closes it
  // before passing the error on.
  try {
    char block[1024];
    // The body offset can use up the whole range; start is then not below end and no reading loop
    // is made.
    if (start < end) {
      for (FileReadingLoop loop(Data(block, sizeof block), file.Path(), start, end); loop.Unfinished(); ++loop)
        lines.Receive(loop.Chunk());
    }
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

void AnswerOldAnalysis(unsigned long index, MessageLocation& location) {
  // RunAnalysis has just stored a fresh relevance, so this tests the present state and not that of
  // an earlier pass.
  if (!(location.GetFlags() & kRelevant)) {
    location.SetUserNotify(false);
    return;
  }
  AnalysisContentPort* port = AnalysisContentPort::installed;
  Site* actionSite = ReportActionSite();
  if (!port || !actionSite) return;
  RemedonParts parts;
  port->ReadParts(location, parts);
  if (parts.newStyleAnalysis || parts.analysisTemplate || parts.actionParts != 0 ||
      parts.contentType != MIMEType::cApplicationXKlondaTovicantAnalysis)
    return;
  // Taken out now because location refers into the list and may be gone after
  // EvaluateRemedonRelevance; the check at the end compares with these two.
  const std::uint32_t id = location.GetMessageId();
  MessageFile& file = location.GetMessageFile();
  bool saved = false;
  {
    NewEvaluationContext context(SiteMapOf(location), index, false);
    AnalysisProcessor processor(id, actionSite, AdviceListReceiver::context);
    const Range<std::uint32_t> range = location.GetRange();
    // Positions count from the start of the content file: a range from 5000 with a body offset of
    // 300 starts the lines at 5300.
    const std::uint32_t bodyStart = range.first + parts.bodyOffset;
    LineMaker lines(processor.GetLineReceiver());
    lines.Start(bodyStart);
    FeedBody(file, bodyStart, range.last, lines);
    {
      // Feeding stays outside this timer; only the work done by ReceiveEnd is measured.
      ContentEvaluationTimer timer("Analysis", location, id);
      lines.ReceiveEnd();
    }
    saved = processor.SaveDifferentResults();
  }
  AdviceList& list = AdviceList::TheAdviceList();
  if (saved) {
    list.EvaluateRemedonRelevance(ConstData(parts.siteContext.Text(), parts.siteContext.GetLength()),
                                  ConstData(parts.remedonContext.Text(), parts.remedonContext.GetLength()));
  }
  // The evaluation may have taken a content file out of the list: the
  // location is used only when it is still there.
  if (index < list.Count() && &list.At(index).GetMessageFile() == &file && list.At(index).GetMessageId() == id)
    list.At(index).SetDateAnalyzed();
}

// Answers for a group leader with a question made from its flags, so no content body is fed.
void AnswerGroupQuestion(unsigned long index, MessageLocation& location) {
  AnalysisContentPort* port = AnalysisContentPort::installed;
  Site* actionSite = ReportActionSite();
  if (!port || !actionSite) return;
  port->ReadGroupHeaders(location);
  const std::uint32_t id = location.GetMessageId();
  NewEvaluationContext context(SiteMapOf(location), index, false);
  // The processor gets the id with the group bit set, while the question text and the timer use
  // the plain id.
  AnalysisProcessor processor(id | cGroupAnalysisBit, actionSite, AdviceListReceiver::context);
  LineReceiver& lines = processor.GetLineReceiver();
  const MessageFlags flags = location.GetFlags();
  const std::uint32_t length = FeedGroupQuestion(lines, id, (flags & kExpired) != 0, (flags & kFailed) != 0);
  {
    ContentEvaluationTimer timer("Group Analysis", location, id);
    lines.ReceiveEnd(length);
  }
  processor.SaveDifferentResults();
  location.SetDateAnalyzed();
}

// The relevance now, then the answers; no error gets out.
void RunAnalysis(const char* relevanceLabel, void (*answer)(unsigned long, MessageLocation&), const char* errorPrefix,
                 unsigned long index, MessageLocation& location) {
  // Without a fresh relevance the flags would be stale, so a failed evaluation ends the run before
  // any answer.
  if (!EvaluateRelevance(relevanceLabel, index, location)) return;
  try {
    answer(index, location);
  } catch (...) {
    LogIfFileError(errorPrefix);
  }
}

}  // namespace

// With id 12 and both flags false the line is q12: action 12 as string & "notexpired=" & "True" &
// ":relevant=" & "False" & ":" and the result is 80. The caller must hand that length to
// ReceiveEnd, which is not called here.
std::uint32_t FeedGroupQuestion(LineReceiver& out, std::uint32_t id, bool expired, bool failed) {
  const std::string number = std::to_string(id);
  const char* pieces[] = {"q",
                          number.c_str(),
                          ": action ",
                          number.c_str(),
                          " as string & ",
                          "\"notexpired=\" & \"",
                          expired ? "False" : "True",
                          "\" & \":relevant=\" & \"",
                          failed ? "True" : "False",
                          "\" & \":\""};
  std::uint32_t length = 0;
  out.Start(0);
  for (const char* piece : pieces) {
    Feed(out, piece);
    length += static_cast<std::uint32_t>(std::strlen(piece));
  }
  return length;
}

// True when a targeted leader, or the group's current member, changed after the leader's last
// analysis. Equal times count as already analyzed.
bool GroupLeaderNeedsAnalysis(const MessageLocation& location, unsigned long index) {
  Instant analyzed;
  std::uint16_t current = 0;
  {
    // What is needed later is copied out, so that the leader's reference is released before the
    // member's is made.
    NotationReference leader(location);
    if (!(leader->Flags() & kBeenTargeted)) return false;
    if (leader->DateAnalyzed() < leader->DateChanged()) return true;
    analyzed = leader->DateAnalyzed();
    current = CurrentSubAction(*leader.operator->());
  }
  // No current member. Without this test 0 - 1 would be cast to 65535 and looked up as a member
  // number.
  if (current == 0) return false;
  AnalysisContentPort* port = AnalysisContentPort::installed;
  if (!port) return false;
  AdviceList& list = AdviceList::TheAdviceList();
  const unsigned long member = port->FindSubActionAdviceListIndex(index, static_cast<unsigned short>(current - 1));
  // An index at or past the end of the list stands for no usable member.
  if (member >= list.Count()) return false;
  NotationReference notation(list.At(member));
  return analyzed < notation->DateChanged();
}

void RunOldAnalysis(unsigned long index, MessageLocation& location) {
  RunAnalysis("Analysis Relevance", &AnswerOldAnalysis, "Error running old style analysis: ", index, location);
}

void RunGroupActionAnalysis(unsigned long index, MessageLocation& location) {
  RunAnalysis("Group Analysis Relevance", &AnswerGroupQuestion, "Error running group analysis: ", index, location);
}

void RunAnalysisPass() {
  if (!AdviceList::Exists()) return;
  AdviceList& list = AdviceList::TheAdviceList();
  // A run may take entries out of the list: the count is asked each time.
  for (unsigned long index = 0; index < list.Count(); ++index) {
    MessageLocation& location = list.At(index);
    const Site* site = location.GetSite();
    if (!site || !site->IsActionSite()) continue;
    const MessageFlags flags = location.GetFlags();
    const bool leader = list.IsMultiActionGroupLeader(index);
    const bool marked = (flags & kUserNotify) && (flags & kLeaf);
    if (leader) {
      if (marked || GroupLeaderNeedsAnalysis(location, index)) RunGroupActionAnalysis(index, location);
      // A leader is finished here whether it ran or not, so it does not reach the old style path
      // below.
      continue;
    }
    if (!marked) continue;
    const std::uint8_t type = DetermineRemedonType(location);
    // The old analysis bit alone is not enough: a type that also has the new analysis or template
    // bit is left out.
    if ((type & notationtype::kOldAnalysis) && !(type & (notationtype::kNewAnalysis | notationtype::kTemplate)))
      RunOldAnalysis(index, location);
  }
}
