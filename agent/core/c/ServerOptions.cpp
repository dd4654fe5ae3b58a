// Where the relay is and every URL the agent builds from it: the action
// site's scheme, address and port, the outcome of relay selection, the
// server-side paths and the download relay URLs.
#include <cstdint>

#include "EMsg.h"
#include "OptionsManager.h"
#include "OptionsState.h"
#include "SettingsStore.h"
#include "URL.h"
#include "URLInfo.h"

using options::State;

namespace {

constexpr const char* kRelayServer1 = "__RelayServer1";
constexpr const char* kRelayServer2 = "__RelayServer2";
constexpr const char* kFailoverRelay = "_KLDClient_RelaySelect_FailoverRelay";
constexpr const char* kRelaySelectAutomatic = "__RelaySelect_Automatic";

// A path setting of at most 1023 characters, else its default.
const Stringy& ReadPath(const char* name, const char* defaultValue, Stringy& cache) {
  Stringy text;
  if (options::ReadSettingText(name, text) == options::TextRead::Fits) {
    // The text is kept in the caller's cache field so that it can be returned by reference. The
    // next read of the same path overwrites that field, so a reference held across calls sees the
    // newer text.
    cache = text;
  } else {
    cache = defaultValue;
  }
  return cache;
}

// A download relay URL: empty when absent; a stored text too long for the
// 1024-byte buffer is replaced by the empty text.
Stringy ReadRelayUrl(const char* name) {
  Stringy text;
  switch (options::ReadSettingText(name, text)) {
    case options::TextRead::Fits:
      return text;
    case options::TextRead::TooLong:
      SetSettingValueString(name, "");
      return Stringy();
    case options::TextRead::Absent:
      break;
  }
  return Stringy();
}

// Stores a relay URL that relay selection set; while automatic selection
// carries a date, the URL takes that date, so that an operator's later-dated
// setting still wins over it.
bool WriteAutomaticRelayUrl(const char* name, const Stringy& url) {
  unsigned char date[1024];
  bool exists = false;
  // When the automatic setting has no readable date, this step is skipped and only the URL is
  // stored. The function's result reports the URL write alone, not the date write.
  if (GetSettingDateString(kRelaySelectAutomatic, date, sizeof date, exists)) {
    SetSettingDateString(name, reinterpret_cast<const char*>(date));
  }
  return SetSettingValueString(name, url.Text());
}

// scheme "://127.0.0.1" [":" port]
Stringy LocalRelay(const options::OptionsState& state) {
  Stringy text = state.m_divadeVovoScheme;
  text += "://127.0.0.1";
  // Port 8080 adds ":8080", while an empty port adds nothing and leaves the scheme's default port
  // in force. The result has no trailing slash, so callers add one before a path.
  if (state.m_divadeVovoPort.GetLength() != 0) {
    text += ":";
    text += state.m_divadeVovoPort;
  }
  return text;
}

// scheme "://" rest
Stringy WithScheme(const Stringy& rest) {
  // The rest is appended as it stands. A control server already ends in a slash, so its callers
  // add the path directly; callers that pass the relay selection address add the slash themselves.
  Stringy text = State().m_divadeVovoScheme;
  text += "://";
  text += rest;
  return text;
}

}  // namespace

void OptionsManager::SetDivadeVovoInfo(const URL& url) {
  options::OptionsState& state = State();
  const URLInfo info(url);
  // A URL without a scheme leaves the earlier scheme in place, whereas a URL without a port clears
  // the earlier port.
  if (info.HasScheme()) state.m_divadeVovoScheme = Stringy(info.Scheme());
  state.m_divadeVovoPort = info.HasPort() ? Stringy(static_cast<unsigned long>(info.Port())) : Stringy();
  // Host and port are kept together here for WithScheme(), and the port is kept apart above
  // because LocalRelay() combines it with the loopback address.
  state.m_divadeVovoAddrPort = Stringy(info.Authority().EncodedText());
}

// The registration URL is what BuildRegistrationUrl() falls back to when no control server is set;
// the report URL does the same for BuildReportUrl().
void OptionsManager::SetRegistrationUrl(const Stringy& url) { State().m_registrationUrl = url; }
void OptionsManager::SetReportUrl(const Stringy& url) { State().m_reportUrl = url; }
void OptionsManager::SetMirrorGatherUrl(const Stringy& url) { State().m_mirrorGatherUrl = url; }
void OptionsManager::SetMirrorDownloadUrl(const Stringy& url) { State().m_mirrorDownloadUrl = url; }
const Stringy& OptionsManager::RegistrationUrl() const { return State().m_registrationUrl; }
const Stringy& OptionsManager::ReportUrl() const { return State().m_reportUrl; }
const Stringy& OptionsManager::MirrorGatherUrl() const { return State().m_mirrorGatherUrl; }
const Stringy& OptionsManager::MirrorDownloadUrl() const { return State().m_mirrorDownloadUrl; }

