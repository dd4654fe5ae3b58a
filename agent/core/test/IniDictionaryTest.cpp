#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "IniDictionary.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "TestSupport.h"

namespace {

struct Deleter {
  void operator()(dictionary* d) const { dictionary_del(d); }
};
using Table = std::unique_ptr<dictionary, Deleter>;

Table Load(const std::string& text) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("t.ini"), text);
  return Table(iniparser_load(dir.File("t.ini").c_str()));
}

std::string Dump(const dictionary* d) {
  char* bytes = nullptr;
  std::size_t length = 0;
  FILE* stream = open_memstream(&bytes, &length);
  EXPECT_EQ(iniparser_dump_ini(d, stream), 0);
  std::fclose(stream);
  std::string text(bytes, length);
  std::free(bytes);
  return text;
}

using testsupport::Hex;

// Non-NUL random bytes.
std::string RandomValue(std::mt19937& random, std::size_t length) {
  std::string value(length, '\0');
  for (char& c : value) c = static_cast<char>(random() % 255 + 1);
  return value;
}

TEST(IniDictionaryTest, HashFoldsCaseAndMatchesOneAtATimeOverSignedBytes) {
  const std::vector<std::string> keys = {"", "a", "Software\\Klonda:value", "\xC3\xBC\xFF", "MiXeD:Case Key"};
  std::string input;
  for (const std::string& key : keys) input += Hex(key) + "\n";
  std::string out = testsupport::RunPython(R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    h = 0
    for c in bytes.fromhex(line):
        if 65 <= c <= 90: c += 32
        if c >= 128: c -= 256
        h = (h + c) & 0xFFFFFFFF
        h = (h + (h << 10)) & 0xFFFFFFFF
        h ^= h >> 6
    h = (h + (h << 3)) & 0xFFFFFFFF
    h ^= h >> 11
    h = (h + (h << 15)) & 0xFFFFFFFF
    print(h)
)",
                                           input);
  std::istringstream expected(out);
  for (const std::string& key : keys) {
    std::uint32_t want = 0;
    expected >> want;
    EXPECT_EQ(dictionary_hash(key.c_str()), want) << Hex(key);
  }
  EXPECT_EQ(dictionary_hash("Software\\KLONDA:VALUE"), dictionary_hash("software\\klonda:value"));
}

TEST(IniDictionaryTest, KeysDifferingInCaseAreOneEntryKeepingTheFirstSpelling) {
  Table d(dictionary_new(0));
  dictionary_set(d.get(), "Sec", nullptr);
  dictionary_set(d.get(), "Sec:Name", "1");
  dictionary_set(d.get(), "SEC:NAME", "2");
  dictionary_set(d.get(), "sec", nullptr);
  EXPECT_EQ(d->n, 2);
  EXPECT_STREQ(dictionary_get(d.get(), "sec:name"), "2");
  EXPECT_EQ(Dump(d.get()), "\n[Sec]\nName                           = 2\n\n");
}

// What a listing function writes for a table.
std::string Listing(void (*list)(const dictionary*, FILE*), const dictionary* d) {
  char* bytes = nullptr;
  std::size_t length = 0;
  FILE* stream = open_memstream(&bytes, &length);
  list(d, stream);
  std::fclose(stream);
  std::string text(bytes, length);
  std::free(bytes);
  return text;
}

