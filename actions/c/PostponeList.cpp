/*
 * Keeps the list of postponed actions in memory and in one file, so that postponements outlast the
 * agent process. Entries are found by action id; taking one hides it from the queries, and it is
 * removed later by DropTakenPostponements unless it is held. WritePostponeList writes a marked
 * sequence of strings and 32-bit words, and ReadPostponeList takes it back through
 * AddPostponedAction. Restart and shutdown entries are also tied to the boot time stored in the
 * options: once the machine has booted again, reading leaves them out.
 */
#include "PostponeList.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "ActionPorts.h"
#include "ActionServices.h"
#include "ByteOrder.h"
#include "FileHandle.h"
#include "FileReader.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "Numeral.h"
#include "OptionsManager.h"
#include "StoragePath.h"
#include "StringRecord.h"
#include "UnixPlatform.h"

namespace {

// Type 0 and a type without a row both become "unknown", which CommandFromName turns back into 0.
const char* CommandName(ActionShellParser::CommandType type) {
  if (type == 0) return "unknown";
  const ActionShellParser::CommandRow* row = ActionShellParser::FindRow(type);
  return row ? row->keyword : "unknown";
}

// 0, 31 or 32 for the three names the file may hold; false otherwise.
bool CommandFromName(const Stringy& name, ActionShellParser::CommandType& type) {
  if (name == "unknown") {
    type = 0;
  } else if (name == "restart") {
    type = ActionShellParser::cRestart;
  } else if (name == "shutdown") {
    type = ActionShellParser::cShutdown;
  } else {
    return false;
  }
  return true;
}

void WriteWord(FileWriter& writer, std::uint32_t value) {
  // Highest byte first whatever the processor's order: 258 is written as 0, 0, 1, 2, and ReadWord
  // puts it together the same way.
  unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  writer << ConstData(bytes, 4);
}

std::uint32_t ReadWord(FileReader& reader) {
  unsigned char bytes[4];
  reader >> Data(bytes, 4);
  // Each byte is widened to unsigned before the shift; a plain byte would become a signed int, and
  // 128 shifted by 24 does not fit there.
  return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
         std::uint32_t(bytes[3]);
}

}  // namespace

PostponeList& PostponeList::The() {
  static PostponeList list(FileLocation(StoragePath::GetGlobalLocation(), "__PostponeList"));
  return list;
}

PostponeList::PostponeList(const FileLocation& file) : m_file(file) {}

Instant PostponeList::ServerDate() { return ActionPorts::The().ServerDate(); }
long PostponeList::BootSeconds() { return ActionServices::The().BootSecondsSince1970(); }
Stringy PostponeList::StoredBootTime() { return OptionsManager::The().GetActionPostponedBootTime(); }
void PostponeList::StoreBootTime(const Stringy& text) { OptionsManager::The().SetActionPostponedBootTime(text); }

PostponeList::Entry* PostponeList::Find(std::uint32_t actionId) {
  for (Entry& e : m_entries) {
    if (e.actionId == actionId) return &e;
  }
  return nullptr;
}

const PostponeList::Entry* PostponeList::Find(std::uint32_t actionId) const {
  for (const Entry& e : m_entries) {
    if (e.actionId == actionId) return &e;
  }
  return nullptr;
}

void PostponeList::AddPostponedAction(std::uint32_t actionId, Instant due, bool useDelay, std::uint32_t autoRunSeconds,
                                      ActionShellParser::CommandType commandType) {
  // Only entries with a command type need the boot time, because a boot settles a restart or
  // shutdown but not other postponed actions.
  if (commandType != 0) RecordPostponedBootTime();
  Entry* entry = Find(actionId);
  if (!entry) {
    m_entries.emplace_front();
    entry = &m_entries.front();
    entry->actionId = actionId;
  }
  entry->due = due;
  entry->useDelay = useDelay;
  entry->autoRunSeconds = autoRunSeconds;
  entry->commandType = commandType;
  // Postponing an action again revives an entry that was already taken, with the new due time and
  // settings.
  entry->taken = false;
  entry->held = false;
}

bool PostponeList::TakePostponedEntry(std::uint32_t actionId) {
  Entry* entry = Find(actionId);
  // A second take of the same entry gives false, so an action is handed out once per postponement.
  if (!entry || entry->taken) return false;
  entry->taken = true;
  return true;
}

void PostponeList::HoldPostponedEntry(std::uint32_t actionId) {
  Entry* entry = Find(actionId);
  // A held entry stays hidden from the queries like other taken ones, but it survives
  // DropTakenPostponements and is still written to the file.
  if (entry && entry->taken) entry->held = true;
}

void PostponeList::ReleaseHeldPostponements() {
  for (Entry& e : m_entries) e.held = false;
  WritePostponeList();
}

bool PostponeList::IsPostponed(std::uint32_t actionId) const {
  const Entry* entry = Find(actionId);
  return entry && !entry->taken;
}

bool PostponeList::NextPostponed(const Entry*& cursor) const {
  auto it = m_entries.begin();
  // The cursor is the address of the entry returned last, and null starts at the front. If that
  // entry has left the list, the search reaches the end and the walk stops with false.
  if (cursor) {
    while (it != m_entries.end() && &*it != cursor) ++it;
    if (it != m_entries.end()) ++it;
  }
  for (; it != m_entries.end(); ++it) {
    if (!it->taken) {
      cursor = &*it;
      return true;
    }
  }
  cursor = nullptr;
  return false;
}

