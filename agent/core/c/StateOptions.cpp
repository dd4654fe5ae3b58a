// State the agent keeps across restarts, its storage locations and the
// action lock.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Buffer.h"
#include "Configuration.h"
#include "DateTimeText.h"
#include "EMsg.h"
#include "FileHandle.h"
#include "FileUtilities.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "ReservedNames.h"
#include "SettingsManager.h"
#include "SettingsStore.h"
#include "StoragePath.h"
#include "TemporaryFile.h"
#include "TimeObject.h"
#include "TimeText.h"

using options::ReadStateNumber;
using options::State;
using options::WriteStateNumber;

namespace {

constexpr const char* kLockState = "__LockState";

// A time text in a 64-byte buffer; DataOverflow when it does not fit.
Stringy TimeText(const TimeObject& time) {
  // The null is appended by hand because the Stringy is built from a plain C string; it uses one
  // of the 64 bytes.
  BufferOfSize<64> text;
  text << time;
  text << '\0';
  return Stringy(reinterpret_cast<const char*>(text.m_start));
}

bool EqualsIgnoringCase(const char* text, const char* word) { return CompareIgnoreCase(text, word) == 0; }

// Copies source over target so that a crash leaves the old file or the new
// one whole: a copy beside the target, flushed, then renamed over it.
void CopyOverSafely(const FileLocation& source, const FileLocation& target) {
  // The copy goes in the target's own folder because rename cannot cross filesystems.
  TemporaryFileLocation copy(FileUtilities::DirectoryName(target));
  FileUtilities::ForceCopyFile(source, copy);
  FileWritingPath(copy, FileWritingPath::OpenExistingFile()).Flush();
  if (std::rename(copy.Location().FullPathName(), target.FullPathName()) != 0) FileUtilities::ThrowError(errno);
}

}  // namespace

// --- locations ---------------------------------------------------------------

const FileLocation& OptionsManager::StoragePath() {
  // Each call reads the setting again and overwrites the shared State member, so a reference from
  // an earlier call shows the new path too. LibPath works the same way.
  FileLocation& location = State().m_storagePath;
  location = FileLocation(options::ReadStateText("StoragePath", "/var/opt/KLDClient").Text());
  return location;
}

const FileLocation& OptionsManager::LibPath() {
  FileLocation& location = State().m_libPath;
  location = FileLocation(options::ReadStateText("LibPath", "/opt/KLDClient/KLDLib").Text());
  return location;
}

const FileLocation& OptionsManager::LogFileLocation() {
  FileLocation& location = State().m_logFileLocation;
  Stringy path;
  // When the setting is absent, the location found earlier stays in use.
  if (options::ReadStateTextIfPresent("EMsgFile", path)) location = FileLocation(path.Text());
  return location;
}

const FileLocation& OptionsManager::ActionMasthead() {
  FileLocation& location = State().m_actionMasthead;
  const char* path = std::getenv("KLDClientActionMastheadPath");
  if (!path) {
    std::fputs("KLDClientActionMastheadPath must be set\n", stderr);
    // Without the variable the caller gets whatever location State last held, which may be empty;
    // SetActionMasthead checks for that.
    return location;
  }
  location = FileLocation(path);
  return location;
}

bool OptionsManager::SetActionMasthead(const FileLocation& masthead) {
  // Taken as a copy, because ActionMasthead returns a reference to shared state that a later call
  // rewrites.
  const FileLocation target = ActionMasthead();
  // The file is already in place, and copying it over itself would be pointless.
  if (masthead == target) return true;
  if (target.FullPathName()[0] == '\0') return false;
  try {
    CopyOverSafely(masthead, target);
    return true;
  } catch (...) {
    return false;
  }
}

FileLocation OptionsManager::GetRevocationLocation() const {
  // The leading :: is needed because the member function StoragePath hides the class of the same
  // name here.
  return FileLocation(::StoragePath::GetGlobalLocation(), cRESERVED_FILENAME_REVOCATIONSTORE);
}

