/*
 * Answers the language's phrases from the host's callbacks, the file system and the clock.
 * FindWord turns a phrase into its table row; RunWord calls that row's function, which appends
 * values to out or throws when there is nothing to answer, and then records the inspection with a
 * hash of what it saw. SeesSameState runs a recorded inspection again and compares the hashes. A
 * function whose values alone would hide a change mixes further facts into the state it is handed.
 */
#include "EngineWords.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "InspectorErrors.h"
#include "SettingsManager.h"

namespace engine {

namespace {

// Room for a name that the host writes, its terminating zero included.
constexpr std::size_t kNameBuffer = 1024;

void Put(std::vector<Value>& out, Value value) { out.push_back(std::move(value)); }

// Copies a C text from the host. Null counts as a missing answer. The scan stops one byte past the
// limit, so a text of exactly kMaxValueBytes passes and a longer one is refused without being read
// to its end.
std::string Text(const char* text) {
  if (!text) throw ArgumentDoesNotExist();
  const std::size_t length = ::strnlen(text, kMaxValueBytes + 1);
  if (length > kMaxValueBytes) throw std::bad_alloc();
  return std::string(text, length);
}

// A string argument as a C text for a callback; one holding a NUL byte names
// nothing (its C text would name something else).
const char* CText(const Value& value) {
  if (value.m_text.find('\0') != std::string::npos) throw ArgumentDoesNotExist();
  // The pointer belongs to the value and is good only while that value lives unchanged.
  return value.m_text.c_str();
}

std::uint32_t Unsigned(const Value& value) {
  // Without this check the cast would turn -1 into 4294967295 and so ask the host about some other
  // id.
  if (value.m_integer < 0 || value.m_integer > 0xFFFFFFFFll) throw ArgumentDoesNotExist();
  return static_cast<std::uint32_t>(value.m_integer);
}

// The engine's location factory: the base and the name joined by "/".
void* MakeLocation(const char* base, const char* name) {
  // "/a" or "/a/" with "b" gives "/a/b"; an empty or null base gives just "b". The string is
  // allocated here because it travels through the host as a bare pointer, and Made must receive it
  // to free it.
  std::string* location = new std::string(base ? base : "");
  if (!location->empty() && location->back() != '/') *location += '/';
  *location += name ? name : "";
  return location;
}

// Takes ownership of a location made by MakeLocation, so it is freed even if the copy throws. The
// cast holds only for pointers from that factory; null means that the host made none.
std::string Made(void* location) {
  std::unique_ptr<std::string> owned(static_cast<std::string*>(location));
  if (!owned) throw ArgumentDoesNotExist();
  return *owned;
}

// ---- files ----

void ExistsFile(EvaluationScope&, const Value& path, const Value&, std::vector<Value>& out, std::uint64_t& state) {
  struct stat status;
  // A path with a NUL inside answers False instead of throwing, since stat would see only the part
  // before it. Symbolic links are followed, so a dangling one does not exist.
  const bool exists = path.m_text.find('\0') == std::string::npos && ::stat(path.m_text.c_str(), &status) == 0;
  if (exists) {
    // The answer is just True or False. These fields make a file that was replaced, resized or
    // touched count as a changed state although it still exists.
    const std::int64_t fields[] = {static_cast<std::int64_t>(status.st_ino), static_cast<std::int64_t>(status.st_dev),
                                   static_cast<std::int64_t>(status.st_size), status.st_mtim.tv_sec,
                                   status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec,
                                   static_cast<std::int64_t>(status.st_mode)};
    state = Hash(fields, sizeof fields, state);
  }
  Put(out, Value::Boolean(exists));
}

// ---- the language's own test words ----

void Busy(EvaluationScope& scope, const Value& milliseconds, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // Clamps the time to between 0 and 600000 milliseconds, so a negative number means no wait and
  // the longest run is ten minutes.
  const std::int64_t ms = milliseconds.m_integer < 0 ? 0 : milliseconds.m_integer > 600000 ? 600000 : milliseconds.m_integer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Being volatile keeps the compiler from removing a loop whose result nobody uses.
  volatile std::uint64_t work = 0;
  // The test comes last, so even a time of 0 yields once and does one batch of work.
  do {
    scope.Yield();
    for (int i = 0; i < 2000; ++i) work = work * 6364136223846793005ull + 1;
  } while (std::chrono::steady_clock::now() < end);
  Put(out, Value::Boolean(true));
}

// Puts out no value whatever the table's result type says. As it throws, RunWord never gets as far
// as recording it, so SeesSameState need not handle this exception.
void Error(EvaluationScope&, const Value& text, const Value&, std::vector<Value>&, std::uint64_t&) {
  throw UserDefinedInspectionError(text.m_text.data(), static_cast<std::uint32_t>(text.m_text.size()));
}

// ---- storage ----

template <const char* (*const InspectorStorageWords::*Word)()>
void StorageText(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // The callback to use is a template argument, so one function serves several rows of the table.
  // Text copies the result at once, and the value then no longer depends on the host's memory.
  Put(out, Value::String(Text(Need(scope.Storage().*Word)())));
}

void SiteAdviceLocation(EvaluationScope& scope, const Value& name, const Value&, std::vector<Value>& out,
                        std::uint64_t&) {
  // The host receives MakeLocation as its factory and hands back the location as a bare pointer,
  // which Made copies and frees.
  Put(out, Value::String(Made(Need(scope.Storage().InspectorSiteAdviceLocation)(MakeLocation, CText(name)))));
}

void SiteDataLocation(EvaluationScope& scope, const Value& folder, const Value&, std::vector<Value>& out,
                      std::uint64_t&) {
  Put(out, Value::String(Made(Need(scope.Storage().InspectorSiteDataLocation)(MakeLocation, CText(folder)))));
}

// Used where a callback needs a site to work on: no current site means no answer. The word
// "current site present" instead reports the same null as False.
const void* CurrentSite(EvaluationScope& scope) {
  const void* site = Need(scope.Sites().GetCurrentSiteMap)();
  if (!site) throw ArgumentDoesNotExist();
  return site;
}

void ProfileLocation(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // The callback is fetched before the current site is asked for, so a failure in Need comes
  // first.
  auto word = Need(scope.Storage().InspectorProfileLocation);
  Put(out, Value::String(Made(word(MakeLocation, CurrentSite(scope)))));
}

void ProfileFileLocation(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  auto word = Need(scope.Storage().InspectorProfileFileLocation);
  Put(out, Value::String(Made(word(MakeLocation, CurrentSite(scope)))));
}

// ---- sites ----

template <const void* (*const InspectorSiteWords::*Word)()>
void SitePresent(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  Put(out, Value::Boolean(Need(scope.Sites().*Word)() != nullptr));
}

void Group(EvaluationScope& scope, const Value& id, const Value& site, std::vector<Value>& out, std::uint64_t&) {
  // A group the host does not know throws, while a known group that is not relevant answers False;
  // the two must stay apart.
  InspectorGroupData data;
  if (!Need(scope.Sites().GetGroupFromId)(Unsigned(id), CText(site), &data, nullptr))
    throw ArgumentDoesNotExist();
  Put(out, Value::Boolean(data.m_relevant != 0));
}

void CustomSiteName(EvaluationScope& scope, const Value& tag, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // Starting from zeros, a lookup that writes nothing gives an empty text. The last byte is set to
  // 0 afterwards, so the text ends inside the buffer whatever was written.
  unsigned char buffer[kNameBuffer] = {0};
  Need(scope.Sites().LookupCustomSiteName)(ConstData(tag.m_text), buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = 0;
  Put(out, Value::String(reinterpret_cast<const char*>(buffer)));
}

// ---- actions and analyses ----

void ActiveAction(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t& state) {
  InspectorActionData data;
  if (!Need(scope.Agent().GetActiveActionData)(&data)) throw ArgumentDoesNotExist();
  // The answer carries just the message id, so the rest of the record is hashed too and a change
  // in another field is noticed. The hash stops before m_findActionParameter, so neither that
  // member nor anything after it counts.
  state = Hash(&data, offsetof(InspectorActionData, m_findActionParameter), state);
  Put(out, Value::Integer(data.m_messageId));
}

// Works as ActiveAction does, with the host's current action as the source.
void CurrentAction(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t& state) {
  InspectorActionData data;
  if (!Need(scope.Agent().GetCurrentActionData)(&data)) throw ArgumentDoesNotExist();
  state = Hash(&data, offsetof(InspectorActionData, m_findActionParameter), state);
  Put(out, Value::Integer(data.m_messageId));
}

// Looks the action up by id; an id outside the 32-bit range is refused by Unsigned before the host
// is asked.
void Action(EvaluationScope& scope, const Value& id, const Value&, std::vector<Value>& out, std::uint64_t& state) {
  InspectorActionData data;
  if (!Need(scope.Agent().GetActionDataById)(Unsigned(id), &data, nullptr)) throw ArgumentDoesNotExist();
  state = Hash(&data, offsetof(InspectorActionData, m_findActionParameter), state);
  Put(out, Value::Integer(data.m_messageId));
}

// The test words' record: every byte, padding included, starts as 0 so that
// the hex text shows only what the host wrote.
struct ActionRecord {
  ActionRecord() {
    std::memset(m_bytes, 0, sizeof m_bytes);
    // The record is built inside the zeroed bytes, so m_data points into this very object. A copy
    // would still point at the original's bytes, so use the record where it was made.
    m_data = new (m_bytes) InspectorActionData;
  }
  // Byte n of the record is found at characters 2n and 2n + 1, in memory order; a byte of 0x1f
  // gives "1f".
  std::string Hex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : m_bytes) {
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
    return text;
  }
  // The alignment lets a record be constructed in what is otherwise a plain byte array.
  alignas(InspectorActionData) unsigned char m_bytes[sizeof(InspectorActionData)];
  InspectorActionData* m_data;
};

// Mixes nothing into the state itself: the text holds the whole record, and RunWord hashes the
// text.
void ActiveActionRecord(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  ActionRecord record;
  if (!Need(scope.Agent().GetActiveActionData)(record.m_data)) throw ArgumentDoesNotExist();
  Put(out, Value::String(record.Hex()));
}

void CurrentActionRecord(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  ActionRecord record;
  if (!Need(scope.Agent().GetCurrentActionData)(record.m_data)) throw ArgumentDoesNotExist();
  Put(out, Value::String(record.Hex()));
}

// The same hex text for the action with the given id.
void ActionRecordById(EvaluationScope& scope, const Value& id, const Value&, std::vector<Value>& out, std::uint64_t&) {
  ActionRecord record;
  if (!Need(scope.Agent().GetActionDataById)(Unsigned(id), record.m_data, nullptr)) throw ArgumentDoesNotExist();
  Put(out, Value::String(record.Hex()));
}

// The parameter lookup the host stored at offset 96 of the action's record.
void ActionParameter(EvaluationScope& scope, const Value& name, const Value& id, std::vector<Value>& out,
                     std::uint64_t&) {
  ActionRecord record;
  if (!Need(scope.Agent().GetActionDataById)(Unsigned(id), record.m_data, nullptr)) throw ArgumentDoesNotExist();
  bool (*lookup)(const ConstData&, ConstData&) = nullptr;
  // Copying the bytes reads the pointer without relying on a member's type. The offset is part of
  // the layout agreed with the host, so fields before it must not move.
  std::memcpy(&lookup, record.m_bytes + 96, sizeof lookup);
  ConstData value;
  if (!Need(lookup)(ConstData(name.m_text), value)) throw ArgumentDoesNotExist();
  // The lookup returns a pointer range rather than a text of its own, so its characters are copied
  // into the value right away.
  Put(out, Value::String(std::string(value.Chars(), value.Length())));
}

void AnalysisDate(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  InspectorAnalysisData data;
  if (!Need(scope.Agent().GetCurrentAnalysisData)(&data)) throw ArgumentDoesNotExist();
  // Joins the two halves of the date: high 1 and low 2 give 4294967298. The high half is widened
  // first, because shifting a 32-bit number by 32 is undefined.
  Put(out, Value::Integer(static_cast<std::int64_t>((static_cast<std::uint64_t>(data.m_dateHigh) << 32) | data.m_dateLow)));
}

void Pause(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // True says merely that the callback returned; it does not report what the host did.
  Need(scope.Agent().Pause)(scope.Context());
  Put(out, Value::Boolean(true));
}

void Trickle(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  Need(scope.Agent().Trickle)(scope.Context());
  Put(out, Value::Boolean(true));
}

void LockController(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  InspectorSystemData data;
  if (!Need(scope.Agent().GetInspectorSystemData)(&data)) throw ArgumentDoesNotExist();
  Put(out, Value::Integer(data.m_actionLockController));
}

void SelectedRelay(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // A null entry from the host becomes a missing answer in Text, not an empty string.
  Put(out, Value::String(Text(Need(scope.Agent().SelectedHostSelectorEntry)())));
}

// ---- content messages ----

void NextRemedon(EvaluationScope& scope, const Value& index, const Value&, std::vector<Value>& out, std::uint64_t&) {
  auto word = Need(scope.Agent().FRGetRemedonProperties);
  InspectorRemedonData data;
  // The same field carries the question and the answer: the index asked about goes in, and
  // whatever the host leaves there is returned.
  data.m_index = Unsigned(index);
  if (!word(CurrentSite(scope), &data, false)) throw ArgumentDoesNotExist();
  Put(out, Value::Integer(data.m_index));
}

void RemedonHeader(EvaluationScope& scope, const Value& index, const Value&, std::vector<Value>& out, std::uint64_t&) {
  const AgentInspectorWords& agent = scope.Agent();
  // Both callbacks are fetched before either is used, so the size is never asked for when the read
  // could not follow.
  auto size = Need(agent.FRGetRemedonHeaderSize);
  auto read = Need(agent.FRGetRemedonHeaderData);
  InspectorRemedonData data;
  data.m_index = Unsigned(index);
  if (!size(&data)) throw ArgumentDoesNotExist();
  // A header larger than any value is refused before anything is allocated.
  if (data.m_headerSize > kMaxValueBytes) throw std::bad_alloc();
  // The host writes straight into this string, which already has the size it announced. An empty
  // header passes no buffer, skips the read and answers with an empty text.
  std::string header(data.m_headerSize, '\0');
  data.m_headerBuffer = header.empty() ? nullptr : &header[0];
  if (!header.empty() && !read(&data)) throw ArgumentDoesNotExist();
  Put(out, Value::String(std::move(header)));
}

void HeaderField(EvaluationScope& scope, const Value& name, const Value& header, std::vector<Value>& out,
                 std::uint64_t&) {
  auto word = Need(scope.Agent().FRGetRemedonHeader);
  // The phrase reads "header field <name> of <header>", so the name is the first argument, while
  // the callback wants the header text first.
  ConstData text(header.m_text), wanted(name.m_text), value, rest;
  word(text, wanted, value, rest);
  // A null start means that the field is absent. An empty value with a valid start passes and
  // gives an empty text.
  if (!value.m_start || !value.Valid()) throw ArgumentDoesNotExist();
  if (value.Length() > kMaxValueBytes) throw std::bad_alloc();
  Put(out, Value::String(std::string(value.Chars(), value.Length())));
}

template <bool (*const AgentInspectorWords::*Word)()>
void AgentFlag(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // Serves the yes-or-no callbacks that take no argument, with the member to call fixed by the
  // template argument.
  Put(out, Value::Boolean(Need(scope.Agent().*Word)()));
}

void RestartPending(EvaluationScope& scope, const Value& name, const Value&, std::vector<Value>& out, std::uint64_t&) {
  Put(out, Value::Boolean(Need(scope.Agent().IsRestartPending)(ConstData(name.m_text))));
}

void AdviceChangeCount(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  Put(out, Value::Integer(Need(scope.Agent().GetChangeCount)()));
}

// ---- processes ----

void ProcessName(EvaluationScope& scope, const Value& index, const Value&, std::vector<Value>& out, std::uint64_t&) {
  char name[kNameBuffer] = {0};
  // The callback requires this argument, but the word makes no use of what comes back in it.
  bool first = false;
  if (!Need(scope.Processes().GetProcessName)(Unsigned(index), name, first)) throw ArgumentDoesNotExist();
  name[sizeof name - 1] = 0;
  Put(out, Value::String(name));
}

void ProcessActive(EvaluationScope& scope, const Value& index, const Value&, std::vector<Value>& out, std::uint64_t&) {
  Put(out, Value::Boolean(Need(scope.Processes().GetProcessActive)(Unsigned(index))));
}

template <bool (*const InspectorProcessWords::*Word)(const char*, unsigned long, char*)>
void ProcessByName(EvaluationScope& scope, const Value& name, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // The name goes in with its length, and the host writes the name it found into this buffer. No
  // match is a missing answer, not an empty text.
  char full[kNameBuffer] = {0};
  if (!Need(scope.Processes().*Word)(name.m_text.data(), name.m_text.size(), full)) throw ArgumentDoesNotExist();
  full[sizeof full - 1] = 0;
  Put(out, Value::String(full));
}

void AppEvent(EvaluationScope& scope, const Value& name, const Value&, std::vector<Value>& out, std::uint64_t&) {
  Put(out, Value::Boolean(Need(scope.Processes().FindAppEvent)(name.m_text.data(), name.m_text.size(), nullptr)));
}

void AppUsageCount(EvaluationScope& scope, const Value& name, const Value&, std::vector<Value>& out, std::uint64_t&) {
  InspectorAppUsage usage;
  // An application without a usage record throws, so a count of 0 always comes from a record the
  // host supplied.
  if (!Need(scope.Processes().GetAppUsage)(ConstData(name.m_text), &usage)) throw ArgumentDoesNotExist();
  Put(out, Value::Integer(usage.m_count));
}

void ProcessChangeCount(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  Put(out, Value::Integer(Need(scope.Processes().GetProcessChangeCount)()));
}

// ---- libraries, settings, host ----

void LibraryPresent(EvaluationScope& scope, const Value& name, const Value&, std::vector<Value>& out, std::uint64_t&) {
  // A library that is not found is an ordinary False here, not an error.
  Put(out, Value::Boolean(Need(scope.Libraries().GetLibraryByName)(name.m_text.data(), name.m_text.size()) != nullptr));
}

void LibraryIndexPresent(EvaluationScope& scope, const Value& index, const Value&, std::vector<Value>& out,
                         std::uint64_t&) {
  // A null result gives False, but an index that is negative or above 4294967295 throws in
  // Unsigned.
  Put(out, Value::Boolean(Need(scope.Libraries().GetLibraryByIndex)(Unsigned(index)) != nullptr));
}

void Setting(EvaluationScope& scope, const Value& path, const Value&, std::vector<Value>& out, std::uint64_t&) {
  InspectorSettingData data;
  // A setting that exists without a value is treated like one that does not exist.
  if (!Need(scope.Settings().GetSettingData)(CText(path), data) || !data.m_value) throw ArgumentDoesNotExist();
  Put(out, Value::String(Text(data.m_value)));
}

void SettingNames(EvaluationScope& scope, const Value& prefix, const Value&, std::vector<Value>& out, std::uint64_t&) {
  auto next = Need(scope.Settings().GetNextSettingData);
  const char* text = CText(prefix);
  // Nothing in the loop changes the handle, so the callback itself has to move it on from -1 to
  // reach the next setting.
  int handle = -1;
  InspectorSettingData data;
  while (next(text, handle, data)) {
    // Ends the listing if the host keeps returning settings without end. The count includes values
    // that were in out before this word ran.
    if (out.size() >= kMaxPluralValues) throw std::bad_alloc();
    scope.Yield();
    // A setting without a name still takes its place as an empty text; passing null to Text would
    // throw and lose the whole listing.
    Put(out, Value::String(data.m_name ? Text(data.m_name) : std::string()));
  }
}

void DnsDomainName(EvaluationScope& scope, const Value&, const Value&, std::vector<Value>& out, std::uint64_t&) {
  char* name = nullptr;
  // The host allocates the name through this function, so it comes from malloc and must be
  // released with free.
  const bool found = Need(scope.Host().GetDnsDomainName)(&name, [](unsigned long size) { return std::malloc(size); });
  // Ownership is taken before the result is checked, so the name is freed when the call failed and
  // also when Text throws.
  std::unique_ptr<char, void (*)(void*)> owned(name, std::free);
  if (!found || !name) throw ArgumentDoesNotExist();
  Put(out, Value::String(Text(name)));
}

// The current time, as "Sun, 27 Dec 2026 03:56:13 +0000" (UTC).
void Now(EvaluationScope&, const Value&, const Value&, std::vector<Value>& out, std::uint64_t& state) {
  const std::time_t seconds = std::time(nullptr);
  std::tm parts;
  ::gmtime_r(&seconds, &parts);
  char text[64];
  // The day and month names follow the program's locale and are English in the C locale.
  const std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &parts);
  const std::int64_t stamp = seconds;
  // The state changes with each second, so a recorded "now" is soon seen as out of date.
  state = Hash(&stamp, sizeof stamp, state);
  Put(out, Value::String(std::string(text, length)));
}

// Gives the StorageText function for one storage callback. In the rows below come the phrase, the
// kind of the first argument, the words that join a second one, its kind, the result type, two
// flags and the function. The row for "group" thus takes an integer, "of site" and a string.
#define KLD_TEXT(Word) &StorageText<&InspectorStorageWords::Word>
using A = ArgumentKind;
using T = ValueType;

// Sorted by nothing; FindWord searches linearly (the table is small).
const WordEntry kWords[] = {
    {"exists file", A::String, nullptr, A::None, T::Boolean, false, false, ExistsFile},
    {"busy", A::Integer, nullptr, A::None, T::Boolean, false, true, Busy},
    {"error", A::String, nullptr, A::None, T::Boolean, false, true, Error},
    {"executable location", A::None, nullptr, A::None, T::String, false, false, KLD_TEXT(GetExecutableLocation)},
    {"global location", A::None, nullptr, A::None, T::String, false, false, KLD_TEXT(GetGlobalLocation)},
    {"library location", A::None, nullptr, A::None, T::String, false, false, KLD_TEXT(GetLibLocation)},
    {"inspector location", A::None, nullptr, A::None, T::String, false, false, KLD_TEXT(GetInspectLocation)},
    {"site advice location", A::String, nullptr, A::None, T::String, false, false, SiteAdviceLocation},
    {"site data location", A::String, nullptr, A::None, T::String, false, false, SiteDataLocation},
    {"profile location", A::None, nullptr, A::None, T::String, false, false, ProfileLocation},
    {"profile file location", A::None, nullptr, A::None, T::String, false, false, ProfileFileLocation},
    {"inspector settings", A::None, nullptr, A::None, T::String, false, false, KLD_TEXT(InspectorSettings)},
    {"site list present", A::None, nullptr, A::None, T::Boolean, false, false, SitePresent<&InspectorSiteWords::GetSiteMapList>},
    {"current site present", A::None, nullptr, A::None, T::Boolean, false, false, SitePresent<&InspectorSiteWords::GetCurrentSiteMap>},
    {"site instance present", A::None, nullptr, A::None, T::Boolean, false, false, SitePresent<&InspectorSiteWords::GetSiteMapInstance>},
    {"group", A::Integer, "of site", A::String, T::Boolean, false, false, Group},
    {"custom site name", A::String, nullptr, A::None, T::String, false, false, CustomSiteName},
    {"active action", A::None, nullptr, A::None, T::Integer, false, false, ActiveAction},
    {"current action", A::None, nullptr, A::None, T::Integer, false, false, CurrentAction},
    {"action", A::Integer, nullptr, A::None, T::Integer, false, false, Action},
    {"active action record", A::None, nullptr, A::None, T::String, false, false, ActiveActionRecord},
    {"current action record", A::None, nullptr, A::None, T::String, false, false, CurrentActionRecord},
    {"action record", A::Integer, nullptr, A::None, T::String, false, false, ActionRecordById},
    {"action parameter", A::String, "of action", A::Integer, T::String, false, false, ActionParameter},
    {"current analysis date", A::None, nullptr, A::None, T::Integer, false, false, AnalysisDate},
    {"pause", A::None, nullptr, A::None, T::Boolean, false, true, Pause},
    {"trickle", A::None, nullptr, A::None, T::Boolean, false, true, Trickle},
    {"action lock controller", A::None, nullptr, A::None, T::Integer, false, false, LockController},
    {"selected relay", A::None, nullptr, A::None, T::String, false, false, SelectedRelay},
    {"next remedon", A::Integer, nullptr, A::None, T::Integer, false, false, NextRemedon},
    {"remedon header", A::Integer, nullptr, A::None, T::String, false, false, RemedonHeader},
    {"header field", A::String, "of", A::String, T::String, false, false, HeaderField},
    {"files missing", A::None, nullptr, A::None, T::Boolean, false, false, AgentFlag<&AgentInspectorWords::FilesMissing>},
    {"relevance evaluation", A::None, nullptr, A::None, T::Boolean, false, false, AgentFlag<&AgentInspectorWords::RelevanceEvaluation>},
    {"advice change count", A::None, nullptr, A::None, T::Integer, false, false, AdviceChangeCount},
    {"any restart pending", A::None, nullptr, A::None, T::Boolean, false, false, AgentFlag<&AgentInspectorWords::IsAnyRestartPending>},
    {"restart pending", A::String, nullptr, A::None, T::Boolean, false, false, RestartPending},
    {"process name", A::Integer, nullptr, A::None, T::String, false, false, ProcessName},
    {"process by name", A::String, nullptr, A::None, T::String, false, false, ProcessByName<&InspectorProcessWords::GetProcessByName>},
    {"process active", A::Integer, nullptr, A::None, T::Boolean, false, false, ProcessActive},
    {"active process by name", A::String, nullptr, A::None, T::String, false, false, ProcessByName<&InspectorProcessWords::GetProcessActiveByName>},
    {"app event", A::String, nullptr, A::None, T::Boolean, false, false, AppEvent},
    {"app usage count", A::String, nullptr, A::None, T::Integer, false, false, AppUsageCount},
    {"process change count", A::None, nullptr, A::None, T::Integer, false, false, ProcessChangeCount},
    {"library present", A::String, nullptr, A::None, T::Boolean, false, false, LibraryPresent},
    {"library index present", A::Integer, nullptr, A::None, T::Boolean, false, false, LibraryIndexPresent},
    {"setting", A::String, nullptr, A::None, T::String, false, false, Setting},
    {"setting names", A::String, nullptr, A::None, T::String, true, false, SettingNames},
    {"now", A::None, nullptr, A::None, T::String, false, false, Now},
    {"dns domain name", A::None, nullptr, A::None, T::String, false, false, DnsDomainName},
};
#undef KLD_TEXT

std::uint64_t StateOf(const std::vector<Value>& values, std::size_t from, std::uint64_t state) {
  // Values before from belong to earlier words and are left out. The incoming state already holds
  // what the word mixed in itself, and the order of the values matters.
  for (std::size_t i = from; i < values.size(); ++i) state = HashValue(values[i], state);
  return state;
}

}  // namespace

