/*
 * Keeps the relay chosen last and supplies the checks and name conversions used in choosing one.
 * The selected and previous entries live in function statics, and both ways of setting them store
 * the same entry in each. Questions about a relay go out through GetRelayInfo, GetIdOfRelay and
 * IsDencendant, while registration, settings and progress messages go through the shared
 * RelayEnvironment. A remote candidate passes the download check first and, where asked for, the
 * loop check after it.
 */
#include "SelectedRelay.h"

#include "FileItem.h"
#include "IPPackets.h"
#include "NetworkServices.h"
#include "Numeral.h"
#include "RelayEnvironment.h"
#include "RelayQueries.h"

namespace {

HostSelectorEntry& Selected() {
  static HostSelectorEntry entry;
  return entry;
}

HostSelectorEntry& Previous() {
  static HostSelectorEntry entry;
  return entry;
}

ConstData View(const Stringy& text) { return ConstData(text.Text(), text.GetLength()); }

Stringy JoinOctets(IPAddress address, char separator) {
  Stringy text;
  // Starts with the highest byte, so 0xC0000207 with an underscore gives 192_0_2_7; the last round
  // has shift 0 and adds no separator.
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += Stringy(static_cast<unsigned long>((address >> shift) & 0xFF));
    if (shift) text += separator;
  }
  return text;
}

// The text of the host, and whether the URL has one.
bool HostText(const URLInfo& gatherUrl, Stringy& host) {
  if (!gatherUrl.HasAuthority()) return false;
  host = Stringy(gatherUrl.Host());
  return true;
}

bool EvaluatesTrue(const char* relevance) {
  Stringy out;
  // A failed evaluation counts as false, the same as an answer other than "True".
  return TheRelayEnvironment().EvaluateRelevanceAsString(relevance, out) && out == Stringy("True");
}

}  // namespace

// Reports the stop by throwing, so the work that calls it is unwound without checking a result.
void StopInterruptor::operator()() const {
  if (network::StopRequest()) throw StopRequest();
}

// The reference is to the one stored entry, whose contents change with the next selection; copy it
// to keep the old values.
const HostSelectorEntry& SelectedHostSelectorEntry() { return Selected(); }

const HostSelectorEntry& PreviousHostSelectorEntry() { return Previous(); }

void SetSelectedHostSelectorEntry(const HostSelectorEntry& entry) {
  Selected() = entry;
  Previous() = entry;
}

bool IsValidRelay(const FileLocation&, const HostSelectorEntry&) { return true; }

// Unlike SetSelectedHostSelectorEntry, this also tells the environment about the selection, after
// both entries are stored.
void RecordRelaySelection(const HostSelectorEntry& entry, const URLInfo& gatherUrl) {
  Selected() = entry;
  Previous() = Selected();
  TheRelayEnvironment().RelaySelected(gatherUrl.Text());
}

bool TryRegistration(std::uint16_t minimumDistance, std::uint16_t maximumDistance, bool& rejected,
                     ClientMeasureLogger& logger) {
  RelayEnvironment& environment = TheRelayEnvironment();
  const Stringy url = environment.GetRegistrationUrl();
  const bool ok = environment.Register(url, rejected, minimumDistance, maximumDistance, logger);
  environment.RelaySelectMessage(ok ? "Selection Complete" : "Failed registration attempt");
  return ok;
}

Stringy DottedAddress(IPAddress address) { return JoinOctets(address, '.'); }

Stringy UnderscoreAddress(IPAddress address) { return JoinOctets(address, '_'); }

Stringy RelayAddressOfEntry(const HostSelectorEntry& entry) {
  const Stringy& name = entry.m_name;
  const int dot = name.Find('.');
  const Stringy label = dot < 0 ? name : Stringy(name.Text(), static_cast<unsigned long>(dot));
  const Stringy port(static_cast<unsigned long>(entry.m_address.m_port));
  if (label == UnderscoreAddress(entry.m_address.m_address))
    return DottedAddress(entry.m_address.m_address) + ":" + port;
  Stringy result = name;
  if (result.GetLength() && result.Text()[result.GetLength() - 1] == '.')
    result = Stringy(result.Text(), result.GetLength() - 1);
  if (entry.m_address.m_port != 0) result += Stringy(":") + port;
  return result;
}

bool IsIPAddressText(ConstData text) {
  try {
    TextToIPAddress(text);
    return true;
  } catch (...) {
    return false;
  }
}

Stringy DefaultRelayMastheadName(const URLInfo& gatherUrl) {
  Stringy host;
  if (!HostText(gatherUrl, host)) return Stringy();
  bool numeric = false;
  IPAddress address = 0;
  try {
    address = TextToIPAddress(View(host));
    numeric = true;
  } catch (...) {
  }
  if (numeric) return Stringy("KLD") + UnderscoreAddress(address);
  const int dot = host.Find('.');
  return dot < 0 ? host : Stringy(host.Text(), static_cast<unsigned long>(dot));
}

