#include "KlondaContext.h"

#include <dirent.h>
#include <utmp.h>

#include <cstring>
#include <string>

#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "ConsoleUser.h"
#include "DigestReceiver.h"
#include "InspectorLibraryList.h"
#include "PlatformQueries.h"
#include "RemedonWords.h"
#include "ReservedNames.h"
#include "SiteMap.h"
#include "StoragePath.h"

namespace consolefiles {
const char* s_xSocketFolder = "/tmp/.X11-unix";
const char* s_utmpFile = _PATH_UTMP;
}  // namespace consolefiles

namespace {

const char* PathOrNull(const FileLocation& location) {
  const char* path = location.FullPathName();
  return *path ? path : nullptr;
}

void* MakeIn(InspectorLocationMaker make, const FileLocation& folder, const char* name) {
  return make(folder.FullPathName(), name);
}

FileLocation SiteFolderOf(const void* siteMap) {
  const SiteMap* map = static_cast<const SiteMap*>(siteMap);
  const char* folderName = map ? map->m_folder.Name() : "";
  return StoragePath::SiteAdviceLocation(folderName);
}

void SleepOn(InspectorContext* context, bool trickle) {
  const auto* port = dynamic_cast<const InspectorInterrupterPort*>(context);
  if (!port) return;
  if (!trickle) {
    port->Sleep(port->PauseMs());
  } else if (port->GetTrickle()) {
    // The process table decides when to trickle; until it exists no program
    // asks for it and the trickle flag alone decides.
    port->Sleep(port->TrickleMs());
  }
}

// The process table's words answer "nothing" until the table is built.
bool NoProcessName(unsigned long, char*, bool&) { return false; }
bool NoProcessByName(const char*, unsigned long, char*) { return false; }
bool NoProcessActive(unsigned long) { return false; }
bool NoAppEvent(const char*, unsigned long, void*) { return false; }
bool NoAppUsage(const ConstData&, InspectorAppUsage*) { return false; }
std::uint32_t NoProcessChanges() { return 0; }

bool NoActionData(InspectorActionData*) { return false; }
bool NoActionById(unsigned long, InspectorActionData*, void (*)()) { return false; }
bool NoAnalysisData(InspectorAnalysisData*) { return false; }
bool NoSystemData(InspectorSystemData*) { return false; }
bool NoSetting(const char*, InspectorSettingData&) { return false; }
bool NoNextSetting(const char*, int&, InspectorSettingData&) { return false; }
const char* NoRelay() { return nullptr; }
std::uint32_t NoAdviceChanges() { return 0; }
void NoCustomSiteName(const ConstData&, unsigned char* buffer, unsigned long size) {
  if (size) buffer[0] = 0;
}
bool NoRestart() { return false; }
bool NoRestartOf(ConstData) { return false; }

}  // namespace

KlondaContext::KlondaContext() {
  GetExecutableLocation = [] { return PathOrNull(StoragePath::GetExecutableLocation()); };
  GetGlobalLocation = [] { return PathOrNull(StoragePath::GetGlobalLocation()); };
  GetLibLocation = [] { return PathOrNull(StoragePath::GetLibLocation()); };
  GetInspectLocation = [] { return PathOrNull(StoragePath::GetInspectLocation()); };
  InspectorSiteAdviceLocation = [](InspectorLocationMaker make, const char* name) {
    return MakeIn(make, StoragePath::GetDataLocation(), name);
  };
  InspectorSiteDataLocation = [](InspectorLocationMaker make, const char* siteFolder) {
    return make(siteFolder, "__Local");
  };
  InspectorProfileLocation = [](InspectorLocationMaker make, const void* siteMap) {
    return MakeIn(make, StoragePath::SiteDataLocation(SiteFolderOf(siteMap)), "SiteVars");
  };
  InspectorProfileFileLocation = [](InspectorLocationMaker make, const void* siteMap) {
    return MakeIn(make, SiteFolderOf(siteMap), "Profile.htm");
  };
  InspectorSettings = [] { return cRESERVED_SETTINGS_LOCATION; };

  GetSiteMapList = []() -> const void* { return SiteMapHolder::list; };
  GetCurrentSiteMap = []() -> const void* { return SiteMapHolder::currentSite; };
  GetSiteMapInstance = []() -> const void* { return &SiteMapHolder::instance; };
  GetGroupFromId = [](unsigned long id, const char* siteUrl, InspectorGroupData* out, void (*yield)()) {
    if (!siteUrl || !AdviceList::Exists()) return false;
    try {
      return AdviceList::TheAdviceList().GetGroupFromId(id, URL(ConstData(siteUrl)), out, yield);
    } catch (...) {
      return false;
    }
  };
  LookupCustomSiteName = NoCustomSiteName;

  GetActiveActionData = NoActionData;
  GetCurrentActionData = NoActionData;
  GetActionDataById = NoActionById;
  GetCurrentAnalysisData = NoAnalysisData;

  Pause = [](InspectorContext* context) { SleepOn(context, false); };
  Trickle = [](InspectorContext* context) { SleepOn(context, true); };

  GetProcessName = NoProcessName;
  GetProcessByName = NoProcessByName;
  GetProcessActive = NoProcessActive;
  GetProcessActiveByName = NoProcessByName;
  FindAppEvent = NoAppEvent;
  GetAppUsage = NoAppUsage;
  GetProcessChangeCount = NoProcessChanges;

  GetLibraryByName = [](const char* name, unsigned long length) -> const void* {
    return InspectorLibraryList::The().Find(name, static_cast<std::uint32_t>(length));
  };
  GetLibraryByIndex = [](unsigned long index) -> const void* {
    InspectorLibraryList& list = InspectorLibraryList::The();
    return index < list.Count() ? &list[static_cast<std::uint32_t>(index)] : nullptr;
  };

  GetInspectorSystemData = NoSystemData;
  GetDnsDomainName = ::GetDnsDomainName;
  GetSettingData = NoSetting;
  GetNextSettingData = NoNextSetting;
  SelectedHostSelectorEntry = NoRelay;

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

KlondaContext::~KlondaContext() {
  if (AdviceListReceiver::context == this) AdviceListReceiver::context = nullptr;
}

KlondaContext& KlondaContext::The() {
  static KlondaContext context;
  return context;
}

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
  return length <= size && std::strncmp(field, text, length) == 0 && (length == size || field[length] == '\0');
}

}  // namespace

namespace {

bool g_consoleUserChosen = false;
std::string g_chosenConsoleUser;
bool g_chosenNobody = false;

}  // namespace

void SetLocalUserOnConsole(const char* name) {
  g_consoleUserChosen = true;
  g_chosenNobody = name == nullptr;
  g_chosenConsoleUser = name ? name : "";
}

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
      user[UT_NAMESIZE] = '\0';
      answer = user;
      break;
    }
  }
  endutent();
  return answer;
}
