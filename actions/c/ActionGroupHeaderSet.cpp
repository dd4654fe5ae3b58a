/*
 * Collects the header fields of an action group in typed slots and turns the retry delay text into
 * an interval when it is first asked for. The maker looks up a field name, and the number found
 * selects an integer, buffer or string receiver together with its target. One integer reader
 * serves several fields, so the validity of a limit is settled when the next field starts or the
 * header ends.
 */
#include "ActionGroupHeaderSet.h"

#include <cstring>
#include <limits>

#include "Ascii.h"
#include "TokenTable.h"

namespace {

// Header name -> field; 24 for every other name.
const TokenTable<unsigned long>& HeaderNames() {
  // The numbers are grouped by receiver: 1 to 7 are integers, 8 to 16 and 23 buffers, 0 and 17 to
  // 22 strings. They index the arrays in StartField, so a change here needs the matching change
  // there.
  static const TokenTableAssociation<unsigned long> rows[] = {
      {"action-activation-constraint", 0},
      {"action-active-user-requirement", 12},
      {"action-day-of-week-constraint", 14},
      {"action-distribution-period", 7},
      {"action-end-time", 10},
      {"action-retry-delay", 8},
      {"action-retry-limit", 1},
      {"action-start-time", 9},
      {"action-time-range", 13},
      {"action-try-limit", 2},
      {"action-ui-1", 15},
      {"action-ui-allow-postpone-seconds", 3},
      {"action-ui-autorun-seconds", 4},
      {"action-ui-message-text", 18},
      {"action-ui-message-title", 17},
      {"action-ui-progress-text", 20},
      {"action-ui-progress-title", 19},
      {"post-action-shutdown", 16},
      {"post-action-ui-message-text", 22},
      {"post-action-ui-message-title", 21},
      {"post-action-ui-shutdown-allow-cancel", 5},
      {"post-action-ui-shutdown-postpone-seconds", 6},
      {"x-action-component-type", 11},
      {"x-klonda-minimum-required-client-version", 23},
      {nullptr, 24}};
  static const TokenTable<unsigned long> table(rows);
  return table;
}

const TokenTable<long long>& RetryPeriods() {
  // Values are in seconds. The null row is the fallback: "3 days" is not listed and gives 900.
  static const TokenTableAssociation<long long> rows[] = {
      {"1 day", 86400},      {"1 hour", 3600},       {"12 hours", 43200},  {"15 days", 1296000},
      {"15 minutes", 900},   {"2 days", 172800},     {"2 hours", 7200},    {"30 days", 2592000},
      {"30 minutes", 1800},  {"4 hours", 14400},     {"5 days", 432000},   {"8 hours", 28800},
      {nullptr, 900}};
  static const TokenTable<long long> table(rows);
  return table;
}

}  // namespace

void ActionGroupHeaderSet::Clear() {
  m_retryLimitPresent = false;
  m_tryLimitPresent = false;
  m_retryLimit = m_tryLimit = 0;
  m_postponeSeconds = m_autorunSeconds = m_shutdownAllowCancel = m_shutdownPostponeSeconds = 0;
  m_distributionPeriod = 0;
  // The interval and its computed mark are cleared along with the text; otherwise the next header
  // would get the delay of this one.
  m_retryDelay = TimeInterval();
  m_retryDelayComputed = false;
  for (Buffer* b : {static_cast<Buffer*>(&m_retryDelayText), static_cast<Buffer*>(&m_startTime),
                    static_cast<Buffer*>(&m_endTime), static_cast<Buffer*>(&m_componentType),
                    static_cast<Buffer*>(&m_activeUserRequirement), static_cast<Buffer*>(&m_timeRange),
                    static_cast<Buffer*>(&m_dayOfWeekConstraint), static_cast<Buffer*>(&m_uiLine),
                    static_cast<Buffer*>(&m_postActionShutdown), static_cast<Buffer*>(&m_minimumVersion)}) {
    b->Restart();
  }
  for (std::string* s : {&m_messageTitle, &m_messageText, &m_progressTitle, &m_progressText,
                         &m_postActionMessageTitle, &m_postActionMessageText, &m_activationConstraint}) {
    s->clear();
  }
}

bool ActionGroupHeaderSet::ActionRetryDelayIsAfterReboot() const {
  // Compared as written, whereas the table lookup of the other periods works on lower-case text.
  return m_retryDelayText.Written() == ConstData("after reboot");
}

