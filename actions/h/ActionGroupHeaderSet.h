// ActionGroupHeaderSet: the settings a group action carries in its header
// part (constraints, retry delay, distribution period, dialog texts), and
// the receivers that fill it from the header fields.
//
// Short texts are held in 32-byte buffers and cut at that size; the dialog
// texts and the activation clause are strings of any length. Numbers are
// decimal (blanks and tabs ignored); a malformed one leaves the field, and
// for the two limits the present flag, as it was. A repeated field keeps its
// last value. The retry delay is read from its period word at the first
// request: an unknown word gives 15 minutes, "after reboot" gives 0.
#pragma once

#include <cstdint>
#include <string>

#include "Buffer.h"
#include "BufferFiller.h"
#include "Data.h"
#include "DataReceiver.h"
#include "Instant.h"
#include "IntegerMaker.h"
#include "StringReceiver.h"

class ActionGroupHeaderSet {
public:
  ActionGroupHeaderSet() = default;
  ActionGroupHeaderSet(const ActionGroupHeaderSet&) = delete;
  ActionGroupHeaderSet& operator=(const ActionGroupHeaderSet&) = delete;

  const TimeInterval& ActionRetryDelay() const;
  bool ActionRetryDelayIsAfterReboot() const;

  // Empties every field (numbers 0, flags false, texts empty).
  void Clear();

  bool m_retryLimitPresent = false;
  bool m_tryLimitPresent = false;
  std::uint32_t m_retryLimit = 0;
  std::uint32_t m_tryLimit = 0;
  std::uint32_t m_postponeSeconds = 0;
  std::uint32_t m_autorunSeconds = 0;
  std::uint32_t m_shutdownAllowCancel = 0;
  std::uint32_t m_shutdownPostponeSeconds = 0;
  std::uint32_t m_distributionPeriod = 0;
  BufferOfSize<32> m_retryDelayText;
  mutable TimeInterval m_retryDelay;
  mutable bool m_retryDelayComputed = false;
  BufferOfSize<32> m_startTime;
  BufferOfSize<32> m_endTime;
  BufferOfSize<32> m_componentType;
  BufferOfSize<32> m_activeUserRequirement;
  BufferOfSize<32> m_timeRange;
  BufferOfSize<32> m_dayOfWeekConstraint;
  BufferOfSize<32> m_uiLine;
  BufferOfSize<32> m_postActionShutdown;
  BufferOfSize<32> m_minimumVersion;
  std::string m_messageTitle;
  std::string m_messageText;
  std::string m_progressTitle;
  std::string m_progressText;
  std::string m_postActionMessageTitle;
  std::string m_postActionMessageText;
  std::string m_activationConstraint;
};

// The receiver of a group's header fields, in the order Reset, then per
// field StartField and the returned receiver's stream, then ReceiveEnd.
class ActionGroupHeaderReceiver {
public:
  virtual ~ActionGroupHeaderReceiver() = default;
  virtual void Reset() = 0;
  virtual DataReceiver& StartField(unsigned long position, ConstData name) = 0;
  virtual void ReceiveEnd() = 0;
};

class ActionGroupHeaderSetMaker : public ActionGroupHeaderReceiver {
public:
  ActionGroupHeaderSetMaker() = default;

  // Binds the record to fill.
  ActionGroupHeaderReceiver& operator()(ActionGroupHeaderSet& headers) {
    m_headers = &headers;
    return *this;
  }

  void Reset() override;
  DataReceiver& StartField(unsigned long position, ConstData name) override;
  void ReceiveEnd() override;
  // Settles the present flag of a limit field that has just been read.
  void ValidatePendingLimitField();

private:
  ActionGroupHeaderSet* m_headers = nullptr;
  bool m_retryLimitPending = false;
  bool m_tryLimitPending = false;
  IntegerMaker m_integer;
  StringReceiver m_string;
  BufferFiller m_filler;
};

// Reads a retry-delay period word (case-insensitive, at most 16 bytes) into
// an interval; an unknown word gives 900 seconds.
class ActionRetryPeriodMaker : public DataReceiver {
public:
  ActionRetryPeriodMaker() = default;
  DataReceiver& operator()(TimeInterval& target) {
    m_target = &target;
    return *this;
  }
  void Start() override;
  void Receive(ConstData text) override;
  void ReceiveEnd() override;

private:
  TimeInterval* m_target = nullptr;
  BufferOfSize<16> m_text;
};
