#include "ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "InspectorContext.h"

namespace {

constexpr std::size_t kNameLimit = 1024;
constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD in /proc/<pid>/stat's flags
constexpr const char* kSettingsKey = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

// A usage setting is on when its value is present, shorter than 10 bytes and
// begins with "1".
const char* SettingValue(const char* name) {
  if (!ProcessTable::s_readSetting) return nullptr;
  const std::string section = std::string(kSettingsKey) + name;
  return ProcessTable::s_readSetting(section.c_str(), "value");
}

bool SettingOn(const char* name) {
  const char* value = SettingValue(name);
  if (!value) return false;
  const std::size_t length = std::strlen(value);
  return length > 0 && length < 10 && value[0] == '1';
}

std::string SettingText(const char* name, std::size_t limit) {
  const char* value = SettingValue(name);
  if (!value) return std::string();
  const std::size_t length = std::strlen(value);
  return length < limit ? std::string(value, length) : std::string();
}

// The whole small file, or empty.
std::string ReadSmallFile(const char* path, std::size_t limit) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while (text.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Seconds since the epoch at boot, from /proc/stat's "btime"; 0 when unknown.
long long BootTime() {
  static const long long bootTime = [] {
    const std::string stat = ReadSmallFile("/proc/stat", 1 << 20);
    const std::size_t at = stat.find("\nbtime ");
    return at == std::string::npos ? 0ll : std::atoll(stat.c_str() + at + 7);
  }();
  return bootTime;
}

// The process's short name and start time from /proc/<pid>/stat; false for
// kernel threads and vanished processes.
bool ReadProcessStat(const char* pid, std::string& name, Instant& start) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  const std::string stat = ReadSmallFile(path.c_str(), 8192);
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  name.assign(stat, open + 1, close - open - 1);
  // Fields after the name, counted from 3 (state).
  const char* cursor = stat.c_str() + close + 1;
  unsigned long flags = 0;
  unsigned long long startTicks = 0;
  for (int field = 3; field <= 22 && *cursor; ++field) {
    while (*cursor == ' ') ++cursor;
    if (field == 9) flags = std::strtoul(cursor, nullptr, 10);
    if (field == 22) startTicks = std::strtoull(cursor, nullptr, 10);
    while (*cursor && *cursor != ' ') ++cursor;
  }
  if (flags & kKernelThread) return false;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long long boot = BootTime();
  start = (boot > 0 && ticks > 0)
              ? Instant((boot + static_cast<long long>(startTicks / ticks)) * 1000000ll +
                        static_cast<long long>(startTicks % ticks) * 1000000ll / ticks)
              : Instant();
  return true;
}

std::uint64_t BigEndian(const unsigned char* p, int n) {
  std::uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 8 | p[i];
  return value;
}

}  // namespace

// ---- ConfigFlag ----

bool ConfigFlag::Set(const ConstData& text) {
  const std::string fresh(text.Chars(), text.Length());
  if (fresh.size() == m_text.size() && ::strncasecmp(fresh.c_str(), m_text.c_str(), fresh.size()) == 0) return false;
  m_text = fresh;
  return true;
}

bool ConfigFlag::IsFlagged(const ConstData& name) const { return Flagged(name, false); }
bool ConfigFlag::IsFlaggedIgnoreCase(const ConstData& name) const { return Flagged(name, true); }

bool ConfigFlag::Flagged(const ConstData& name, bool ignoreCase) const {
  if (m_text.empty() || (m_text[0] != '+' && m_text[0] != '-')) return false;
  const std::size_t n = name.Length();
  const std::size_t length = m_text.size();
  const char* bytes = name.Chars();
  bool listed = false;
  if (n + 1 < length) {
    for (std::size_t i = 1; i + n < length; ++i) {
      if (m_text[i] != ':') continue;
      const int compared = ignoreCase ? ::strncasecmp(m_text.c_str() + i + 1, bytes, n)
                                      : std::strncmp(m_text.c_str() + i + 1, bytes, n);
      if (compared == 0 && i + 1 + n < length && m_text[i + 1 + n] == ':') {
        listed = true;
        break;
      }
    }
  }
  return m_text[0] == '+' ? listed : !listed;
}

// ---- ProcessTable ----

const char* (*ProcessTable::s_readSetting)(const char* section, const char* name) = nullptr;
bool ProcessTable::s_changed = false;
const char* ProcessTable::s_highPriority = nullptr;
const char* ProcessTable::s_trickle = nullptr;

ProcessTable& ProcessTable::TheProcessTable() {
  static ProcessTable table;
  return table;
}

bool ProcessTable::BeginLoop(const Instant& now) {
  if (m_firstLoopTime == Instant()) m_firstLoopTime = now;
  m_loopTime = now;
  return RefreshTable() || s_changed;
}

void ProcessTable::RefreshConfigurationStatistics(const FileLocation& statisticsFolder) {
  m_statDir = statisticsFolder;
  m_tracked.m_enabled = SettingOn("_KLDClient_UsageManager_EnableAppUsageSummary");
  const std::string apps = SettingText("_KLDClient_UsageManager_EnableAppUsageSummaryApps", 2048);
  if (m_tracked.Set(ConstData(apps)))
    for (ProcessEntry& entry : m_entries) entry.m_tracked = m_tracked.IsFlagged(entry.BaseName());
}

