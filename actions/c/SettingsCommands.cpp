// "setting", "setting delete", the administrator commands and the action-lock
// commands. Every write carries the script's effective date; the settings
// store ignores a write older than the stored one, which counts as success.
#include <strings.h>

#include <cstring>

#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "DateTimeText.h"
#include "PercentEncoding.h"
#include "ReservedNames.h"
#include "Site.h"

const char* const cActionLockSettingName = "__LockState";
// An unlock writes this value instead of deleting the setting, so it carries an effective date
// like a lock does.
const char* const cActionLockUnlockedValue = "false";

namespace {

bool IsKeyword(const char* word, const char* keyword) { return std::strcmp(word, keyword) == 0; }

}  // namespace

// Cuts the location after its first backslash, so "HIVE\Root\" would become "Root\". Callers
// append "Client\" and the like directly, so the reserved location has to end with a backslash.
Stringy ActionShellCommand::SettingsRoot() {
  const char* location = cRESERVED_SETTINGS_LOCATION;
  const char* slash = std::strchr(location, '\\');
  return Stringy(slash ? slash + 1 : location);
}

namespace {

// Decoding first and encoding again gives one spelling per name: "a%62" and "ab" lead to the same
// key, so a delete finds what an add wrote.
Stringy Encoded(const char* name) {
  Stringy decoded = PercentDecode(ConstData(name));
  return PercentEncode(ConstData(decoded.Text(), decoded.GetLength()));
}

// A change to one of these client settings makes the caller force a new relay selection once the
// write has succeeded.
bool IsRelaySetting(const Stringy& decodedName) {
  return strcasecmp(decodedName.Text(), "__RelayServer1") == 0 ||
         strcasecmp(decodedName.Text(), "__RelayServer2") == 0 ||
         strcasecmp(decodedName.Text(), "__RelaySelect_Automatic") == 0;
}

// The conversion is run only for its exception; the resulting time is thrown away, because the
// store is given the text itself.
bool ReadsAsTime(const char* text) {
  try {
    TextToTime(ConstData(text));
    return true;
  } catch (...) {
    return false;
  }
}

bool EndsWithIgnoringCase(const Stringy& text, const char* end) {
  std::size_t n = std::strlen(end);
  // Has to come before the subtraction below, which would wrap around for a text shorter than the
  // ending.
  if (n > text.GetLength()) return false;
  return strcasecmp(text.Text() + (text.GetLength() - n), end) == 0;
}



// The site of the site list whose decoded URL ends with the word.
Site* SiteEndingWith(const char* word) {
  // The line ended after "site", so there is no word to look for. Otherwise the first match in
  // list order wins, even if several URLs share the ending.
  if (!word) return nullptr;
  for (Site* site = Site::list; site; site = site->GetNext())
    if (EndsWithIgnoringCase(site->SiteLocatorDecoded(), word)) return site;
  return nullptr;
}

}  // namespace

void ActionShellCommand::ResetSettingsEffectiveDates() {
  ActionServices& services = ActionServices::The();
  // The store's resets take the location with its hive in front.
  Stringy root(cRESERVED_SETTINGS_LOCATION);
  services.ResetSettingsEffectiveDates((root + "Client").Text());
  services.ResetSettingsEffectiveDates((root + "Sites").Text());
  services.ResetSettings((root + "Administrators").Text());
  services.ResetSettings((root + "CustomSites").Text());
}

