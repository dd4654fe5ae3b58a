/*
 * Samples the processes under /proc into a table with one entry per name, and reports starts and
 * ends to a measure logger. BeginLoop drives a round: WalkProcesses counts instances into
 * m_currentCount, then RefreshTable compares that with m_previousCount and copies it over, so
 * queries read the count settled by the last refresh. For names picked by ConfigFlag, entries also
 * gather run statistics not yet saved. These are merged into one small file per base name, and
 * once written they start again from nothing in memory.
 */
#include "ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "InspectorContext.h"
#include "PlatformQueries.h"

namespace {

// AddEntry refuses names of this length or more, so the longest, 1023 characters, fills 1024 bytes
// with its terminator. GetProcessName and FindByBaseName copy into the caller's buffer without a
// length and depend on this.
constexpr std::size_t kNameLimit = 1024;
constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD in /proc/<pid>/stat's flags
constexpr const char* kSettingsKey = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

// A usage setting is on when its value is present, shorter than 10 bytes and
// begins with "1".
const char* SettingValue(const char* name) {
  // With no reader installed every setting reads as absent, which leaves the usage features off.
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

// A value of limit characters or more is dropped whole instead of being cut, so a list of names
// cannot end in half a name.
std::string SettingText(const char* name, std::size_t limit) {
  const char* value = SettingValue(name);
  if (!value) return std::string();
  const std::size_t length = std::strlen(value);
  return length < limit ? std::string(value, length) : std::string();
}

constexpr std::int64_t kSaveInterval = 600ll * 1000000;  // unsaved running time written past this
// The record is a 4-byte version, a 4-byte run count and four 8-byte values (first start, last
// start, last seen, running time): 4 + 4 + 4 * 8 = 40.
constexpr std::size_t kStatSize = 40;
constexpr std::uint32_t kStatVersion = 3;

// Stands for "no start seen yet". Real times compare lower, so taking the minimum needs no special
// case; GetAppUsage reports it as 0.
Instant Latest() { return Instant(std::numeric_limits<std::int64_t>::max()); }

// These errors say that descriptors or memory ran out, not that the process has gone, so they end
// a walk where others merely skip one process.
bool OutOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// The whole small regular file, or empty; error gets errno of a failed open.
std::string ReadSmallFile(const char* path, std::size_t limit, int* error = nullptr) {
  std::string text;
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG test then turns away.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = errno;
    return text;
  }
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[4096];
    ssize_t n;
    // The limit is tested before each read, so the text can exceed it by up to a buffer. With a
    // limit of 64 a 100-byte file comes back whole, which lets an exact size test see that it is
    // too long.
    while (text.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Seconds since the epoch at boot, from the tree's "stat" "btime"; 0 when
// unknown. Read once per tree root.
long long BootTime() {
  static std::string root;
  static long long bootTime = 0;
  // A failed lookup is remembered too: the 0 stays until the root changes.
  if (root != ProcessTable::s_procRoot) {
    root = ProcessTable::s_procRoot;
    const std::string stat = ReadSmallFile((root + "/stat").c_str(), 1 << 20);
    // The leading newline ties the key to the start of a line; the 7 added below steps over the
    // newline, the word and the space.
    const std::size_t at = stat.find("\nbtime ");
    bootTime = at == std::string::npos ? 0ll : std::atoll(stat.c_str() + at + 7);
  }
  return bootTime;
}

enum class StatRead { kRead, kSkipped, kOutOfResources };

// The process's short name and start time from <root>/<pid>/stat; skipped
// for kernel threads and vanished or unreadable processes.
StatRead ReadProcessStat(const char* pid, std::string& name, Instant& start) {
  const std::string path = ProcessTable::s_procRoot + "/" + pid + "/stat";
  int error = 0;
  const std::string stat = ReadSmallFile(path.c_str(), 8192, &error);
  if (stat.empty()) return OutOfResources(error) ? StatRead::kOutOfResources : StatRead::kSkipped;
  const std::size_t open = stat.find('(');
  // A process name may itself hold spaces and parentheses, so it runs from the first "(" to the
  // last ")": "7 (a) b) S 1" gives "a) b".
  const std::size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return StatRead::kSkipped;
  name.assign(stat, open + 1, close - open - 1);
  // Fields after the name, counted from 3 (state).
  const char* cursor = stat.c_str() + close + 1;
  unsigned long flags = 0;
  unsigned long long startTicks = 0;
  // Each pass handles one field: skip spaces, read the number if it is field 9 (flags) or 22
  // (start, in ticks since boot), then move past the text. If the line ends early, the values not
  // reached stay 0.
  for (int field = 3; field <= 22 && *cursor; ++field) {
    while (*cursor == ' ') ++cursor;
    if (field == 9) flags = std::strtoul(cursor, nullptr, 10);
    if (field == 22) startTicks = std::strtoull(cursor, nullptr, 10);
    while (*cursor && *cursor != ' ') ++cursor;
  }
  if (flags & kKernelThread) return StatRead::kSkipped;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long long boot = BootTime();
  // Whole seconds and the remainder are converted separately to keep the fraction. With boot 1000,
  // 100 ticks a second and startTicks 250, that is 1002 seconds plus 50 * 1000000 / 100 = 500000
  // microseconds. A zero Instant tells AddEntry that the start is unknown.
  start = (boot > 0 && ticks > 0)
              ? Instant((boot + static_cast<long long>(startTicks / ticks)) * 1000000ll +
                        static_cast<long long>(startTicks % ticks) * 1000000ll / ticks)
              : Instant();
  return StatRead::kRead;
}

// Works from the last byte back, so the value 3 in 4 bytes becomes 00 00 00 03.
void PutBigEndian(unsigned char* p, std::uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

// A base name that names a file in the statistics folder and nothing else.
bool PlainFileName(const ConstData& name) {
  if (name.Length() == 0) return false;
  const std::string text(name.Chars(), name.Length());
  // The explicit length 3 keeps the NUL in the set of refused characters. Two dots in a row are
  // refused anywhere, so "a..b" fails as well.
  return text.find_first_of(std::string("/\\\0", 3)) == std::string::npos && text.find("..") == std::string::npos;
}

// Counts and running times add up, the first start takes the earlier time, and the last start and
// last seen take the later. An entry cleared by ResetUnsaved changes nothing when merged.
void MergeInto(ProcessEntry& into, const ProcessEntry& from) {
  into.m_runCount += from.m_runCount;
  into.m_runTime += from.m_runTime;
  if (from.m_firstStart < into.m_firstStart) into.m_firstStart = from.m_firstStart;
  if (into.m_lastStart < from.m_lastStart) into.m_lastStart = from.m_lastStart;
  if (into.m_lastSeen < from.m_lastSeen) into.m_lastSeen = from.m_lastSeen;
}

// Called once the amounts are in the file; if they stayed in memory, the next merge would count
// them twice.
void ResetUnsaved(ProcessEntry& entry) {
  entry.m_runCount = 0;
  entry.m_firstStart = Latest();
  entry.m_lastStart = Instant();
  entry.m_lastSeen = Instant();
  entry.m_runTime = 0;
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
  // The sizes are compared first because strncasecmp looks no further than the length of the new
  // text. The result decides whether RefreshConfigurationStatistics goes on to flag the entries
  // again.
  if (fresh.size() == m_text.size() && ::strncasecmp(fresh.c_str(), m_text.c_str(), fresh.size()) == 0) return false;
  m_text = fresh;
  return true;
}

bool ConfigFlag::IsFlagged(const ConstData& name) const { return Flagged(name, false); }
bool ConfigFlag::IsFlaggedIgnoreCase(const ConstData& name) const { return Flagged(name, true); }

// The text is a sign followed by names between colons. "+:foo:bar:" flags foo and bar alone,
// "-:foo:" flags everything except foo, and a text without a sign flags nothing. For "bar" in the
// first text, the colon at 5 is followed by the name and by the closing colon at 9; "ba" fails
// because an "r" stands where the colon must be.
bool ConfigFlag::Flagged(const ConstData& name, bool ignoreCase) const {
  if (m_text.empty() || (m_text[0] != '+' && m_text[0] != '-')) return false;
  const std::size_t n = name.Length();
  const std::size_t length = m_text.size();
  const char* bytes = name.Chars();
  bool listed = false;
  // A name too long to fit in the text cannot be listed, which under "-" means that it is flagged.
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
std::string ProcessTable::s_procRoot = "/proc";
std::size_t ProcessTable::s_entryBound = 8192;
Instant (*ProcessTable::s_now)() = Instant::Now;

ProcessTable& ProcessTable::TheProcessTable() {
  static ProcessTable table;
  return table;
}

ProcessTable::~ProcessTable() {
  try {
    // Saves what is still in memory for running programs. Exceptions are swallowed because one
    // that left a destructor would end the program.
    if (m_tracked.m_enabled) SerializeStatistics();
  } catch (...) {
  }
}

void ProcessTable::Reset() {
  m_entries.clear();
  m_tracked = ConfigFlag();
  m_appUsage = false;
  m_writable = false;
  m_log = nullptr;
  m_statDir = FileLocation();
  m_loopTime = m_firstLoopTime = m_lastRefresh = Instant();
  m_changeCount = 0;
}

bool ProcessTable::BeginLoop(const Instant& now) {
  if (m_firstLoopTime == Instant()) m_firstLoopTime = now;
  // Must be set before the refresh, which stamps its start and end events with this time. The time
  // sample is logged after those events.
  m_loopTime = now;
  const bool changed = RefreshTable();
  if (m_log) m_log->SampleTimeStamp(m_loopTime);
  return changed || s_changed;
}

void ProcessTable::SetMeasureLogger(MeasureLogger* log) {
  // When a logger arrives where there was none, zeroed previous counts make the next refresh
  // report the running processes as started. The zeroed executable times are looked up again by
  // AddEntry. Swapping one logger for another does neither.
  if (!m_log && log) {
    for (ProcessEntry& entry : m_entries) {
      entry.m_previousCount = 0;
      entry.m_executableTime = Instant();
    }
  }
  m_log = log;
}

void ProcessTable::RefreshConfigurationStatistics(const FileLocation& statisticsFolder) {
  m_appUsage = SettingOn("_KLDClient_UsageManager_EnableAppUsage");
  // Tracking stays off until the folder and the setting are both confirmed, so the early returns
  // before that point leave it off.
  m_tracked.m_enabled = false;
  if (!*statisticsFolder.FullPathName()) return;
  m_tracked.m_enabled = SettingOn("_KLDClient_UsageManager_EnableAppUsageSummary");
  if (!m_tracked.m_enabled) return;
  const std::string apps = SettingText("_KLDClient_UsageManager_EnableAppUsageSummaryApps", 2048);
  // An unchanged list returns with tracking on and the entries' flags as they were.
  if (!m_tracked.Set(ConstData(apps))) return;
  m_statDir = statisticsFolder;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    ProcessEntry& entry = m_entries[i];
    const bool tracked = m_tracked.IsFlagged(entry.BaseName());
    const bool newlyTracked = tracked && !entry.m_tracked;
    entry.m_tracked = tracked;
    // A program already running when its tracking begins counts as one run and is saved at once.
    // UpdateProcessStatistics would not count it, since it looks for a previous count of 0.
    if (newlyTracked && entry.m_previousCount > 0) {
      ++entry.m_runCount;
      ProcessEntrySerialize(i);
    }
  }
  DeleteUntrackedFiles();
}

void ProcessTable::DeleteUntrackedFiles() const {
  if (!m_writable) return;
  DIR* folder = ::opendir(m_statDir.FullPathName());
  if (!folder) return;
  while (const dirent* item = ::readdir(folder)) {
    const std::size_t length = std::strlen(item->d_name);
    // The length test leaves a file named just ".stat" alone; "cron.stat" is judged by the name
    // "cron".
    if (length <= 5 || std::strcmp(item->d_name + length - 5, ".stat") != 0) continue;
    if (m_tracked.IsFlagged(ConstData(item->d_name, length - 5))) continue;
    ::unlinkat(::dirfd(folder), item->d_name, 0);
  }
  ::closedir(folder);
}

// Returns false when the walk did not reach the end of the folder; the counts are then partial and
// the caller must discard them.
bool ProcessTable::WalkProcesses(const Instant& now) {
  DIR* proc = ::opendir(s_procRoot.c_str());
  if (!proc) return false;
  bool whole = true;
  // readdir returns null both at the end and on failure, and errno alone tells the two apart. It
  // is therefore cleared before the first call and again after each process, whose file reads may
  // have set it.
  errno = 0;
  while (const dirent* item = ::readdir(proc)) {
    const char* id = item->d_name;
    // Processes are the folders with all-digit names. DT_UNKNOWN is let through because some file
    // systems do not report a type.
    if (!std::isdigit(static_cast<unsigned char>(id[0])) || std::strspn(id, "0123456789") != std::strlen(id) ||
        std::strcmp(id, "0") == 0 || (item->d_type != DT_DIR && item->d_type != DT_UNKNOWN))
      continue;
    std::string name;
    Instant start;
    const StatRead read = ReadProcessStat(id, name, start);
    // Skipping the process here would make a live one look ended, so the whole walk is given up.
    if (read == StatRead::kOutOfResources) {
      whole = false;
      break;
    }
    if (read == StatRead::kRead) AddEntry(name, start, now, id);
    errno = 0;
  }
  if (whole && errno != 0) whole = false;
  ::closedir(proc);
  return whole;
}

bool ProcessTable::RefreshTable() {
  // Intervals are measured with s_now; the time passed to BeginLoop serves only as the loop's
  // stamp.
  const Instant now = s_now();
  // The first refresh has no earlier one to measure from, so it adds no running time.
  const std::int64_t interval = m_lastRefresh == Instant() ? 0 : (now - m_lastRefresh).Microseconds();
  m_lastRefresh = now;
  // Taken before stale entries are dropped, so that a table that shrank can show as changed too.
  const std::size_t before = m_entries.size();
  if (m_entries.size() > s_entryBound) DropStaleEntries();

  for (ProcessEntry& entry : m_entries) entry.m_currentCount = 0;
  // Kept whole so a failed walk can put the table back as it was.
  std::deque<ProcessEntry> previous = m_entries;
  if (!WalkProcesses(now)) {
    m_entries.swap(previous);
    // The copy was made after the current counts were cleared, so they are set back from the
    // previous counts. Stale entries dropped above stay dropped, which is why the size is still
    // compared.
    for (ProcessEntry& entry : m_entries) entry.m_currentCount = entry.m_previousCount;
    if (m_entries.size() != before) ++m_changeCount;
    return false;
  }

  bool changed = m_entries.size() != before;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    // A read-only table could never save what it gathers, and its runs are
    // the agent's to count: it shows the saved files as they stand.
    if (m_tracked.m_enabled && m_writable) UpdateProcessStatistics(now, interval, i);
    ProcessEntry& entry = m_entries[i];
    if (entry.m_previousCount == entry.m_currentCount) continue;
    if (m_log) {
      const ConstData version(entry.m_version);
      const ConstData name(entry.m_name);
      // Logs one event per instance: going from 3 to 1 gives ends numbered 3 and 2, and going from
      // 1 to 3 gives starts numbered 1 and 2.
      for (std::uint32_t n = entry.m_previousCount; n > entry.m_currentCount; --n)
        m_log->RecordEventApp(kApplicationEnded, m_loopTime, n, version, name, entry.m_executableTime);
      for (std::uint32_t n = entry.m_previousCount; n < entry.m_currentCount; ++n)
        m_log->RecordEventApp(kApplicationStarted, m_loopTime, n, version, name, entry.m_executableTime);
    }
    // The old count may be replaced only now, because the statistics and the events above both
    // work from the difference.
    entry.m_previousCount = entry.m_currentCount;
    ++m_changeCount;
    changed = true;
  }
  // One refresh can raise the count by more than one, so readers should test whether it differs,
  // not by how much.
  if (m_entries.size() != before) ++m_changeCount;
  return changed;
}

// Drops entries that are untracked, not running and without unsaved amounts. The table can stay
// above its bound if too few qualify, and the indices of the remaining entries may shift.
void ProcessTable::DropStaleEntries() {
  std::deque<ProcessEntry> kept;
  for (ProcessEntry& entry : m_entries)
    if (entry.m_tracked || entry.m_previousCount > 0 || entry.Unsaved()) kept.push_back(std::move(entry));
  m_entries.swap(kept);
}

// The modification time of the program the process runs, through its "exe"
// link (the short name is no path); zero when that cannot be read.
Instant ProcessTable::ExecutableTime(const char* pid) const {
  struct stat info;
  if (::stat((s_procRoot + "/" + pid + "/exe").c_str(), &info) != 0) return Instant();
  return Instant(static_cast<std::int64_t>(info.st_mtime) * 1000000ll);
}

void ProcessTable::AddEntry(const std::string& name, const Instant& start, const Instant& now, const char* pid) {
  if (name.empty() || name.size() >= kNameLimit) return;
  for (ProcessEntry& entry : m_entries) {
    if (entry.m_name != name) continue;
    // Both counts are 0 when this is the first instance seen after the name had none running. Only
    // then can the program file behind it have been replaced unnoticed, so this is when its time
    // is checked.
    if (entry.m_previousCount == 0 && entry.m_currentCount == 0) {
      // With no start time to go by, the moment of this sighting stands in for it.
      if (start == Instant() && entry.m_lastStart < now) entry.m_lastStart = now;
      if (m_log) {
        const Instant executable = ExecutableTime(pid);
        // A different modification time means a different program file, so the stored version no
        // longer applies.
        if (executable != entry.m_executableTime) {
          entry.m_executableTime = executable;
          entry.m_version.clear();
        }
      }
    }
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
  // An offset into the name, not a copy: "/usr/bin/foo" gives 9, and a name without a slash gives
  // 0.
  entry.m_baseName = slash == std::string::npos ? 0 : slash + 1;
  entry.m_currentCount = 1;
  if (m_log) entry.m_executableTime = ExecutableTime(pid);
  entry.m_tracked = m_tracked.IsFlagged(ConstData(name.data() + entry.m_baseName, name.size() - entry.m_baseName));
  entry.m_lastSeen = now;
  entry.m_firstStart = entry.m_lastStart = start == Instant() ? now : start;
  m_entries.push_back(std::move(entry));
}

// A run lasts from the first instance to the end of the last, so overlapping instances of an entry
// count as one run and their time is added once. Seen at 0 and 10 seconds and gone at 20, a
// program gets 10 seconds, because the interval in which it ended is not added.
void ProcessTable::UpdateProcessStatistics(const Instant& now, std::int64_t interval, std::size_t index) {
  ProcessEntry& entry = m_entries[index];
  if (!entry.m_tracked) return;
  if (entry.m_currentCount > 0) {
    entry.m_lastSeen = now;
    if (entry.m_previousCount == 0) {
      ++entry.m_runCount;
      ProcessEntrySerialize(index);
    } else {
      entry.m_runTime += interval;
      // Saving in mid-run limits how much running time a crash can lose.
      if (entry.m_runTime > kSaveInterval) ProcessEntrySerialize(index);
    }
  } else if (entry.m_previousCount > 0) {
    ProcessEntrySerialize(index);
  }
}

bool ProcessTable::SameBase(const ProcessEntry& entry, const ConstData& base) const {
  const ConstData other = entry.BaseName();
  return other.Length() == base.Length() && std::memcmp(other.Chars(), base.Chars(), base.Length()) == 0;
}

void ProcessTable::ProcessEntrySerialize(std::size_t index) {
  const ConstData base = m_entries[index].BaseName();
  ProcessEntry merged;
  MergeInto(merged, m_entries[index]);
  // Entries with different paths can share a base name, and with it a file, so the later ones that
  // match are folded into the same record.
  for (std::size_t i = index + 1; i < m_entries.size(); ++i)
    if (SameBase(m_entries[i], base)) MergeInto(merged, m_entries[i]);
  AddSerializedStatistics(base, merged);
  // On failure the amounts stay in the entries, and a later save can pick them up. On success
  // exactly the entries that were merged are reset.
  if (!WriteStatistics(base, merged)) return;
  for (std::size_t i = index; i < m_entries.size(); ++i)
    if (i == index || SameBase(m_entries[i], base)) ResetUnsaved(m_entries[i]);
}

void ProcessTable::SerializeStatistics() {
  for (std::size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].m_tracked && m_entries[i].m_previousCount > 0) ProcessEntrySerialize(i);
}

// Adds the saved record to values. A false result leaves values as they were, so callers can carry
// on with the amounts in memory alone.
bool ProcessTable::AddSerializedStatistics(const ConstData& baseName, ProcessEntry& values) const {
  if (!*m_statDir.FullPathName() || !PlainFileName(baseName)) return false;
  const std::string file = std::string(baseName.Chars(), baseName.Length()) + ".stat";
  const FileLocation location(m_statDir, file.c_str());
  const std::string saved = ReadSmallFile(location.FullPathName(), 64);
  if (saved.size() < 4) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(saved.data());
  // A record of another version is removed if the table may write; one of the wrong size is just
  // ignored.
  if (BigEndian(p, 4) != kStatVersion) {
    if (m_writable) ::unlink(location.FullPathName());
    return false;
  }
  if (saved.size() != kStatSize) return false;
  values.m_runCount += static_cast<std::uint32_t>(BigEndian(p + 4, 4));
  const Instant first(static_cast<std::int64_t>(BigEndian(p + 8, 8)));
  const Instant last(static_cast<std::int64_t>(BigEndian(p + 16, 8)));
  const Instant seen(static_cast<std::int64_t>(BigEndian(p + 24, 8)));
  values.m_runTime += static_cast<std::int64_t>(BigEndian(p + 32, 8));
  if (first < values.m_firstStart) values.m_firstStart = first;
  // Times in memory are later than those already saved, so the file's last start and last seen are
  // used only where memory has none.
  if (values.m_lastStart == Instant()) values.m_lastStart = last;
  if (values.m_lastSeen == Instant()) values.m_lastSeen = seen;
  return true;
}

bool ProcessTable::WriteStatistics(const ConstData& baseName, const ProcessEntry& values) const {
  if (!m_writable || !*m_statDir.FullPathName() || !PlainFileName(baseName)) return false;
  ::mkdir(m_statDir.FullPathName(), 0755);
  const std::string file = std::string(baseName.Chars(), baseName.Length()) + ".stat";
  const std::string target = FileLocation(m_statDir, file.c_str()).FullPathName();
  // The record is written and synced under a second name and then renamed over the target, so a
  // reader finds either the old record or the new one, not a partial one. A failed write or rename
  // removes the work file and keeps the old record.
  const std::string work = target + ".new";
  unsigned char record[kStatSize];
  PutBigEndian(record, kStatVersion, 4);
  PutBigEndian(record + 4, values.m_runCount, 4);
  PutBigEndian(record + 8, static_cast<std::uint64_t>(values.m_firstStart.Microseconds()), 8);
  PutBigEndian(record + 16, static_cast<std::uint64_t>(values.m_lastStart.Microseconds()), 8);
  PutBigEndian(record + 24, static_cast<std::uint64_t>(values.m_lastSeen.Microseconds()), 8);
  PutBigEndian(record + 32, static_cast<std::uint64_t>(values.m_runTime), 8);
  ::unlink(work.c_str());
  // O_EXCL refuses an existing file, so a work file left by an interrupted save has to be unlinked
  // first, as is done just above.
  const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(work.c_str(), target.c_str()) != 0) {
    ::unlink(work.c_str());
    return false;
  }
  return true;
}

const ProcessEntry& ProcessTable::GetProcessEntry(unsigned long index) const {
  if (index >= m_entries.size()) throw NoSuchProcessEntry();
  return m_entries[index];
}

bool ProcessTable::GetProcessIndexByName(const char* name, unsigned long& index) const {
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i].m_name == name) {
      index = i;
      return true;
    }
  }
  return false;
}

