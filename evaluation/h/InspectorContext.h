// InspectorContext: the context through which the evaluation engine calls
// back into its host, and the records those calls fill.
//
// The engine receives an InspectorContext* and learns what it may call by
// the context's dynamic type: it casts to AgentInspectorContext or
// EvalContext (whose bases are the word groups below) and cross-casts to
// InspectorInterrupter (InspectorInterrupter.h), and uses what it finds.
// The agent's context is an AgentInspectorContext that is also an
// InspectorInterrupterPort; the question tools' is an EvalContext
// (EvalContext.h), which has no interrupter. A null word means "not
// offered": the engine then refuses the word that needs it with
// NoInspectorContext. Every word is called synchronously, on the thread
// that evaluates, and may throw; the engine passes a throw on unchanged.
//
// The classes are wholly inline so that the engine, which links nothing of
// the host, carries equal type information (see InspectorErrors.h). The
// layout is this system's own, context version 24 ("ContextRange" 24-24).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Data.h"

struct InspectorSettingData;  // SettingsManager.h: name, value, effective date

class InspectorContext {
public:
  InspectorContext() = default;
  InspectorContext(const InspectorContext&) = delete;
  InspectorContext& operator=(const InspectorContext&) = delete;
  virtual ~InspectorContext() = default;
};

// The records the words fill. Times are signed 64-bit counts of microseconds
// since 1970-01-01 00:00:00 UTC.

// An action as the action manager reports it, in native byte order with
// natural alignment; the offsets and the size are those the engine reads
// (checked below).
struct InspectorActionData {
  std::uint8_t m_relevant = 0;
  std::uint32_t m_messageId = 0;
  std::int64_t m_firstDate = 0;
  std::int64_t m_secondDate = 0;
  std::uint8_t m_inGroup = 0;
  std::uint8_t m_groupLeader = 0;
  std::uint8_t m_waitsForRestart = 0;
  std::uint8_t m_flag4 = 0;
  std::uint8_t m_hasResult = 0;
  std::uint8_t m_resultCode = 0;
  std::uint16_t m_runCount = 0;
  std::uint16_t m_attemptCount = 0;
  std::uint16_t m_currentLine = 0;
  std::int64_t m_startTime = 0;
  std::uint16_t m_endLine = 0;
  std::int64_t m_endTime = 0;
  std::int64_t m_latestChange = 0;
  std::uint8_t m_downloadPending = 0;
  std::uint32_t m_memberId = 0;
  std::int32_t m_memberNumber = -1;
  std::uint8_t m_active = 0;
  std::uint32_t m_originId = 0;
  std::uint8_t m_leaderFailed = 0;
  bool (*m_findActionParameter)(const ConstData& name, ConstData& value) = nullptr;
};
static_assert(offsetof(InspectorActionData, m_relevant) == 0, "action record layout");
static_assert(offsetof(InspectorActionData, m_messageId) == 4, "action record layout");
static_assert(offsetof(InspectorActionData, m_firstDate) == 8, "action record layout");
static_assert(offsetof(InspectorActionData, m_secondDate) == 16, "action record layout");
static_assert(offsetof(InspectorActionData, m_inGroup) == 24, "action record layout");
static_assert(offsetof(InspectorActionData, m_groupLeader) == 25, "action record layout");
static_assert(offsetof(InspectorActionData, m_waitsForRestart) == 26, "action record layout");
static_assert(offsetof(InspectorActionData, m_flag4) == 27, "action record layout");
static_assert(offsetof(InspectorActionData, m_hasResult) == 28, "action record layout");
static_assert(offsetof(InspectorActionData, m_resultCode) == 29, "action record layout");
static_assert(offsetof(InspectorActionData, m_runCount) == 30, "action record layout");
static_assert(offsetof(InspectorActionData, m_attemptCount) == 32, "action record layout");
static_assert(offsetof(InspectorActionData, m_currentLine) == 34, "action record layout");
static_assert(offsetof(InspectorActionData, m_startTime) == 40, "action record layout");
static_assert(offsetof(InspectorActionData, m_endLine) == 48, "action record layout");
static_assert(offsetof(InspectorActionData, m_endTime) == 56, "action record layout");
static_assert(offsetof(InspectorActionData, m_latestChange) == 64, "action record layout");
static_assert(offsetof(InspectorActionData, m_downloadPending) == 72, "action record layout");
static_assert(offsetof(InspectorActionData, m_memberId) == 76, "action record layout");
static_assert(offsetof(InspectorActionData, m_memberNumber) == 80, "action record layout");
static_assert(offsetof(InspectorActionData, m_active) == 84, "action record layout");
static_assert(offsetof(InspectorActionData, m_originId) == 88, "action record layout");
static_assert(offsetof(InspectorActionData, m_leaderFailed) == 92, "action record layout");
static_assert(offsetof(InspectorActionData, m_findActionParameter) == 96, "action record layout");
static_assert(sizeof(InspectorActionData) == 104, "action record layout");

// The current message's date analyzed, high word first.
struct InspectorAnalysisData {
  std::uint32_t m_dateHigh = 0;
  std::uint32_t m_dateLow = 0;
};

// 0 "client", 1 "console", 2 "nobody".
struct InspectorSystemData {
  std::uint32_t m_actionLockController = 2;
};

// One content message of a multi-action group found by id.
struct InspectorGroupData {
  std::uint8_t m_relevant = 0;
  std::uint32_t m_messageId = 0;
};

// A content message found for the engine, with its header once read.
struct InspectorRemedonData {
  std::uint8_t m_relevant = 0;
  std::uint32_t m_index = 0;
  std::uint32_t m_messageId = 0;
  std::uint32_t m_headerSize = 0;
  char* m_headerBuffer = nullptr;
  std::uint8_t m_headerUnavailable = 0;
};

