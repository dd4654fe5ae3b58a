/*
 * Registers the client with a server or relay and keeps what the reply tells: the computer id, the
 * port, the server's version and its clock. RegisterAgent drives a RelaySelector until a
 * registration succeeds, the client can go on under its old id or a stop is requested.
 * RegisterOnce sends a single request, checks the reply step by step and changes the stored id
 * only after the reply has parsed. The estimated server date, the pending invalidation and the
 * pending clock setting live in the manager and carry over from one attempt to the next.
 */
#include "RegistrationManager.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Ascii.h"
#include "ClientMeasureLogger.h"
#include "ControlManager.h"
#include "DateTimeText.h"
#include "EMsg.h"
#include "FileItem.h"
#include "HeaderHandler.h"
#include "Log.h"
#include "OptionsManager.h"
#include "RelaySelector.h"
#include "ReportManager.h"
#include "Site.h"
#include "TemporaryReplyFile.h"
#include "Transport.h"
#include "URLInfo.h"
#include "WinVersion.h"

namespace {
bool g_unregistered = false;
}  // namespace

// The three default hooks share one flag: going on without registration sets it and a successful
// registration clears it. The default for runUnregistered ignores its argument.
bool (*RegistrationState::isUnregistered)() = [] { return g_unregistered; };
void (*RegistrationState::runUnregistered)(bool) = [](bool) { g_unregistered = true; };
void (*RegistrationState::registered)() = [] { g_unregistered = false; };

std::int64_t (*RegistrationManager::s_now)() = nullptr;
// While this is null, RegisterOnce sets the system clock itself; a function set here receives the
// time in seconds instead.
bool (*RegistrationManager::s_setClock)(std::int64_t) = nullptr;

namespace {

constexpr const char* kComputerIdLine = "x-klonda-tovicant-computerid:";
constexpr const char* kVersionLine = "x-klonda-clientregister-version:";
constexpr const char* kStatusLine = "x-klonda-clientregister-status:";
constexpr char kUnknownRequest[] = "Error: unknown request type";
constexpr std::uint32_t kRelayIdle = 0;
constexpr std::uint32_t kRelayDone = 6;

OptionsManager& Options() { return OptionsManager::The(); }
ControlManager& Control() { return ControlManager::The(); }

ConstData View(const Stringy& text) { return ConstData(text.Text(), text.GetLength()); }

// The whole text must match apart from case; a longer value that merely begins with it does not.
bool SameText(const Stringy& value, const char* text) {
  return value.GetLength() == std::strlen(text) && Ascii::EqualIgnoringCase(View(value), ConstData(text));
}

// Swallows errors, so a log that can't be written doesn't make a registration fail.
void LogEntry(const char* text) {
  try {
    Log::MakeEntry(text);
  } catch (...) {
  }
}

// The reply file of the transfer under way: the abort test ends a reply
// that grows past the bound, so a relay fills neither memory nor disk.
const FileLocation* g_replyFile = nullptr;
bool g_replyTooLarge = false;

// Called during the transfer without arguments, which is why the reply file and the result are
// kept in globals. A reply of exactly the limit is still accepted.
bool AbortTransfer() {
  if (Control().GetStopRequest()) return true;
  if (g_replyFile) {
    FileItem item;
    if (item.TryToGet(*g_replyFile) && item.Length() > kLargestRegistrationReply) {
      g_replyTooLarge = true;
      return true;
    }
  }
  return false;
}

// Whether the file holds the text, read in pieces with an overlap.
bool FileHolds(const FileLocation& file, const char* text) {
  std::FILE* in = std::fopen(file.FullPathName(), "rb");
  if (!in) return false;
  const std::size_t length = std::strlen(text);
  std::string window;
  char chunk[16384];
  bool found = false;
  while (!found) {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, in);
    if (count == 0) break;
    window.append(chunk, count);
    found = window.find(text) != std::string::npos;
    // Keeps one character less than the text. For a text of 5 characters the last 4 stay, enough
    // to find it when it is split between two pieces, while memory use stays bounded.
    if (window.size() > length) window.erase(0, window.size() - (length - 1));
  }
  std::fclose(in);
  return found;
}

