/*
 * Collects guard clauses as text for one inspector expression, evaluates it and reports whether
 * the guarded message is relevant. Text passes from the receivers through GuardExpression to the
 * engine, in the order Start, Receive, ReceiveEnd, then Close. The flags for usable, started and
 * closed decide which steps still act, and Reset prepares the expression for the next guard.
 * Results carry a fingerprint, with which a later Test can reuse them.
 */
#include "GuardReceiver.h"

#include "ControlAction.h"
#include "InspectorContext.h"
#include "InspectorInterrupter.h"
#include "RawInspectorEvaluator.h"

using Engine = RawInspectorEvaluator;

// The expression handle is owned here and released in the destructor. The cast gives null for a
// context that is no interrupter, so m_interrupter is tested before use.
GuardExpression::GuardExpression(InspectorContext* context)
    : m_handle(Engine::Create_New_Inspector_Expression(context)),
      m_interrupter(dynamic_cast<InspectorInterrupterPort*>(context)) {}

GuardExpression::~GuardExpression() { Engine::Delete_Inspector_Expression(m_handle); }

// After one failure further text is ignored until ClearState, so a broken expression is never
// continued. passOn decides whether the caller also sees the exception.
void GuardExpression::Add(ConstData text, bool passOn) {
  if (!m_usable) return;
  try {
    Engine::Add_Text_To_Inspector_Expression(m_handle, text.Chars(), text.Length());
  } catch (...) {
    m_usable = false;
    if (passOn) throw;
  }
}

// Joins several clauses into one conjunction: a and b become "(a)and(b)". Only the first starts
// the timer.
void GuardExpression::Start(bool passOn) {
  if (!m_started) {
    if (m_interrupter) m_interrupter->StartTooSoonTimer();
    m_started = true;
    Add("(", passOn);
  } else {
    Add("and(", passOn);
  }
}

void GuardExpression::Receive(ConstData text, bool passOn) { Add(text, passOn); }

void GuardExpression::ReceiveEnd(bool passOn) { Add(")", passOn); }

// Does nothing on a second call, so Test may close an expression that is already closed.
void GuardExpression::Close(const char* coercion, bool passOn) {
  if (m_closed || !m_started || !m_usable) return;
  try {
    Engine::End_Text_Of_Inspector_Expression(m_handle);
    if (coercion) Engine::Coerce_Inspector_Expression(m_handle, coercion, coercion);
    m_closed = true;
  } catch (...) {
    m_usable = false;
    if (passOn) throw;
  }
}

void GuardExpression::ResetExpression() { Engine::Reset_Inspector_Expression(m_handle); }

void GuardExpression::ClearState() {
  m_usable = true;
  m_started = false;
  m_closed = false;
}

// False means the guard must be evaluated again; errors count as changed, but an interruption is
// passed on.
bool GuardExpression::SeemsUnchanged(const InspectionFingerprint& fingerprint) {
  if (!m_started || !m_usable) return false;
  try {
    return Engine::Inspector_Expression_Seems_Unchanged(m_handle, fingerprint);
  } catch (const InspectorInterruption&) {
    throw;
  } catch (...) {
    return false;
  }
}

GuardReceiver::GuardReceiver(InspectorContext* context) : m_expression(context) {}

void GuardReceiver::Start() {
  if (m_expression.m_closed) return;
  m_expression.Start(false);
}

void GuardReceiver::Receive(ConstData text) { m_expression.Receive(text, false); }

void GuardReceiver::ReceiveEnd() { m_expression.ReceiveEnd(false); }

void GuardReceiver::CloseExpression() { m_expression.Close("boolean", false); }

void GuardReceiver::Reset() {
  try {
    m_expression.ResetExpression();
  } catch (...) {
    m_result = GuardResult();
    // After a failed reset these flags make Start and Test do nothing until a later Reset
    // succeeds.
    m_expression.m_usable = false;
    m_expression.m_started = true;
    m_expression.m_closed = true;
    throw;
  }
  m_result = GuardResult();
  m_expression.ClearState();
}

void GuardReceiver::Test() {
  CloseExpression();
  // A guard that failed to build keeps the present result.
  if (!m_expression.m_usable) return;
  if (!m_expression.m_started) {
    // A message with no guard is relevant.
    m_result = GuardResult();
    m_result.relevant = true;
    return;
  }
  try {
    InspectionFingerprint fingerprint = InspectionFingerprint::Zero();
    bool relevant = true;
    // Every value is fetched, also after a false one, so that the
    // fingerprint covers the whole expression.
    for (const InspectorValue* value =
             Engine::First_Value_Of_Inspector_Expression_With_Fingerprint(m_expression.m_handle, &fingerprint);
         value;
         value = Engine::Next_Value_Of_Inspector_Expression_With_Fingerprint(m_expression.m_handle, &fingerprint)) {
      // An empty value or a zero first byte counts as false, and one such value decides the whole;
      // with no values at all the guard stays relevant.
      if (value->m_length == 0 || value->m_bytes[0] == 0) relevant = false;
    }
    // Stored only after the loop has finished, so an exception leaves no half-made result.
    m_result.relevant = relevant;
    m_result.reused = false;
    m_result.fingerprint = fingerprint;
  } catch (const InspectorInterruption&) {
    throw;
  } catch (...) {
    // The result stays as it was.
  }
}

// Reuses the earlier answer if its fingerprint still holds. A message without a guard fails that
// check and reaches the plain Test.
void GuardReceiver::Test(const GuardResult previous) {
  CloseExpression();
  if (SeemsUnchanged(previous.fingerprint)) {
    m_result = previous;
    m_result.reused = true;
  } else {
    Test();
  }
}

StringGuardReceiver::StringGuardReceiver(InspectorContext* context) : StringGuardReceiver(context, true) {}

StringGuardReceiver::StringGuardReceiver(InspectorContext* context, bool clearCaches) : m_expression(context) {
  if (clearCaches) {
    RefreshTimeZoneInfo();
    Engine::Clear_Inspector_Caches(nullptr);
  }
}

// Unlike GuardReceiver::Reset, this hides a failure and makes the expression usable again.
void StringGuardReceiver::Reset() {
  try {
    m_expression.ResetExpression();
  } catch (...) {
    // Dropped: the reset completes.
  }
  m_expression.ClearState();
}

const TimeInterval& querioGuardReceiver::SleepTime() const {
  // Static because a reference is returned and must outlive the call.
  static const TimeInterval zero;
  return m_expression.m_interrupter ? m_expression.m_interrupter->SleepTime() : zero;
}