// The usage statistics of one application.
struct InspectorAppUsage {
  std::uint32_t m_count = 0;
  std::int64_t m_first = 0;
  std::int64_t m_last = 0;
  std::int64_t m_lastSeen = 0;
  std::int64_t m_total = 0;
  std::uint32_t m_running = 0;
};

// A location factory of the engine's: it joins a base path and a name and
// returns a new location object that the engine owns.
typedef void* (*InspectorLocationMaker)(const char* base, const char* name);

// The six groups of words that both kinds of context offer; each group's
// constructor sets its words to null.

// Storage locations (full paths, NUL-terminated; null when unknown).
struct InspectorStorageWords {
  const char* (*GetExecutableLocation)() = nullptr;
  const char* (*GetGlobalLocation)() = nullptr;
  const char* (*GetLibLocation)() = nullptr;
  const char* (*GetInspectLocation)() = nullptr;
  void* (*InspectorSiteAdviceLocation)(InspectorLocationMaker make, const char* name) = nullptr;
  void* (*InspectorSiteDataLocation)(InspectorLocationMaker make, const char* siteFolder) = nullptr;
  void* (*InspectorProfileLocation)(InspectorLocationMaker make, const void* siteMap) = nullptr;
  void* (*InspectorProfileFileLocation)(InspectorLocationMaker make, const void* siteMap) = nullptr;
  const char* (*InspectorSettings)() = nullptr;
};

// Sites: the site-map list, the site map being evaluated and the holder
// (opaque to the engine), the group lookup (null in the tools) and the
// custom-site name lookup (an empty name when the tag is unknown).
struct InspectorSiteWords {
  const void* (*GetSiteMapList)() = nullptr;
  const void* (*GetCurrentSiteMap)() = nullptr;
  const void* (*GetSiteMapInstance)() = nullptr;
  bool (*GetGroupFromId)(unsigned long id, const char* siteUrl, InspectorGroupData* out, void (*yield)()) = nullptr;
  void (*LookupCustomSiteName)(const ConstData& tag, unsigned char* buffer, unsigned long size) = nullptr;
};

// Processes; every out buffer holds 1024 bytes. The change count rises
// whenever a refresh finds the process list changed.
struct InspectorProcessWords {
  bool (*GetProcessName)(unsigned long index, char* out, bool& first) = nullptr;
  bool (*GetProcessByName)(const char* name, unsigned long length, char* out) = nullptr;
  bool (*GetProcessActive)(unsigned long index) = nullptr;
  bool (*GetProcessActiveByName)(const char* name, unsigned long length, char* out) = nullptr;
  // stream: the engine's event stream, or null to ask whether any event exists.
  bool (*FindAppEvent)(const char* name, unsigned long length, void* stream) = nullptr;
  bool (*GetAppUsage)(const ConstData& name, InspectorAppUsage* out) = nullptr;
  std::uint32_t (*GetProcessChangeCount)() = nullptr;
};

// Loaded modules: an entry of the host's library list (opaque), or null.
struct InspectorLibraryWords {
  const void* (*GetLibraryByName)(const char* name, unsigned long length) = nullptr;
  const void* (*GetLibraryByIndex)(unsigned long index) = nullptr;
};

// Settings by full key path, and their enumeration from handle -1.
struct InspectorSettingWords {
  bool (*GetSettingData)(const char* path, InspectorSettingData& out) = nullptr;
  bool (*GetNextSettingData)(const char* prefix, int& handle, InspectorSettingData& out) = nullptr;
};

// The host: its canonical name in memory from allocate.
struct InspectorHostWords {
  bool (*GetDnsDomainName)(char** name, void* (*allocate)(unsigned long)) = nullptr;
};

// The words only the agent offers.
struct AgentInspectorWords {
  bool (*GetActiveActionData)(InspectorActionData* out) = nullptr;
  bool (*GetCurrentActionData)(InspectorActionData* out) = nullptr;
  bool (*GetActionDataById)(unsigned long id, InspectorActionData* out, void (*poll)()) = nullptr;
  bool (*GetCurrentAnalysisData)(InspectorAnalysisData* out) = nullptr;
  // Sleep the interrupter's pause or trickle time (when it has one).
  void (*Pause)(InspectorContext* context) = nullptr;
  void (*Trickle)(InspectorContext* context) = nullptr;
  bool (*GetInspectorSystemData)(InspectorSystemData* out) = nullptr;
  // The name of the relay the agent selected, or null.
  const char* (*SelectedHostSelectorEntry)() = nullptr;
  bool (*FRGetRemedonProperties)(const void* siteMap, InspectorRemedonData* data, bool relevantOnly) = nullptr;
  bool (*FRGetRemedonHeaderSize)(InspectorRemedonData* data) = nullptr;
  bool (*FRGetRemedonHeaderData)(InspectorRemedonData* data) = nullptr;
  bool (*FRGetRemedonHeader)(ConstData& header, ConstData& name, ConstData& value, ConstData& rest) = nullptr;
  bool (*FilesMissing)() = nullptr;
  bool (*RelevanceEvaluation)() = nullptr;
  std::uint32_t (*GetChangeCount)() = nullptr;
  bool (*IsAnyRestartPending)() = nullptr;
  bool (*IsRestartPending)(ConstData name) = nullptr;
};

// The agent's context: every word group. The agent's own context class
// derives from it and from InspectorInterrupterPort.
class AgentInspectorContext : public InspectorContext,
                              public InspectorStorageWords,
                              public InspectorSiteWords,
                              public InspectorProcessWords,
                              public InspectorLibraryWords,
                              public InspectorSettingWords,
                              public InspectorHostWords,
                              public AgentInspectorWords {};