// A decimal number of at least one digit, at most 4294967295.
bool ReadUnsigned32(const char*& at, const char* end, std::uint32_t& value) {
  const char* start = at;
  std::uint64_t total = 0;
  while (at < end && *at >= '0' && *at <= '9') {
    total = total * 10 + static_cast<std::uint64_t>(*at - '0');
    // Checked after each digit, so the 64-bit total can't overflow however long the number is.
    // 4294967296 fails at its last digit and leaves value unchanged.
    if (total > 0xFFFFFFFFull) return false;
    ++at;
  }
  value = static_cast<std::uint32_t>(total);
  return at != start;
}

WinVersion StoredServerVersion() {
  const Stringy version = Options().GetRegistrationServerVersionString();
  return WinVersionFromString(reinterpret_cast<const unsigned char*>(version.Text()), version.GetLength());
}

}  // namespace

// Reads "id,number,port" with an optional mark; the second number must be valid but is not kept.
// "1234,7,52311,1,41" gives id 1234, port 52311, a set flag and report sequence 41.
// "1234,7,52311,0" is valid as well but has no report mark. The output is written only on success.
bool ParseComputerIdValue(ConstData text, ComputerIdValue& value) {
  const char* at = text.Chars();
  const char* end = at + text.Length();
  ComputerIdValue parsed;
  std::uint32_t second = 0;
  if (!ReadUnsigned32(at, end, parsed.id) || at == end || *at++ != ',') return false;
  if (!ReadUnsigned32(at, end, second) || at == end || *at++ != ',') return false;
  if (!ReadUnsigned32(at, end, parsed.port)) return false;
  if (parsed.id == 0 || parsed.port < 1 || parsed.port > 65534) return false;
  if (at < end) {
    // The optional report mark: "," flag "," R, the flag beginning with 0 or 1.
    if (*at++ != ',') return false;
    if (at == end || (*at != '0' && *at != '1')) return false;
    parsed.flag = *at == '1';
    while (at < end && *at != ',') ++at;
    if (at < end) {
      ++at;
      // The largest value is refused because RegisterOnce adds one to the sequence, which would
      // wrap to 0.
      if (!ReadUnsigned32(at, end, parsed.reportSequence) || parsed.reportSequence == 0xFFFFFFFFu) return false;
      if (at != end) return false;
      parsed.hasReportMark = true;
    }
  }
  value = parsed;
  return true;
}

RegistrationManager& RegistrationManager::The() {
  static RegistrationManager manager;
  return manager;
}

Instant RegistrationManager::Now() { return s_now ? Instant(s_now()) : Instant::Now(); }

RegistrationManager::RegistrationManager() { ResetForTests(); }

void RegistrationManager::ResetForTests() {
  long long shift = 0;
  m_fallbackServerDate = Now();
  // Until a server sends a date, the server's clock is estimated from the last known shift. With a
  // shift of 30 the server is taken to be 30 seconds behind this machine.
  if (Options().GetLastKnownClockShift(shift)) m_fallbackServerDate -= TimeInterval(shift * 1000000);
  m_serverDateMark = TimeMark::Now();
  m_recordedServerDate = Instant(0);
  m_invalidate = false;
  m_clockSync = false;
  m_lastServerVersion = Stringy();
}

RegistrationManager::~RegistrationManager() {
  try {
    SaveLastKnownClockShift(GetApparentServerDate());
    EMsg::DebugMessage("RegistrationManager destructor");
  } catch (...) {
  }
}

// Adds the time elapsed since the mark to the last date received, or to the estimate if none was.
// The mark and the date must therefore be set together.
Instant RegistrationManager::GetApparentServerDate() const {
  const Instant base = m_recordedServerDate.Microseconds() != 0 ? m_recordedServerDate : m_fallbackServerDate;
  return base + (TimeMark::Now() - m_serverDateMark);
}