void OptionsManager::SetRelayControlServer(const Stringy& server) {
  EMsg::RelaySelect("Setting control server", server.Text());
  Stringy& stored = State().m_relayControlServer;
  stored = server;
  const std::uint32_t length = stored.GetLength();
  // The Build methods append their path without a separator, so a non-empty server must end in a
  // slash: "relay:8080" is stored as "relay:8080/". An empty server stays empty, because the Build
  // methods take a length of 0 to mean that no control server is set.
  if (length != 0 && stored[length - 1] != '/') stored += "/";
}

const Stringy& OptionsManager::RelayControlServer() const { return State().m_relayControlServer; }

// The root has no parent, so the selected relay address is emptied along with both download relay
// URLs. Unlike in SetConfiguration(), the URLs are emptied whether or not automatic selection is
// on.
void OptionsManager::SetConfigurationRoot() {
  options::OptionsState& state = State();
  state.m_rootServer = true;
  state.m_controlViaLocal = true;
  state.m_relaySelectAddrPort = "";
  state.m_downloadsFromControlServer = true;
  SetPrimaryDownloadRelayUrl("");
  SetSecondaryDownloadRelayUrl("");
}

void OptionsManager::SetConfiguration(bool controlViaLocal, const Stringy& relay) {
  options::OptionsState& state = State();
  state.m_rootServer = false;
  state.m_controlViaLocal = controlViaLocal;
  state.m_relaySelectAddrPort = relay;
  state.m_downloadsFromControlServer = true;
  // Without automatic selection the stored download relay URLs are left as they are; only the
  // in-memory state above has changed.
  if (!GetRelaySelectAutomatic()) return;
  // Built from the address stored just above. With the default path, "relay:8080" gives the
  // scheme, "://", and then "relay:8080/kdmirror/downloads/".
  Stringy primary = WithScheme(state.m_relaySelectAddrPort);
  primary += "/";
  primary += PathToDownloadRelayUrl();
  primary += "/";
  SetPrimaryDownloadRelayUrl(primary);
  SetSecondaryDownloadRelayUrl("");
}

void OptionsManager::SetConfigurationMain(bool controlViaLocal) {
  // Copied first: the relay argument must not alias the value it replaces.
  const Stringy own = State().m_divadeVovoAddrPort;
  SetConfiguration(controlViaLocal, own);
}

void OptionsManager::SetConfigurationDownloadsOnly() {
  SetConfigurationMain(false);
  // Must follow SetConfigurationMain(), which turns this flag on through SetConfiguration().
  State().m_downloadsFromControlServer = false;
}

void OptionsManager::SetDownloadsFromControlServer(bool on) { State().m_downloadsFromControlServer = on; }
bool OptionsManager::GetDownloadsFromControlServer() const { return State().m_downloadsFromControlServer; }

// This and the three path methods below read their setting anew on each call. The defaults have no
// leading slash, since callers supply the separator.
const Stringy& OptionsManager::PathToRegistrationRelayCGI() {
  return ReadPath("__PathToRegistrationRelayCGI", "cgi-bin/rovuvever/clientregister.exe",
                  State().m_pathToRegistrationRelayCGI);
}
const Stringy& OptionsManager::PathToReportRelayCGI() {
  return ReadPath("__PathToReportRelayCGI", "cgi-bin/rovuvever/PostResults.exe", State().m_pathToReportRelayCGI);
}
const Stringy& OptionsManager::PathToGatherRelayCGI() {
  return ReadPath("__PathToGatherRelayCGI", "cgi-bin/rovuvever/KLDGatherMirror.exe", State().m_pathToGatherRelayCGI);
}
const Stringy& OptionsManager::PathToDownloadRelayUrl() {
  return ReadPath("__PathToDownloadRelayUrl", "kdmirror/downloads", State().m_pathToDownloadRelayUrl);
}

// Reading can also write: ReadRelayUrl() replaces a stored text that is too long with an empty
// one.
Stringy OptionsManager::PrimaryDownloadRelayUrl() { return ReadRelayUrl(kRelayServer1); }
Stringy OptionsManager::SecondaryDownloadRelayUrl() { return ReadRelayUrl(kRelayServer2); }
Stringy OptionsManager::FailoverRelayUrl() { return ReadRelayUrl(kFailoverRelay); }

bool OptionsManager::SetPrimaryDownloadRelayUrl(const Stringy& url) { return WriteAutomaticRelayUrl(kRelayServer1, url); }
bool OptionsManager::SetSecondaryDownloadRelayUrl(const Stringy& url) {
  return WriteAutomaticRelayUrl(kRelayServer2, url);
}
// Stored without the automatic selection's date, which the primary and secondary URLs take over
// when there is one.
bool OptionsManager::SetFailoverRelayUrl(const Stringy& url) { return SetSettingValueString(kFailoverRelay, url.Text()); }

