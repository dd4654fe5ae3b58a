#include "IniDictionary.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "FileLocation.h"

namespace {

constexpr std::int32_t kDefaultCapacity = 128;
constexpr char kHexDigits[] = "0123456789ABCDEF";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool EqualNoCase(const char* a, const char* b) { return CompareIgnoreCase(a, b) == 0; }

char* CopyText(const char* text) {
  if (!text) return nullptr;
  std::size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

int Find(const dictionary* d, const char* key) {
  std::uint32_t hash = dictionary_hash(key);
  for (std::int32_t i = 0; i < d->n; ++i) {
    if (d->hash[i] == hash && EqualNoCase(d->key[i], key)) return i;
  }
  return -1;
}

bool IsSectionKey(const char* key) { return std::strchr(key, ':') == nullptr; }

// Doubles the capacity; the dictionary is unchanged when an allocation fails.
void Grow(dictionary* d) {
  if (d->size > INT32_MAX / 2) throw std::bad_alloc();
  std::int32_t size = d->size * 2;
  std::unique_ptr<char*[]> val(new char*[size]());
  std::unique_ptr<char*[]> key(new char*[size]());
  std::unique_ptr<std::uint32_t[]> hash(new std::uint32_t[size]());
  std::memcpy(val.get(), d->val, sizeof(char*) * d->n);
  std::memcpy(key.get(), d->key, sizeof(char*) * d->n);
  std::memcpy(hash.get(), d->hash, sizeof(std::uint32_t) * d->n);
  delete[] d->val;
  delete[] d->key;
  delete[] d->hash;
  d->val = val.release();
  d->key = key.release();
  d->hash = hash.release();
  d->size = size;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return static_cast<unsigned>(c - 'a' + 10);
}

// Bare, "''" reads back as the empty value: such a value has its quotes
// encoded too.
bool IsTwoSingleQuotes(const char* value) { return value[0] == '\'' && value[1] == '\'' && value[2] == '\0'; }

bool NeedsEncoding(unsigned char c, bool encodeSingleQuote) {
  return c < 0x21 || c > 0x7F || c == '%' || c == '"' || (encodeSingleQuote && c == '\'');
}

// The encoded form of a value, whole.
std::string Encode(const char* value) {
  if (*value == '\0') return "\"\"";
  bool encodeSingleQuote = IsTwoSingleQuotes(value);
  std::string out;
  out.reserve(std::strlen(value));
  for (const char* p = value; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (NeedsEncoding(c, encodeSingleQuote)) {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct DictionaryDeleter {
  void operator()(dictionary* d) const { dictionary_del(d); }
};

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// One line of a settings file, up to its first NUL; line is changed in place.
void ParseLine(dictionary* d, std::string& section, char* line) {
  char* where = const_cast<char*>(strskp(line));
  if (*where == '\0' || *where == ';' || *where == '#') return;

  // "[name]": the name runs to the first "]" or to the end of the line.
  if (where[0] == '[' && where[1] != ']' && where[1] != '\0') {
    char* close = std::strchr(where + 1, ']');
    section.assign(where + 1, close ? static_cast<std::size_t>(close - where - 1) : std::strlen(where + 1));
    iniparser_put_entry(d, section.c_str(), nullptr, nullptr);
    return;
  }

  // name, "=", and a value either quoted or bare.
  char* equals = std::strchr(where, '=');
  if (!equals || equals == where) return;
  char* after = equals + 1;
  while (IsSpace(*after)) ++after;
  std::string value;
  bool found = false;
  if (*after == '"' && after[1] != '"' && after[1] != '\0') {
    char* close = std::strchr(after + 1, '"');
    value.assign(after + 1, close ? static_cast<std::size_t>(close - after - 1) : std::strlen(after + 1));
    found = true;
  }
  if (!found) {
    char* end = std::strchr(after, '\n');
    std::size_t length = end ? static_cast<std::size_t>(end - after) : std::strlen(after);
    if (length == 0) return;
    value.assign(after, length);
  }
  *equals = '\0';
  strcrop(where);

  if (value == "\"\"" || value == "''") {
    value.clear();
  } else {
    while (!value.empty() && IsSpace(value.back())) value.pop_back();
  }

  std::vector<char> decoded(value.size() + 1);
  if (!DecodeFromFileFormat(value.c_str(), decoded.data(), static_cast<std::uint32_t>(decoded.size()))) return;
  iniparser_put_entry(d, section.c_str(), where, decoded.data());
}

bool Put(FILE* stream, const char* bytes, std::size_t length) {
  return length == 0 || std::fwrite(bytes, 1, length, stream) == length;
}

bool Put(FILE* stream, const std::string& text) { return Put(stream, text.data(), text.size()); }

}  // namespace

std::uint32_t dictionary_hash(const char* key) {
  std::uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    h += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(Lower(*p))));
    h += h << 10;
    h ^= h >> 6;
  }
  if (*key) {
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
  }
  return h;
}

dictionary* dictionary_new(int size) {
  std::int32_t capacity = size < 1 ? kDefaultCapacity : size;
  std::unique_ptr<char*[]> val(new char*[capacity]());
  std::unique_ptr<char*[]> key(new char*[capacity]());
  std::unique_ptr<std::uint32_t[]> hash(new std::uint32_t[capacity]());
  dictionary* d = new dictionary{0, capacity, val.get(), key.get(), hash.get()};
  val.release();
  key.release();
  hash.release();
  return d;
}

void dictionary_del(dictionary* d) {
  if (!d) return;
  for (std::int32_t i = 0; i < d->n; ++i) {
    delete[] d->key[i];
    delete[] d->val[i];
  }
  delete[] d->val;
  delete[] d->key;
  delete[] d->hash;
  delete d;
}

void iniparser_freedict(dictionary* d) { dictionary_del(d); }

char* dictionary_get(const dictionary* d, const char* key) {
  if (!d || !key) return nullptr;
  int i = Find(d, key);
  return i < 0 ? nullptr : d->val[i];
}

char* iniparser_getstr(const dictionary* d, const char* key) { return dictionary_get(d, key); }

void dictionary_set(dictionary* d, const char* key, const char* value) {
  if (!d || !key) return;
  int i = Find(d, key);
  if (i >= 0) {
    char* copy = CopyText(value);
    delete[] d->val[i];
    d->val[i] = copy;
    return;
  }
  if (d->n == d->size) Grow(d);
  std::unique_ptr<char[]> keyCopy(CopyText(key));
  char* valueCopy = CopyText(value);
  d->key[d->n] = keyCopy.release();
  d->val[d->n] = valueCopy;
  d->hash[d->n] = dictionary_hash(key);
  ++d->n;
}

int iniparser_setstr(dictionary* d, const char* key, const char* value) {
  dictionary_set(d, key, value);
  return 0;
}

int iniparser_find_entry(const dictionary* d, const char* key) {
  if (!d || !key) return 0;
  return Find(d, key) >= 0 ? 1 : 0;
}

void iniparser_put_entry(dictionary* d, const char* section, const char* entry, const char* value) {
  if (!d || !section) return;
  if (!entry) {
    dictionary_set(d, section, value);
    return;
  }
  std::string key = section;
  key += ':';
  key += entry;
  dictionary_set(d, key.c_str(), value);
}

int iniparser_getint(const dictionary* d, const char* key, int notFound) {
  const char* text = dictionary_get(d, key);
  return text ? std::atoi(text) : notFound;
}

int dictionary_getint(const dictionary* d, const char* key, int notFound) {
  return iniparser_getint(d, key, notFound);
}

double iniparser_getdouble(const dictionary* d, const char* key, double notFound) {
  const char* text = dictionary_get(d, key);
  return text ? std::atof(text) : notFound;
}

double dictionary_getdouble(const dictionary* d, const char* key, double notFound) {
  return iniparser_getdouble(d, key, notFound);
}

int iniparser_getboolean(const dictionary* d, const char* key, int notFound) {
  const char* text = dictionary_get(d, key);
  if (!text) return notFound;
  if (*text && std::strchr("1TYty", *text)) return 1;
  if (*text && std::strchr("0FNfn", *text)) return 0;
  return notFound;
}

char* dictionary_getchar(const dictionary* d, const char* key, char* notFound) {
  char* text = dictionary_get(d, key);
  return text ? text : notFound;
}

void dictionary_setint(dictionary* d, const char* key, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  dictionary_set(d, key, text);
}

void dictionary_setdouble(dictionary* d, const char* key, double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  dictionary_set(d, key, text);
}

int iniparser_getnsec(const dictionary* d) {
  if (!d) return -1;
  int count = 0;
  for (std::int32_t i = 0; i < d->n; ++i) {
    if (IsSectionKey(d->key[i])) ++count;
  }
  return count;
}

char* iniparser_getsecname(const dictionary* d, int i) {
  if (!d || i < 0) return nullptr;
  for (std::int32_t position = 0; position < d->n; ++position) {
    if (IsSectionKey(d->key[position]) && i-- == 0) return d->key[position];
  }
  return nullptr;
}

int iniparser_getnextsection(const dictionary* d, int handle) {
  if (!d || handle < -1 || handle >= d->n) return -1;
  for (std::int32_t position = handle + 1; position < d->n; ++position) {
    if (IsSectionKey(d->key[position])) return position;
  }
  return -1;
}

int iniparser_getsecname_fromhandle(const dictionary* d, int handle, char** out) {
  if (!d || !out || handle < 0 || handle >= d->n) return 0;
  *out = d->key[handle];
  return 1;
}

int iniparser_getnamedvalue(const dictionary* d, int handle, const char* name, char** out) {
  if (!d || !name || !out || handle < 0 || handle >= d->n || !IsSectionKey(d->key[handle])) return 0;
  std::string key = d->key[handle];
  key += ':';
  key += name;
  int i = Find(d, key.c_str());
  if (i < 0) return 0;
  *out = d->val[i];
  return 1;
}

dictionary* iniparser_load(const char* path) {
  if (!path) return nullptr;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "re"));
  if (!file) return nullptr;
  std::unique_ptr<dictionary, DictionaryDeleter> d(dictionary_new(0));
  std::string section;
  struct LineBuffer {
    char* text = nullptr;
    std::size_t capacity = 0;
    ~LineBuffer() { std::free(text); }
  } line;
  while (::getline(&line.text, &line.capacity, file.get()) >= 0) ParseLine(d.get(), section, line.text);
  // Only the end of the file ends the table: a read error, or a line too
  // long to hold in memory (getline then fails without marking the stream),
  // leaves it read only in part, and it would be written back in part.
  if (std::ferror(file.get()) || !std::feof(file.get())) return nullptr;
  return d.release();
}