// The exact moment of expiry counts as expired, and a text that isn't a readable time counts as
// not expired.
bool RegistrationManager::IsExpired(ConstData text) const {
  try {
    return !(GetApparentServerDate() < Instant(TextToTime(text)));
  } catch (...) {
    return false;
  }
}

// Local time minus server time in whole seconds, so the shift is positive when this machine is
// ahead.
void RegistrationManager::SaveLastKnownClockShift(const Instant& serverDate) {
  const long long shift = (Now() - serverDate).Microseconds() / 1000000;
  Options().SetLastKnownClockShift(shift);
}

bool RegistrationManager::IsActivationsCompatible() const { return !(StoredServerVersion() < WinVersion(6, 0, 0, 165)); }
bool RegistrationManager::IsUploadCompatible() const { return WinVersion(4, 1, 3, 3) < StoredServerVersion(); }
bool RegistrationManager::IsappLoggingCompatible() const {
  return RegistrationState::IsUnregistered() || !(StoredServerVersion() < WinVersion(6, 0, 0, 148));
}
bool RegistrationManager::ServerNeedsBrokenUrls() const { return StoredServerVersion() < WinVersion(6, 0, 0, 0); }
bool RegistrationManager::ServerUsesRegisterMe60() const {
  return !Options().RegisterWith51Relays() && WinVersion(6, 0, 0, 346) < StoredServerVersion();
}

// Lets the client go on without a registration if it already has an id; with id 0 there is nothing
// to go on with. The action lock starts from the local clock here, whereas RegisterOnce uses the
// server's.
bool RegistrationManager::UseOldId(bool markFailure) {
  if (Options().ComputerId() == 0) return false;
  EMsg::DebugMessage("Running Unregistered");
  RegistrationState::runUnregistered(markFailure);
  Options().SetActionLockInitial(Now());
  return true;
}

// Only asks for a registration; the clock is set when the next RegisterOnce succeeds and a server
// date is known.
bool RegistrationManager::SyncToServerTime() {
  m_clockSync = true;
  Control().ForceRegister();
  return true;
}

bool RegistrationManager::Register(const Stringy& url, bool& rejected, std::uint16_t minimumHops,
                                   std::uint16_t maximumHops, ClientMeasureLogger& logger) {
  return RegisterOnce(url, rejected, minimumHops, maximumHops, logger);
}