// Needs an exact match, capital letters included, and returns null for an unknown phrase. The
// result points into a static table, so it can be kept for as long as the program runs.
const WordEntry* FindWord(const std::string& phrase) {
  for (const WordEntry& word : kWords)
    if (phrase == word.m_phrase) return &word;
  return nullptr;
}

void RunWord(EvaluationScope& scope, const WordEntry& word, const Value& first, const Value& second,
             std::vector<Value>& out) {
  scope.BeforeInspection();
  // out may already hold other words' values, so the place where this word's own begin is noted
  // before it runs.
  const std::size_t from = out.size();
  // With no bytes to mix in, this is simply the starting seed. SeesSameState must start from the
  // same one, or the hashes could never match.
  std::uint64_t state = Hash(nullptr, 0);
  word.m_run(scope, first, second, out, state);
  // Reached only when the word returned normally; one that throws leaves no record.
  scope.Record(word, first, second, StateOf(out, from, state));
}

bool SeesSameState(EvaluationScope& scope, const Inspection& inspection) {
  // The values go into a list of their own and nothing is recorded. If the first run began at
  // position 2 of its out, starting at 0 here still hashes the same values.
  std::vector<Value> values;
  std::uint64_t state = Hash(nullptr, 0);
  // Stands outside the try, so an exception from it reaches the caller and is not taken for a
  // changed state.
  scope.BeforeInspection();
  try {
    inspection.m_word->m_run(scope, inspection.m_first, inspection.m_second, values, state);
  } catch (const ArgumentDoesNotExist&) {
    // A recorded inspection once gave an answer, so finding none now means that the state has
    // changed. The same holds for the other exceptions caught below; any further type passes on to
    // the caller.
    return false;
  } catch (const NoInspectorContext&) {
    return false;
  } catch (const ValueNotConverted&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return StateOf(values, 0, state) == inspection.m_state;
}

}  // namespace engine
