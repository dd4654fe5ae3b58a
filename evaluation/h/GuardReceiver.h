// The guard receivers: DataReceivers that turn the clauses they receive into
// one engine expression "(" clause ")" "and(" clause ")" ..., close it,
// evaluate it and keep the result.
//
// GuardReceiver tests a boolean relevance guard and keeps a GuardResult with
// the engine's fingerprint, so that Test(previous) can reuse an unchanged
// result. An engine error while text is added or the expression is closed
// makes it unusable and its result stays initial (not relevant); in Test an
// InspectorInterruption passes on and any other error leaves the result as
// it was. StringGuardReceiver and querioGuardReceiver build an expression
// whose string values the caller reads (Handle()); they pass every error on
// to the caller, who may give it to an ExpressionMessageMaker.
//
// All need a bound engine (RawInspectorEvaluator). Main thread only.
#pragma once

#include "DataReceiver.h"
#include "GuardReceiverBase.h"
#include "InspectionFingerprint.h"
#include "Instant.h"

class InspectorContext;
class InspectorInterrupterPort;
struct InspectorExpression;

struct GuardResult {
  bool relevant = false;
  // Taken over from an earlier, unchanged result.
  bool reused = false;
  InspectionFingerprint fingerprint;
};

// The expression and the state shared by the three receivers.
class GuardExpression {
public:
  explicit GuardExpression(InspectorContext* context);
  ~GuardExpression();
  GuardExpression(const GuardExpression&) = delete;
  GuardExpression& operator=(const GuardExpression&) = delete;

  // passOn: rethrow an engine error after marking the expression unusable.
  void Start(bool passOn);
  void Receive(ConstData text, bool passOn);
  void ReceiveEnd(bool passOn);
  void Close(const char* coercion, bool passOn);
  // Resets the engine's expression; throws what the engine throws.
  void ResetExpression();
  void ClearState();
  bool SeemsUnchanged(const InspectionFingerprint& fingerprint);

  InspectorExpression* m_handle;
  InspectorInterrupterPort* m_interrupter;
  bool m_usable = true;
  bool m_started = false;
  bool m_closed = false;

private:
  void Add(ConstData text, bool passOn);
};

class GuardReceiver : public GuardReceiverBase {
public:
  explicit GuardReceiver(InspectorContext* context);

  void Start() override;
  void Receive(ConstData text) override;
  void ReceiveEnd() override;
  void Reset() override;
  void Test() override;
  bool Result() override { return m_result.relevant; }
  // Reuses previous (marked reused) when the engine finds it unchanged.
  virtual void Test(const GuardResult previous);

  void CloseExpression();
  bool SeemsUnchanged(const InspectionFingerprint& fingerprint) { return m_expression.SeemsUnchanged(fingerprint); }
  const GuardResult& GetResult() const { return m_result; }
  bool Usable() const { return m_expression.m_usable; }

private:
  GuardExpression m_expression;
  GuardResult m_result;
};

class StringGuardReceiver : public DataReceiver {
public:
  // Refreshes the time zone and clears the engine's caches.
  explicit StringGuardReceiver(InspectorContext* context);

  void Start() override { m_expression.Start(true); }
  void Receive(ConstData text) override { m_expression.Receive(text, true); }
  void ReceiveEnd() override { m_expression.ReceiveEnd(true); }
  void CloseExpression() { m_expression.Close(nullptr, true); }
  // An engine error while resetting is dropped.
  void Reset();
  bool SeemsUnchanged(const InspectionFingerprint& fingerprint) { return m_expression.SeemsUnchanged(fingerprint); }
  InspectorExpression* Handle() const { return m_expression.m_handle; }
  bool Usable() const { return m_expression.m_usable; }

protected:
  StringGuardReceiver(InspectorContext* context, bool clearCaches);

  GuardExpression m_expression;
};

class querioGuardReceiver : public StringGuardReceiver {
public:
  querioGuardReceiver(InspectorContext* context, bool clearCaches) : StringGuardReceiver(context, clearCaches) {}
  // The interrupter's accumulated sleep; zero without an interrupter.
  const TimeInterval& SleepTime() const;
};
