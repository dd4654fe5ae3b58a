// ControlManager: the agent's process-wide run state.
//
// It holds the stop request and the first stop reason, the switch of the UDP
// command listener and the flags through which any component asks the main
// loop for work in its next pass, and it gives the one sleep that every wait
// of the main thread goes through.
//
// Guarantees:
// - The stop request, the stop reason and ThreadKiller::m_kill only go from
//   unset to set; the first reason requested is the one kept. They are
//   lock-free atomics, so SetStopRequest may be called from a signal handler
//   and from any thread. Build the object (The()) before installing the
//   handler: a first call of The() is not safe inside a handler.
// - Sleep waits in 200 ms slices and ends before the next slice once a stop
//   is requested or, when interruptible and the listener is on, once a UDP
//   command waits (it stays waiting for GetPendingCommand). A stop or a
//   command is therefore noticed within one slice. Sleep never says why it
//   ended.
// - Everything else belongs to the main thread: no locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "ControlCommand.h"
#include "StopReason.h"

class ControlManager {
public:
  static ControlManager& The();

  ControlManager(const ControlManager&) = delete;
  ControlManager& operator=(const ControlManager&) = delete;

  // Sets the stop request and the kill flag; stores the reason only when
  // none is stored yet. Safe in a signal handler.
  void SetStopRequest(StopReason reason);
  bool GetStopRequest() const;
  // True while no stop has been requested.
  bool ServiceMessageLoop() const;
  // The stored reason; the two service-manager reasons (15, 16) give 0.
  StopReason GetStopReason() const;
  // The stored reason's text; "No reason specified" for a code in no row.
  const char* GetStopReasonDescription() const;

  // Waits milliseconds (a negative duration counts as 0) in 200 ms slices;
  // see above. Without interruptible a waiting command does not end it.
  void Sleep(int milliseconds, bool interruptible);
  // Throws ControlAction(10) when a stop has been requested, or when the
  // listener is on and a UDP command waits (peeked, not taken).
  void ThrowIfMessage();
  // Called by the UDP listener for each command it accepts: defers the
  // running evaluation's next interrupt check by a whole interval.
  void NewMessageArrived();
  // The waiting command, taken from the listener; all fields 0 when the
  // listener is off (the socket is then not read) or nothing waits. A command
  // 1 to 12 taken while the agent runs unregistered forces a registration.
  ControlCommand GetPendingCommand();

  void SetGatherAllPending(bool pending);
  bool GetGatherAllPending() const;
  void SetGatherSelectedPending(bool pending);
  bool GetGatherSelectedPending() const;

  // Latched for the registration logic, which reads and clears them.
  void ForceRegister();
  void ForceRelaySelect();

  void SetHardClientResetPending();
  void SetSoftClientResetPending();
  void ClearClientResetPending();
  // Either reset pending.
  bool GetClientResetPending() const;
  bool GetHardClientResetPending() const;

private:
  ControlManager() = default;
  ~ControlManager();

  // True when the listener is on and a command waits.
  bool CommandWaiting();

  friend struct ControlManagerTestAccess;

  std::atomic<bool> m_stopRequested{false};
  bool m_listening = false;
  bool m_gatherAllPending = false;
  bool m_gatherSelectedPending = false;
  std::atomic<StopReason> m_stopReason{stopreason::kNone};
  bool m_connectedToNetwork = true;

  // Process-wide flags of the run state.
  static bool s_forceRegister;
  static bool s_forceRelaySelect;
  static bool s_unregistered;
  static bool s_hardClientResetPending;
  static bool s_softClientResetPending;

  static_assert(std::atomic<bool>::is_always_lock_free, "the stop request is set from a signal handler");
  static_assert(std::atomic<StopReason>::is_always_lock_free, "the stop reason is set from a signal handler");
};
