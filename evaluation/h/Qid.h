// Question answers: QidAsker evaluates one question and writes its answer
// lines, Qider reads lines "q<id>: <expression>" and asks each, QidReceiver
// sits in front of a Qider.
//
// Answer lines begin with the id, then "m" for a plural expression, "e" for
// an error or "i" for the type, then ": ". Values are written with every
// byte below 32, above 126 or equal to '%' as '%' and two lower-case hex
// digits. Every engine failure becomes an "e" line; none passes to the
// caller, an interruption included ("Inspector interrupted."); Interrupted()
// tells afterwards whether the last question ended that way, so a caller can
// drop the half-made answer. Each line ends with ReceiveLineBreak of an empty
// range. Main thread only.
#pragma once

#include <cstdint>

#include "Ascii.h"
#include "DataReceiver.h"
#include "ExpressionMessageMaker.h"
#include "GuardReceiver.h"

class InspectorContext;

class QidAsker : public LineReceiver {
public:
  static constexpr std::uint32_t kIdCapacity = 40;

  QidAsker(LineReceiver& output, InspectorContext* context, unsigned long maxValueLength, bool showType);

  void Reset();
  // At most 40 bytes are kept.
  void SetId(ConstData id);
  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveEnd(std::uint32_t position) override;
  const TimeInterval& SleepTime() const { return m_expression.SleepTime(); }
  // The evaluation of the last question was interrupted.
  bool Interrupted() const { return m_interrupted; }

private:
  // Writes id, then the marks, then ": ", then text, and ends the line.
  void WriteLine(const char* marks, ConstData text);
  void WriteError(bool plural);
  void WriteValue(bool plural, ConstData value);

  querioGuardReceiver m_expression;
  ExpressionMessageMaker m_maker;
  LineReceiver& m_output;
  char m_id[kIdCapacity];
  std::uint32_t m_idLength = 0;
  bool m_failed = false;
  std::uint32_t m_maxValueLength;
  bool m_showType;
  // A question is pending between Start and ReceiveEnd.
  bool m_asked = false;
  bool m_interrupted = false;
};

class Qider : public LineReceiver {
public:
  Qider(LineReceiver& output, InspectorContext* context, unsigned long maxValueLength);

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

  bool NameTooLong() const { return m_nameTooLong; }

private:
  enum class State { kStartOfLine, kFieldName, kWhiteSpace, kText, kIgnore };

  // Evaluates the pending question, if any.
  void EndTarget();
  // A "q" line ended before its ':'.
  void FlushName();

  State m_state = State::kStartOfLine;
  const ByteSet& m_whiteSpace;
  char m_id[QidAsker::kIdCapacity];
  std::uint32_t m_idLength = 0;
  LineReceiver* m_target = nullptr;
  LineReceiver& m_output;
  bool m_nameTooLong = false;
  QidAsker m_asker;
};

class QidReceiver : public LineReceiver {
public:
  QidReceiver(LineReceiver& output, InspectorContext* context, unsigned long maxValueLength);

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  Qider m_qider;
  LineReceiver* m_target;
  bool m_lineEmpty = true;
};
