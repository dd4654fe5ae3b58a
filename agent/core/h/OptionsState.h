// The process-wide values behind OptionsManager's cached accessors, and the
// small readers its source files share.
//
// Only the options sources (and tests that put the values back to their
// start) use this header; every other component goes through
// OptionsManager. Nothing here locks: the values belong to the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "FileLocation.h"
#include "OptionsManager.h"
#include "Stringy.h"

namespace options {

// "Software\Klonda\CorvaneClient\GlobalOptions": the agent's state values.
extern const char* const kGlobalOptions;
// Key path of a client setting, without the hive prefix.
extern const char* const kClientSettingsKey;

struct OptionsState {
  // Communication (cached proxy values and the listen port).
  Stringy m_proxyUser;
  Stringy m_proxyPass;
  Stringy m_proxyServer;
  std::uint16_t m_proxyPort = 0;
  std::uint16_t m_listenPort = 6603;
  Stringy m_relayDomain;
  Stringy m_relayMastheadName;

  // Where the relay is, and what relay selection decided.
  Stringy m_divadeVovoScheme;
  Stringy m_divadeVovoPort;
  Stringy m_divadeVovoAddrPort;
  Stringy m_registrationUrl;
  Stringy m_reportUrl;
  Stringy m_mirrorGatherUrl;
  Stringy m_mirrorDownloadUrl;
  Stringy m_relayControlServer;
  Stringy m_relaySelectAddrPort;
  bool m_rootServer = false;
  bool m_controlViaLocal = false;
  bool m_downloadsFromControlServer = false;
  Stringy m_lastAttemptedRegisterUrl;
  Stringy m_pathToRegistrationRelayCGI;
  Stringy m_pathToReportRelayCGI;
  Stringy m_pathToGatherRelayCGI;
  Stringy m_pathToDownloadRelayUrl;

  // Locations.
  FileLocation m_storagePath;
  FileLocation m_libPath;
  FileLocation m_logFileLocation;
  FileLocation m_actionMasthead;

  // The action lock.
  ActionLockController m_actionLockController = ActionLockNobody;
  std::vector<Stringy> m_actionLockOmitSites;
  Stringy m_actionLockInitialMastheadValue;
};

OptionsState& State();
// Puts every value above back to its start (tests).
void ResetState();

// How a text setting read into a 1024-byte buffer came out.
enum class TextRead { Absent, Fits, TooLong };
TextRead ReadSettingText(const char* name, Stringy& out);
// The text, or the empty text when absent or 1024 characters or more.
Stringy SettingTextOrEmpty(const char* name);

std::uint32_t ReadNumber(const char* name, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t defaultValue);
bool ReadBoolean(const char* name, bool defaultValue);

// State values of the GlobalOptions section.
std::uint32_t ReadStateNumber(const char* name, std::uint32_t defaultValue);
bool WriteStateNumber(const char* name, std::uint32_t value);
// Any length; defaultValue when absent.
Stringy ReadStateText(const char* name, const char* defaultValue = "");
// False, out unchanged, when absent.
bool ReadStateTextIfPresent(const char* name, Stringy& out);
// At most 1023 characters; defaultValue when absent or longer.
Stringy ReadShortStateText(const char* name, const char* defaultValue = "");
bool WriteStateText(const char* name, const char* text);

}  // namespace options