// The typed writers and the three listings against python3's % formatting:
// each row's table is built here and described to the oracle as hex lines
// ("i" number, "g" number, "k" key [value]), and the oracle prints the
// expected "%d"/"%g" texts and listings.
TEST(IniDictionaryTest, TypedWritersAndListingsFormatAsPrintfDoes) {
  const std::vector<int> ints = {0, 7, -1, 2147483647, -2147483647 - 1};
  const std::vector<double> doubles = {0.0, 0.1, 3.0, -2.5e-7, 123456.0, 1234567.0, 1e20, 0.0001, 0.00001, 1.0 / 3};
  Table numbers(dictionary_new(0));
  std::string input;
  for (std::size_t i = 0; i < ints.size(); ++i) {
    dictionary_setint(numbers.get(), ("N:i" + std::to_string(i)).c_str(), ints[i]);
    input += "i " + std::to_string(ints[i]) + "\n";
  }
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    dictionary_setdouble(numbers.get(), ("N:g" + std::to_string(i)).c_str(), doubles[i]);
    char exact[40];
    std::snprintf(exact, sizeof exact, "%.17g", doubles[i]);
    input += std::string("g ") + exact + "\n";
  }
  // A listing table: sections (null values), values with blanks and quotes,
  // a null value entry, keys with "/" and ":" and one longer than 20 columns.
  const std::vector<std::pair<const char*, const char*>> entries = {
      {"Sec", nullptr},           {"Sec:a", "1"},        {"Sec:gone", nullptr},
      {"A/B", nullptr},           {"A/B:x y", "it's \"q\""}, {":early", "e"},
      {"Software\\Klonda\\Long:value", "v"},
  };
  Table listed(dictionary_new(0));
  for (const auto& [key, value] : entries) {
    dictionary_set(listed.get(), key, value);
    input += "k " + Hex(key) + (value ? " " + Hex(value) : "") + "\n";
  }
  const std::string out = testsupport::RunPython(R"(
import sys
texts, pairs = [], []
for line in sys.stdin.read().split('\n')[:-1]:
    kind, rest = line.split(' ', 1)
    if kind == 'i': texts.append('%d' % int(rest))
    elif kind == 'g': texts.append('%g' % float(rest))
    else:
        parts = [bytes.fromhex(p).decode('latin-1') for p in rest.split(' ')]
        pairs.append((parts[0], parts[1] if len(parts) > 1 else None))
print(' '.join(texts))
dump = ''.join('[%s]=[%s]\n' % (k, v) if v is not None else '[%s]=UNDEF\n' % k for k, v in pairs)
lua = 'ini={}\n' + ''.join(("ini.%s='%s'\n" % (k.replace(':', '.').replace('/', '.'), v)) if v is not None
                           else 'ini.%s={}\n' % k.replace(':', '.').replace('/', '.') for k, v in pairs)
plain = ''.join('%20s\t[%s]\n' % (k, v if v is not None else 'UNDEF') for k, v in pairs)
for listing in (dump, lua, plain): print(listing.encode('latin-1').hex())
)",
                                                 input);
  std::istringstream lines(out);
  std::string numberLine, dump, lua, plain;
  std::getline(lines, numberLine);
  std::getline(lines, dump);
  std::getline(lines, lua);
  std::getline(lines, plain);
  std::istringstream expected(numberLine);
  for (std::size_t i = 0; i < ints.size(); ++i) {
    std::string want;
    expected >> want;
    EXPECT_STREQ(dictionary_get(numbers.get(), ("N:i" + std::to_string(i)).c_str()), want.c_str()) << ints[i];
    EXPECT_EQ(iniparser_getint(numbers.get(), ("n:I" + std::to_string(i)).c_str(), 99), ints[i]);
  }
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    std::string want;
    expected >> want;
    EXPECT_STREQ(dictionary_get(numbers.get(), ("N:g" + std::to_string(i)).c_str()), want.c_str()) << doubles[i];
  }
  EXPECT_EQ(Listing(&iniparser_dump, listed.get()), testsupport::Unhex(dump));
  EXPECT_EQ(Listing(&iniparser_dump_lua, listed.get()), testsupport::Unhex(lua));
  EXPECT_EQ(Listing(&dictionary_dump, listed.get()), testsupport::Unhex(plain));
  Table empty(dictionary_new(0));
  EXPECT_EQ(Listing(&dictionary_dump, empty.get()), "empty dictionary\n");
  EXPECT_EQ(Listing(&iniparser_dump, empty.get()), "");
  EXPECT_EQ(Listing(&iniparser_dump_lua, empty.get()), "ini={}\n");
}

