/*
 * Evaluates the relevance of a file's messages in the background and stores the outcomes in the
 * AdviceList. For a message, Start clears guards and captures, StartField routes clauses into
 * guards and other headers into captures, StartBody tests what is due, and ReceiveEnd drops the
 * child period that StartBody pushed. Static pass times decide what is due, and the periods met on
 * the way are combined into the next wake-up interval, so ResetEvaluationTimes has to run before a
 * pass. m_canSideLine is cleared as soon as something shows that the file can't be left out later.
 */
#include "EasyBackgroundReceiver.h"

#include <string>

#include "AdviceList.h"
#include "ContentEvaluationTimer.h"
#include "EMsg.h"
#include "IntervalText.h"
#include "Log.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "RawInspectorEvaluator.h"
#include "SideLining.h"
#include "Site.h"
#include "SiteMap.h"
#include "TokenTable.h"

using namespace messageflags;

namespace {

// The default behind s_sideLineOptimization. StartFile asks it anew, so a changed option takes
// effect with the next file.
bool AgentSideLineOption() { return OptionsManager::The().GetEnableSideLineOptimization(); }



// An interval text of a header, or fallback when absent or unreadable.
TimeInterval PeriodOr(const ConstData& text, TimeInterval fallback) {
  if (text.Length() == 0) return fallback;
  try {
    return TextToInterval(text);
  } catch (...) {
    return fallback;
  }
}

// Greatest common divisor by repeated remainders. For 3600 and 1500 the remainders are 600, 300
// and 0, which gives 300. A zero b returns a unchanged.
std::uint64_t Euclid(std::uint64_t a, std::uint64_t b) {
  while (b) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

constexpr TimeInterval EasyBackgroundReceiver::cDefaultChildPeriod;
constexpr TimeInterval EasyBackgroundReceiver::cMinimumPeriod;
constexpr TimeInterval EasyBackgroundReceiver::cNever;
TimeInterval EasyBackgroundReceiver::thisPass;
TimeInterval EasyBackgroundReceiver::lastPass;
TimeInterval EasyBackgroundReceiver::spreadAdjust;
TimeInterval EasyBackgroundReceiver::change;
// nextP0 combines each period met, nextP1 only those for which the last change falls in this
// pass's slot or a later one. The gcdValid flags tell whether anything has been combined yet.
TimeInterval EasyBackgroundReceiver::nextP0;
TimeInterval EasyBackgroundReceiver::nextP1;
bool EasyBackgroundReceiver::gcdValid0 = false;
bool EasyBackgroundReceiver::gcdValid1 = false;
TimeInterval EasyBackgroundReceiver::lastInterval0;
TimeInterval EasyBackgroundReceiver::lastInterval1;
// A stack that follows the nesting of messages: StartBody pushes the period for a message's
// children and ReceiveEnd pops it. The default at the bottom comes from ResetEvaluationTimes.
std::vector<TimeInterval> EasyBackgroundReceiver::childEvaluationPeriods;
bool (*EasyBackgroundReceiver::s_sideLineOptimization)() = AgentSideLineOption;

// kUnchangedRelevance also serves for text that isn't recognised, and ClauseHeaders::EndField then
// keeps the classification it already has.
SubsequentRelevanceState DetermineSubsequentRelevanceState(ConstData text) {
  if (text == ConstData("Targeting")) return kTargeting;
  if (text == ConstData("Expiration")) return kExpiration;
  if (text == ConstData("Failure")) return kFailure;
  if (text == ConstData("Applicability")) return kApplicability;
  return kUnchangedRelevance;
}

// Reads two bytes, the high one first: 1 followed by 44 gives 300. The offset counts bytes, not
// words, and offset + 1 must still lie within the state block.
std::uint16_t NotationStateWord(const MessageLocation& entry, unsigned offset) {
  NotationReference notation(entry);
  const std::uint8_t* state = notation->StateBlock();
  return static_cast<std::uint16_t>((state[offset] << 8) | state[offset + 1]);
}

ClauseField LookupClauseField(ConstData name) {
  static const TokenTableAssociation<ClauseField> rows[] = {
      {"action-retry-limit", ClauseField::RetryLimit},
      {"action-try-limit", ClauseField::TryLimit},
      {"content-type", ClauseField::ContentType},
      {"remedon-context", ClauseField::RemedonContext},
      {"site-context", ClauseField::SiteContext},
      {"x-action-component-type", ClauseField::ComponentType},
      {"x-classify-subsequent-relevance", ClauseField::Classify},
      {"x-failed-when", ClauseField::FailedWhen},
      {"x-relevance-child-evaluation-period", ClauseField::ChildPeriod},
      {"x-relevance-evaluation-period", ClauseField::Period},
      {"x-relevant-when", ClauseField::RelevantWhen},
      {"x-remedon-id", ClauseField::Id},
      {"x-report-criteria", ClauseField::ReportCriteria},
      {nullptr, ClauseField::Other},
  };
  static const TokenTable<ClauseField> table(rows);
  return table[name];
}

// Applicability is the starting classification, for which ClauseGuards::Other has no separate
// guard. A try limit of 0 means no limit in GroupHeaderWithinLimits.
void ClauseHeaders::Clear() {
  componentType.Clear();
  classificationText.Clear();
  reportCriteria.Clear();
  number.Clear();
  classification = kApplicability;
  tryLimit = retryLimit = 0;
  field = ClauseField::Other;
}

// Remembers the open field so that EndField knows how to read the captured text. Null tells the
// caller that the field isn't captured here. Both limits share number, so each must be converted
// before the next one starts.
DataReceiver* ClauseHeaders::Start(ClauseField which) {
  field = which;
  switch (which) {
    case ClauseField::ComponentType:
      return &componentType;
    case ClauseField::Classify:
      return &classificationText;
    case ClauseField::ReportCriteria:
      return &reportCriteria;
    case ClauseField::TryLimit:
    case ClauseField::RetryLimit:
      return &number;
    default:
      return nullptr;
  }
}

// A classification applies to the x-relevant-when clauses that come after it and holds until
// another header changes it. Two clauses after one "Failure" header therefore both count as
// failure clauses.
void ClauseHeaders::EndField() {
  if (field == ClauseField::Classify) {
    const SubsequentRelevanceState state = DetermineSubsequentRelevanceState(classificationText.Text());
    if (state != kUnchangedRelevance) classification = state;
  } else if (field == ClauseField::TryLimit) {
    tryLimit = AdviceListReceiver::ConstDataToUint32(number.Text());
  } else if (field == ClauseField::RetryLimit) {
    retryLimit = AdviceListReceiver::ConstDataToUint32(number.Text());
  }
  field = ClauseField::Other;
}

// Decides whether a group header may still be tested. With a try limit of 3 and a retry limit of
// 2, a word of 2 at offset 2 passes at once. If that word is 3, the word at offset 4 decides: 1 or
// 2 passes, 0 or 3 does not.
bool GroupHeaderWithinLimits(const MessageLocation& entry, std::uint32_t tryLimit, std::uint32_t retryLimit) {
  if (!tryLimit || NotationStateWord(entry, 16) != 0) return true;
  if (NotationStateWord(entry, 2) < tryLimit) return true;
  const std::uint16_t retries = NotationStateWord(entry, 4);
  return retries > 0 && retries <= retryLimit;
}

EasyBackgroundReceiver::EasyBackgroundReceiver(AdviceList& list, std::uint32_t& resumeOffset,
                                               std::uint32_t& currentOffset)
    : AdviceListReceiver(list),
      m_guards(context),
      m_resumeOffset(resumeOffset),
      m_currentOffset(currentOffset) {}

void EasyBackgroundReceiver::StartFile(MessageFile& file) {
  AdviceListReceiver::StartFile(file);
  // A resumed file has messages done in an earlier slice: it cannot be
  // judged whole.
  m_canSideLine = s_sideLineOptimization() && m_resumeOffset == 0;
  m_sideLinedState.count = 0;
}

// Finds where the file's last listed message ends, which StartBody needs to see whether an
// irrelevant message encloses all that remains. The loop relies on a file's entries being adjacent
// in the list from m_baseIndex on.
void EasyBackgroundReceiver::PrepareForOptimizations() {
  m_lastEntryEnd = 0;
  for (std::uint32_t i = m_baseIndex; i < m_list->Count() && &(*m_list)[i].GetMessageFile() == m_file; ++i)
    m_lastEntryEnd = (*m_list)[i].GetRange().last;
}

// A failed reset is logged and reported but doesn't stop the file, and neither does a failure of
// the reporting itself. what has to end with an opening quote, which the text after the site name
// closes.
void EasyBackgroundReceiver::ResetGuard(GuardReceiver& guard, const char* what) {
  try {
    guard.Reset();
  } catch (...) {
    std::string text = what;
    text += m_file ? m_file->GetSite().GetName().Text() : "";
    text += "' remedon ";
    text.append(reinterpret_cast<const char*>(m_id.Text().m_start), m_id.Text().Length());
    try {
      Log::MakeEntry(text.c_str());
      OptionsManager::The().SetRelevanceResetFailed(text.c_str());
    } catch (...) {
    }
  }
}

void EasyBackgroundReceiver::Start(std::uint32_t offset) {
  AdviceListReceiver::Start(offset);
  SiteMapHolder::currentSite = const_cast<SiteMap*>(m_file->GetSite().GetSiteMap());
  try {
    m_guards.relevance.Reset();
  } catch (...) {
  }
  // These resets come before m_id is cleared, so a failure is reported with the id captured last
  // instead of an empty one.
  ResetGuard(m_guards.target, "targetGuard::Reset failed testing '");
  ResetGuard(m_guards.fail, "failGuard::Reset failed testing '");
  ResetGuard(m_guards.expire, "expireGuard::Reset failed testing '");
  m_headers.Clear();
  for (auto* capture : {&m_id, &m_remedonContext, &m_childPeriod, &m_period}) capture->Clear();
  m_siteContext.Clear();
  m_hasRelevantParentClause = m_hasRelevanceClause = m_hasTargetClause = false;
  m_hasFailureClause = m_hasExpireClause = m_hasFields = false;

  // Parser and list must agree on the message: the current entry has to belong to this file and
  // begin at this offset. Otherwise results would be stored against the wrong message, so the file
  // is given up.
  if (m_currentIndex >= m_list->Count() || &(*m_list)[m_currentIndex].GetMessageFile() != m_file ||
      (*m_list)[m_currentIndex].GetRange().first != offset) {
    m_canSideLine = false;
    throw MessageFileError(*m_file);
  }
  m_list->currentIndex = m_currentIndex;
}

GuardReceiver* ClauseGuards::Other(std::uint32_t classification) {
  switch (classification) {
    case kTargeting:
      return &target;
    case kExpiration:
      return &expire;
    case kFailure:
      return &fail;
    default:
      return nullptr;
  }
}

// A classified clause is part of the relevance and also a condition of its own, so its text has to
// reach two guards. The tee is a shared member and serves one clause at a time.
DataReceiver& ClauseGuards::Clause(std::uint32_t classification) {
  GuardReceiver* other = Other(classification);
  if (!other) return relevance;
  tee.SetOutputs(relevance, *other);
  return tee;
}

DataReceiver& EasyBackgroundReceiver::RelevanceClause() {
  const std::uint32_t classification = m_headers.classification;
  if (ParentIsRelevant()) {
    m_hasRelevanceClause = true;
    // For a message in the trash the clause is noted but not read. m_hasRelevantParentClause stays
    // false, so StartBody never tests its relevance guard.
    if ((*m_list)[m_currentIndex].GetFlags() & kInTrash) return DataReceiver::ignore();
    m_hasRelevantParentClause = true;
  } else if (!m_headers.GroupHeader() || !m_guards.Other(classification)) {
    return DataReceiver::ignore();
  }
  // Combined with or, because a message may carry several clauses and a later one must not erase
  // what an earlier one set.
  m_hasTargetClause = m_hasTargetClause || classification == kTargeting;
  m_hasExpireClause = m_hasExpireClause || classification == kExpiration;
  m_hasFailureClause = m_hasFailureClause || classification == kFailure;
  // Under a parent that is not relevant only a group's own conditions count.
  return ParentIsRelevant() ? m_guards.Clause(classification) : *m_guards.Other(classification);
}

DataReceiver& EasyBackgroundReceiver::StartField(std::uint32_t, ConstData name) {
  m_hasFields = true;
  const ClauseField field = LookupClauseField(name);
  if (DataReceiver* capture = m_headers.Start(field)) return *capture;
  switch (field) {
    case ClauseField::ContentType:
      return ContentTypeParser();
    case ClauseField::RemedonContext:
      return m_remedonContext;
    case ClauseField::Id:
      return m_id;
    case ClauseField::SiteContext:
      return m_siteContext;
    case ClauseField::ChildPeriod:
      // Under a parent that isn't relevant the period texts are dropped, since StartBody pushes
      // the default there.
      return ParentIsRelevant() ? static_cast<DataReceiver&>(m_childPeriod) : DataReceiver::ignore();
    case ClauseField::Period:
      return ParentIsRelevant() ? static_cast<DataReceiver&>(m_period) : DataReceiver::ignore();
    case ClauseField::RelevantWhen:
      return RelevanceClause();
    case ClauseField::FailedWhen:
      m_hasFailureClause = true;
      return m_guards.fail;
    default:
      return DataReceiver::ignore();
  }
}

void EasyBackgroundReceiver::EndField(std::uint32_t) { m_headers.EndField(); }

TimeInterval EasyBackgroundReceiver::TopChildPeriod() const {
  return childEvaluationPeriods.empty() ? cDefaultChildPeriod : childEvaluationPeriods.back();
}

void EasyBackgroundReceiver::Store(MessageLocation&, bool relevant, const InspectionFingerprint& fingerprint,
                                   bool group, bool targeted, bool failed, bool expired) {
  m_list->EasyBackgroundAdvice(*m_file, m_currentIndex, relevant, fingerprint, group, targeted, failed, expired);
}

// A file can rest on at most three fingerprints that seem unchanged. A fourth, a changed one or a
// missing hook rules out side-lining.
void EasyBackgroundReceiver::AddFingerprintIfStable(const InspectionFingerprint& fingerprint) {
  if (m_sideLinedState.count < 3 && RawInspectorEvaluator::Fingerprint_Seems_Unchanged &&
      RawInspectorEvaluator::Fingerprint_Seems_Unchanged(&fingerprint, context)) {
    sidelining::AddInspectorFingerPrint(m_sideLinedState, fingerprint);
  } else {
    m_canSideLine = false;
  }
}

// The callers pass different conditions: whether a message without a relevance clause is due, or
// whether a tested one came out relevant.
void EasyBackgroundReceiver::MarkForAnalysisWhen(bool when) {
  if (when && m_contentType.m_type == MIMEType::cApplicationXKlondaTovicantAnalysis &&
      m_file->GetSite().IsActionSite() && (*m_list)[m_currentIndex].GetMessageId() != 0)
    m_list->MarkForAnalysis(m_currentIndex);
}

// The remaining entries lie inside an irrelevant message, so they are made irrelevant without
// being parsed. The list is marked changed only if one of them was relevant. The function leaves
// by exception, so the caller must have finished its own work first.
void EasyBackgroundReceiver::SkipRestOfFile(std::uint32_t index) {
  for (std::uint32_t i = index + 1; i < m_list->Count() && &(*m_list)[i].GetMessageFile() == m_file; ++i) {
    MessageLocation& later = m_list->At(i);
    if (!(later.GetFlags() & kRelevant)) continue;
    if (m_list->IsLeafOrGroupLeader(later, i)) m_canSideLine = false;
    later.SetRelevant(false, i);
    m_list->SetChanged();
  }
  throw SkipMessageFile();
}

// Settles target, failure and expiry first, then handles messages that need no relevance test, and
// finally tests those that are due. Each path that returns has pushed exactly one child period,
// because ReceiveEnd pops one.
LineReceiver& EasyBackgroundReceiver::StartBody(std::uint32_t offset) {
  LineReceiver& body = AdviceListReceiver::StartBody(offset);
  const std::uint32_t index = m_currentIndex;
  MessageLocation& entry = m_list->At(index);
  const MessageFlags flags = entry.GetFlags();
  const bool leaf = (flags & kLeaf) != 0;
  const bool groupHeader = m_headers.GroupHeader();
  const bool startOrEnd = m_headers.StartOrEnd();
  const bool isOrWasCriteria = m_headers.IsOrWasRelevant();
  if (groupHeader && !leaf && !(flags & kMultiActionGroup)) throw MessageFileError(*m_file);
  bool targeted = (flags & kBeenTargeted) != 0;
  bool failed = (flags & kFailed) != 0;
  bool expired = (flags & kExpired) != 0;
  const bool parentRelevant = ParentIsRelevant();
  const bool group = groupHeader || ParentIsMultiActionGroup();

  if (!targeted && m_hasTargetClause) {
    ContentEvaluationTimer timer("Background Evaluation Target Test", entry);
    m_guards.target.Test();
    targeted = m_guards.target.Result();
    ResetGuard(m_guards.target, "targetGuard::Reset failed testing '");
  }
  if (targeted) {
    // Only a recorded failure is tested again, so failed can go from true to false here but not
    // the other way. A group header with a nonzero word at offset 16 keeps its failure.
    if (failed && m_hasFailureClause && !(groupHeader && NotationStateWord(entry, 16) != 0)) {
      ContentEvaluationTimer timer("Background Evaluation Failure Test", entry);
      m_guards.fail.Test();
      failed = m_guards.fail.Result();
      ResetGuard(m_guards.fail, "failGuard::Reset failed testing '");
    }
    if (m_hasExpireClause) {
      ContentEvaluationTimer timer("Background Evaluation Expire Test", entry);
      m_guards.expire.Test();
      // The clause states when the message is still in force, so its result is inverted.
      expired = !m_guards.expire.Result();
      ResetGuard(m_guards.expire, "expireGuard::Reset failed testing '");
    }
  }

  // Here the message is not relevant whatever its relevance clause says, so that clause isn't
  // tested. An unmet target clause counts the same as an irrelevant parent.
  if (!parentRelevant || expired || (!targeted && m_hasTargetClause)) {
    childEvaluationPeriods.push_back(cDefaultChildPeriod);
    if (isOrWasCriteria && !(flags & kHasBeenRelevant)) targeted = false;
    if (leaf && (flags & kRelevant)) m_canSideLine = false;
    Store(entry, false, InspectionFingerprint(), group, targeted, failed, expired);
    return body;
  }

  if (!m_hasRelevanceClause) {
    // A message with headers but no child period starts again from the default, while one with no
    // headers passes on what its parent gave.
    const TimeInterval child = PeriodOr(m_childPeriod.Text(), m_hasFields ? cDefaultChildPeriod : TopChildPeriod());
    childEvaluationPeriods.push_back(child);
    const TimeInterval own = PeriodOr(m_period.Text(), child);
    // Only a period stated in the message counts towards the wake-up interval, as there is no
    // clause here to evaluate on an inherited one.
    if (!m_period.Empty()) Gcd(own);
    if (leaf || groupHeader) m_canSideLine = false;
    if (isOrWasCriteria && startOrEnd && !(flags & kHasBeenRelevant)) targeted = false;
    Store(entry, !startOrEnd, InspectionFingerprint(), group, targeted, failed, expired);
    // The analysis marking uses the message's own period: its child period
    // when it has none.
    MarkForAnalysisWhen(TimeToEvaluate(own));
    return body;
  }

  // Read before the push, after which the top would be this message's own value. If the parent
  // gives 6 hours and this message states a child period of 1 hour, it is itself due every 6 hours
  // and its children every hour.
  const TimeInterval parentChild = TopChildPeriod();
  childEvaluationPeriods.push_back(PeriodOr(m_childPeriod.Text(), parentChild));
  const TimeInterval own = PeriodOr(m_period.Text(), parentChild);
  // Counted even when the message isn't tested in this pass, or the next wake-up could come too
  // late for it.
  Gcd(own);
  if (!m_hasRelevantParentClause) return body;
  if (m_resumeOffset != 0) {
    // Messages up to and including the resume offset are passed over. The first one beyond it
    // clears the offset, and normal evaluation goes on from there.
    if (offset <= m_resumeOffset) return body;
    EMsg::EvaluationResumeAtOffset(offset);
    m_resumeOffset = 0;
    m_canSideLine = false;
  }
  const bool relevantNow = (flags & kRelevant) != 0;
  // A relevant message with children is tested even before it is due, because the children are
  // judged under its result. Leaves and irrelevant parents wait for their period.
  if ((leaf || !relevantNow) && !TimeToEvaluate(own)) {
    m_canSideLine = false;
    return body;
  }

  GuardResult result;
  bool test = true;
  if (startOrEnd) {
    test = false;
  } else if (groupHeader) {
    // A relevant group header with a nonzero word at offset 16 stays relevant without a test. One
    // that has used up its limits is not tested either and keeps the default result.
    if (NotationStateWord(entry, 16) != 0 && relevantNow) {
      result.relevant = true;
      test = false;
    } else if (expired || !GroupHeaderWithinLimits(entry, m_headers.tryLimit, m_headers.retryLimit)) {
      test = false;
    }
  }
  if (test) {
    GuardResult previous;
    previous.relevant = relevantNow;
    previous.fingerprint = entry.GetFingerprint();
    ContentEvaluationTimer timer("Background Evaluation", entry);
    const bool timed = EMsg::GetLogDetail() >= 3000;
    Stopwatch watch;
    if (timed) watch.Start();
    m_guards.relevance.Test(previous);
    result = m_guards.relevance.GetResult();
    if (timed) {
      const std::int64_t ms = watch.ElapsedTime().Microseconds() / 1000;
      // Whole milliseconds are compared, so 1000 ms goes unreported and 1001 ms is reported.
      if (ms > 1000) {
        std::string text;
        if (leaf) {
          text.append(reinterpret_cast<const char*>(m_id.Text().m_start), m_id.Text().Length());
          text += " - ";
        } else {
          text += "Parent -";
        }
        text += std::to_string(ms);
        EMsg::DebugMessage("Relevance evaluation time > 1 second (id - ms)", text.c_str());
      }
    }
  }
  // For a criteria message the targeted mark holds only together with relevance, now or earlier.
  // Otherwise it is taken back before storing, as on the two early paths above.
  if (isOrWasCriteria && !result.relevant && !(flags & kHasBeenRelevant)) targeted = false;
  Store(entry, result.relevant, result.fingerprint, group, targeted, failed, expired);

  if (m_canSideLine) {
    if (leaf || groupHeader) {
      // Read from the entry again, because flags dates from before Store.
      if (entry.GetFlags() & kHasBeenRelevant)
        m_canSideLine = false;
      else
        AddFingerprintIfStable(result.fingerprint);
    } else if (!result.relevant) {
      AddFingerprintIfStable(result.fingerprint);
    }
  }
  try {
    m_guards.relevance.Reset();
  } catch (...) {
  }
  // If this message reaches the end of the last one, it encloses all that is left: with
  // m_lastEntryEnd at 9000, a range ending at 9000 qualifies. SkipRestOfFile throws, so the result
  // must already be stored and the guard reset.
  if (!result.relevant && !leaf && entry.GetRange().last >= m_lastEntryEnd) SkipRestOfFile(index);
  MarkForAnalysisWhen(result.relevant);
  return body;
}

void EasyBackgroundReceiver::ReceiveEnd(std::uint32_t offset) {
  // Gives the next sibling its parent's child period again.
  if (!childEvaluationPeriods.empty()) childEvaluationPeriods.pop_back();
  AdviceListReceiver::ReceiveEnd(offset);
  m_currentOffset = offset;
}

void EasyBackgroundReceiver::ClearCaches() {
  if (RawInspectorEvaluator::Clear_Inspector_Caches) RawInspectorEvaluator::Clear_Inspector_Caches(context);
}

// Periods.

bool EasyBackgroundReceiver::TimeToEvaluate(const TimeInterval& period) {
  // Periods below the minimum are due on each pass, and without an earlier pass everything is due.
  if (period < cMinimumPeriod) return true;
  if (lastPass == TimeInterval()) return true;
  // Due when a period boundary lies between the two passes and the last change isn't in an earlier
  // slot than the last pass. With hourly slots and passes at 10:50 and 11:05, a change at 10:20
  // makes the message due and one at 9:30 doesn't.
  const std::int64_t last = tfloor(lastPass + spreadAdjust, period);
  if (last >= tfloor(thisPass + spreadAdjust, period)) return false;
  return last <= tfloor(change + spreadAdjust, period);
}

// Waking at a common divisor meets the boundaries of all the periods combined: 6 hours and 4 hours
// give 2 hours.
void EasyBackgroundReceiver::Gcd(TimeInterval period) {
  if (period < cMinimumPeriod) period = cMinimumPeriod;
  GcdInto(period, nextP0, gcdValid0, lastInterval0);
  if (tfloor(thisPass + spreadAdjust, period) <= tfloor(change + spreadAdjust, period))
    GcdInto(period, nextP1, gcdValid1, lastInterval1);
}

void EasyBackgroundReceiver::GcdInto(TimeInterval period, TimeInterval& next, bool& valid, TimeInterval& last) {
  if (period < cMinimumPeriod) period = cMinimumPeriod;
  // The divisor already divides the period added last, so a repeat can't change it.
  if (period == last) return;
  last = period;
  if (!valid) {
    next = period;
    valid = true;
  } else {
    next = TimeInterval(static_cast<std::int64_t>(
        Euclid(static_cast<std::uint64_t>(next.Microseconds()), static_cast<std::uint64_t>(period.Microseconds()))));
  }
}

void EasyBackgroundReceiver::ResetEvaluationTimes(const TimeInterval& last, const TimeInterval& now,
                                                  const TimeInterval& spread) {
  lastPass = last;
  thisPass = now;
  spreadAdjust = spread;
  gcdValid0 = gcdValid1 = false;
  // Has to be cleared together with the flags: otherwise a first period equal to the old one would
  // be skipped as a repeat and the interval would stay invalid.
  lastInterval0 = lastInterval1 = TimeInterval();
  childEvaluationPeriods.clear();
  childEvaluationPeriods.push_back(cDefaultChildPeriod);
}

void EasyBackgroundReceiver::UpdateChangeTime() { change = BackgroundTime(); }

// With no period combined, the answer is the shortest wait here but cNever for the second
// interval, which then has nothing to wake for.
TimeInterval EasyBackgroundReceiver::GetNextEvaluationTimeInterval0() { return gcdValid0 ? nextP0 : cMinimumPeriod; }

TimeInterval EasyBackgroundReceiver::GetNextEvaluationTimeInterval1() { return gcdValid1 ? nextP1 : cNever; }