int iniparser_dump_ini(const dictionary* d, FILE* stream) {
  if (!d || !stream) return -1;
  int sections = iniparser_getnsec(d);
  if (sections == 0) {
    for (std::int32_t i = 0; i < d->n; ++i) {
      if (!d->val[i]) continue;
      if (!Put(stream, d->key[i], std::strlen(d->key[i])) || !Put(stream, " = ", 3) ||
          !Put(stream, Encode(d->val[i])) || !Put(stream, "\n", 1)) {
        return -1;
      }
    }
    return 0;
  }

  // Each section's valued entries, in table order: one walk over the table,
  // grouping every value entry under the section its key begins with.
  std::unordered_map<std::string, std::size_t> ordinals;
  std::vector<std::int32_t> sectionPositions;
  for (std::int32_t i = 0; i < d->n; ++i) {
    if (!IsSectionKey(d->key[i])) continue;
    std::string folded = d->key[i];
    for (char& c : folded) c = Lower(c);
    ordinals.emplace(std::move(folded), sectionPositions.size());
    sectionPositions.push_back(i);
  }
  std::vector<std::vector<std::int32_t>> members(sectionPositions.size());
  for (std::int32_t i = 0; i < d->n; ++i) {
    if (!d->val[i]) continue;
    const char* colon = std::strchr(d->key[i], ':');
    if (!colon) continue;
    std::string folded(d->key[i], static_cast<std::size_t>(colon - d->key[i]));
    for (char& c : folded) c = Lower(c);
    auto found = ordinals.find(folded);
    if (found != ordinals.end()) members[found->second].push_back(i);
  }

  for (std::size_t s = 0; s < sectionPositions.size(); ++s) {
    if (members[s].empty()) continue;
    const char* name = d->key[sectionPositions[s]];
    std::size_t prefix = std::strlen(name) + 1;
    if (!Put(stream, "\n[", 2) || !Put(stream, name, prefix - 1) || !Put(stream, "]\n", 2)) return -1;
    for (std::int32_t i : members[s]) {
      const char* entry = d->key[i] + prefix;
      std::size_t length = std::strlen(entry);
      std::string line(entry, length);
      if (length < 30) line.append(30 - length, ' ');
      line += " = ";
      line += Encode(d->val[i]);
      line += '\n';
      if (!Put(stream, line)) return -1;
    }
  }
  return Put(stream, "\n", 1) ? 0 : -1;
}