void PostponeList::DropTakenPostponements() {
  m_entries.remove_if([](const Entry& e) { return e.taken && !e.held; });
}

void PostponeList::DropRestartPostponements() {
  m_entries.remove_if([](const Entry& e) { return e.commandType != 0; });
}

void PostponeList::ClearPostponeList() { m_entries.clear(); }

std::uint32_t PostponeList::SecondsUntilNextPostponed() {
  const Instant now = ServerDate();
  // The largest 32-bit number of seconds is both the answer for a list without waiting entries and
  // the cap that keeps the cast below in range. A due time 2.9 seconds ahead gives 2, and one
  // already past gives 0.
  Instant earliest = now + TimeInterval(4294967295LL * 1000000);
  for (const Entry& e : m_entries) {
    if (!e.taken && e.due < earliest) earliest = e.due;
  }
  if (earliest <= now) return 0;
  return static_cast<std::uint32_t>((earliest - now).Microseconds() / 1000000);
}

bool PostponeList::BootChangedSincePostponement() {
  // The comparison is made once and its answer kept. An unknown boot time, or none stored, counts
  // as a changed boot, so old restart entries are not trusted to belong to this one.
  if (!m_bootChecked) {
    m_bootChecked = true;
    const long boot = BootSeconds();
    const Stringy stored = StoredBootTime();
    m_bootChanged = boot == 0 || stored.GetLength() == 0 || !(UnixPlatform::BootTimeText(boot) == stored);
  }
  return m_bootChanged;
}

void PostponeList::RecordPostponedBootTime() {
  if (!BootChangedSincePostponement()) return;
  const long boot = BootSeconds();
  StoreBootTime(boot == 0 ? Stringy() : UnixPlatform::BootTimeText(boot));
  // From here on the stored time belongs to this boot, so restart entries added now are kept if
  // the list is read again.
  m_bootChanged = false;
}

bool PostponeList::WriteBeside(const FileLocation& temporary) const {
  try {
    FileUtilities::ForceNonexistence(temporary);
    FileWritingPath path(temporary, FileWritingPath::OpenNewFile(), AdviceFileTypes::Miscellany());
    FileWriter writer(path, 0);
    WriteStringy(Stringy("PostponeListStart"), writer);
    WriteStringy(Stringy(m_runAll ? "RunAllOn" : "RunAllOff"), writer);
    for (const Entry& e : m_entries) {
      // An entry that is taken and not held is finished business and must not come back after a
      // restart of the agent.
      if (e.taken && !e.held) continue;
      WriteStringy(Stringy(std::to_string(e.actionId).c_str()), writer);
      WriteStringy(Stringy(CommandName(e.commandType)), writer);
      WriteStringy(Stringy(e.useDelay ? "UseDelay" : "NotUseDelay"), writer);
      WriteWord(writer, e.autoRunSeconds);
      WriteWord(writer, static_cast<std::uint32_t>(e.due.Microseconds() / 1000000));
    }
    WriteStringy(Stringy("PostponeListEnd"), writer);
    // Flushed before the caller renames the file, so the list's name is not given to contents
    // still waiting to be written.
    path.Flush();
    return true;
  } catch (...) {
    return false;
  }
}

void PostponeList::WritePostponeList() {
  // With an empty path the list lives in memory only.
  if (!*m_file.FullPathName()) return;
  const std::string temporaryName = std::string(m_file.FullPathName()) + ".new";
  const FileLocation temporary(temporaryName.c_str());
  // The old list stays in place until the rename replaces it in one step, so a failed write costs
  // only the new state.
  if (WriteBeside(temporary) && std::rename(temporaryName.c_str(), m_file.FullPathName()) == 0) return;
  try {
    FileUtilities::ForceNonexistence(temporary);
  } catch (...) {
  }
}

void PostponeList::ReadPostponeList() {
  ClearPostponeList();
  if (!*m_file.FullPathName()) return;
  try {
    FileReadingPath path(m_file);
    FileReader reader(path, 0);
    Stringy text;
    ReadStringy(text, reader);
    if (!(text == "PostponeListStart")) return;
    ReadStringy(text, reader);
    if (text == "RunAllOn") {
      m_runAll = true;
    } else if (text == "RunAllOff") {
      m_runAll = false;
    } else {
      return;
    }
    for (;;) {
      ReadStringy(text, reader);
      if (text == "PostponeListEnd") return;
      std::uint32_t actionId = 0;
      if (!ConstDataToUint32(ConstData(text.Text()), actionId)) return;
      ReadStringy(text, reader);
      ActionShellParser::CommandType type = 0;
      if (!CommandFromName(text, type)) return;
      ReadStringy(text, reader);
      bool useDelay = false;
      if (text == "UseDelay") {
        useDelay = true;
      } else if (!(text == "NotUseDelay")) {
        return;
      }
      const std::uint32_t autoRun = ReadWord(reader);
      const std::uint32_t due = ReadWord(reader);
      // Tested only after both words are read, so that the reader stands at the start of the next
      // record when this one is skipped.
      if (type != 0 && BootChangedSincePostponement()) continue;
      AddPostponedAction(actionId, Instant(static_cast<std::int64_t>(due) * 1000000), useDelay, autoRun, type);
    }
  } catch (...) {
    // A missing or damaged file: what was read so far stays.
  }
}