TEST(IniDictionaryTest, TypedReaders) {
  struct Row {
    const char* stored;  // null: the entry holds a null value
    int asInt;
    double asDouble;
    int asBoolean;
  };
  const Row rows[] = {
      {"42", 42, 42.0, -1},         {"  -17x", -17, -17.0, -1}, {"2.5e3", 2, 2500.0, -1},
      {"1", 1, 1.0, 1},             {"0", 0, 0.0, 0},           {"yes", 0, 0.0, 1},
      {"Yonder", 0, 0.0, 1},        {"true", 0, 0.0, 1},        {"T", 0, 0.0, 1},
      {"no", 0, 0.0, 0},            {"False", 0, 0.0, 0},       {"N", 0, 0.0, 0},
      {"f", 0, 0.0, 0},             {"", 0, 0.0, -1},           {" 1", 1, 1.0, -1},
      {"maybe", 0, 0.0, -1},        {nullptr, -5, -0.5, -1},
  };
  for (const Row& row : rows) {
    Table d(dictionary_new(0));
    dictionary_set(d.get(), "S:k", row.stored);
    const char* label = row.stored ? row.stored : "null";
    EXPECT_EQ(iniparser_getint(d.get(), "s:K", -5), row.asInt) << label;
    EXPECT_EQ(dictionary_getint(d.get(), "S:k", -5), row.asInt) << label;
    EXPECT_DOUBLE_EQ(iniparser_getdouble(d.get(), "S:K", -0.5), row.asDouble) << label;
    EXPECT_DOUBLE_EQ(dictionary_getdouble(d.get(), "S:k", -0.5), row.asDouble) << label;
    EXPECT_EQ(iniparser_getboolean(d.get(), "S:k", -1), row.asBoolean) << label;
  }
  Table d(dictionary_new(0));
  char fallback[] = "fallback";
  EXPECT_EQ(dictionary_getchar(d.get(), "S:k", fallback), fallback);
  EXPECT_EQ(iniparser_getint(d.get(), "S:k", 3), 3);
  EXPECT_EQ(iniparser_getboolean(nullptr, "S:k", 1), 1);
  iniparser_put_entry(d.get(), "S", nullptr, nullptr);
  iniparser_put_entry(d.get(), "S", "k", "v");
  EXPECT_STREQ(dictionary_getchar(d.get(), "s:k", fallback), "v");
  EXPECT_EQ(iniparser_getnsec(d.get()), 1);
  EXPECT_EQ(d->n, 2);
}

TEST(IniDictionaryTest, TheHundredAndTwentyNinthEntryDoublesCapacityWithoutMovingEntries) {
  Table d(dictionary_new(0));
  EXPECT_EQ(d->size, 128);
  std::vector<char*> keys;
  for (int i = 0; i < 128; ++i) {
    dictionary_set(d.get(), ("S:k" + std::to_string(i)).c_str(), "v");
    keys.push_back(d->key[i]);
  }
  EXPECT_EQ(d->size, 128);
  dictionary_set(d.get(), "S:k128", "v");
  EXPECT_EQ(d->size, 256);
  EXPECT_EQ(d->n, 129);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(d->key[i], keys[i]);
  EXPECT_STREQ(d->key[128], "S:k128");
  EXPECT_EQ(Table(dictionary_new(7))->size, 7);
}