Stringy DefaultRelayDomain(const URLInfo& gatherUrl) {
  Stringy host;
  if (!HostText(gatherUrl, host) || IsIPAddressText(View(host))) return Stringy();
  const int dot = host.Find('.');
  // A host with nothing after its first dot has no domain either. Otherwise relay.example.com, 17
  // characters with the dot at 5, leaves the last 11, "example.com".
  if (dot < 0 || static_cast<std::uint32_t>(dot) + 1 == host.GetLength()) return Stringy();
  return Stringy(host.Text() + dot + 1, host.GetLength() - static_cast<std::uint32_t>(dot) - 1);
}

bool ProbeLocalRelay(const URLInfo& gatherUrl, bool& downloads, bool& control) {
  downloads = control = false;
  const Stringy address = Stringy("127.0.0.1:") + Stringy(static_cast<unsigned long>(PortOrDefault(gatherUrl, kDefaultRelayPort)));
  return GetRelayInfo(View(address), gatherUrl, downloads, control);
}

// At most one of the two flags ends up true: once the main gather service is found, the relay
// service is not asked about.
void DetectLocalServices(bool& mainGatherService, bool& relayService) {
  mainGatherService = relayService = false;
  if (EvaluatesTrue("exists main gather service")) {
    mainGatherService = true;
    return;
  }
  relayService = EvaluatesTrue("exists relay service");
}

// Answers false when the setting with the file's location is absent or empty, or when the file
// cannot be found.
bool HasRecentRegistrationList() {
  RelayEnvironment& environment = TheRelayEnvironment();
  Stringy path;
  if (!environment.GetRegString("SOFTWARE\\Klonda\\Corvane Server\\ClientRegister", "RegistrationList Location", 2048,
                                path))
    path = Stringy();
  if (path.GetLength() == 0) return false;
  FileItem item;
  if (!item.TryToGet(FileLocation(path.Text()))) return false;
  Stringy ageText;
  if (!environment.GetRegString(
          "SOFTWARE\\Klonda\\CorvaneClient\\Settings\\Client\\_CorvaneServer_ClientRegister_IsDescendantExpirationAge",
          "value", 2048, ageText))
    ageText = Stringy();
  // The age is in seconds: three days unless a setting gives another, and a set age below one hour
  // is raised to an hour. The product with 1000000 is made in 64 bits, since three days are
  // already 259200000000 microseconds.
  std::int64_t age = 259200;
  if (ageText.GetLength() != 0) {
    age = ConstDataToUint32(View(ageText));
    if (age < 3600) age = 3600;
  }
  // File times are real times, whatever clock paces the selection.
  return !(item.ModificationTime() < Instant::Now() - TimeInterval(age * 1000000));
}

bool IsRemoteDownloadRelay(bool checkLoop, const Stringy& relay, const URLInfo& gatherUrl, bool& downloads,
                           bool& control) {
  network::DebugMessage(
      (Stringy("Checking if ") + relay + " is a KLDRelay capable of supporting download traffic.").Text());
  // An answer from the relay is not enough; it must also say that it supports downloads.
  const bool ok = GetRelayInfo(View(relay), gatherUrl, downloads, control) && downloads;
  network::DebugMessage(ok ? "Relay." : "Not a relay");
  network::DebugMessage(control ? "New Relay." : "Not a new relay");
  // The loop check is made only for a relay that reported control, and only when the caller wants
  // it; otherwise the download answer decides.
  if (!(ok && control && checkLoop)) return ok;
  RelayEnvironment& environment = TheRelayEnvironment();
  environment.RelaySelectMessage("Recent relay checking for loop.");
  if (!IsLoop(relay, gatherUrl)) {
    environment.RelaySelectMessage("Accepting non-loop relay.");
    return true;
  }
  environment.RelaySelectMessage("Rejecting relay because it would introduce a loop.");
  return false;
}

bool IsLoop(const Stringy& relay, const URLInfo& gatherUrl) {
  RelayEnvironment& environment = TheRelayEnvironment();
  const std::uint32_t id = GetIdOfRelay(View(relay), gatherUrl);
  environment.RelaySelectMessage("ID of potential relay is", Stringy(static_cast<unsigned long>(id)).Text());
  // An id of 0 cannot be tested for descent, so the relay is treated as a loop and turned down.
  if (id == 0) return true;
  if (IsDencendant(id, gatherUrl)) {
    environment.RelaySelectMessage("This relay is a decendant.  Rejecting.");
    return true;
  }
  environment.RelaySelectMessage("This relay is not a decendant.  Accepting.");
  return false;
}