// --- state values ------------------------------------------------------------

std::uint32_t OptionsManager::ComputerId() const { return ReadStateNumber("ComputerId", 0); }

bool OptionsManager::SetComputerId(std::uint32_t id) {
  const bool stored = WriteStateNumber("ComputerId", id);
  // The id is logged whether or not it could be stored; the return value alone tells the caller.
  EMsg::DebugMessage("Computer ID", Stringy(static_cast<unsigned long>(id)).Text());
  return stored;
}

std::uint32_t OptionsManager::GetRegistrationCount() const { return ReadStateNumber("RegCount", 0); }
bool OptionsManager::SetRegistrationCount(std::uint32_t count) { return WriteStateNumber("RegCount", count); }
std::uint32_t OptionsManager::GetActiveActionId() const { return ReadStateNumber("LastActiveActionId", 0); }
bool OptionsManager::SetActiveActionId(std::uint32_t id) { return WriteStateNumber("LastActiveActionId", id); }

bool OptionsManager::GetLastRelaySelectTime(Instant& out) const {
  long long seconds = 0;
  if (!GetRegInt64(0, options::kGlobalOptions, "LastRelaySelectTime", &seconds)) return false;
  // Instants count microseconds but the stored number is in whole seconds. A time of 5900000 is
  // stored as 5 and comes back as 5000000.
  out = Instant(timearithmetic::Multiply(seconds, 1000000));
  return true;
}

bool OptionsManager::SetLastRelaySelectTime(const Instant& time) {
  return SetRegInt64(0, options::kGlobalOptions, "LastRelaySelectTime", time.Microseconds() / 1000000);
}

bool OptionsManager::GetLastKnownClockShift(long long& out) const {
  // Unlike the relay time, the shift is stored as given, with no change of unit.
  return GetRegInt64(0, options::kGlobalOptions, "LastKnownClockShift", &out);
}

bool OptionsManager::SetLastKnownClockShift(const long long& shift) {
  return SetRegInt64(0, options::kGlobalOptions, "LastKnownClockShift", shift);
}

Stringy OptionsManager::GetBootTime() const { return options::ReadStateText("BootTime"); }
bool OptionsManager::SetBootTime(const Stringy& text) { return options::WriteStateText("BootTime", text.Text()); }
Stringy OptionsManager::GetActionPostponedBootTime() const { return options::ReadStateText("ActionPostponedBootTime"); }
bool OptionsManager::SetActionPostponedBootTime(const Stringy& text) {
  return options::WriteStateText("ActionPostponedBootTime", text.Text());
}

bool OptionsManager::SetShutdownReason(const char* reason) {
  // SetSettingValueString fails on null text, so a missing reason is stored as empty text, which
  // also replaces the previous reason.
  return SetSettingValueString("_KLDClient_LastShutdown_Reason", reason ? reason : "");
}

bool OptionsManager::SetRelevanceResetFailed(const char* content) {
  const Stringy now = TimeText(TimeObject(Instant::Now(), TimeZone::Local()));
  const bool timeStored = SetSettingValueString("_KLDClient_EngineFailure_Time", now.Text());
  // Both values are attempted even if the first write fails, and the result is true only if both
  // succeed.
  const bool contentStored = SetSettingValueString("_KLDClient_EngineFailure_Content", content ? content : "");
  return timeStored && contentStored;
}

// --- the action lock ---------------------------------------------------------

void OptionsManager::SetActionLockController(const char* text) {
  // Null and unknown words fall back to nobody. A known word is accepted in any case and stored in
  // the caller's spelling.
  ActionLockController controller = ActionLockNobody;
  const char* stored = "nobody";
  if (text && EqualsIgnoringCase(text, "client")) {
    controller = ActionLockClient;
    stored = text;
  } else if (text && EqualsIgnoringCase(text, "console")) {
    controller = ActionLockConsole;
    stored = text;
  } else if (text && EqualsIgnoringCase(text, "nobody")) {
    stored = text;
  }
  // Memory is updated first and the result of the write is not checked, so
  // GetActionLockController, which reads only memory, reflects the choice at once.
  State().m_actionLockController = controller;
  options::WriteStateText("ActionLockController", stored);
}