TEST(IniDictionaryTest, EntryLinesReadAsTheFormatSays) {
  struct Case {
    const char* line;
    std::optional<std::string> value;  // of "S:a"; nullopt: no such entry
  };
  const Case cases[] = {
      {"a =\n", std::nullopt},      {"a =   \n", std::nullopt},
      {"a = \"\"\n", ""},           {"a = ''\n", ""},
      {"a = x ;y #z\n", "x ;y #z"}, {"a = \" x \"\n", " x"},
      {"a=\"open\n", "open"},       {"  a  =  b  \n", "b"},
      {"a = b\r\n", "b"},           {"a = %4A\n", "J"},
      {"a = %4a%25%22\n", "J%\""},  {"a = ab%00cd\n", "ab"},
      {"a = a%zz\n", std::nullopt}, {"a = %4\n", std::nullopt},
      {"; a = b\n", std::nullopt},  {"   # a = b\n", std::nullopt},
      {"a b\n", std::nullopt},      {"a = b = c", "b = c"},
  };
  for (const Case& c : cases) {
    Table d = Load(std::string("[S]\n") + c.line);
    ASSERT_TRUE(d) << c.line;
    EXPECT_EQ(iniparser_find_entry(d.get(), "S:a"), c.value ? 1 : 0) << c.line;
    if (c.value) {
      EXPECT_STREQ(dictionary_get(d.get(), "S:a"), c.value->c_str()) << c.line;
    }
  }
  Table noName = Load("[S]\n=b\n");
  EXPECT_EQ(noName->n, 1);
}

TEST(IniDictionaryTest, SectionLinesReadAsTheFormatSays) {
  Table d = Load("top = 0\n[Open\nx = 1\n[ S ] trailing\ny = 2\n[]\nz = 3\n[S2]\nw = 4\n[s2]\nw = 5\n");
  ASSERT_TRUE(d);
  EXPECT_STREQ(dictionary_get(d.get(), ":top"), "0");
  EXPECT_STREQ(dictionary_get(d.get(), "Open\n:x"), "1");
  EXPECT_STREQ(dictionary_get(d.get(), " S :y"), "2");
  EXPECT_STREQ(dictionary_get(d.get(), " S :z"), "3");  // "[]" starts no section
  EXPECT_STREQ(dictionary_get(d.get(), "S2:w"), "5");   // the later value, in the first place
  EXPECT_EQ(iniparser_getnsec(d.get()), 3);
  // The entry before the first section is not written back.
  EXPECT_EQ(Dump(d.get()).find("top"), std::string::npos);
}

TEST(IniDictionaryTest, WriterLayout) {
  Table d(dictionary_new(0));
  dictionary_set(d.get(), ":orphan", "o");
  dictionary_set(d.get(), "S", nullptr);
  dictionary_set(d.get(), "S:name", "v w");
  dictionary_set(d.get(), "T", nullptr);
  dictionary_set(d.get(), "T:gone", nullptr);
  dictionary_set(d.get(), "U", nullptr);
  dictionary_set(d.get(), "U:e", "");
  dictionary_set(d.get(), "S:a_name_longer_than_thirty_chars", "''");  // added late, written with S
  dictionary_set(d.get(), "V", nullptr);
  EXPECT_EQ(Dump(d.get()),
            "\n[S]\n"
            "name                           = v%20w\n"
            "a_name_longer_than_thirty_chars = %27%27\n"
            "\n[U]\n"
            "e                              = \"\"\n"
            "\n");

  Table flat(dictionary_new(0));
  dictionary_set(flat.get(), "a:b", "1 2");
  dictionary_set(flat.get(), "c:d", nullptr);
  dictionary_set(flat.get(), "e:f", "");
  EXPECT_EQ(Dump(flat.get()), "a:b = 1%202\ne:f = \"\"\n");
}

TEST(IniDictionaryTest, LongValuesAreWrittenAndReadWhole) {
  std::mt19937 random(11);
  Table d(dictionary_new(0));
  dictionary_set(d.get(), "S", nullptr);
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  const std::vector<std::string> values = {every, RandomValue(random, 3069), RandomValue(random, 3070),
                                           RandomValue(random, 100000), "''"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    dictionary_set(d.get(), ("S:v" + std::to_string(i)).c_str(), values[i].c_str());
  }
  Table back = Load(Dump(d.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->n, d->n);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const char* value = dictionary_get(back.get(), ("S:v" + std::to_string(i)).c_str());
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(Hex(value), Hex(values[i])) << i;
  }

  // A line far longer than any buffer is one line: its tail is no entry.
  const std::string longLine = std::string(5000, 'q') + " b=c";
  Table line = Load("[S]\na = " + longLine + "\n");
  EXPECT_EQ(line->n, 2);
  EXPECT_EQ(std::string(dictionary_get(line.get(), "S:a")), longLine);
}