void iniparser_dump(const dictionary* d, FILE* stream) {
  if (!d || !stream) return;
  for (std::int32_t i = 0; i < d->n; ++i) {
    if (d->val[i])
      std::fprintf(stream, "[%s]=[%s]\n", d->key[i], d->val[i]);
    else
      std::fprintf(stream, "[%s]=UNDEF\n", d->key[i]);
  }
}

void iniparser_dump_lua(const dictionary* d, FILE* stream) {
  if (!d || !stream) return;
  std::fputs("ini={}\n", stream);
  for (std::int32_t i = 0; i < d->n; ++i) {
    std::string key = d->key[i];
    for (char& c : key) {
      if (c == ':' || c == '/') c = '.';
    }
    if (d->val[i])
      std::fprintf(stream, "ini.%s='%s'\n", key.c_str(), d->val[i]);
    else
      std::fprintf(stream, "ini.%s={}\n", key.c_str());
  }
}

void dictionary_dump(const dictionary* d, FILE* stream) {
  if (!d || !stream) return;
  if (d->n < 1) {
    std::fputs("empty dictionary\n", stream);
    return;
  }
  for (std::int32_t i = 0; i < d->n; ++i)
    std::fprintf(stream, "%20s\t[%s]\n", d->key[i], d->val[i] ? d->val[i] : "UNDEF");
}

