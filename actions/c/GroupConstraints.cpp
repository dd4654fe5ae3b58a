/*
 * Turns the constraint headers of an action group into relevance clauses, has a guard evaluate
 * them and reports the code of the first one that fails. A header that is absent or empty
 * generally puts no limit on the group, so its test passes without asking the guard. The tests
 * share one guard, which TestConstraintClause resets before each clause, and a table fixes their
 * order and codes.
 */
#include "GroupConstraints.h"

#include <string>

#include "DateTimeText.h"
#include "GuardReceiver.h"

namespace {

std::string Text(const Buffer& buffer) {
  const ConstData written = buffer.Written();
  return std::string(reinterpret_cast<const char*>(written.m_start), written.Length());
}

bool Test(GuardReceiverBase& guard, const std::string& clause) {
  return TestConstraintClause(guard, ConstData(clause.data(), clause.size()));
}

// "((now - local time "1 jan 1970 00:00:00") mod day >= (8 * hour + 0 * minute))"
std::string TimeOfDayClause(const char* comparison, const TimeOfDay& time) {
  std::string clause("((now - local time \"1 jan 1970 00:00:00\") mod day ");
  clause += comparison;
  clause += " (" + std::to_string(time.m_hour) + " * hour + " + std::to_string(time.m_minute) + " * minute))";
  return clause;
}

void AppendTimeRange(const std::string& range, std::string& expression) {
  // Two 8-character times and at least one separator make 17 characters. A shorter or unreadable
  // range adds no clause and so sets no limit.
  if (range.size() < 17) return;
  TimeOfDay start, end;
  try {
    start = TextToTimeOfDay(ConstData(range.data(), 8));
    end = TextToTimeOfDay(ConstData(range.data() + range.size() - 8, 8));
  } catch (...) {
    return;
  }
  if (start.m_hour == 0 && start.m_minute == 0 && end.m_hour == 23 && end.m_minute == 59) return;
  // A range from 22:00 to 06:00 gives 360 < 1320 minutes, so it crosses midnight and either half
  // is enough; 08:00 to 17:00 needs both.
  const bool acrossMidnight = end.m_hour * 60 + end.m_minute < start.m_hour * 60 + start.m_minute;
  expression += "( " + TimeOfDayClause(">=", start) + (acrossMidnight ? " ) OR ( " : " ) AND ( ") +
                TimeOfDayClause("<=", end) + " )";
}

}  // namespace

// The guard is used for one clause after another, so Reset comes first to drop what the previous
// clause left, and Result is read only after Test.
bool TestConstraintClause(GuardReceiverBase& guard, ConstData clause) {
  guard.Reset();
  guard.Start();
  guard.Receive(clause);
  guard.ReceiveEnd();
  guard.Test();
  return guard.Result();
}

bool TestActivationConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  return headers.m_activationConstraint.empty() || Test(guard, headers.m_activationConstraint);
}

bool TestTimeRangeConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  try {
    std::string expression;
    AppendTimeRange(Text(headers.m_timeRange), expression);
    const std::string days = Text(headers.m_dayOfWeekConstraint);
    if (!days.empty()) {
      if (!expression.empty()) expression += " AND ";
      expression += "( \"" + days + "\" contains first 3 of (now as string) )";
    }
    return expression.empty() || Test(guard, expression);
  } catch (...) {
    // Here an exception counts as a failed constraint; the other tests let it through to their
    // caller.
    return false;
  }
}

bool TestStartTimeConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  const std::string start = Text(headers.m_startTime);
  return start.empty() || Test(guard, "(apparent registration server time > local time \"" + start + "\")");
}

bool TestActiveUserConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  const std::string requirement = Text(headers.m_activeUserRequirement);
  if (requirement.empty() || requirement == "None") return true;
  if (requirement == "RequireUser") return Test(guard, "exists current user");
  if (requirement == "RequireNoUser") return Test(guard, "not exists current user");
  // An unknown requirement fails rather than being ignored.
  return false;
}

// The limit itself still passes: with 3, active counts 0 to 3 are allowed and 4 fails.
bool TestRetryCountConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  return !headers.m_retryLimitPresent ||
         Test(guard, "active count of action <= " + std::to_string(headers.m_retryLimit));
}

bool TestRetryDelayConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  const long long delay = headers.ActionRetryDelay().Microseconds();
  if (delay != 0) {
    // Whole minutes, rounded down: 90 seconds is 90000000 / 60000000 = 1. A delay of 2^32 minutes
    // or more fails without asking the guard.
    const long long minutes = delay / 60000000LL;
    if (minutes >= (1LL << 32)) return false;
    return Test(guard,
                "(active count of action = 0) OR (not exists active start time of action) OR "
                "((now - active start time of action) > (" +
                    std::to_string(minutes) + " * minute))");
  }
  if (Text(headers.m_retryDelayText) == "after reboot")
    return Test(guard,
                "(active count of action = 0) OR (not exists active start time of action) OR "
                "(boot time of operating system > active start time of action)");
  return true;
}

bool TestTryCountConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  if (!headers.m_tryLimitPresent) return true;
  // The try limit matters only while the active count is 0; with a higher count the clause passes
  // at once. A limit of 0 puts true in the clause and so limits nothing.
  std::string clause("(active count of action > 0) OR (");
  clause += headers.m_tryLimit != 0 ? "first active count of action < " + std::to_string(headers.m_tryLimit) + ")"
                                    : std::string("true)");
  return Test(guard, clause);
}

bool TestActionDependencyConstraint(GuardReceiverBase&, const ActionGroupHeaderSet&) { return true; }

bool TestLockedConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet&) {
  return Test(guard, "(not locked of action lock state)");
}

bool TestMinimumRequiredVersionConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  const std::string version = Text(headers.m_minimumVersion);
  return version.empty() || Test(guard, "(version of client >= \"" + version + "\")");
}

// The order decides which code is reported: when both the time range and the retry count fail, the
// answer is 2, not 5. Codes are not positions plus one, as the last entry has 11, and 0 must stay
// unused because it means that all tests passed.
const GroupConstraintTest GroupConstraintTests[10] = {
    {TestActivationConstraint, 1},       {TestTimeRangeConstraint, 2},
    {TestStartTimeConstraint, 3},        {TestActiveUserConstraint, 4},
    {TestRetryCountConstraint, 5},       {TestRetryDelayConstraint, 6},
    {TestTryCountConstraint, 7},         {TestActionDependencyConstraint, 8},
    {TestLockedConstraint, 9},           {TestMinimumRequiredVersionConstraint, 11},
};

unsigned char FirstFailedGroupConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers) {
  for (const GroupConstraintTest& test : GroupConstraintTests)
    if (!test.test(guard, headers)) return test.code;
  return 0;
}