TEST(IniDictionaryTest, BoundedEncodingAndDecoding) {
  char out[16];
  EXPECT_FALSE(EncodeToFileFormat("", out, 3));
  EXPECT_TRUE(EncodeToFileFormat("", out, 4));
  EXPECT_STREQ(out, "\"\"");
  EXPECT_TRUE(EncodeToFileFormat("abc", out, 7));
  EXPECT_STREQ(out, "abc");
  EXPECT_FALSE(EncodeToFileFormat("abcd", out, 7));
  EXPECT_TRUE(EncodeToFileFormat(" ", out, 7));
  EXPECT_STREQ(out, "%20");
  EXPECT_FALSE(EncodeToFileFormat("a ", out, 7));
  EXPECT_TRUE(EncodeToFileFormat("\x7f%\"\xff", out, 16));
  EXPECT_STREQ(out, "\x7f%25%22%FF");

  EXPECT_TRUE(DecodeFromFileFormat("%4a", out, 2));
  EXPECT_STREQ(out, "J");
  EXPECT_FALSE(DecodeFromFileFormat("ab", out, 2));
  EXPECT_FALSE(DecodeFromFileFormat("%g0", out, 16));
  EXPECT_FALSE(DecodeFromFileFormat(nullptr, out, 16));
  EXPECT_FALSE(DecodeFromFileFormat("a", out, 0));
}