const TimeInterval& ActionGroupHeaderSet::ActionRetryDelay() const {
  if (m_retryDelayComputed) return m_retryDelay;
  // No text, or a delay that waits for a reboot, leaves the interval at its default value.
  if (m_retryDelayText.UsedLength() == 0 || ActionRetryDelayIsAfterReboot()) return m_retryDelay;
  // Set before the conversion, so a failed one is also remembered and not tried again.
  m_retryDelayComputed = true;
  try {
    ActionRetryPeriodMaker maker;
    DataReceiver& reader = maker(m_retryDelay);
    reader.Start();
    reader.Receive(m_retryDelayText.Written());
    reader.ReceiveEnd();
  } catch (...) {
    // A delay that cannot be converted becomes the longest interval.
    m_retryDelay = TimeInterval(std::numeric_limits<std::int64_t>::max());
  }
  return m_retryDelay;
}

void ActionGroupHeaderSetMaker::Reset() {
  if (m_headers) m_headers->Clear();
  // A limit left pending by an unfinished header must not be judged with the reader's state from
  // the new one.
  m_retryLimitPending = false;
  m_tryLimitPending = false;
}

void ActionGroupHeaderSetMaker::ValidatePendingLimitField() {
  if (!m_headers) return;
  // A limit counts as present only if a digit was read and the number did not fail; "abc" leaves
  // it absent. When the field is repeated, the last one decides.
  const bool valid = m_integer.m_sawDigit && !m_integer.m_failed;
  if (m_retryLimitPending) {
    m_retryLimitPending = false;
    m_headers->m_retryLimitPresent = valid;
  } else if (m_tryLimitPending) {
    m_tryLimitPending = false;
    m_headers->m_tryLimitPresent = valid;
  }
}

DataReceiver& ActionGroupHeaderSetMaker::StartField(unsigned long, ConstData name) {
  // Must come first: the integer reader still holds the result of the previous field and may be
  // aimed at another number below.
  ValidatePendingLimitField();
  const unsigned long field = HeaderNames()[name];
  if (field > 23 || !m_headers) return DataReceiver::ignore();
  ActionGroupHeaderSet& h = *m_headers;
  std::uint32_t* numbers[] = {&h.m_retryLimit,          &h.m_tryLimit,
                              &h.m_postponeSeconds,     &h.m_autorunSeconds,
                              &h.m_shutdownAllowCancel, &h.m_shutdownPostponeSeconds,
                              &h.m_distributionPeriod};
  Buffer* buffers[] = {&h.m_retryDelayText, &h.m_startTime,           &h.m_endTime,
                       &h.m_componentType,  &h.m_activeUserRequirement, &h.m_timeRange,
                       &h.m_dayOfWeekConstraint, &h.m_uiLine,       &h.m_postActionShutdown};
  if (field == 1) m_retryLimitPending = true;
  if (field == 2) m_tryLimitPending = true;
  // Field 3, for example, takes numbers[2], the postpone seconds.
  if (field >= 1 && field <= 7) return m_integer(*numbers[field - 1]);
  if ((field >= 8 && field <= 16) || field == 23) {
    // Field 12 takes buffers[4], the active user requirement; 23 lies outside the run and is
    // picked by hand.
    m_filler.m_buffer = field == 23 ? &h.m_minimumVersion : buffers[field - 8];
    m_filler.m_filter = &DataFilter::copy();
    return m_filler;
  }
  std::string* strings[] = {&h.m_messageTitle,           &h.m_messageText,           &h.m_progressTitle,
                            &h.m_progressText,           &h.m_postActionMessageTitle, &h.m_postActionMessageText};
  // Field 19 takes strings[2], the progress title.
  m_string.m_target = field == 0 ? &h.m_activationConstraint : strings[field - 17];
  return m_string;
}

// The last field has no successor whose start would settle a pending limit.
void ActionGroupHeaderSetMaker::ReceiveEnd() { ValidatePendingLimitField(); }

void ActionRetryPeriodMaker::Start() { m_text.Restart(); }

void ActionRetryPeriodMaker::Receive(ConstData text) {
  ConstBuffer in(text);
  // Lower case lets "1 Hour" match the row "1 hour".
  Ascii::LowerCase(in, m_text);
}

void ActionRetryPeriodMaker::ReceiveEnd() {
  if (!m_target) return;
  const long long seconds = RetryPeriods()[m_text.Written()];
  *m_target = TimeInterval(static_cast<std::int64_t>(seconds) * 1000000);
}
