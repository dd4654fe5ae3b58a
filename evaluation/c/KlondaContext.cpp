/*
 * Builds the context object that inspectors query. Its constructor fills a table of function
 * pointers, using fixed stubs for some of them, and registers the object with AdviceListReceiver;
 * its destructor takes that registration back. Several of the functions turn exceptions into a
 * plain false. The rest works out who sits at the local console, from a name set by
 * SetLocalUserOnConsole or else from the X socket folder and the utmp file.
 */
#include "KlondaContext.h"

#include <dirent.h>
#include <utmp.h>

#include <cstring>
#include <string>

#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "ConsoleUser.h"
#include "DigestReceiver.h"
#include "InspectorStoragePath.h"
#include "NotationFile.h"
#include "PlatformQueries.h"
#include "ProcessTable.h"
#include "RemedonWords.h"
#include "ReservedNames.h"
#include "SelectedRelay.h"
#include "SettingsManager.h"
#include "SiteMap.h"
#include "StoragePath.h"

namespace consolefiles {
const char* s_xSocketFolder = "/tmp/.X11-unix";
const char* s_utmpFile = _PATH_UTMP;
}  // namespace consolefiles

namespace {

// Does nothing unless the context also implements the interrupter port, which the dynamic_cast
// finds out. A trickle sleep further needs both the port and the process table to have trickling
// on.
void SleepOn(InspectorContext* context, bool trickle) {
  const auto* port = dynamic_cast<const InspectorInterrupterPort*>(context);
  if (!port) return;
  if (!trickle) {
    port->Sleep(port->PauseMs());
  } else if (port->GetTrickle() && ProcessTable::TheProcessTable().Trickle()) {
    port->Sleep(port->TrickleMs());
  }
}

// The stubs leave their output arguments untouched, so callers must test the result before reading
// them.
bool NoActionData(InspectorActionData*) { return false; }
bool NoActionById(unsigned long, InspectorActionData*, void (*)()) { return false; }
bool NoSystemData(InspectorSystemData*) { return false; }

// A null path and a thrown exception both read as a setting that was not found.
bool ClientSetting(const char* path, InspectorSettingData& out) {
  try {
    return path && SettingsManager::The().GetSettingData(path, out);
  } catch (...) {
    return false;
  }
}

bool NextClientSetting(const char* prefix, int& handle, InspectorSettingData& out) {
  try {
    return prefix && SettingsManager::The().GetNextSettingData(prefix, handle, out);
  } catch (...) {
    return false;
  }
}

// The relay's name; empty for one known only by its address.
const char* SelectedRelayName() { return SelectedHostSelectorEntry().m_name.Text(); }
std::uint32_t NoAdviceChanges() { return 0; }
bool NoRestart() { return false; }
bool NoRestartOf(ConstData) { return false; }

}  // namespace

KlondaContext::KlondaContext() {
  FillStorageWords(*this);
  FillSiteWords(*this);
  GetGroupFromId = [](unsigned long id, const char* siteUrl, InspectorGroupData* out, void (*yield)()) {
    if (!siteUrl || !AdviceList::Exists()) return false;
    try {
      return AdviceList::TheAdviceList().GetGroupFromId(id, URL(ConstData(siteUrl)), out, yield);
    } catch (...) {
      return false;
    }
  };

  GetActiveActionData = NoActionData;
  GetCurrentActionData = NoActionData;
  GetActionDataById = NoActionById;
  GetCurrentAnalysisData = AnalysisManager::GetCurrentAnalysisData;

  Pause = [](InspectorContext* context) { SleepOn(context, false); };
  Trickle = [](InspectorContext* context) { SleepOn(context, true); };

  FillProcessWords(*this);
  FillLibraryWords(*this);

  GetInspectorSystemData = NoSystemData;
  GetDnsDomainName = ::GetDnsDomainName;
  GetSettingData = ClientSetting;
  GetNextSettingData = NextClientSetting;
  SelectedHostSelectorEntry = SelectedRelayName;

  RelevanceEvaluation = [] { return AdviceList::Exists() && AdviceList::TheAdviceList().relevanceEvaluation; };
  FilesMissing = [] { return AdviceList::Exists() && AdviceList::TheAdviceList().FilesMissing(); };
  // Stays 0: the engine's fingerprints cover this count, and side-lining a
  // file removes its entries, so a real count would undo every side-lining.
  GetChangeCount = NoAdviceChanges;
  FRGetRemedonProperties = ::FRGetRemedonProperties;
  FRGetRemedonHeaderSize = ::FRGetRemedonHeaderSize;
  FRGetRemedonHeaderData = ::FRGetRemedonHeaderData;
  FRGetRemedonHeader = ::FRGetRemedonHeader;
  IsAnyRestartPending = NoRestart;
  IsRestartPending = NoRestartOf;

  AdviceListReceiver::context = this;
}