TEST(IniDictionaryTest, SectionHandlesAndNamedValues) {
  Table d(dictionary_new(0));
  dictionary_set(d.get(), "A", nullptr);
  dictionary_set(d.get(), "A:x", "1");
  dictionary_set(d.get(), "B", nullptr);
  dictionary_set(d.get(), "B:x", nullptr);
  dictionary_set(d.get(), "A:late", "2");  // lies behind B in the table

  EXPECT_EQ(iniparser_getnsec(d.get()), 2);
  EXPECT_EQ(iniparser_getnsec(nullptr), -1);
  EXPECT_STREQ(iniparser_getsecname(d.get(), 1), "B");
  EXPECT_EQ(iniparser_getsecname(d.get(), 2), nullptr);
  EXPECT_EQ(iniparser_getsecname(d.get(), -1), nullptr);
  EXPECT_EQ(iniparser_getnextsection(d.get(), -1), 0);
  EXPECT_EQ(iniparser_getnextsection(d.get(), 0), 2);
  EXPECT_EQ(iniparser_getnextsection(d.get(), 2), -1);
  EXPECT_EQ(iniparser_getnextsection(d.get(), -2), -1);
  EXPECT_EQ(iniparser_getnextsection(d.get(), 5), -1);
  EXPECT_EQ(iniparser_getnextsection(d.get(), INT32_MAX), -1);  // no position follows it

  char* out = nullptr;
  EXPECT_EQ(iniparser_getsecname_fromhandle(d.get(), 4, &out), 1);
  EXPECT_STREQ(out, "A:late");
  EXPECT_EQ(iniparser_getsecname_fromhandle(d.get(), 5, &out), 0);
  EXPECT_EQ(iniparser_getsecname_fromhandle(d.get(), -1, &out), 0);

  EXPECT_EQ(iniparser_getnamedvalue(d.get(), 0, "LATE", &out), 1);
  EXPECT_STREQ(out, "2");
  EXPECT_EQ(iniparser_getnamedvalue(d.get(), 2, "late", &out), 0);  // never another section's value
  EXPECT_EQ(iniparser_getnamedvalue(d.get(), 2, "x", &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(iniparser_getnamedvalue(d.get(), 1, "x", &out), 0);  // not a section entry
  EXPECT_EQ(iniparser_getnamedvalue(d.get(), 9, "x", &out), 0);
}

TEST(IniDictionaryTest, WhiteSpaceIsThatOfThePosixLocale) {
  EXPECT_STREQ(strskp(" \t\n\v\f\rx "), "x ");
  EXPECT_STREQ(strskp("\xA0x"), "\xA0x");
  EXPECT_EQ(strskp(nullptr), nullptr);
  char text[] = "x \t\n\v\f\r";
  strcrop(text);
  EXPECT_STREQ(text, "x");
}

TEST(IniDictionaryTest, FailedWritesAndMissingFilesAreReported) {
  EXPECT_EQ(iniparser_load("/nonexistent/settings.ini"), nullptr);
  Table d(dictionary_new(0));
  dictionary_set(d.get(), "S", nullptr);
  dictionary_set(d.get(), "S:a", "b");
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(iniparser_dump_ini(d.get(), full), -1);
  std::fclose(full);
  EXPECT_EQ(iniparser_dump_ini(nullptr, stdout), -1);
}

// A line too long to hold in memory makes getline fail without marking the
// stream; the table must not pass for the whole file. Run in a child whose
// data size is capped, over a sparse file of one huge line.
TEST(IniDictionaryTest, ALineTooLongForMemoryFailsTheLoad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing";
#else
  testsupport::TempDir dir;
  const std::string path = dir.File("huge.ini");
  testsupport::WriteFile(path, "[S]\na = 1\nb = ");
  ASSERT_EQ(::truncate(path.c_str(), 256 << 20), 0);
  long dataKb = 0;
  {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    ASSERT_NE(status, nullptr);
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (std::sscanf(line, "VmData: %ld kB", &dataKb) == 1) break;
    }
    std::fclose(status);
  }
  ASSERT_GT(dataKb, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t cap = static_cast<rlim_t>(dataKb + 64 * 1024) * 1024;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(2);
    dictionary* d = iniparser_load(path.c_str());
    const bool loaded = d != nullptr;
    dictionary_del(d);
    ::_exit(loaded ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The same file with the line ended reads whole.
  testsupport::WriteFile(path, "[S]\na = 1\n");
  Table d(iniparser_load(path.c_str()));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(dictionary_get(d.get(), "S:a"), "1");
#endif
}

// The store's file against an outside reader and writer.

const char* const kReader = R"(
import sys, configparser, urllib.parse
parser = configparser.RawConfigParser(delimiters=('=',), interpolation=None, strict=False)
with open(sys.stdin.read(), encoding='latin-1') as f:
    parser.read_file(f)
for section in parser.sections():
    for name, value in parser.items(section):
        if value == '""':
            value = ''
        print(section + '\t' + name + '\t' + urllib.parse.unquote_to_bytes(value).hex())
)";

std::map<std::pair<std::string, std::string>, std::string> ParseListing(const std::string& out) {
  std::map<std::pair<std::string, std::string>, std::string> listing;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::size_t first = line.find('\t');
    std::size_t second = line.find('\t', first + 1);
    listing[{line.substr(0, first), line.substr(first + 1, second - first - 1)}] = line.substr(second + 1);
  }
  return listing;
}

TEST(IniDictionaryTest, TwoHundredValuesWrittenByTheStoreReadBackInPython) {
  settingsfiles::SettingsFiles files;
  std::mt19937 random(2024);
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  std::vector<std::string> values = {"",  // the empty value, written as two double quotes
                                     every,
                                     "''",
                                     "\"\"",
                                     " leading and trailing ",
                                     "%41 stays %",
                                     "; not a comment # either",
                                     "[not a section]",
                                     "a = b = c",
                                     "\t\r\n\v\f",
                                     "\x7f",
                                     "'"};
  while (values.size() < 198) values.push_back(RandomValue(random, random() % 300 + 1));
  values.push_back(RandomValue(random, 5000));
  values.push_back(RandomValue(random, 200000));

  std::map<std::pair<std::string, std::string>, std::string> expected;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string section = "Software\\Klonda\\Test\\Key" + std::to_string(i / 2);
    std::string name = i % 2 ? "effective date" : "value";
    ASSERT_TRUE(SetRegString(0, section.c_str(), name.c_str(), values[i].c_str())) << i;
    expected[{section, name}] = Hex(values[i]);
  }
  EXPECT_EQ(ParseListing(testsupport::RunPython(kReader, files.ClientPath())), expected);

  files.Reload();
  for (const auto& [key, hex] : expected) {
    char* value = nullptr;
    ASSERT_TRUE(GetRegString(0, key.first.c_str(), key.second.c_str(), &value)) << key.first;
    EXPECT_EQ(Hex(value), hex) << key.first;
  }
}