ActionLockController OptionsManager::GetActionLockController() const { return State().m_actionLockController; }

void OptionsManager::SetActionLockOmitSite(const Stringy& site) {
  // Each site is kept once, which stops the list from growing when the same site is given
  // repeatedly.
  if (GetActionLockOmitSite(site)) return;
  State().m_actionLockOmitSites.push_back(site);
}

void OptionsManager::ResetActionLockOmit() { State().m_actionLockOmitSites.clear(); }

bool OptionsManager::GetActionLockOmitSite(const Stringy& site) const {
  for (const Stringy& omitted : State().m_actionLockOmitSites) {
    if (omitted.Compare(site) == 0) return true;
  }
  return false;
}

void OptionsManager::SetActionLockInitialMastheadValue(const Stringy& value) {
  // Kept only in memory here; SetActionLockInitial reads it, so it has to be set before that call.
  State().m_actionLockInitialMastheadValue = value;
}

bool OptionsManager::SetActionLockExpireDate(const Instant& expire, const Instant& effective) {
  const TimeZone utc(0);
  Stringy value;
  // Two instants serve as markers rather than times: 0 is stored as "true", the lock being on, and
  // 1 as "false", the lock being off. Other instants become a time text in UTC.
  if (expire == Instant(0)) {
    value = "true";
  } else if (expire == Instant(1)) {
    value = "false";
  } else {
    value = TimeText(TimeObject(expire, utc));
  }
  const Stringy date = TimeText(TimeObject(effective, utc));
  Stringy key(options::kClientSettingsKey);
  key += kLockState;
  // SetSetting also returns true when it keeps a stored state with a later date, so true does not
  // prove that this expiry took effect.
  return SettingsManager::The().SetSetting(key.Text(), value.Text(), date.Text());
}

bool OptionsManager::GetActionLockExpireDate(Instant& out) const {
  Stringy text;
  // Reverses SetActionLockExpireDate. Missing, overlong, empty or unparsable text all give false
  // and leave out untouched, so callers see them alike as no lock state.
  if (options::ReadSettingText(kLockState, text) != options::TextRead::Fits || text.GetLength() == 0) return false;
  if (EqualsIgnoringCase(text.Text(), "true")) {
    out = Instant(0);
    return true;
  }
  if (EqualsIgnoringCase(text.Text(), "false")) {
    out = Instant(1);
    return true;
  }
  try {
    out = Instant(TextToTime(ConstData(text.Text())));
    return true;
  } catch (const DebuggableException&) {
    return false;
  }
}

void OptionsManager::SetActionLockInitial(const Instant& now) {
  Instant stored;
  // A readable lock state, whatever it says, is kept; the masthead's value only fills a gap.
  if (GetActionLockExpireDate(stored)) return;
  const Stringy& initial = State().m_actionLockInitialMastheadValue;
  Instant expire;
  if (initial.GetLength() == 0 || EqualsIgnoringCase(initial.Text(), "off")) {
    expire = Instant(1);
  } else if (EqualsIgnoringCase(initial.Text(), "on")) {
    expire = Instant(0);
  } else {
    // Other text is taken as a number of seconds from now: "3600" adds 3600000000 microseconds. It
    // is widened to 64 bits before multiplying because that product exceeds 32 bits.
    expire = now + TimeInterval(timearithmetic::Multiply(std::int64_t{Atoi32(initial.Text())}, 1000000));
  }
  // Dated at the start of time, so any dated lock command overrides it.
  SetActionLockExpireDate(expire, Instant(0));
}

void OptionsManager::TransferOldActionLock() {}