// out needs room for kNameLimit bytes. first is cleared when a lower index holds the same name.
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

// Compares base names but copies out the full stored name of the first match in table order.
bool ProcessTable::FindByBaseName(const char* name, unsigned long length, bool runningOnly, char* out) const {
  const ConstData wanted(name, length);
  for (const ProcessEntry& entry : m_entries) {
    if (runningOnly && entry.m_previousCount == 0) continue;
    if (SameBase(entry, wanted)) {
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

namespace {

// Lets the logger look through the table by way of the AppEventSource interface. WalkRunning makes
// one call per running entry with the given base name and passes the instance count along. It
// keeps only a reference, so the table must outlive it.
class TableEventSource : public AppEventSource {
public:
  explicit TableEventSource(const ProcessTable& table) : m_table(table) {}
  Instant FirstLoopTime() const override { return m_table.FirstLoopTime(); }
  Instant LoopTime() const override { return m_table.LoopTime(); }
  void WalkRunning(const char* baseName, unsigned long length, EachRunning each, void* context) const override {
    for (unsigned long i = 0; i < m_table.GetProcessCount(); ++i) {
      const ProcessEntry& entry = m_table.GetProcessEntry(i);
      const ConstData base = entry.BaseName();
      if (entry.m_previousCount == 0 || base.Length() != length || std::memcmp(base.Chars(), baseName, length) != 0)
        continue;
      each(ConstData(entry.m_name.data(), static_cast<std::uint32_t>(entry.m_name.size())),
           ConstData(entry.m_version.data(), static_cast<std::uint32_t>(entry.m_version.size())),
           entry.m_executableTime, entry.m_previousCount, context);
    }
  }

private:
  const ProcessTable& m_table;
};

}  // namespace

bool ProcessTable::FindAppEvent(const char* name, unsigned long length, void* stream) const {
  if (!m_appUsage) throw auInspectorDefinedError();
  if (!m_log) throw NoInspectorContext();
  const TableEventSource source(*this);
  // The cast is unchecked: stream must point to a MeasureLoggerStream.
  return m_log->FindTableAppEvent(name, length, *static_cast<MeasureLoggerStream*>(stream), source);
}

bool ProcessTable::GetAppUsage(const ConstData& name, InspectorAppUsage& out) const {
  // Tracking that is off and a name that is not tracked raise separate errors; a tracked name with
  // no data at all gives false.
  if (!m_tracked.m_enabled) throw ausInspectorDefinedError();
  if (!m_tracked.IsFlagged(name)) throw ausNameInspectorDefinedError(name);
  if (!PlainFileName(name)) return false;
  ProcessEntry sum;
  std::uint32_t running = 0;
  bool matched = false;
  for (const ProcessEntry& entry : m_entries) {
    if (!SameBase(entry, name)) continue;
    MergeInto(sum, entry);
    running += entry.m_previousCount;
    matched = true;
  }
  // The answer is the unsaved amounts plus the file: 2 runs in memory and 5 saved give 7. The sum
  // is a separate entry, so asking again does not count anything twice.
  const bool read = AddSerializedStatistics(name, sum);
  if (!matched && !read) return false;
  out = InspectorAppUsage();
  out.m_count = sum.m_runCount;
  out.m_first = sum.m_firstStart == Latest() ? 0 : sum.m_firstStart.Microseconds();
  out.m_last = sum.m_lastStart.Microseconds();
  out.m_lastSeen = sum.m_lastSeen.Microseconds();
  out.m_total = sum.m_runTime;
  out.m_running = running;
  return true;
}