bool ProcessTable::RefreshTable() {
  const Instant now = Instant::Now();
  for (ProcessEntry& entry : m_entries) entry.m_currentCount = 0;
  const std::size_t before = m_entries.size();

  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* item = ::readdir(proc)) {
      const char* id = item->d_name;
      if (!std::isdigit(static_cast<unsigned char>(id[0])) || std::strspn(id, "0123456789") != std::strlen(id) ||
          std::strcmp(id, "0") == 0 || (item->d_type != DT_DIR && item->d_type != DT_UNKNOWN))
        continue;
      std::string name;
      Instant start;
      if (ReadProcessStat(id, name, start)) AddEntry(name, start, now);
    }
    ::closedir(proc);
  }

  bool changed = m_entries.size() != before;
  for (ProcessEntry& entry : m_entries) {
    if (entry.m_previousCount == entry.m_currentCount) continue;
    entry.m_previousCount = entry.m_currentCount;
    ++m_changeCount;
    changed = true;
  }
  if (m_entries.size() != before) ++m_changeCount;
  return changed;
}

void ProcessTable::AddEntry(const std::string& name, const Instant& start, const Instant& now) {
  if (name.empty() || name.size() >= kNameLimit) return;
  for (ProcessEntry& entry : m_entries) {
    if (entry.m_name != name) continue;
    if (entry.m_previousCount == 0 && entry.m_currentCount == 0 && start == Instant() && entry.m_lastStart < now)
      entry.m_lastStart = now;
    if (start != Instant()) {
      if (start < entry.m_firstStart) entry.m_firstStart = start;
      if (entry.m_lastStart < start) entry.m_lastStart = start;
    }
    ++entry.m_currentCount;
    entry.m_lastSeen = now;
    return;
  }
  ProcessEntry entry;
  entry.m_name = name;
  const std::size_t slash = name.find_last_of("/\\");
  entry.m_baseName = slash == std::string::npos ? 0 : slash + 1;
  entry.m_currentCount = 1;
  entry.m_tracked = m_tracked.IsFlagged(ConstData(name.data() + entry.m_baseName, name.size() - entry.m_baseName));
  entry.m_lastSeen = now;
  entry.m_firstStart = entry.m_lastStart = start == Instant() ? now : start;
  m_entries.push_back(std::move(entry));
}

bool ProcessTable::GetProcessName(unsigned long index, char* out, bool& first) const {
  if (index >= m_entries.size()) return false;
  const ProcessEntry& entry = m_entries[index];
  std::memcpy(out, entry.m_name.c_str(), entry.m_name.size() + 1);
  first = true;
  for (unsigned long i = 0; i < index; ++i)
    if (m_entries[i].m_name == entry.m_name) first = false;
  return true;
}

bool ProcessTable::GetProcessActive(unsigned long index) const {
  return index < m_entries.size() && m_entries[index].m_previousCount > 0;
}

bool ProcessTable::FindByBaseName(const char* name, unsigned long length, bool runningOnly, char* out) const {
  for (const ProcessEntry& entry : m_entries) {
    if (runningOnly && entry.m_previousCount == 0) continue;
    const ConstData base = entry.BaseName();
    if (base.Length() == length && std::memcmp(base.Chars(), name, length) == 0) {
      std::memcpy(out, entry.m_name.c_str(), entry.m_name.size() + 1);
      return true;
    }
  }
  return false;
}

bool ProcessTable::GetProcessByName(const char* name, unsigned long length, char* out) const {
  return FindByBaseName(name, length, false, out);
}

bool ProcessTable::GetProcessActiveByName(const char* name, unsigned long length, char* out) const {
  return FindByBaseName(name, length, true, out);
}

bool ProcessTable::FindAppEvent(const char*, unsigned long, void*) const { return false; }

bool ProcessTable::GetAppUsage(const ConstData& name, InspectorAppUsage& out) const {
  if (!m_tracked.m_enabled || !m_tracked.IsFlagged(name)) return false;
  out = InspectorAppUsage();
  bool known = false;
  const std::string file = std::string(name.Chars(), name.Length()) + ".stat";
  if (file.find('/') == std::string::npos && file.find('\0') == std::string::npos && *m_statDir.FullPathName()) {
    const std::string saved = ReadSmallFile(FileLocation(m_statDir, file.c_str()).FullPathName(), 64);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(saved.data());
    if (saved.size() == 40 && BigEndian(p, 4) == 3) {
      out.m_count = static_cast<std::uint32_t>(BigEndian(p + 4, 4));
      out.m_first = static_cast<std::int64_t>(BigEndian(p + 8, 8));
      out.m_last = static_cast<std::int64_t>(BigEndian(p + 16, 8));
      out.m_lastSeen = static_cast<std::int64_t>(BigEndian(p + 24, 8));
      out.m_total = static_cast<std::int64_t>(BigEndian(p + 32, 8));
      known = true;
    }
  }
  for (const ProcessEntry& entry : m_entries) {
    const ConstData base = entry.BaseName();
    if (base.Length() != name.Length() || std::memcmp(base.Chars(), name.Chars(), name.Length()) != 0) continue;
    out.m_running += entry.m_previousCount;
    if (entry.m_lastSeen.Microseconds() > out.m_lastSeen) out.m_lastSeen = entry.m_lastSeen.Microseconds();
    known = true;
  }
  return known;
}
