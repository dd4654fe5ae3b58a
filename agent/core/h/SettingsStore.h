// The settings store: two INI files presented as one registry-like store of
// key paths (INI sections) and named values (entries), shared by every
// thread under one recursive lock.
//
// The client file ("KLDClientConfigPath") is read and written; the relay file
// ("KLDRelayConfigPath", optional) is only read and supplies values the
// client file lacks (no entry, or a deleted one). A key path exists when
// either file has it. Keys and value names compare ignoring ASCII case.
//
// Every function loads the store on first use and returns false while the
// client table is absent. A write changes the client table and rewrites the
// whole client file: the table is written to a new, uniquely named file in
// the same folder (created exclusively, never through a link, mode 0600
// whatever the umask), flushed to disk and renamed over the client file,
// and the folder is flushed. A crash at any moment leaves the old or the new
// file whole; a failed rewrite returns false, keeps the change in the table
// and leaves the file as it was. Once the rename is done the write has
// succeeded: a folder that cannot be flushed after it is reported on the
// standard error stream, and the answer stays true (a power loss may then
// still bring back the old file). The files are reloaded only by
// ReparseConfigFile, when a file's whole-second modification time changed.
//
// Texts handed out by pointer belong to the store: valid until that entry
// changes or the store reloads (another thread may do either). The copying
// and converting forms copy under the lock. Messages go to the standard
// error stream and never carry a value.
#pragma once

#include <cstdint>

// Loads both files on first use, and again when either changed.
void ReparseConfigFile();

// Registry-style functions. hive is ignored (callers pass 0).
bool RegKeyExists(int hive, const char* section);
// The stored text of section/name, client file first.
bool GetRegString(int hive, const char* section, const char* name, char** out);
// Copying form. Null buffer: *size = length + 1, true. Otherwise copies the
// text and its NUL and sets *size to the length when the length is below
// *size; false when it is not, when size is null or the value is absent.
bool GetRegString(int hive, const char* section, const char* name, unsigned char* buffer, std::uint32_t* size);
// The text read as a 32-bit strtoul in base 10 (blanks, a sign, digits up to
// the first other character; values past 4294967295 give 4294967295).
bool GetRegUint32(int hive, const char* section, const char* name, std::uint32_t* out);
// The text read as a decimal 64-bit number (saturating).
bool GetRegInt64(int hive, const char* section, const char* name, long long* out);
// Stores text (not null) in the client table and rewrites the client file;
// true only when the file was rewritten.
bool SetRegString(int hive, const char* section, const char* name, const char* text);
bool SetRegUint32(int hive, const char* section, const char* name, std::uint32_t value);
bool SetRegInt64(int hive, const char* section, const char* name, long long value);
// Sets the client entry to null (so a relay value shows through) and
// rewrites the client file; true only when the file was rewritten.
bool DeleteRegString(int hive, const char* section, const char* name);
// Sets out to the key path as stored (its first letter case; client file
// first); false when neither file has it.
bool GetRegKeyName(int hive, const char* section, char** out);

// Section enumeration: start with handle -1; each call sets out to the next
// section name and moves the handle; false at the end. Every section of the
// client file, in file order, then those of the relay file that the client
// file lacks.
bool GetRegNextSectionName(int& handle, char** out);
// The value named name in the section that handle designates, true when an
// entry was found (out null when its value is deleted). For a client
// section a value the client file lacks comes from the relay file; a relay
// section's values come from the relay file.
bool GetRegSectionValue(int handle, const char* name, char** out);

// Client settings: the section "Software\Klonda\CorvaneClient\Settings\Client\"
// + name, holding "value" and "effective date".
// path is the full key path with the "HKEY_LOCAL_MACHINE\" prefix. False with
// exists false: no such setting or no value; false with exists true: the value
// does not fit (its length is not below *size); else copies it and its NUL
// and sets *size to the length + 1.
bool GetRegSettingString(const char* path, unsigned char* buffer, std::uint32_t* size, bool& exists);
// The same for the setting's "effective date"; exists still tells that the
// setting has a value, and the result is false when it has no date.
bool GetRegSettingDateString(const char* path, unsigned char* buffer, std::uint32_t* size, bool& exists);

bool GetSettingValueString(const char* name, unsigned char* buffer, std::uint32_t size, bool& exists);
bool SetSettingValueString(const char* name, const char* text);
bool GetSettingDateString(const char* name, unsigned char* buffer, std::uint32_t size, bool& exists);
bool SetSettingDateString(const char* name, const char* text);
// A decimal value within minimum..maximum (leading blanks allowed, at most
// 31 characters; no digits reads as 0). An invalid stored value is replaced
// in the file by the default. False only when the setting is absent; out is
// then the default and nothing is written.
bool GetSettingValueNumeric(const char* name, std::uint32_t& out, std::uint32_t minimum, std::uint32_t maximum,
                            std::uint32_t defaultValue);
bool SetSettingValueNumeric(const char* name, std::uint32_t value);
// A stored 0 or 1; anything else is replaced by the default's 0 or 1.
bool GetSettingValueBoolean(const char* name, bool& out, bool defaultValue);
bool SetSettingValueBoolean(const char* name, bool value);