namespace {

// How the "on <date> for <target>" tail of a setting line reads.
enum class Tail { Ok, Failed, Quiet };

// What ReadSettingTail found: after Ok the key and date are filled, after Failed the note says
// why. A Quiet result leaves no note, so it must not be logged with one.
struct SettingTarget {
  Stringy key;
  bool relay = false;
  const char* date = nullptr;
  const char* note = nullptr;
};

// Reads "on", the date, "for" and the target after the name; fills the key
// for the encoded name. deleting: the delete command's quiet refusals.
Tail ReadSettingTail(const Stringy& root, ArgWords& words, const Stringy& decodedName, const Stringy& decodedValue, Site* ownSite,
                     bool deleting, SettingTarget& target) {
  // OnDate gives null when the date was read and otherwise the note for the log, so the assignment
  // is also the test.
  if ((target.note = words.OnDate(target.date))) return Tail::Failed;
  if (!words.NextIs("for")) {
    target.note = "Missing 'for' keyword";
    return Tail::Failed;
  }
  const char* kind = words.Next();
  if (!kind) {
    target.note = "syntax error";
    return Tail::Failed;
  }
  Stringy encoded = PercentEncode(ConstData(decodedName.Text(), decodedName.GetLength()));
  if (IsKeyword(kind, "client")) {
    // The lock state can be set here only while the console controls the lock, and only to "true"
    // or "false"; a lock with an expiry goes through ActionLockCommand. The decoded name is
    // compared without regard to case, so another spelling of it meets the same rule.
    if (strcasecmp(decodedName.Text(), cActionLockSettingName) == 0) {
      if (deleting) return Tail::Quiet;
      bool console = ActionServices::The().ActionLockIsConsoleControlled();
      if (!console || (strcasecmp(decodedValue.Text(), "true") != 0 && strcasecmp(decodedValue.Text(), "false") != 0)) {
        target.note = "invalid setting command for action lock";
        return Tail::Failed;
      }
    }
    target.relay = IsRelaySetting(decodedName);
    target.key = root + "Client\\" + encoded;
    return Tail::Ok;
  }
  Site* site = nullptr;
  if (IsKeyword(kind, "current")) {
    if (!words.NextIs("site")) {
      if (deleting) return Tail::Quiet;
      target.note = "Missing 'site' keyword";
      return Tail::Failed;
    }
    site = ownSite;
  } else if (IsKeyword(kind, "site")) {
    site = SiteEndingWith(words.Next());
  }
  // Reached for an unknown target word, for a URL ending that no site has, and for "current site"
  // when the action has no site.
  if (!site) {
    target.note = "Invalid command syntax";
    return Tail::Failed;
  }
  // Site settings sit below their site's name, for example "Sites\name\setting" under the root.
  // The relay flag stays false for them, since only client settings steer the relay choice.
  target.key = root + "Sites\\" + site->GetName() + "\\" + encoded;
  return Tail::Ok;
}

}  // namespace

namespace {

// The settings whose values are secrets: the client log shows no value.
bool SecretSetting(const Stringy& name) { return strcasecmp(name.Text(), "_KLDClient_Comm_ProxyPass") == 0; }

// The command text up to the value, which is replaced by a mark.
Stringy WithoutValue(const Stringy& text) {
  // "name=value on ..." becomes "name=(value not shown)". The rest of the line goes too, so no
  // attempt is needed to find where the value ends.
  const char* equals = std::strchr(text.Text(), '=');
  Stringy shown(ConstData(text.Text(), equals ? equals + 1 : text.Text() + text.GetLength()));
  shown += "(value not shown)";
  return shown;
}

}  // namespace

bool ActionShellCommand::SettingCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* first = words.Next();
  // A word that begins with "=" has an empty name, which would otherwise address the key of the
  // whole group.
  if (!first || *first == '=') {
    LogEchoFailure("Missing setting name", substituted);
    return false;
  }
  const char* equals = std::strchr(first, '=');
  if (!equals) {
    LogEchoFailure("Missing setting value", substituted);
    return false;
  }
  // The word is split at its first "=" before decoding, so "a=b=c" gives the name "a" and the
  // value "b=c", and a name may contain "=" written as %3D.
  Stringy decodedName = PercentDecode(ConstData(first, equals));
  Stringy decodedValue = PercentDecode(ConstData(equals + 1));
  // Decided before the tail is read, so that both failure and success lines from here on use the
  // text without a secret value.
  const Stringy logged = SecretSetting(decodedName) ? WithoutValue(substituted) : substituted;
  SettingTarget target;
  if (ReadSettingTail(SettingsRoot(), words, decodedName, decodedValue, m_site, false, target) != Tail::Ok) {
    LogEchoFailure(target.note, logged);
    return false;
  }
  ActionServices& services = ActionServices::The();
  if (!services.SetSetting(target.key.Text(), decodedValue.Text(), target.date)) {
    LogEchoFailure("Error writing setting", logged);
    return false;
  }
  // Done after the write, so the selection sees the new value; a failed write leaves the relay
  // choice as it was.
  if (target.relay) services.ForceRelaySelect();
  LogEchoSuccess(logged);
  return true;
}

bool ActionShellCommand::SettingDeleteCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* first = words.Next();
  if (!first) return false;
  Stringy decodedName = PercentDecode(ConstData(first));
  SettingTarget target;
  // The empty value stands in for the one a delete does not have. The deleting flag makes the lock
  // setting return Quiet before that value is looked at.
  Tail tail = ReadSettingTail(SettingsRoot(), words, decodedName, Stringy(), m_site, true, target);
  if (tail == Tail::Quiet) return false;
  if (tail == Tail::Failed) {
    LogEchoFailure(target.note, substituted);
    return false;
  }
  ActionServices& services = ActionServices::The();
  if (!services.DeleteSetting(target.key.Text(), target.date)) {
    LogEchoFailure("Error deleting setting", substituted);
    return false;
  }
  if (target.relay) services.ForceRelaySelect();
  LogEchoSuccess(substituted);
  return true;
}