TEST(IniDictionaryTest, AFileWrittenByPythonReadsBackInTheStore) {
  settingsfiles::SettingsFiles files(nullptr);
  std::string out = testsupport::RunPython(R"(
import sys, configparser, random, urllib.parse
path = sys.stdin.read()
random.seed(7)
parser = configparser.RawConfigParser(delimiters=('=',), interpolation=None, strict=False)
parser.optionxform = str
for i in range(60):
    section = 'Software\\Klonda\\FromPython\\Key%02d' % i
    parser.add_section(section)
    for name in ('value', 'Effective Date'):
        data = bytes(random.randint(1, 255) for _ in range(random.choice([0, 1, 5, 40, 3000, 9000])))
        parser.set(section, name, urllib.parse.quote_from_bytes(data, safe='') if data else '""')
        print(section + '\t' + name + '\t' + data.hex())
with open(path, 'w') as f:
    parser.write(f)
)",
                                           files.ClientPath());
  auto expected = ParseListing(out);
  ASSERT_EQ(expected.size(), 120u);
  files.Reload();
  for (const auto& [key, hex] : expected) {
    char* value = nullptr;
    ASSERT_TRUE(GetRegString(0, key.first.c_str(), key.second.c_str(), &value)) << key.first << key.second;
    EXPECT_EQ(Hex(value), hex) << key.first << key.second;
  }
}

TEST(IniDictionaryTest, TheStoreWritesTheGoldenLayout) {
  settingsfiles::SettingsFiles files;
  const char* global = "Software\\Klonda\\CorvaneClient\\GlobalOptions";
  const char* client = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";
  auto setting = [&](const char* name) { return std::string(client) + name; };
  ASSERT_TRUE(SetRegString(0, global, "StorageRoot", "/var/opt/KLDClient"));
  ASSERT_TRUE(SetRegString(0, global, "__LockState", "0"));
  ASSERT_TRUE(SetRegString(0, setting("_KLDClient_Log_Days").c_str(), "value", "10"));
  ASSERT_TRUE(
      SetRegString(0, setting("_KLDClient_Log_Days").c_str(), "effective date", "Sun, 04 Jan 2004 13:05:09 +0000"));
  ASSERT_TRUE(SetRegString(0, setting("_KLDClient_Comm_ProxyPass").c_str(), "value", "p%ss \"word\"\t\xC3\xBC\x7f~"));
  ASSERT_TRUE(SetRegString(0, setting("Gone").c_str(), "value", "x"));
  ASSERT_TRUE(DeleteRegString(0, setting("Gone").c_str(), "value"));
  ASSERT_TRUE(SetRegString(0, setting("Empty").c_str(), "value", ""));
  ASSERT_TRUE(SetRegString(0, global, "AVeryLongValueNameThatPassesThirtyCharacters", "''"));
  ASSERT_TRUE(SetRegString(0, "SOFTWARE\\KLONDA\\CORVANECLIENT\\GLOBALOPTIONS", "storageroot", "/opt/x"));
  EXPECT_EQ(files.ClientText(), testsupport::ReadFile(KLD_TEST_DATA_DIR "/golden-settings.ini"));
}

}  // namespace