bool RegistrationManager::RegisterOnce(const Stringy& url, bool& rejected, std::uint16_t minimumHops,
                                       std::uint16_t maximumHops, ClientMeasureLogger& logger) {
  OptionsManager& options = Options();
  rejected = false;
  EMsg::RelaySelect((Stringy("Attempt to register with ") + url).Text());
  SaveLastKnownClockShift(GetApparentServerDate());
  if (url.GetLength() == 0) {
    EMsg::MissingRegistrationUrl();
    return false;
  }
  const std::uint32_t heldId = options.ComputerId();
  std::uint32_t sequence = options.GetRegistrationCount();
  // The number is used up before anything is sent, so a failed attempt isn't repeated under the
  // same one: if 7 is sent, 8 is stored at once.
  options.SetRegistrationCount(sequence + 1);
  Control().Sleep(500, true);
  // Without an id there is nothing to invalidate, so the ordinary request is sent.
  if (heldId == 0) m_invalidate = false;

  Stringy request(url);
  request += "?RequestType=";
  if (m_invalidate) {
    request += "InvalidateAndReRegisterMe";
    // The count starts over with the new identity: 1 is sent and 2 is stored for the next attempt.
    sequence = 1;
    options.SetRegistrationCount(2);
  } else {
    request += ServerUsesRegisterMe60() ? "RegisterMe60" : "RegisterMe";
  }
  request += "&ClientVersion=6.0.29.06&Body=";
  request += Stringy(static_cast<unsigned long>(heldId));
  request += "&SequenceNumber=";
  request += Stringy(static_cast<unsigned long>(sequence));
  request += "&MinRelayVersion=6.0.0.0";
  // Hop limits of 0 and of 255 or more are left out of the request.
  if (minimumHops > 0 && minimumHops < 255) {
    request += Stringy("&MinHops=") + Stringy(static_cast<unsigned long>(minimumHops));
  }
  if (maximumHops > 0 && maximumHops < 255) {
    request += Stringy("&MaxHops=") + Stringy(static_cast<unsigned long>(maximumHops));
  }

  // The three names fill m_value1 to m_value3 in this order: the id line, the version and the
  // status.
  TovicantHeaderHandler handler("Klonda KLDClient", kComputerIdLine, kVersionLine, kStatusLine);
  m_authentication.Set(options.GetProxyUser(), options.GetProxyPass(), "", "", options.GetProxyServer(),
                       options.GetProxyPort());
  LogEntry((Stringy("RegisterOnce: Attempting to register with '") + request + "'").Text());
  if (Control().GetStopRequest()) return false;

  handler.m_bodyLimit = kLargestRegistrationReply;
  TemporaryReplyFile reply;
  g_replyFile = &reply.Location();
  g_replyTooLarge = false;
  int unused = 0;
  const TransportStatus status = Transport::GetURL(URL(View(request)), reply.Location(), unused, handler,
                                                   m_authentication, nullptr, nullptr, &AbortTransfer);
  g_replyFile = nullptr;
  FileItem replyItem;
  // The size is tested in three ways, because the transfer may have been aborted, the handler may
  // have hit its limit, or the file may have grown after the last abort test.
  const bool tooLarge =
      g_replyTooLarge || handler.m_bodyLimitExceeded ||
      (replyItem.TryToGet(reply.Location()) && replyItem.Length() > kLargestRegistrationReply);
  if (!status.GetSuccess() || tooLarge) {
    LogEntry("RegisterOnce: GetURL failed");
    return false;
  }

  if (handler.m_date.GetLength() != 0) {
    try {
      // Taken before the status is looked at, so even a refusal corrects the estimate of the
      // server's clock. An unreadable date leaves the earlier estimate in place.
      m_recordedServerDate = Instant(TextToTime(View(handler.m_date)));
      m_serverDateMark = TimeMark::Now();
      SaveLastKnownClockShift(m_recordedServerDate);
    } catch (...) {
    }
  }
  if (SameText(handler.m_value3, "RelayRejectClient")) {
    LogEntry("RegisterOnce: Server rejects client.");
    // Tells the caller that this relay refused the client; other failures, such as a lost
    // connection, leave it false.
    rejected = true;
    return false;
  }
  if (SameText(handler.m_value3, "Invalid Sequence Number")) {
    LogEntry("RegisterOnce: Server requests invalidation of my computer id.");
    // Remembered for the next attempt, which then sends InvalidateAndReRegisterMe.
    m_invalidate = true;
    return false;
  }
  if (FileHolds(reply.Location(), kUnknownRequest)) {
    LogEntry(
        "RegisterOnce: Attempt to register with RegisterMe60 string led to error.  Assuming pre-6.0 relay and "
        "rejecting.");
    rejected = true;
    return false;
  }
  options.SetActionLockInitial(GetApparentServerDate());

  ComputerIdValue value;
  if (!ParseComputerIdValue(View(handler.m_value1), value)) {
    LogEntry("RegisterOnce: Bad response format");
    return false;
  }
  if (value.hasReportMark) {
    const std::uint32_t stored = options.GetReportSequenceNumber();
    // With 40 stored, a flagged mark of 41 moves the number to 42 and asks for a refresh. A mark
    // of 38 asks for a refresh alone, and 39, the number just before the stored one, needs
    // neither.
    if (value.flag && value.reportSequence >= stored) {
      options.SetReportSequenceNumber(value.reportSequence + 1);
      ReportManager::The().SetRefreshPending();
      logger.Reset();
    } else if (value.flag && value.reportSequence + 1 < stored) {
      ReportManager::The().SetRefreshPending();
    }
    logger.PurgeToMark(value.reportSequence);
  }
  if (value.id != options.ComputerId()) options.SetComputerId(value.id);
  options.SetListenPort(static_cast<std::uint16_t>(value.port));

  if (m_clockSync) {
    m_clockSync = false;
    if (m_recordedServerDate.Microseconds() != 0) {
      EMsg::DebugMessage("Set time from registration server time + elapsed time");
      const std::int64_t seconds = GetApparentServerDate().Microseconds() / 1000000;
      bool set = false;
      if (s_setClock) {
        set = s_setClock(seconds);
      } else {
        const struct timeval time = {static_cast<time_t>(seconds), 0};
        set = ::settimeofday(&time, nullptr) == 0;
      }
      if (!set) EMsg::DebugMessage("Failed to set time");
    }
  }

  // Compared with the id held at the start, as the stored one has already been overwritten. A
  // change resets the client unless the action site exists and has never gathered.
  if (value.id != heldId) {
    const Site* actionSite = nullptr;
    for (const Site* site = Site::list; site; site = site->GetNext()) {
      if (site->IsMasterDivadeVovo()) actionSite = site;
    }
    // A site that never gathered: the sites keep that as 0, older data as
    // the smallest time.
    const Instant lastGather = actionSite ? actionSite->GetStatistics().m_lastGather : Instant(1);
    if (!(actionSite && (lastGather == Instant::Smallest() || lastGather.Microseconds() == 0))) {
      LogEntry("Computer id changed, starting client reset");
      Control().SetSoftClientResetPending();
    }
  }

  // Keeps the first word of the version line, without the blanks around it; an empty line stores
  // an empty version.
  const char* version = handler.m_value2.Text();
  while (*version == ' ' || *version == '\t') ++version;
  const char* end = version;
  while (*end && *end != ' ' && *end != '\t') ++end;
  m_lastServerVersion = Stringy(version, static_cast<unsigned long>(end - version));
  options.SetRegistrationServerVersionString(m_lastServerVersion);
  RegistrationState::registered();
  LogEntry("Registered");

  const URLInfo info(View(url));
  options.SetRelayControlServer(info.HasAuthority() ? Stringy(info.Authority().EncodedText()) : Stringy());
  m_invalidate = false;
  return true;
}

