#include "ControlManager.h"

#include "ControlAction.h"
#include "EMsg.h"
#include "MilliSecondSleep.h"
#include "TVListener.h"
#include "ThreadKiller.h"

namespace {

constexpr int kSliceMilliseconds = 200;
constexpr std::uint32_t kControlActionValue = 10;

}  // namespace

bool ControlManager::s_forceRegister = false;
bool ControlManager::s_forceRelaySelect = false;
bool ControlManager::s_unregistered = false;
bool ControlManager::s_hardClientResetPending = false;
bool ControlManager::s_softClientResetPending = false;
void (*ControlManager::s_sliceSleep)(unsigned long) = &MilliSecondSleep;
void (*ControlManager::s_messageArrived)() = nullptr;

ControlManager& ControlManager::The() {
  static ControlManager manager;
  return manager;
}

ControlManager::~ControlManager() { EMsg::DebugMessage("ControlManager destructor"); }

void ControlManager::SetStopRequest(StopReason reason) {
  // Only lock-free atomic operations: this runs inside the signal handler.
  StopReason none = stopreason::kNone;
  m_stopReason.compare_exchange_strong(none, reason);
  m_stopRequested.store(true);
  ThreadKiller::m_kill.store(true);
}

bool ControlManager::GetStopRequest() const { return m_stopRequested.load(); }

bool ControlManager::ServiceMessageLoop() const { return !m_stopRequested.load(); }

StopReason ControlManager::GetStopReason() const {
  const StopReason reason = m_stopReason.load();
  if (reason == stopreason::kServiceManagerStop || reason == stopreason::kServiceManagerShutdown) {
    return stopreason::kNone;
  }
  return reason;
}

const char* ControlManager::GetStopReasonDescription() const {
  const StopReason reason = m_stopReason.load();
  for (const StopDescription& row : stopDescriptions) {
    if (row.m_code == reason) return row.m_text;
  }
  return "No reason specified";
}

bool ControlManager::CommandWaiting() { return m_listening && TVListener::The().GetPendingMessage(nullptr); }

void ControlManager::Sleep(int milliseconds, bool interruptible) {
  if (milliseconds < 0) milliseconds = 0;
  const int slices = milliseconds / kSliceMilliseconds;
  const int rest = milliseconds % kSliceMilliseconds;
  for (int i = 0; i <= slices; ++i) {
    if (GetStopRequest()) return;
    // A sleep that a command does not end still reads the listener's queue,
    // so that junk queued meanwhile cannot crowd out a command.
    const bool waiting = CommandWaiting();
    if (interruptible && waiting) return;
    if (!ServiceMessageLoop()) return;
    s_sliceSleep(static_cast<unsigned long>(i < slices ? kSliceMilliseconds : rest));
  }
}

void ControlManager::ThrowIfMessage() {
  if (GetStopRequest() || CommandWaiting()) throw ControlAction(kControlActionValue);
}

void ControlManager::NewMessageArrived() {
  if (s_messageArrived) s_messageArrived();
}

void ControlManager::SetMessageArrivedHook(void (*hook)()) { s_messageArrived = hook; }

ControlCommand ControlManager::GetPendingCommand() {
  ControlCommand command;
  if (!m_listening) return command;
  if (!TVListener::The().GetPendingMessage(&command)) command = ControlCommand();
  if (IsKnownCommand(command.m_id) && s_unregistered) s_forceRegister = true;
  return command;
}

void ControlManager::SetGatherAllPending(bool pending) { m_gatherAllPending = pending; }
bool ControlManager::GetGatherAllPending() const { return m_gatherAllPending; }
void ControlManager::SetGatherSelectedPending(bool pending) { m_gatherSelectedPending = pending; }
bool ControlManager::GetGatherSelectedPending() const { return m_gatherSelectedPending; }

void ControlManager::ForceRegister() { s_forceRegister = true; }
void ControlManager::ForceRelaySelect() { s_forceRelaySelect = true; }

void ControlManager::SetHardClientResetPending() { s_hardClientResetPending = true; }
void ControlManager::SetSoftClientResetPending() { s_softClientResetPending = true; }
void ControlManager::ClearClientResetPending() {
  s_hardClientResetPending = false;
  s_softClientResetPending = false;
}
bool ControlManager::GetClientResetPending() const { return s_hardClientResetPending || s_softClientResetPending; }
bool ControlManager::GetHardClientResetPending() const { return s_hardClientResetPending; }
