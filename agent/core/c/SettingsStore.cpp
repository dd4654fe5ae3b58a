/*
 * Keeps settings in two ini tables, one loaded from the client file and one from the relay file.
 * Lookups try the client table first and let the relay's entry show through, while writes change
 * only the client table and then rewrite its whole file. EnsureLoaded loads both on first use, and
 * ReparseConfigFile reloads them when a modification time has changed. One lock guards the tables;
 * functions take it again while holding it, so it must be re-entrant. Pointers handed out refer to
 * table text and last only until the entry changes or a reload replaces the table.
 */
#include "SettingsStore.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "AccessLock.h"
#include "FileLocation.h"
#include "FileUtilities.h"
#include "IniDictionary.h"
#include "Numeral.h"
#include "SettingsManager.h"
#include "Stringy.h"

namespace {

constexpr const char* kClientPathVariable = "KLDClientConfigPath";
constexpr const char* kRelayPathVariable = "KLDRelayConfigPath";
constexpr const char* kHivePrefix = "HKEY_LOCAL_MACHINE\\";
constexpr const char* kClientSettings = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

struct Store {
  AccessLock lock;
  dictionary* client = nullptr;
  dictionary* relay = nullptr;
  // Modification times seen by the last reparse; starting at 0 makes the first one differ from a
  // real file's time and so forces a load.
  time_t clientTime = 0;
  time_t relayTime = 0;
};

// Never destroyed: detached threads may still use the store while the
// process exits.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

// Set once a load has been attempted, even if it failed, so later calls do not retry by
// themselves; only an explicit ReparseConfigFile does.
std::atomic<bool> g_loaded{false};

void EnsureLoaded() {
  if (!g_loaded.load()) ReparseConfigFile();
}

// Builds the ini table's key for a value: section "A\B" and name "value" give "A\B:value". A key
// without a colon is a section entry.
std::string Key(const char* section, const char* name) {
  std::string key = section;
  key += ':';
  key += name;
  return key;
}

// Relay sections are handed out as -2 - position, so that -1 stays the start
// and client positions stay as they are.
int RelayHandle(int position) { return -2 - position; }
// The same formula undoes RelayHandle: position 3 becomes handle -5, and -2 - (-5) is 3 again.
// Position 0 becomes -2, so relay handles stay below -1.
int RelayPosition(int handle) { return -2 - handle; }

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new file beside target, created exclusively (never through a link)
// with mode 0600 whatever the umask; -1 when none can be made.
int CreateUniqueFile(const std::string& target, std::string& created) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long noise = 0;
    // GRND_NONBLOCK keeps startup from hanging while the system has no entropy yet; the clock then
    // stands in. The process id and counter mixed in below keep names apart, and O_EXCL settles a
    // clash by trying another name.
    if (::getrandom(&noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
      noise = static_cast<unsigned long long>(std::time(nullptr)) * 2654435761u;
    }
    noise ^= static_cast<unsigned long long>(::getpid()) << 32 ^ counter.fetch_add(1);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp.%016llx", noise);
    std::string candidate = target + suffix;
    int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // The mode given to open is reduced by the umask, so it is set again explicitly.
    if (::fchmod(descriptor, 0600) != 0) {
      ::close(descriptor);
      ::unlink(candidate.c_str());
      return -1;
    }
    created = candidate;
    return descriptor;
  }
  return -1;
}

// Makes a rename in the file's folder durable. The rename has already
// happened, so a failure here changes no answer: it is only reported.
void SyncFolder(const std::string& path) {
  const std::string folder = FolderOf(path);
  try {
    FileUtilities::SyncFolder(MakeFileLocation(folder.c_str()));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Could not sync the folder '%s': %s\n", folder.c_str(), failure.what());
  }
}

// Writes the whole client table to a new file and renames it over the
// client file.
bool RewriteClientFile(const dictionary* table) {
  const char* path = std::getenv(kClientPathVariable);
  if (!path) {
    std::fputs("KLDClientConfigPath must be set\n", stderr);
    return false;
  }
  std::string temporary;
  // The temporary file sits in the client file's own folder because rename is atomic only within
  // one filesystem.
  int descriptor = CreateUniqueFile(path, temporary);
  if (descriptor < 0) return false;
  FILE* stream = ::fdopen(descriptor, "w");
  if (!stream) {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    return false;
  }
  bool written = iniparser_dump_ini(table, stream) == 0;
  // The order matters: fflush hands the stream's buffer to the kernel, fsync puts it on disk, and
  // only then may the rename expose the file. A rename before that could leave an empty or partial
  // file after a crash.
  written = std::fflush(stream) == 0 && written;
  written = written && ::fsync(descriptor) == 0;
  // fclose stands on the left of && so that the stream is closed even when an earlier step failed.
  written = std::fclose(stream) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(path);
  return true;
}

