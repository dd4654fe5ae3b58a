// The thin words: each calls its one callback and gives what it answered;
// without the callback (or on the tools' context, for the agent's words)
// it throws NoInspectorContext.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EngineLibrary.h"
#include "InspectorErrors.h"
#include "SettingsManager.h"
#include "TestInspectorContext.h"

namespace enginetest {
namespace {

// Only the addresses of these two matter: they serve as opaque handles that the callbacks hand out
// and compare.
const int kSite = 0;
const int kLibrary = 0;

// Every word of the groups both contexts share, answering fixed values.
template <class Context>
void FillCommonWords(Context& c) {
  // The answers are made up but differ from word to word, so a word wired to the wrong callback
  // gives a visibly wrong value in the table.
  c.GetExecutableLocation = [] { return "/opt/KLDClient/KLDClient"; };
  c.GetGlobalLocation = [] { return "/var/opt/KLDClient/__Global"; };
  c.GetLibLocation = [] { return "/opt/KLDClient/KLDLib"; };
  c.GetInspectLocation = [] { return "/opt/KLDClient/KLDLib/Inspectors"; };
  // The engine supplies the maker and the callback returns what it makes. Here the word's argument
  // is the name, so "site" gives "/var/opt/KLDClient/__KLDData/site".
  c.InspectorSiteAdviceLocation = [](InspectorLocationMaker make, const char* name) {
    return make("/var/opt/KLDClient/__KLDData", name);
  };
  c.InspectorSiteDataLocation = [](InspectorLocationMaker make, const char* folder) {
    // Here the argument is the folder and the name is fixed, so "/d/site" gives "/d/site/__Local".
    return make(folder, "__Local");
  };
  c.InspectorProfileLocation = [](InspectorLocationMaker make, const void* site) {
    // Answers only for the site that the site callbacks below hand out, so the row shows that the
    // engine passes that pointer on unaltered.
    return site == &kSite ? make("/d/site/__Local", "SiteVars") : nullptr;
  };
  c.InspectorProfileFileLocation = [](InspectorLocationMaker make, const void* site) {
    return site == &kSite ? make("/d/site", "Profile.htm") : nullptr;
  };
  c.InspectorSettings = [] { return "HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\"; };
  c.GetSiteMapList = []() -> const void* { return &kSite; };
  c.GetCurrentSiteMap = []() -> const void* { return &kSite; };
  // The null answer gives the table a False beside the two site words that answer True.
  c.GetSiteMapInstance = []() -> const void* { return nullptr; };
  c.LookupCustomSiteName = [](const ConstData& tag, unsigned char* buffer, unsigned long size) {
    // The tag comes as a range with a length, so it is copied by length; the output is cut to the
    // size of the buffer.
    const std::string name = "custom-" + std::string(tag.Chars(), tag.Length());
    std::snprintf(reinterpret_cast<char*>(buffer), size, "%s", name.c_str());
  };
  c.GetProcessName = [](unsigned long index, char* out, bool& first) {
    first = true;
    // Only indexes 0 and 1 exist, which makes "process name 2" the case of a process not found.
    return index < 2 && std::snprintf(out, 1024, "proc%lu", index) > 0;
  };
  c.GetProcessByName = [](const char* name, unsigned long length, char* out) {
    // The precision limits the copy to the given length, so the name need not end in a NUL.
    return std::snprintf(out, 1024, "/usr/bin/%.*s", static_cast<int>(length), name) > 0;
  };
  c.GetProcessActive = [](unsigned long index) { return index == 1; };
  c.GetProcessActiveByName = [](const char*, unsigned long, char*) { return false; };
  c.FindAppEvent = [](const char* name, unsigned long length, void* stream) {
    // The stream has to be null as well, so the row also fails if the word passes one.
    return stream == nullptr && std::string(name, length) == "vi";
  };
  c.GetAppUsage = [](const ConstData&, InspectorAppUsage* out) {
    out->m_count = 12;
    return true;
  };
  c.GetProcessChangeCount = []() -> std::uint32_t { return 3; };
  c.GetLibraryByName = [](const char* name, unsigned long length) -> const void* {
    // The whole name has to match: "libEngine.so" is present, "libEngine" is not.
    return std::string(name, length) == "libEngine.so" ? &kLibrary : nullptr;
  };
  c.GetLibraryByIndex = [](unsigned long index) -> const void* { return index < 2 ? &kLibrary : nullptr; };
  c.GetSettingData = [](const char* path, InspectorSettingData& out) {
    out.m_name = "Name";
    // A path with "Missing" in it succeeds but leaves the value null. The word has to take that as
    // no such setting, although the callback returned true.
    out.m_value = std::strstr(path, "Missing") ? nullptr : "value of setting";
    return true;
  };
  c.GetNextSettingData = [](const char*, int& handle, InspectorSettingData& out) {
    static const char* const names[] = {"first", "second"};
    // The handle is the position and is advanced before it is used. The rows expect both names, so
    // it has to start at -1: the calls then see 0, 1 and 2, and the last one ends the list.
    if (++handle >= 2) return false;
    out.m_name = names[handle];
    return true;
  };
  c.GetDnsDomainName = [](char** name, void* (*allocate)(unsigned long)) {
    *name = static_cast<char*>(allocate(16));
    // The 12 characters and the closing NUL fit into the 16 bytes taken from the engine's
    // allocator.
    std::strcpy(*name, "host.example");
    return true;
  };
}

void FillAgentWords(TestInspectorContext& c) {
  c.GetGroupFromId = [](unsigned long id, const char* site, InspectorGroupData* out, void (*)()) {
    // Two answers in one: the return says whether the group exists, the field whether it is
    // relevant. Group 4 gives True, group 5 exists and gives False, group 12 does not exist.
    out->m_relevant = id == 4 && std::strcmp(site, "http://site/") == 0;
    return id < 10;
  };
  c.GetActiveActionData = [](InspectorActionData* out) {
    out->m_messageId = 31;
    return true;
  };
  c.GetCurrentActionData = [](InspectorActionData*) { return false; };
  c.GetActionDataById = [](unsigned long id, InspectorActionData* out, void (*)()) {
    out->m_messageId = static_cast<std::uint32_t>(id);
    // Every id but 99 is found, and it comes back as the message id, so 17 gives "17".
    return id != 99;
  };
  c.GetCurrentAnalysisData = [](InspectorAnalysisData* out) {
    // The two halves make one 64-bit number: 1 * 4294967296 + 2 = 4294967298, as the row expects.
    // Swapped halves would give another number.
    out->m_dateHigh = 1;
    out->m_dateLow = 2;
    return true;
  };
  c.Pause = [](InspectorContext*) {};
  c.Trickle = [](InspectorContext*) {};
  c.GetInspectorSystemData = [](InspectorSystemData* out) {
    out->m_actionLockController = 1;
    return true;
  };
  c.SelectedHostSelectorEntry = [] { return "relay.example:52311"; };
  c.FRGetRemedonProperties = [](const void* site, InspectorRemedonData* data, bool) {
    // Moves the index it was given, so 5 becomes 7. The row shows that the word passes its number
    // in and reads the changed one back.
    data->m_index += 2;
    return site == &kSite;
  };
  c.FRGetRemedonHeaderSize = [](InspectorRemedonData* data) {
    // The size is set in either case; only the return says that header 1 exists and header 2 does
    // not.
    data->m_headerSize = 10;
    return data->m_index == 1;
  };
  c.FRGetRemedonHeaderData = [](InspectorRemedonData* data) {
    // Copies exactly the 10 bytes announced by the size callback, without a closing NUL, so the
    // word has to go by the size.
    std::memcpy(data->m_headerBuffer, "Subject: x", 10);
    return true;
  };
  c.FRGetRemedonHeader = [](ConstData& header, ConstData& name, ConstData& value, ConstData&) {
    const std::string text(header.Chars(), header.Length());
    const std::string field = std::string(name.Chars(), name.Length()) + ": ";
    const std::size_t at = text.find(field);
    if (at == std::string::npos) return false;
    // The value points into the caller's header and not into the local copy, which is gone after
    // the return. In "Subject: hello" the field with its colon and space takes 9 characters, so
    // the value starts at the "h".
    value = ConstData(header.m_start + at + field.size(), header.m_end);
    // The return is false for a found field too, yet the row expects "hello". The word therefore
    // has to tell a hit from a miss by the value and not by the return.
    return false;
  };
  c.FilesMissing = [] { return true; };
  c.RelevanceEvaluation = [] { return false; };
  c.GetChangeCount = []() -> std::uint32_t { return 8; };
  c.IsAnyRestartPending = [] { return false; };
  c.IsRestartPending = [](ConstData name) { return std::string(name.Chars(), name.Length()) == "kernel"; };
}

// One word as it is written in the language, with the answer that the callbacks above give for it.
struct Row {
  const char* text;
  std::vector<std::string> values;  // coerced to strings
  // True for words whose callback the tools' context does not offer.
  bool agentOnly;
};

// Built at the first call and shared by the tests after that, so the same list serves both the
// answers and the missing callbacks.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"executable location", {"/opt/KLDClient/KLDClient"}, false},
      {"global location", {"/var/opt/KLDClient/__Global"}, false},
      {"library location", {"/opt/KLDClient/KLDLib"}, false},
      {"inspector location", {"/opt/KLDClient/KLDLib/Inspectors"}, false},
      {"site advice location \"site\"", {"/var/opt/KLDClient/__KLDData/site"}, false},
      {"site data location \"/d/site\"", {"/d/site/__Local"}, false},
      {"profile location", {"/d/site/__Local/SiteVars"}, false},
      {"profile file location", {"/d/site/Profile.htm"}, false},
      {"inspector settings", {"HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\"}, false},
      {"site list present", {"True"}, false},
      {"current site present", {"True"}, false},
      {"site instance present", {"False"}, false},
      {"custom site name \"tag\"", {"custom-tag"}, false},
      {"process name 1", {"proc1"}, false},
      {"process by name \"sh\"", {"/usr/bin/sh"}, false},
      {"process active 1", {"True"}, false},
      {"app event \"vi\"", {"True"}, false},
      {"app usage count \"vi\"", {"12"}, false},
      {"process change count", {"3"}, false},
      {"library present \"libEngine.so\"", {"True"}, false},
      {"library present \"libEngine\"", {"False"}, false},
      {"library index present 2", {"False"}, false},
      {"setting \"HKEY_LOCAL_MACHINE\\x\"", {"value of setting"}, false},
      {"setting names \"HKEY_LOCAL_MACHINE\\x\"", {"first", "second"}, false},
      {"dns domain name", {"host.example"}, false},
      {"group 4 of site \"http://site/\"", {"True"}, true},
      {"group 5 of site \"http://site/\"", {"False"}, true},
      {"active action", {"31"}, true},
      {"action 17", {"17"}, true},
      {"current analysis date", {"4294967298"}, true},
      {"pause and trickle", {"True"}, true},
      {"action lock controller", {"1"}, true},
      {"selected relay", {"relay.example:52311"}, true},
      {"next remedon 5", {"7"}, true},
      {"remedon header 1", {"Subject: x"}, true},
      {"header field \"Subject\" of \"Subject: hello\"", {"hello"}, true},
      {"files missing", {"True"}, true},
      {"relevance evaluation", {"False"}, true},
      {"advice change count", {"8"}, true},
      {"any restart pending", {"False"}, true},
      {"restart pending \"kernel\"", {"True"}, true},
  };
  return rows;
}

// The tools' context gets the common answers only. Its refusal of the agent's words thus comes
// from the kind of context and not from empty callbacks in general.
TEST(EngineWords, EachWordGivesWhatItsCallbackAnswered) {
  TestInspectorContext agent;
  FillCommonWords(agent);
  FillAgentWords(agent);
  EvalContext tool;
  FillCommonWords(tool);
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Evaluate(row.text, "string", &agent), row.values);
    if (row.agentOnly)
      EXPECT_THROW(Evaluate(row.text, "string", &tool), NoInspectorContext);
    else
      EXPECT_EQ(Evaluate(row.text, "string", &tool), row.values);
  }
}

// Three ways of having no callback must end alike: an agent context with nothing filled in, a
// tools' context with nothing filled in, and no context.
TEST(EngineWords, EachWordWithoutItsCallbackThrowsNoInspectorContext) {
  TestInspectorContext empty;
  EvalContext emptyTool;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.text);
    EXPECT_THROW(Evaluate(row.text, "string", &empty), NoInspectorContext);
    EXPECT_THROW(Evaluate(row.text, "string", &emptyTool), NoInspectorContext);
    EXPECT_THROW(Evaluate(row.text, "string", nullptr), NoInspectorContext);
  }
}

TEST(EngineWords, ACallbackThatFindsNothingGivesArgumentDoesNotExist) {
  TestInspectorContext agent;
  FillCommonWords(agent);
  FillAgentWords(agent);
  // Some of these never get a fitting answer from a callback, others must be refused by the
  // engine. Action 4294967296 is 2^32 and would become id 0 in 32 bits, which the callback would
  // accept. The setting with %00 would end at the NUL for a C string function, so "Missing" would
  // go unseen and a value come back. The folder with %00 would likewise be taken for "/d".
  for (const char* text : {"action 99", "current action", "process name 2", "remedon header 2",
                           "header field \"To\" of \"Subject: x\"", "setting \"HKEY_LOCAL_MACHINE\\Missing\"",
                           "group 12 of site \"http://site/\"", "action 4294967296",
                           "setting \"HKEY_LOCAL_MACHINE\\x%00Missing\"", "site data location \"/d%00x\""}) {
    SCOPED_TRACE(text);
    // All callbacks are in place here, so the error has to be the one for a missing object and not
    // NoInspectorContext.
    EXPECT_THROW(Evaluate(text, "string", &agent), ArgumentDoesNotExist);
  }
}

}  // namespace
}  // namespace enginetest
