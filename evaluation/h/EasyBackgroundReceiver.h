// EasyBackgroundReceiver: the background walk's evaluation of one content
// file whose messages are already in the advice list. Per message it
// gathers the "x-relevant-when" clauses into four guards (applicability,
// targeting, failure, expiration), decides from the message's evaluation
// period whether it is due, tests the guards (an unchanged result is reused
// through its fingerprint) and stores the outcome in the advice list. It
// also decides whether the whole file can be side-lined, and keeps the
// process-wide period arithmetic: the greatest common divisor of the periods
// seen in a file and whether a period boundary has passed.
//
// A message that does not match its advice list entry throws
// MessageFileError; a not relevant container that encloses the rest of the
// file throws SkipMessageFile once the later entries are set not relevant.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "AdviceListReceiver.h"
#include "DataTee2.h"
#include "Exceptions.h"
#include "FieldCapture.h"
#include "GuardReceiver.h"
#include "MessageLocation.h"

// The evaluation receiver has decided the rest of the file.
DECLARE_EXCEPTION(SkipMessageFile, DebuggableException);

enum SubsequentRelevanceState : std::uint32_t {
  kUnchangedRelevance = 0,
  kApplicability = 1,
  kTargeting = 2,
  kExpiration = 3,
  kFailure = 4,
};

// "Targeting" 2, "Expiration" 3, "Failure" 4, "Applicability" 1, anything
// else 0; compared exactly.
SubsequentRelevanceState DetermineSubsequentRelevanceState(ConstData text);

// The bytes 16-17, 2-3 and 4-5 of a message's notation state block (a
// group's state, its tries and its retries), big-endian.
std::uint16_t NotationStateWord(const MessageLocation& entry, unsigned offset);

// The header fields the relevance readers know (matched exactly).
enum class ClauseField {
  ContentType,
  RemedonContext,
  Id,
  SiteContext,
  ChildPeriod,
  Period,
  RelevantWhen,
  ComponentType,
  TryLimit,
  RetryLimit,
  FailedWhen,
  Classify,
  ReportCriteria,
  Other
};
ClauseField LookupClauseField(ConstData name);

// What the relevance readers keep of a message's action headers, and the
// classification of the clauses that follow.
struct ClauseHeaders {
  void Clear();
  // Remembers the field; the capture that takes its value, or null.
  DataReceiver* Start(ClauseField field);
  // Applies a classification or a limit at the end of its field.
  void EndField();
  bool GroupHeader() const { return componentType.Is("Group Header"); }
  bool StartOrEnd() const { return componentType.Is("Group StartAction") || componentType.Is("Group EndAction"); }
  bool IsOrWasRelevant() const { return reportCriteria.Is("IsOrWasRelevant"); }

  FieldCapture<32> componentType;
  FieldCapture<32> classificationText;
  FieldCapture<32> reportCriteria;
  FieldCapture<32> number;
  std::uint32_t classification = 1;
  std::uint32_t tryLimit = 0;
  std::uint32_t retryLimit = 0;
  ClauseField field = ClauseField::Other;
};

// The four guards of a message: applicability (relevance), targeting,
// failure and expiration.
struct ClauseGuards {
  explicit ClauseGuards(InspectorContext* context)
      : relevance(context), target(context), fail(context), expire(context) {}
  // The guard a classification (2, 3, 4) adds beside the relevance guard;
  // null for applicability.
  GuardReceiver* Other(std::uint32_t classification);
  // A relevance clause under the classification: the relevance guard, and
  // through the tee the other guard too.
  DataReceiver& Clause(std::uint32_t classification);

  GuardReceiver relevance;
  GuardReceiver target;
  GuardReceiver fail;
  GuardReceiver expire;
  DataTee2 tee;
};

// Whether a "Group Header" is tested within its try and retry limits.
bool GroupHeaderWithinLimits(const MessageLocation& entry, std::uint32_t tryLimit, std::uint32_t retryLimit);

class EasyBackgroundReceiver : public AdviceListReceiver {
public:
  EasyBackgroundReceiver(AdviceList& list, std::uint32_t& resumeOffset, std::uint32_t& currentOffset);

  void StartFile(MessageFile& file) override;
  void PrepareForOptimizations() override;
  void Start(std::uint32_t offset) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  void EndField(std::uint32_t position) override;
  LineReceiver& StartBody(std::uint32_t offset) override;
  void ReceiveEnd(std::uint32_t offset) override;

  void ClearCaches();
  bool CanSideLine() const { return m_canSideLine; }
  const SideLinedState& GetSideLinedState() const { return m_sideLinedState; }

  // Periods, in microseconds of the background timer.
  static void Gcd(TimeInterval period);
  static bool TimeToEvaluate(const TimeInterval& period);
  static void ResetEvaluationTimes(const TimeInterval& lastPass, const TimeInterval& thisPass,
                                   const TimeInterval& spreadAdjust);
  static void UpdateChangeTime();
  static TimeInterval GetNextEvaluationTimeInterval0();
  static TimeInterval GetNextEvaluationTimeInterval1();

  static constexpr TimeInterval cDefaultChildPeriod{1000000};
  static constexpr TimeInterval cMinimumPeriod{1000000};
  static constexpr TimeInterval cNever{INT64_MAX};

  static TimeInterval thisPass;
  static TimeInterval lastPass;
  static TimeInterval spreadAdjust;
  static TimeInterval change;
  static TimeInterval nextP0;
  static TimeInterval nextP1;
  static bool gcdValid0;
  static bool gcdValid1;
  static TimeInterval lastInterval0;
  static TimeInterval lastInterval1;
  static std::vector<TimeInterval> childEvaluationPeriods;

  // Whether side-lining is enabled; the agent's option by default.
  static bool (*s_sideLineOptimization)();

private:
  // One of the two divisors: nextP0 or nextP1 with its flag and last period.
  static void GcdInto(TimeInterval period, TimeInterval& next, bool& valid, TimeInterval& last);
  DataReceiver& RelevanceClause();
  void ResetGuard(GuardReceiver& guard, const char* what);
  void Store(MessageLocation& entry, bool relevant, const InspectionFingerprint& fingerprint, bool group,
             bool targeted, bool failed, bool expired);
  void AddFingerprintIfStable(const InspectionFingerprint& fingerprint);
  TimeInterval TopChildPeriod() const;
  void MarkForAnalysisWhen(bool when);
  // Sets every later entry of the file not relevant, then SkipMessageFile.
  [[noreturn]] void SkipRestOfFile(std::uint32_t index);

  ClauseGuards m_guards;
  ClauseHeaders m_headers;
  bool m_hasRelevantParentClause = false;
  bool m_hasRelevanceClause = false;
  bool m_hasTargetClause = false;
  bool m_hasFailureClause = false;
  bool m_hasExpireClause = false;
  bool m_hasFields = false;
  bool m_canSideLine = false;
  std::uint32_t m_lastEntryEnd = 0;
  FieldCapture<32> m_id;
  FieldCapture<32> m_remedonContext;
  FieldCapture<1024> m_siteContext;
  FieldCapture<32> m_childPeriod;
  FieldCapture<32> m_period;
  std::uint32_t& m_resumeOffset;
  std::uint32_t& m_currentOffset;
};