bool AnalysisManager::GetCurrentAnalysisData(InspectorAnalysisData* out) {
  if (!out || !AdviceList::Exists()) return false;
  try {
    const AdviceList& list = AdviceList::TheAdviceList();
    // An index at or past the end means there is no current item.
    if (list.currentIndex >= list.Count()) return false;
    const std::uint64_t date =
        static_cast<std::uint64_t>(NotationReference(list[list.currentIndex])->DateAnalyzed().Microseconds());
    // Splits the 64-bit microsecond count into halves: 0x0000000500000007 gives high 5 and low 7.
    // Both are written only after the lookups have succeeded, so a failure leaves out unchanged.
    out->m_dateHigh = static_cast<std::uint32_t>(date >> 32);
    out->m_dateLow = static_cast<std::uint32_t>(date);
    return true;
  } catch (...) {
    return false;
  }
}

KlondaContext::~KlondaContext() {
  // Another context may have registered since; clearing the pointer without this test would
  // unregister that one.
  if (AdviceListReceiver::context == this) AdviceListReceiver::context = nullptr;
}

KlondaContext& KlondaContext::The() {
  static KlondaContext context;
  return context;
}

// Takes an entry in the socket folder as the sign of a server and makes no connection. The
// two-character prefix accepts X0 but not X1 or X10.
bool GetXServerActive() {
  DIR* folder = opendir(consolefiles::s_xSocketFolder);
  if (!folder) return false;
  bool found = false;
  while (const dirent* entry = readdir(folder)) {
    if (std::strncmp(entry->d_name, "X0", 2) == 0) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

namespace {

// The fixed fields of a utmp record are NUL-padded, not always terminated.
bool FieldIs(const char* field, std::size_t size, const char* text) {
  const std::size_t length = std::strlen(text);
  // For the text ":0", a field holding ":0" and then a NUL matches, while ":0.0" fails because a
  // dot follows. A text that fills the whole field matches without a read past its end.
  return length <= size && std::strncmp(field, text, length) == 0 && (length == size || field[length] == '\0');
}

}  // namespace

namespace {

// Two flags beside the string keep three states apart: nothing chosen, nobody chosen and a name
// chosen.
bool g_consoleUserChosen = false;
std::string g_chosenConsoleUser;
bool g_chosenNobody = false;

}  // namespace

// Overrides the utmp lookup for later calls; null means nobody is at the console. The name is
// copied, so the caller need not keep it.
void SetLocalUserOnConsole(const char* name) {
  g_consoleUserChosen = true;
  g_chosenNobody = name == nullptr;
  g_chosenConsoleUser = name ? name : "";
}

// The result points to static storage that a later lookup or SetLocalUserOnConsole can overwrite,
// so copy it if it must last. Null covers a missing X server as well as no matching record.
const char* GetLocalUserOnConsole() {
  if (g_consoleUserChosen) return g_chosenNobody ? nullptr : g_chosenConsoleUser.c_str();
  static char user[UT_NAMESIZE + 1];
  if (!GetXServerActive()) return nullptr;
  if (utmpname(consolefiles::s_utmpFile) != 0) return nullptr;
  setutent();
  const char* answer = nullptr;
  while (const utmp* entry = getutent()) {
    if (entry->ut_type != USER_PROCESS) continue;
    if (FieldIs(entry->ut_line, sizeof entry->ut_line, "console") || FieldIs(entry->ut_line, sizeof entry->ut_line, ":0") ||
        FieldIs(entry->ut_host, sizeof entry->ut_host, ":0")) {
      std::memcpy(user, entry->ut_user, UT_NAMESIZE);
      // A user name may fill its field with no terminator, hence the extra byte in the buffer.
      user[UT_NAMESIZE] = '\0';
      answer = user;
      break;
    }
  }
  endutent();
  return answer;
}
