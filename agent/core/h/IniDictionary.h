// dictionary: the in-memory table of one settings file, and the INI reader
// and writer over it.
//
// A dictionary holds entries in insertion order; an entry never moves and is
// never removed (a deleted value is a null value), so positions serve as
// handles. Keys compare equal ignoring ASCII letter case only, and the case
// stored first is kept. A section entry's key is the section name (no ":");
// a value entry's key is section + ":" + name.
//
// The settings file is INI text: "[section]" lines, "name = value" lines with
// the value percent-encoded (bytes 0x21..0x7F copied except "%" and the
// double quote, everything else as "%XX"), the empty value written as two
// double quotes. The writer writes every value whole, however long, and the
// reader reads every line whole, so whatever is written reads back the same
// (up to the first NUL, as values are C texts). A value of exactly two single
// quotes is written with both quotes encoded, since the bare form would read
// back as the empty value.
//
// No function locks: a dictionary is used by one thread at a time (the
// settings store's lock covers every call). Allocation failures throw
// std::bad_alloc and leave the dictionary as it was.
#pragma once

#include <cstdint>
#include <cstdio>

struct dictionary {
  std::int32_t n;       // entries in use
  std::int32_t size;    // capacity of the three arrays, at least n
  char** val;           // entry i's value, or null
  char** key;           // entry i's key, never null
  std::uint32_t* hash;  // entry i's key hash
};

// Jenkins one-at-a-time over the ASCII-lower-cased bytes, each taken as a
// signed 8-bit number; the empty key hashes to 0.
std::uint32_t dictionary_hash(const char* key);

// A new empty dictionary of capacity size (128 when size is below 1).
dictionary* dictionary_new(int size);
// Frees everything; null is ignored.
void dictionary_del(dictionary* d);
void iniparser_freedict(dictionary* d);

// The value stored under key (ignoring case); null when absent or null.
char* dictionary_get(const dictionary* d, const char* key);
char* iniparser_getstr(const dictionary* d, const char* key);
// Stores a copy of value (or null) under key: an existing entry gets the new
// value, otherwise an entry is appended (the arrays double when full). Null
// d or key does nothing.
void dictionary_set(dictionary* d, const char* key, const char* value);
// The same; returns 0.
int iniparser_setstr(dictionary* d, const char* key, const char* value);
// 1 when an entry with that key exists, whatever its value; else 0.
int iniparser_find_entry(const dictionary* d, const char* key);
// Stores value under section + ":" + entry, or under section alone when
// entry is null (a section entry). Null d or section does nothing.
void iniparser_put_entry(dictionary* d, const char* section, const char* entry, const char* value);

// Typed readers: the stored text read by atoi, atof or its first character
// (1, T, Y, t, y true; 0, F, N, f, n false); the fallback when the entry is
// absent or null, and for a boolean whose first character is none of those.
int iniparser_getint(const dictionary* d, const char* key, int notFound);
int dictionary_getint(const dictionary* d, const char* key, int notFound);
double iniparser_getdouble(const dictionary* d, const char* key, double notFound);
double dictionary_getdouble(const dictionary* d, const char* key, double notFound);
int iniparser_getboolean(const dictionary* d, const char* key, int notFound);
// The stored text, or notFound when absent or null.
char* dictionary_getchar(const dictionary* d, const char* key, char* notFound);
// Typed writers: the value as "%d" or "%g" text.
void dictionary_setint(dictionary* d, const char* key, int value);
void dictionary_setdouble(dictionary* d, const char* key, double value);

// Section entries, in table order.
// The number of section entries; -1 for null d.
int iniparser_getnsec(const dictionary* d);
// The key of section ordinal i, or null.
char* iniparser_getsecname(const dictionary* d, int i);
// The position of the first section entry after handle (-1 asks for the
// first); -1 when there is none, handle is below -1 or d is null.
int iniparser_getnextsection(const dictionary* d, int handle);
// Sets out to the key at position handle and returns 1; 0 when d or out is
// null or handle is not a position of the table.
int iniparser_getsecname_fromhandle(const dictionary* d, int handle, char** out);
// For the section entry at position handle: sets out to the value (maybe
// null) of that section's entry named name (ignoring case) and returns 1;
// 0 when there is no such entry, d, name or out is null, or handle is not
// the position of a section entry. Entries are found wherever they lie in
// the table.
int iniparser_getnamedvalue(const dictionary* d, int handle, const char* name, char** out);

// Reads a settings file into a new dictionary; null when the file cannot be
// opened, a read fails or a line does not fit in memory. Malformed lines are
// skipped silently.
dictionary* iniparser_load(const char* path);
// Writes the dictionary as a settings file; 0 on success, -1 when d or
// stream is null or a write fails (what was written stays in the stream).
int iniparser_dump_ini(const dictionary* d, FILE* stream);

// Diagnostic listings of every entry in table order, values unencoded;
// nothing is written for a null d or stream, and write failures are ignored.
//   iniparser_dump:     "[key]=[value]" or "[key]=UNDEF" for a null value
//   iniparser_dump_lua: "ini={}", then "ini.key='value'" or "ini.key={}",
//                       with ":" and "/" in keys turned into "."
//   dictionary_dump:    "empty dictionary" when there is no entry, else the
//                       key right-aligned in 20 columns, a tab and
//                       "[value]" ("[UNDEF]" for a null value)
void iniparser_dump(const dictionary* d, FILE* stream);
void iniparser_dump_lua(const dictionary* d, FILE* stream);
void dictionary_dump(const dictionary* d, FILE* stream);

// Encodes value into out, a buffer of size bytes; true when the encoded text
// and its NUL fit with 3 bytes to spare (at most size - 4 characters).
bool EncodeToFileFormat(const char* value, char* out, std::uint32_t size);
// Decodes text into out, a buffer of size bytes; false for a "%" without
// two hexadecimal digits behind it, or when the result and its NUL do not fit.
bool DecodeFromFileFormat(const char* text, char* out, std::uint32_t size);

// White space here is that of the POSIX locale: blank, tab, line feed,
// vertical tab, form feed, carriage return.
// The first character of text that is not white space; null for null.
const char* strskp(const char* text);
// Removes trailing white space in place; null is ignored.
void strcrop(char* text);