// Builds the URL from the outcome of relay selection, and is more than a getter: it records the
// attempt and, when going through the local relay, rewrites the stored control server entries.
void OptionsManager::GetRegistrationUrl(Stringy& out) {
  options::OptionsState& state = State();
  Stringy url;
  if (state.m_rootServer || state.m_controlViaLocal) {
    url = LocalRelay(state);
    url += "/";
    url += PathToRegistrationRelayCGI();
    if (state.m_rootServer) {
      EMsg::DebugMessage("Attempting to register via local root.");
      // The root has no parent to name, so both entries are emptied; values left from an earlier
      // non-root configuration would otherwise remain.
      SetSettingValueString("__Relay_Control_Server1", "");
      SetSettingValueString("__Relay_Control_Server2", "");
    } else {
      // The URL handed out points at the local relay, so the parent is recorded separately, as
      // scheme and address without a path. The second entry is emptied because only one parent is
      // known here.
      const Stringy parent = WithScheme(state.m_relaySelectAddrPort);
      EMsg::DebugMessage("Attempting to register via local relay to potential parent.", parent.Text());
      SetSettingValueString("__Relay_Control_Server1", parent.Text());
      SetSettingValueString("__Relay_Control_Server2", "");
    }
  } else {
    // Going straight to the parent leaves the two stored control server entries untouched.
    url = WithScheme(state.m_relaySelectAddrPort);
    url += "/";
    url += PathToRegistrationRelayCGI();
    EMsg::DebugMessage("Attempting to register via with parent.", url.Text());
  }
  // Kept so that GetLastAttemptedRegistrationUrl() can return this URL later without building it
  // again or repeating the settings writes.
  state.m_lastAttemptedRegisterUrl = url;
  out = url;
}

const Stringy& OptionsManager::GetLastAttemptedRegistrationUrl() const { return State().m_lastAttemptedRegisterUrl; }

// Goes by the control server, not by relay selection as GetRegistrationUrl() does, and writes no
// control server entries. With no control server, the URL given to SetRegistrationUrl() is
// returned unchanged.
void OptionsManager::BuildRegistrationUrl(Stringy& out) {
  const options::OptionsState& state = State();
  if (state.m_relayControlServer.GetLength() == 0) {
    out = state.m_registrationUrl;
    return;
  }
  Stringy url = WithScheme(state.m_relayControlServer);
  url += PathToRegistrationRelayCGI();
  out = url;
}

void OptionsManager::BuildReportUrl(Stringy& out) {
  const options::OptionsState& state = State();
  if (state.m_relayControlServer.GetLength() == 0) {
    out = state.m_reportUrl;
    return;
  }
  Stringy url = WithScheme(state.m_relayControlServer);
  url += PathToReportRelayCGI();
  out = url;
}

void OptionsManager::BuildGatherUrl(bool noMirror, ConstData siteUrl, Stringy& out) {
  const options::OptionsState& state = State();
  Stringy url;
  // A control server wins even when noMirror is true; that flag only rules out the mirror gather
  // URL. With neither in use the prefix stays empty, so the result is the site URL itself.
  if (state.m_relayControlServer.GetLength() != 0) {
    url = WithScheme(state.m_relayControlServer);
    url += PathToGatherRelayCGI();
    url += "?url=";
  } else if (!noMirror && state.m_mirrorGatherUrl.GetLength() != 0) {
    url = state.m_mirrorGatherUrl;
    url += "?url=";
  }
  // Relays read the site URL after "?url=" as it stands: not encoded.
  url += siteUrl;
  out = url;
}

void OptionsManager::BuildUploadParentRelay(Stringy& out) {
  const options::OptionsState& state = State();
  Stringy url = WithScheme(state.m_relayControlServer.GetLength() != 0 ? state.m_relayControlServer
                                                                       : state.m_divadeVovoAddrPort);
  const std::uint32_t length = url.GetLength();
  // Drops the slash that SetRelayControlServer() makes sure of, so "relay:8080/" ends as
  // "relay:8080" after the scheme.
  if (length != 0 && url[length - 1] == '/') url = url.Left(length - 1);
  out = url;
}

void OptionsManager::BuildLocalDownloadRelayUrl(Stringy& out) {
  const options::OptionsState& state = State();
  // An empty result tells the caller that downloads do not come from the control server, as after
  // SetConfigurationDownloadsOnly().
  if (!state.m_downloadsFromControlServer) {
    out = "";
    return;
  }
  // The local relay is used when control goes through it, otherwise the selected relay. The
  // finished URL has no slash after the path, unlike the primary download URL that
  // SetConfiguration() stores.
  Stringy url = state.m_controlViaLocal ? LocalRelay(state) : WithScheme(state.m_relaySelectAddrPort);
  url += "/";
  url += PathToDownloadRelayUrl();
  out = url;
}

const URL& OptionsManager::GetTechSupportSite() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid between calls.
  static const URL site(ConstData("http://support.klonda.example/content/techsupport"));
  return site;
}

Stringy OptionsManager::GetRegistrationServerVersionString() {
  // Uses the same name as the setter below; the two must change together, or a stored version
  // would no longer be found.
  return options::ReadShortStateText("LastRegistrationServerVersion");
}

bool OptionsManager::SetRegistrationServerVersionString(const Stringy& version) {
  return options::WriteStateText("LastRegistrationServerVersion", version.Text());
}