bool EncodeToFileFormat(const char* value, char* out, std::uint32_t size) {
  if (!value || !out || size < 4) return false;
  if (*value == '\0') {
    std::memcpy(out, "\"\"", 3);
    return true;
  }
  bool encodeSingleQuote = IsTwoSingleQuotes(value);
  std::uint32_t written = 0;
  for (const char* p = value; *p && written < size - 3; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (NeedsEncoding(c, encodeSingleQuote)) {
      out[written++] = '%';
      out[written++] = kHexDigits[c >> 4];
      out[written++] = kHexDigits[c & 0xF];
    } else {
      out[written++] = static_cast<char>(c);
    }
  }
  if (written >= size - 3) return false;
  out[written] = '\0';
  return true;
}

bool DecodeFromFileFormat(const char* text, char* out, std::uint32_t size) {
  if (!text || !out || size == 0) return false;
  std::uint32_t written = 0;
  const char* p = text;
  while (*p && written < size - 1) {
    if (*p == '%') {
      if (!IsHexDigit(p[1]) || !IsHexDigit(p[2])) return false;
      out[written++] = static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
      p += 3;
    } else {
      out[written++] = *p++;
    }
  }
  if (*p) return false;
  out[written] = '\0';
  return true;
}

const char* strskp(const char* text) {
  if (!text) return nullptr;
  while (IsSpace(*text)) ++text;
  return text;
}

void strcrop(char* text) {
  if (!text) return;
  std::size_t length = std::strlen(text);
  while (length > 0 && IsSpace(text[length - 1])) text[--length] = '\0';
}
