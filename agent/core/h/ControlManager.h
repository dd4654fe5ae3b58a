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
//   command is therefore noticed within one slice. While the listener is
//   on, every slice reads its queue, also in a sleep a command does not end,
//   so that junk datagrams cannot fill it meanwhile. Sleep never says why it
//   ended.
// - Everything else belongs to the main thread: no locks.
//
// Connection state (ConnectionState.cpp, in the agent frame, which also
// defines SaveChangedSites): whether the agent is registered and
// when it must register or select a relay again, the relay-selection retry
// timer, the watch on the host's IPv4 addresses (looked at no more than once
// every 20 s; any change of the list, order included, counts), the selected
// relay kept in the settings store for the action site's gather URL, the
// switch of the UDP listener, and the connected-to-network setting with the
// connection event that makes every component try again at once. A clock set
// back makes a registration and a relay selection due.
#pragma once

#include <atomic>
#include <cstdint>

#include "ControlCommand.h"
#include "Data.h"
#include "IPAddress.h"
#include "Instant.h"
#include "StopReason.h"

class AuthenticationHandler;
class FileLocation;
class HostSelectorEntry;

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
  // Called by the UDP listener for each command it accepts: runs the hook,
  // through which the agent frame defers the running evaluation's next
  // interrupt check by a whole interval. Nothing without a hook.
  void NewMessageArrived();
  static void SetMessageArrivedHook(void (*hook)());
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

  // Saves every changed site and, with no action active, clears the stored
  // active action id. Defined in the agent frame (Shutdown.cpp).
  void SaveChangedSites();

  // --- connection state -------------------------------------------------------
  // Opens the UDP listener on the configured port when listening is enabled
  // (listening is then on even when no socket could be opened), else closes
  // it and switches listening off.
  void ListenForCommands();
  // A registration succeeded now.
  void Registered();
  // Registration failed, or a reset keeps the agent unregistered. Without
  // keepRelaySelectTimer a failed relay selection is also marked now.
  void RunUnregistered(bool keepRelaySelectTimer);
  bool IsUnregistered() const;
  // A relay selection succeeded now for the gather URL: records it and
  // stores the selected relay.
  void RelaySelected(const ConstData& gatherUrl);
  // Whether a relay selection is due (forced, the clock went back, the
  // addresses changed, or the retry timer says so); stays true until
  // RelaySelected or RunUnregistered.
  bool NeedToRelaySelect();
  // Whether a registration is due; needRelaySelect tells whether it must
  // select a relay first.
  bool NeedToRegister(const FileLocation& siteFolder, bool& needRelaySelect);
  // Start-up: takes the stored relay selection time and the relay stored for
  // the gather URL; true when a relay selection is needed.
  bool InitLastRelaySelectTime(const FileLocation& siteFolder, const ConstData& gatherUrl);
  // The time the host's address list last changed (the smallest Instant
  // before a first list); the list is read when 20 s have passed since the
  // last look. Callers notice a change by comparing with the time they saw.
  const Instant& IPChanged(const Instant& now);
  // Start-up: records the host's first address list.
  void InitIPAddressList();
  // With addresses not null: the count and the list of the last change
  // (owned here, null when empty).
  void GetIPAddressList(std::uint32_t& count, const IPAddress** addresses) const;
  // The selected relay and the gather URL it was selected for, as stored
  // state values; an entry too long for its stored form stores nothing.
  void SaveSelectedRelay(const ConstData& gatherUrl);
  // True and the stored entry when one is stored for exactly this gather
  // URL; false, leaving entry as it was, when none is, when a stored value
  // is too long, or when the stored entry is damaged.
  bool LoadSelectedRelay(HostSelectorEntry& entry, const ConstData& gatherUrl);
  // Client reset: forgets the stored relay and its selection time.
  void ClearSelectedRelay();
  // Re-reads "_KLDClient_Comm_ConnectedToKLDNetwork" (default true) and
  // applies it; the connected flag.
  bool GetConnectedToKLDNetwork(AuthenticationHandler& auth);
  // Stores a changed value; a change from false to true is a connection
  // event.
  void SetConnectedToKLDNetwork(bool value, AuthenticationHandler& auth);
  // The network may have come back: writes the debug line and, when
  // connection triggers are enabled, asks registration (when unregistered),
  // relay selection, the command poll, the gather, the report and the
  // pending downloads to try again at once.
  void TriggerConnectionEvent(AuthenticationHandler& auth);
  // "_KLDClient_Comm_EnableConnectionTriggers", default false.
  bool GetConnectionTriggersEnabled() const;

private:
  ControlManager() = default;
  ~ControlManager();

  // True when the listener is on and a command waits.
  bool CommandWaiting();

  // The wait of one slice of Sleep: MilliSecondSleep. A seam for the tests,
  // which count the slices instead of the time.
  static void (*s_sliceSleep)(unsigned long milliseconds);
  static void (*s_messageArrived)();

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