bool ActionShellCommand::AdministratorAddCommand() { return AdministratorCommand(true); }
bool ActionShellCommand::AdministratorDeleteCommand() { return AdministratorCommand(false); }

bool ActionShellCommand::AdministratorCommand(bool add) {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* name = words.Next();
  if (!name) return false;
  Stringy key = SettingsRoot() + "Administrators\\" + Encoded(name);
  const char* date;
  // When OnDate returns null it has filled the date, which is why date can start without a value.
  if (const char* note = words.OnDate(date)) {
    LogEchoFailure(note, substituted);
    return false;
  }
  ActionServices& services = ActionServices::The();
  // An administrator is present as a key with the value "allow"; removing one deletes the key
  // instead of writing another value.
  bool written = add ? services.SetSetting(key.Text(), "allow", date) : services.DeleteSetting(key.Text(), date);
  if (!written) {
    LogEchoFailure("Error writing setting", substituted);
    return false;
  }
  services.SetForceColumnUpdate();
  // The sites are worked out from the setting just written, so this follows the write. RefindSite
  // must come before the log line, which is written on behalf of the action's site.
  services.ResolveOperatorSites();
  RefindSite();  // the action's own operator site may have gone
  LogEchoSuccess(substituted);
  return true;
}

bool ActionShellCommand::AdministrativeRightsEnableCommand() { return DoAdministrativeRightsEnable("enabled"); }
bool ActionShellCommand::AdministrativeRightsDisableCommand() { return DoAdministrativeRightsEnable("disabled"); }

bool ActionShellCommand::DoAdministrativeRightsEnable(const Stringy& value) {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* date;
  if (const char* note = words.OnDate(date)) {
    LogEchoFailure(note, substituted);
    return false;
  }
  // An unreadable date is refused before the store sees it, and without a log line, unlike a
  // missing one.
  if (!ReadsAsTime(date)) return false;
  ActionServices& services = ActionServices::The();
  Stringy key = SettingsRoot() + "Client\\__AdministrativeRights";
  if (!services.SetSetting(key.Text(), value.Text(), date)) {
    LogEchoFailure("Error writing setting to registry", substituted);
    return false;
  }
  services.ResolveOperatorSites();
  RefindSite();  // the action's own operator site may have gone
  LogEchoSuccess(substituted);
  return true;
}

bool ActionShellCommand::ActionLockUntilCommand() { return ActionLockCommand(cActionLockUntil); }
bool ActionShellCommand::ActionLockIndefiniteCommand() { return ActionLockCommand(cActionLockIndefinite); }
bool ActionShellCommand::ActionUnlockCommand() { return ActionLockCommand(cActionUnlock); }

namespace {

// Folds a missing date, an unreadable date, a refused write and an exception into false, so that
// the caller needs one failure path.
bool WriteLockState(const Stringy& root, const char* value, const char* date) {
  if (!date || !ReadsAsTime(date)) return false;
  try {
    Stringy key = root + "Client\\" + cActionLockSettingName;
    return ActionServices::The().SetSetting(key.Text(), value, date);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool ActionShellCommand::ActionLockCommand(CommandType type) {
  // Tested before substitution, so the log line shows the arguments as they were written.
  if (!ActionServices::The().ActionLockIsConsoleControlled()) {
    LogEchoFailure("Lock controller is not console", m_arguments);
    return false;
  }
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* first = words.Next();
  // The first word has two meanings: for "until" it is the expiry and the effective date follows,
  // while for the other two commands it is the effective date itself. A missing word arrives as
  // null, which WriteLockState refuses.
  if (type == cActionLockUntil) {
    const char* date = first ? words.Next() : nullptr;
    if (!first || !date) {
      LogEchoFailure("Missing expiration or effective dates", substituted);
      return false;
    }
    // The expiry is stored as the value of the lock setting. WriteLockState checks only the
    // effective date, so the expiry is checked here, before anything is written.
    if (!ReadsAsTime(first) || !WriteLockState(SettingsRoot(), first, date)) {
      LogEchoFailure("Error parsing or writing to registry", substituted);
      return false;
    }
  } else if (!WriteLockState(SettingsRoot(), type == cActionLockIndefinite ? "true" : cActionLockUnlockedValue, first)) {
    LogEchoFailure("Failed setting action lock", substituted);
    return false;
  }
  LogEchoSuccess(substituted);
  return true;
}