bool WriteAll(int descriptor, const char* bytes, std::size_t length) {
  while (length > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::write(descriptor, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the default file into place as a new file of mode 0600 with the
// source's modification time; never replaces a file that exists meanwhile.
bool CopyDefaultFile(const std::string& source, const std::string& target) {
  int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return false;
  struct stat status;
  // Folders, pipes and devices are refused, since only a regular file has contents to copy to an
  // end.
  if (::fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(input);
    return false;
  }
  std::string temporary;
  int output = CreateUniqueFile(target, temporary);
  if (output < 0) {
    ::close(input);
    return false;
  }
  bool copied = true;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(input, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error marks the copy as failed before the next line leaves the loop; a result of 0 is
    // the normal end of the file.
    if (n < 0) copied = false;
    if (n <= 0) break;
    if (!WriteAll(output, chunk, static_cast<std::size_t>(n))) {
      copied = false;
      break;
    }
  }
  ::close(input);
  // The access time is left alone and the modification time is set to the source's whole second.
  // This comes after the last write, which would otherwise set a new time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {status.st_mtime, 0}};
  copied = copied && ::futimens(output, times) == 0 && ::fsync(output) == 0;
  copied = ::close(output) == 0 && copied;
  if (copied) {
    // RENAME_NOREPLACE makes the kernel refuse the move if the target has appeared since the
    // caller looked.
    int moved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    // A filesystem without that flag answers EINVAL and a kernel without the call answers ENOSYS;
    // the move then falls back to a stat check followed by a plain rename.
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat existing;
      moved = ::stat(target.c_str(), &existing) == 0 ? -1 : std::rename(temporary.c_str(), target.c_str());
    }
    copied = moved == 0;
  }
  if (!copied) {
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(target);
  return true;
}

// Opens the client file for appending, creating it (mode 0600) when missing.
bool TouchClientFile(const char* path) {
  // O_EXCL tells a new file from an existing one: only a file created here gets its mode set,
  // while an existing one keeps its mode and is just tested for being writable. Nothing is written
  // either way.
  int descriptor = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor >= 0) {
    bool owned = ::fchmod(descriptor, 0600) == 0;
    ::close(descriptor);
    return owned;
  }
  if (errno != EEXIST) return false;
  descriptor = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

// strtoul in base 10 as on a 32-bit platform.
std::uint32_t ToUint32(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
    // Checking after each digit keeps the 64-bit sum from overflowing. Text above the range gives
    // 4294967295 whatever its sign, "-1" wraps to 4294967295, "12ab" gives 12 and text without
    // digits gives 0.
    if (magnitude > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  std::uint32_t value = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}


// The bare section name, as SetRegString wants it; ClientSettingPath adds the hive prefix that
// SettingsManager's GetSettingData requires.
std::string ClientSetting(const char* name) { return std::string(kClientSettings) + name; }

std::string ClientSettingPath(const char* name) { return std::string(kHivePrefix) + kClientSettings + name; }

// Copies the setting's value or date; see GetRegSettingString.
bool CopySettingText(const char* path, unsigned char* buffer, std::uint32_t* size, bool& exists, bool date) {
  exists = false;
  EnsureLoaded();
  // Held until the copy is done, because data points into the tables and another thread could
  // change or reload them.
  AccessLocker hold(TheStore().lock);
  InspectorSettingData data;
  if (!SettingsManager::The().GetSettingData(path, data) || !data.m_value) return false;
  // From here on a false result with exists set means the setting is there but its text was
  // missing or did not fit.
  exists = true;
  const char* text = date ? data.m_effectiveDate : data.m_value;
  if (!text || !buffer || !size) return false;
  std::size_t length = std::strlen(text);
  // The ending null needs room too: a 32-byte buffer takes at most 31 characters. On success size
  // becomes the length including that null.
  if (length >= *size) return false;
  std::memcpy(buffer, text, length + 1);
  *size = static_cast<std::uint32_t>(length + 1);
  return true;
}

}  // namespace

void ReparseConfigFile() {
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  // Set under the lock, so a thread that sees it true while the load is still running waits at its
  // own lock before touching the tables.
  g_loaded.store(true);
  const char* clientPath = std::getenv(kClientPathVariable);
  if (!clientPath) {
    std::fputs("KLDClientConfigPath must be set\n", stderr);
    return;
  }
  const char* relayPath = std::getenv(kRelayPathVariable);

  struct stat status;
  if (::stat(clientPath, &status) != 0) {
    std::string fallback = std::string(clientPath) + ".default";
    if (::stat(fallback.c_str(), &status) == 0) {
      if (!CopyDefaultFile(fallback, clientPath)) std::fputs("Error copying default config file\n", stderr);
    } else {
      std::fputs("No default config file found\n", stderr);
    }
  }
  if (!TouchClientFile(clientPath)) {
    // Building the message may allocate and change errno, so the value is kept for perror.
    int error = errno;
    std::string message = std::string("Could not open config file '") + clientPath + "'";
    errno = error;
    std::perror(message.c_str());
    return;
  }
  if (::stat(clientPath, &status) != 0) return;
  bool changed = false;
  // A change to either file reloads both, so the two tables are replaced as a pair.
  if (status.st_mtime != store.clientTime) {
    changed = true;
    store.clientTime = status.st_mtime;
  }
  if (relayPath && ::stat(relayPath, &status) == 0 && status.st_mtime != store.relayTime) {
    changed = true;
    store.relayTime = status.st_mtime;
  }
  if (!changed) return;
  dictionary* client = iniparser_load(clientPath);
  dictionary* relay = nullptr;
  // Both files are loaded before the old tables are freed. If the relay load throws, the new
  // client table is released and the store still holds its old pair.
  try {
    relay = relayPath ? iniparser_load(relayPath) : nullptr;
  } catch (...) {
    dictionary_del(client);
    throw;
  }
  dictionary_del(store.client);
  dictionary_del(store.relay);
  store.client = client;
  store.relay = relay;
}

// The first argument is ignored. A section counts as existing when either table has it, which is
// why a relay-only setting can be read.
bool RegKeyExists(int, const char* section) {
  if (!section) return false;
  EnsureLoaded();
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  if (!store.client) return false;
  return iniparser_find_entry(store.client, section) || iniparser_find_entry(store.relay, section);
}

bool GetRegKeyName(int, const char* section, char** out) {
  // A colon would make the text a value key rather than a section, and this lookup must return
  // sections only.
  if (!section || !out || std::strchr(section, ':')) return false;
  EnsureLoaded();
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  if (!store.client) return false;
  std::uint32_t hash = dictionary_hash(section);
  for (const dictionary* table : {store.client, store.relay}) {
    for (std::int32_t i = 0; table && i < table->n; ++i) {
      // Comparing hashes first avoids most text comparisons. The stored key is returned, so its
      // case may differ from the one asked for.
      if (table->hash[i] == hash && CompareIgnoreCase(table->key[i], section) == 0) {
        *out = table->key[i];
        return true;
      }
    }
  }
  return false;
}

bool GetRegString(int, const char* section, const char* name, char** out) {
  if (!section || !name || !out) return false;
  EnsureLoaded();
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  if (!store.client) return false;
  std::string key = Key(section, name);
  char* text = dictionary_get(store.client, key.c_str());
  // A client entry left with no value by DeleteRegString also falls through to the relay's value.
  if (!text) text = dictionary_get(store.relay, key.c_str());
  if (!text) return false;
  *out = text;
  return true;
}

bool GetRegString(int hive, const char* section, const char* name, unsigned char* buffer, std::uint32_t* size) {
  if (!size) return false;
  EnsureLoaded();
  AccessLocker hold(TheStore().lock);
  // The lock taken above spans both the lookup and the copy, so the text cannot be freed in
  // between.
  char* text = nullptr;
  if (!GetRegString(hive, section, name, &text)) return false;
  std::size_t length = std::strlen(text);
  if (length >= 0xFFFFFFFFu) return false;
  // Without a buffer the call only asks for the size needed, null included. For "abc" it gives 4,
  // whereas a copy into a buffer reports 3, the length without the null.
  if (!buffer) {
    *size = static_cast<std::uint32_t>(length + 1);
    return true;
  }
  if (length >= *size) return false;
  std::memcpy(buffer, text, length + 1);
  *size = static_cast<std::uint32_t>(length);
  return true;
}

bool GetRegUint32(int hive, const char* section, const char* name, std::uint32_t* out) {
  if (!out) return false;
  EnsureLoaded();
  AccessLocker hold(TheStore().lock);
  char* text = nullptr;
  // Text that is not a number still counts as found: it is stored as 0 and the result is true.
  if (!GetRegString(hive, section, name, &text)) return false;
  *out = ToUint32(text);
  return true;
}

// strtoll holds values beyond the 64-bit range at the nearest limit and stops at the first
// character that is not a digit.
bool GetRegInt64(int hive, const char* section, const char* name, long long* out) {
  if (!out) return false;
  EnsureLoaded();
  AccessLocker hold(TheStore().lock);
  char* text = nullptr;
  if (!GetRegString(hive, section, name, &text)) return false;
  *out = std::strtoll(text, nullptr, 10);
  return true;
}

bool SetRegString(int, const char* section, const char* name, const char* text) {
  if (!section || !name || !text) return false;
  EnsureLoaded();
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  if (!store.client) return false;
  // The section needs an entry of its own, because RegKeyExists and the section walk look for
  // section entries, not for the values beneath them.
  if (!iniparser_find_entry(store.client, section)) dictionary_set(store.client, section, nullptr);
  dictionary_set(store.client, Key(section, name).c_str(), text);
  // The table is changed before the file is written, so a false result here still leaves the new
  // value in memory.
  return RewriteClientFile(store.client);
}

bool SetRegUint32(int hive, const char* section, const char* name, std::uint32_t value) {
  return SetRegString(hive, section, name, Stringy(static_cast<unsigned long>(value)));
}

bool SetRegInt64(int hive, const char* section, const char* name, long long value) {
  return SetRegString(hive, section, name, MakeString(Numeral(value, 10)).c_str());
}

bool DeleteRegString(int, const char* section, const char* name) {
  if (!section || !name) return false;
  EnsureLoaded();
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  if (!store.client) return false;
  if (!iniparser_find_entry(store.client, section)) dictionary_set(store.client, section, nullptr);
  // The entry stays with a null value instead of being removed. Reads then see the relay's value
  // if there is one, and otherwise none.
  dictionary_set(store.client, Key(section, name).c_str(), nullptr);
  return RewriteClientFile(store.client);
}

// Walks the client's sections first, then the relay's, using the handle alone as its state. With
// client sections at 0 and 3 and a relay section at 1, the handle goes from -1 to 0, 3 and -3. At
// the end the result is false and the handle is unchanged.
bool GetRegNextSectionName(int& handle, char** out) {
  if (!out) return false;
  EnsureLoaded();
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  if (!store.client) return false;
  int relayPosition = -1;
  if (handle >= -1) {
    int next = iniparser_getnextsection(store.client, handle);
    if (next >= 0) {
      iniparser_getsecname_fromhandle(store.client, next, out);
      handle = next;
      return true;
    }
  } else {
    relayPosition = RelayPosition(handle);
  }
  for (int next = iniparser_getnextsection(store.relay, relayPosition); next >= 0;
       next = iniparser_getnextsection(store.relay, next)) {
    char* name = nullptr;
    iniparser_getsecname_fromhandle(store.relay, next, &name);
    if (iniparser_find_entry(store.client, name)) continue;  // already given as a client section
    *out = name;
    handle = RelayHandle(next);
    return true;
  }
  return false;
}

// The handle must come from GetRegNextSectionName; its sign range tells which table it belongs to.
bool GetRegSectionValue(int handle, const char* name, char** out) {
  if (!name || !out) return false;
  EnsureLoaded();
  Store& store = TheStore();
  AccessLocker hold(store.lock);
  if (!store.client) return false;
  // A relay handle needs no fallback, since the walk gives one only for sections the client table
  // lacks.
  if (handle < -1) return iniparser_getnamedvalue(store.relay, RelayPosition(handle), name, out) == 1;
  char* section = nullptr;
  if (!iniparser_getsecname_fromhandle(store.client, handle, &section) || std::strchr(section, ':')) return false;
  char* value = nullptr;
  bool found = iniparser_getnamedvalue(store.client, handle, name, &value) == 1;
  if (value) {
    *out = value;
    return true;
  }
  // The client file lacks the value: the relay file's shows through.
  std::string key = Key(section, name);
  if (iniparser_find_entry(store.relay, key.c_str())) {
    char* relayValue = dictionary_get(store.relay, key.c_str());
    // A null relay value counts only when the client has no entry at all. An entry without a value
    // in either table yields true with a null out.
    if (relayValue || !found) {
      *out = relayValue;
      return true;
    }
  }
  if (!found) return false;
  *out = nullptr;
  return true;
}

bool GetRegSettingString(const char* path, unsigned char* buffer, std::uint32_t* size, bool& exists) {
  return CopySettingText(path, buffer, size, exists, false);
}

bool GetRegSettingDateString(const char* path, unsigned char* buffer, std::uint32_t* size, bool& exists) {
  return CopySettingText(path, buffer, size, exists, true);
}

bool GetSettingValueString(const char* name, unsigned char* buffer, std::uint32_t size, bool& exists) {
  exists = false;
  if (!name) return false;
  // size is this function's own copy, so the caller does not learn the length written.
  return GetRegSettingString(ClientSettingPath(name).c_str(), buffer, &size, exists);
}

bool SetSettingValueString(const char* name, const char* text) {
  if (!name) return false;
  return SetRegString(0, ClientSetting(name).c_str(), "value", text);
}

bool GetSettingDateString(const char* name, unsigned char* buffer, std::uint32_t size, bool& exists) {
  exists = false;
  if (!name) return false;
  return GetRegSettingDateString(ClientSettingPath(name).c_str(), buffer, &size, exists);
}

bool SetSettingDateString(const char* name, const char* text) {
  if (!name) return false;
  return SetRegString(0, ClientSetting(name).c_str(), "effective date", text);
}

// Returns false only when the setting is absent, and then stores nothing. A stored value that is
// malformed or out of range is replaced by the default, and the result is true.
bool GetSettingValueNumeric(const char* name, std::uint32_t& out, std::uint32_t minimum, std::uint32_t maximum,
                            std::uint32_t defaultValue) {
  EnsureLoaded();
  // One lock spans the read and the repair, so no other thread's write can fall between them and
  // be overwritten.
  AccessLocker hold(TheStore().lock);
  unsigned char text[32];
  bool exists = false;
  bool copied = GetSettingValueString(name, text, sizeof text, exists);
  if (!exists) {
    out = defaultValue;
    return false;
  }
  // If the text was not copied, for instance because it exceeds 31 characters, the buffer is unset
  // and the loop must not read it.
  bool valid = copied;
  std::uint64_t number = 0;
  bool digits = false;
  for (const unsigned char* p = text; valid && *p; ++p) {
    // Spaces are accepted only before the first digit: "  42" is 42, but "4 2" and "42 " are
    // invalid.
    if (*p == ' ' && !digits) continue;
    if (*p < '0' || *p > '9') {
      valid = false;
      break;
    }
    digits = true;
    number = number * 10 + (*p - '0');
    // Stopping once the maximum is passed also keeps the sum far from overflow. With a range of 1
    // to 100 and a default of 10, "250" runs through 2, 25 and 250, fails here, and "10" is
    // stored.
    if (number > maximum) valid = false;
  }
  if (valid && number < minimum) valid = false;
  if (valid) {
    out = static_cast<std::uint32_t>(number);
    return true;
  }
  SetSettingValueNumeric(name, defaultValue);
  out = defaultValue;
  return true;
}

bool SetSettingValueNumeric(const char* name, std::uint32_t value) {
  return SetSettingValueString(name, Stringy(static_cast<unsigned long>(value)));
}

bool GetSettingValueBoolean(const char* name, bool& out, bool defaultValue) {
  std::uint32_t number = 0;
  // The range 0 to 1 means that a stored "2" or "yes" is replaced by the default.
  bool present = GetSettingValueNumeric(name, number, 0, 1, defaultValue ? 1 : 0);
  out = number == 1;
  return present;
}

bool SetSettingValueBoolean(const char* name, bool value) { return SetSettingValueNumeric(name, value ? 1 : 0); }