// Returns true also when the client merely goes on under its old id, so true does not mean
// registered. False comes only from a stop request.
bool RegisterAgent(const URL& registrationUrl, const FileLocation& relayStateLocation, bool selectFlag,
                   ClientMeasureLogger& logger, bool (*stopRequested)()) {
  ControlManager& control = Control();
  auto stop = [&] { return control.GetStopRequest() || (stopRequested && stopRequested()); };
  ReportManager::The().ResetLastReportFailureTime();
  Options().SetRelayControlServer(Stringy());
  RelaySelector& selector = RelaySelector::The();
  bool flag = selectFlag;
  while (!stop()) {
    const std::uint32_t phase = selector.GetPhase();
    if (phase == kRelayIdle || phase == kRelayDone) {
      selector.Initialize(registrationUrl, relayStateLocation, flag);
      // The caller's choice applies to the first Initialize alone; later rounds start with false.
      flag = false;
    }
    bool finished = false;
    if (selector.DoWork(finished, logger)) return true;
    if (stop()) break;
    if (finished) {
      // When the selector has finished without success, the old id is used without marking a
      // failure; while it is still at work, the failure is marked.
      if (RegistrationManager::The().UseOldId(false)) return true;
    } else {
      if (RegistrationState::IsUnregistered()) return true;
      if (RegistrationManager::The().UseOldId(true)) return true;
    }
    // Reached when there is no old id to fall back on; the next round waits, and stop is tested
    // again before it starts.
    control.Sleep(120000, true);
  }
  EMsg::DebugMessage("RegistrationFailed");
  return false;
}
