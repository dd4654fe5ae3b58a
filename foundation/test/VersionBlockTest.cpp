/*
 * These tests read key and value pairs from an ELF section named VersionStringResource and check
 * the range and version types built on such values. The files come from three sources: images
 * assembled byte by byte, a library compiled during the test, and the running program itself.
 * Results are compared with fixed values and with what readelf prints for the same file. Damaged
 * images start as copies of one that reads well, so a refusal can be put down to the damage. The
 * last tests cover parsing and comparing of ranges and versions, the ranges partly through images
 * again.
 */
#include "ObjectFile.h"
#include "TestSupport.h"
#include "VerRange.h"
#include "VersionBlock.h"
#include "WinVersion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// This test program carries the agent's block, so reading its own file checks
// the declaration as the programs use it.
KLD_PROGRAM_VERSION_BLOCK("KLDClient", "6.0.29.06", "Endpoint management agent");

namespace {

using testsupport::TempDir;

// The agent-like block used in the written images, empty values included;
// sizeof keeps the literal's final NUL, the empty key that ends the table.
#define TEST_BLOCK                                                                 \
  KLD_VERSION_PAIR("Version", "6.0.29.06")                                         \
  KLD_VERSION_PAIR("Comments", "")                                                 \
  KLD_VERSION_PAIR("EvaluatorRange", "10-10")                                      \
  KLD_VERSION_PAIR("LanguageRegistrationRange", "3-7")                             \
  KLD_VERSION_PAIR("Empty", "")                                                    \
  KLD_VERSION_PAIR("Module Name", "two words")                                     \
  KLD_VERSION_PAIR("ModuleName", "libEngine.so")
// The explicit length keeps the embedded NULs; a string made from the pointer alone would end
// after "Version".
const std::string kBlock(TEST_BLOCK, sizeof TEST_BLOCK);

// A minimal relocatable ELF file: the null section, ".shstrtab" (index 1),
// then the given sections in order; the section headers come last.
class ElfImage {
public:
  // The section header fields a test may overwrite; SetSection turns each into the offset and
  // width for the image's class.
  enum class SectionField { Name, Offset, Size };

  // Data is laid out first and its places are noted, then the headers are written from those
  // notes. The given sections start at index 2, after the null section and the name table.
  ElfImage(bool is64, bool bigEndian, const std::vector<std::pair<std::string, std::string>>& sections)
      : m_64(is64), m_big(bigEndian) {
    // Sizes of the file header and of one section header, fixed by the ELF format for each class.
    const std::size_t headerSize = is64 ? 64 : 52;
    const std::size_t entrySize = is64 ? 64 : 40;
    // The leading NUL makes offset 0 the empty name, which the null section uses. Thus ".shstrtab"
    // starts at 1 and, being 10 bytes with its NUL, puts the next name at 11.
    std::string names(1, '\0');
    std::vector<std::size_t> nameOffsets;
    nameOffsets.push_back(names.size());
    names += std::string(".shstrtab") + '\0';
    for (const auto& section : sections) {
      nameOffsets.push_back(names.size());
      names += section.first + '\0';
    }
    m_bytes.assign(headerSize, '\0');
    std::vector<std::pair<std::size_t, std::size_t>> places;  // offset, size
    // The name table takes the first place, so places and nameOffsets run in parallel and index i
    // in both is section i + 1.
    places.emplace_back(m_bytes.size(), names.size());
    m_bytes += names;
    for (const auto& section : sections) {
      places.emplace_back(m_bytes.size(), section.second.size());
      m_bytes += section.second;
    }
    while (m_bytes.size() % 8) m_bytes += '\0';
    m_sectionHeaders = m_bytes.size();
    // One more than the places, for the null section. Its header stays all zero, as appended
    // below.
    m_count = places.size() + 1;
    m_bytes.append(m_count * entrySize, '\0');

    // The identification bytes: the magic number, then class, byte order and format version. They
    // are single bytes, so they need no byte order and are set directly.
    m_bytes[0] = 0x7F;
    m_bytes[1] = 'E';
    m_bytes[2] = 'L';
    m_bytes[3] = 'F';
    m_bytes[4] = is64 ? 2 : 1;
    m_bytes[5] = bigEndian ? 2 : 1;
    m_bytes[6] = 1;
    Put(16, 2, 1);                                          // relocatable
    Put(18, 2, is64 ? (bigEndian ? 43 : 62) : (bigEndian ? 2 : 3));  // SPARC V9, x86-64, SPARC, i386
    Put(20, 4, 1);
    // From here the two classes differ in layout, because address and offset fields take 8 bytes
    // instead of 4. The last value in each branch is 1, the index of the name table.
    if (is64) {
      Put(40, 8, m_sectionHeaders);
      Put(52, 2, headerSize);
      Put(58, 2, entrySize);
      Put(60, 2, m_count);
      Put(62, 2, 1);
    } else {
      Put(32, 4, m_sectionHeaders);
      Put(40, 2, headerSize);
      Put(46, 2, entrySize);
      Put(48, 2, m_count);
      Put(50, 2, 1);
    }
    for (std::size_t i = 0; i < places.size(); ++i) {
      const std::size_t header = m_sectionHeaders + (i + 1) * entrySize;
      const bool nameTable = i == 0;
      Put(header + 0, 4, nameOffsets[i]);
      Put(header + 4, 4, nameTable ? 3 : 1);  // string table, program bits
      if (!nameTable) Put(header + 8, is64 ? 8 : 4, 2);  // allocated
      // SetSection finds the header through m_sectionHeaders, so that member has to be set before
      // this loop.
      SetSection(i + 1, SectionField::Offset, places[i].first);
      SetSection(i + 1, SectionField::Size, places[i].second);
      Put(header + (is64 ? 48 : 32), is64 ? 8 : 4, 1);  // byte-aligned
    }
  }

  // Stores value in width bytes at offset, in the image's byte order.
  void Put(std::size_t offset, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) {
      // Byte i counts from the low end, so in a big-endian image it goes to the mirrored place.
      // Put(16, 2, 1) stores 0 then 1 in big-endian order and 1 then 0 in little-endian. Bits
      // beyond the width are dropped.
      const std::size_t at = m_big ? offset + width - 1 - i : offset + i;
      m_bytes[at] = static_cast<char>(value >> (8 * i));
    }
  }

  // The index counts the null section as 0. In a 64-bit image, section 3 has its header 192 bytes
  // into the table and its size field 32 bytes further. Nothing checks the index or value, so
  // tests can write impossible ones.
  void SetSection(std::size_t index, SectionField field, std::uint64_t value) {
    const std::size_t header = m_sectionHeaders + index * (m_64 ? 64 : 40);
    switch (field) {
      case SectionField::Name: return Put(header, 4, value);
      case SectionField::Offset: return Put(header + (m_64 ? 24 : 16), m_64 ? 8 : 4, value);
      case SectionField::Size: return Put(header + (m_64 ? 32 : 20), m_64 ? 8 : 4, value);
    }
  }

  // Header field offsets of this class.
  std::size_t SectionHeaderOffsetField() const { return m_64 ? 40 : 32; }
  std::size_t EntrySizeField() const { return m_64 ? 58 : 46; }
  std::size_t CountField() const { return m_64 ? 60 : 48; }
  std::size_t NameIndexField() const { return m_64 ? 62 : 50; }
  std::size_t OffsetWidth() const { return m_64 ? 8 : 4; }
  // The highest value an offset or size field can hold; adding a small length to a value near it
  // wraps around.
  std::uint64_t Largest() const { return m_64 ? ~std::uint64_t{0} : 0xFFFFFFFFu; }
  bool Is64() const { return m_64; }
  std::size_t Count() const { return m_count; }

  std::string& Bytes() { return m_bytes; }
  const std::string& Bytes() const { return m_bytes; }

  std::string WriteTo(const TempDir& dir, const std::string& name) const {
    std::string path = dir.File(name);
    testsupport::WriteFile(path, m_bytes);
    return path;
  }

private:
  bool m_64;
  bool m_big;
  std::string m_bytes;
  // Set by the constructor once the section data is in place; SetSection computes from it even
  // after a test has damaged the offset in the file header.
  std::size_t m_sectionHeaders = 0;
  std::size_t m_count = 0;
};

// The order of the sections matters to the damage tests: .text is section 2 and the version block
// is section 3. The filler in .text makes a read of the wrong section show.
ElfImage BlockImage(bool is64, bool bigEndian, const std::string& block = kBlock) {
  return ElfImage(is64, bigEndian, {{".text", std::string(16, '\x90')}, {"VersionStringResource", block}});
}

// The value GetResourceProperty gives, or "ResourceError".
std::string Property(const std::string& file, const std::string& key, unsigned long size = 2048) {
  // One byte beyond the size passed on, so that even size 0 has storage behind it. The filler is
  // not NUL, so the end of a returned value has to be written by the reader.
  std::vector<char> value(size + 1, 'Z');
  try {
    GetResourceProperty(file.c_str(), key.c_str(), key.size(), value.data(), size);
  } catch (const ResourceError&) {
    return "ResourceError";
  }
  return value.data();
}

// The pairs of the block as readelf shows it. readelf leaves empty strings
// out, so they are recovered from the gaps between the offsets it prints.
std::map<std::string, std::string> ReadelfPairs(const std::string& file) {
  testsupport::CommandResult shown = testsupport::RunCommand("readelf -p VersionStringResource '" + file + "'");
  EXPECT_EQ(shown.status, 0);
  std::vector<std::string> strings;
  std::size_t position = 0;
  std::istringstream lines(shown.out);
  std::string line;
  // Matches lines made of a hexadecimal offset in brackets, two spaces and the string; headings
  // and blank lines fail the match and are skipped.
  const std::regex entry(R"(^\s*\[\s*([0-9a-f]+)\]  (.*)$)");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, entry)) continue;
    const std::size_t offset = std::stoul(match[1].str(), nullptr, 16);
    // Each byte between the expected and the printed offset is the NUL of one empty string. In
    // kBlock, "Comments" is at 18 and its empty value at 27, but the next line printed is for 28,
    // so one empty string is added.
    for (; position < offset; ++position) strings.emplace_back();
    strings.push_back(match[2].str());
    position = offset + match[2].length() + 1;
  }
  std::map<std::string, std::string> pairs;
  // Strings are taken two at a time until an empty key or a key without a partner. For a repeated
  // key emplace keeps the first value, as the reader does.
  for (std::size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2) {
    pairs.emplace(strings[i], strings[i + 1]);
  }
  return pairs;
}

void ExpectAgreesWithReadelf(const std::string& file) {
  std::map<std::string, std::string> pairs = ReadelfPairs(file);
  // Without a minimum, a dump that yields no pairs would pass with nothing compared. A failure
  // here returns from this helper only, and the calling test goes on.
  ASSERT_GE(pairs.size(), 3u) << file;
  for (const auto& pair : pairs) {
    EXPECT_FALSE(pair.first.empty());
    EXPECT_EQ(Property(file, pair.first), pair.second) << file << ": " << pair.first;
  }
}

std::string SelfPath() {
  char path[4096];
  // readlink adds no NUL, so one byte is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// One combination of class and byte order; the name labels failures and also serves as a file
// name.
struct Format {
  const char* name;
  bool is64;
  bool bigEndian;
};

const Format kFormats[] = {
    {"elf32-le", false, false}, {"elf32-be", false, true}, {"elf64-le", true, false}, {"elf64-be", true, true}};

TEST(VersionBlock, WrittenImagesReadAsReadelfShows) {
  TempDir dir;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    std::string file = BlockImage(format.is64, format.bigEndian).WriteTo(dir, format.name);
    ExpectAgreesWithReadelf(file);
    // These values are fixed, so they do not depend on how the readelf output was taken apart.
    EXPECT_EQ(Property(file, "Comments"), "");
    EXPECT_EQ(Property(file, "Empty"), "");
    EXPECT_EQ(Property(file, "ModuleName"), "libEngine.so");
  }
}

TEST(VersionBlock, CompiledSharedLibraryReadsAsReadelfShows) {
  TempDir dir;
  testsupport::WriteFile(dir.File("sample.cpp"),
                         "#include \"VersionBlock.h\"\n"
                         "KLD_VERSION_BLOCK(KLD_VERSION_PAIR(\"ContextRange\", \"24-24\")\n"
                         "                  KLD_VERSION_PAIR(\"Notes\", \"\")\n"
                         "                  KLD_VERSION_PAIR(\"LanguageRegistrationRange\", \"1-3\")\n"
                         "                  KLD_VERSION_PAIR(\"ModuleName\", \"libSample.so\"));\n"
                         "int SampleFunction() { return 1; }\n");
  const std::string headers = std::string(KLD_TEST_DATA_DIR) + "/../../h";
  // Error output is joined to the normal output, so that the compiler's messages appear if the
  // next check fails.
  testsupport::CommandResult built = testsupport::RunCommand("g++ -std=c++17 -shared -fPIC -I'" + headers + "' '" +
                                                             dir.File("sample.cpp") + "' -o '" +
                                                             dir.File("libSample.so") + "' 2>&1");
  ASSERT_EQ(built.status, 0) << built.out;
  const std::string library = dir.File("libSample.so");
  ExpectAgreesWithReadelf(library);
  EXPECT_EQ(Property(library, "Notes"), "");

  VerRange context;
  VerRange language;
  Stringy module;
  // One call fills both ranges and takes the module name from the "ModuleName" pair.
  ASSERT_TRUE(VerRange::GetVersionRanges(library.c_str(), "ContextRange", context, "LanguageRegistrationRange",
                                         language, module));
  EXPECT_EQ(context.m_low, 24u);
  EXPECT_EQ(context.m_high, 24u);
  EXPECT_EQ(language.m_low, 1u);
  EXPECT_EQ(language.m_high, 3u);
  EXPECT_EQ(module, "libSample.so");
}

TEST(VersionBlock, ProgramBlockOfThisProgram) {
  const std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  ExpectAgreesWithReadelf(self);
  // The macro's first argument appears as InternalName and its second as both Version and
  // ProductVersion. The refused keys show that a key must match in full and in case: "Module" is
  // only a prefix, and "ModuleNameX" is one character too long.
  const std::pair<const char*, const char*> cases[] = {
      {"ModuleName", "HostApplication"}, {"Comments", ""},
      {"Version", "6.0.29.06"},          {"ProductVersion", "6.0.29.06"},
      {"InternalName", "KLDClient"},     {"BuildTarget", "x86_64_linux"},
      {"EvaluatorRange", "10-10"},       {"ContextRange", "24-24"},
      {"Module", "ResourceError"},       {"modulename", "ResourceError"},
      {"ModuleNameX", "ResourceError"},  {"", "ResourceError"},
  };
  for (const auto& c : cases) EXPECT_EQ(Property(self, c.first), c.second) << c.first;
}

TEST(VersionBlock, ValueMustFitTheBuffer) {
  TempDir dir;
  // The limit includes the closing NUL: 2047 characters need exactly the 2048 bytes Property
  // passes by default, and 2048 characters need 2049. An empty value still needs one byte, so
  // "Short" fits size 1 and not size 0.
  const std::string block =
      std::string("Short") + '\0' + '\0' + "Long" + '\0' + std::string(2047, 'v') + '\0' + "Longer" + '\0' +
      std::string(2048, 'w') + '\0' + '\0';
  const std::string file = BlockImage(true, false, block).WriteTo(dir, "long");
  EXPECT_EQ(Property(file, "Long"), std::string(2047, 'v'));
  EXPECT_EQ(Property(file, "Longer"), "ResourceError");
  EXPECT_EQ(Property(file, "Longer", 2049), std::string(2048, 'w'));
  EXPECT_EQ(Property(file, "Short", 1), "");
  EXPECT_EQ(Property(file, "Short", 0), "ResourceError");
}

TEST(VersionBlock, WalkOfThePairs) {
  struct Case {
    std::string block;
    std::string expected;  // value of "ModuleName"
  };
  // NULs are joined on as strings, since a literal with an embedded NUL would be cut there when
  // converted.
  const std::string n(1, '\0');
  const Case cases[] = {
      {"ModuleName" + n + "X" + n + n, "X"},
      {"A" + n + n + "ModuleName" + n + "X" + n + n, "X"},            // empty value skipped
      {"ModuleName" + n + "X" + n + "ModuleName" + n + "Y" + n + n, "X"},  // the first wins
      {"A" + n + "B" + n + "ModuleName" + n + "X" + n, "X"},          // no closing empty key
      {"ModuleName" + n + "X", "ResourceError"},                      // value without its NUL
      {"ModuleName" + n, "ResourceError"},                            // no value at all
      {"ModuleName", "ResourceError"},                                // key without its NUL
      {n + "ModuleName" + n + "X" + n, "ResourceError"},              // the empty key ends the table
      {"A" + n + "B" + n, "ResourceError"},
      {"A" + n + "Bxx", "ResourceError"},
      {"ModuleNameX" + n + "Y" + n + n, "ResourceError"},
      {"Module" + n + "Y" + n + n, "ResourceError"},
  };
  TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets its own file. The index has already moved on when a failure prints it, so the
    // first case shows as 1.
    const std::string file = BlockImage(false, true, c.block).WriteTo(dir, "walk" + std::to_string(index++));
    EXPECT_EQ(Property(file, "ModuleName"), c.expected) << index;
  }
}

TEST(VersionBlock, DamagedFilesAreRefused) {
  // A named change to a good image. It works through the image's field accessors, so one entry
  // serves both classes and both byte orders.
  struct Damage {
    const char* name;
    std::function<void(ElfImage&)> apply;
  };
  const std::size_t block = 3;  // the version block's section index
  // The sizes are chosen at the edges. A 64-bit header has its size field in bytes 32 to 39 and a
  // 32-bit one in bytes 20 to 23, so entries of 39 or 23 bytes lose its last byte. Count() is the
  // first index past the headers. For the name without its NUL, the table is cut from 39 bytes to
  // 38: 1 + 10 + 6 + 22 - 1.
  const Damage damages[] = {
      {"not ELF", [](ElfImage& e) { e.Bytes()[1] = 'X'; }},
      {"class 0", [](ElfImage& e) { e.Bytes()[4] = 0; }},
      {"class 3", [](ElfImage& e) { e.Bytes()[4] = 3; }},
      {"version 0", [](ElfImage& e) { e.Bytes()[6] = 0; }},
      {"101 headers", [](ElfImage& e) { e.Put(e.CountField(), 2, 101); }},
      {"no headers", [](ElfImage& e) { e.Put(e.CountField(), 2, 0); }},
      {"headers of 101 bytes", [](ElfImage& e) { e.Put(e.EntrySizeField(), 2, 101); }},
      {"headers too small", [](ElfImage& e) { e.Put(e.EntrySizeField(), 2, e.Is64() ? 39 : 23); }},
      {"no header table", [](ElfImage& e) { e.Put(e.SectionHeaderOffsetField(), e.OffsetWidth(), 0); }},
      {"header table past the end",
       [](ElfImage& e) { e.Put(e.SectionHeaderOffsetField(), e.OffsetWidth(), e.Bytes().size() - 8); }},
      {"header table at the largest offset",
       [](ElfImage& e) { e.Put(e.SectionHeaderOffsetField(), e.OffsetWidth(), e.Largest() - 15); }},
      {"name table index past the headers", [](ElfImage& e) { e.Put(e.NameIndexField(), 2, e.Count()); }},
      {"name table index escaped", [](ElfImage& e) { e.Put(e.NameIndexField(), 2, 0xFFFF); }},
      {"huge name table", [](ElfImage& e) { e.SetSection(1, ElfImage::SectionField::Size, e.Largest()); }},
      {"name table past the end",
       [](ElfImage& e) { e.SetSection(1, ElfImage::SectionField::Offset, e.Largest() - 15); }},
      {"huge section",
       [block](ElfImage& e) { e.SetSection(block, ElfImage::SectionField::Size, e.Largest()); }},
      {"section past 4 GiB",
       [block](ElfImage& e) {
         // Cut to 32 bits this size would be 1 and look harmless. A 32-bit image cannot hold it,
         // so it gets the largest value instead.
         e.SetSection(block, ElfImage::SectionField::Size, e.Is64() ? 0x100000001ull : 0xFFFFFFFFu);
       }},
      {"section offset and size overflow",
       [block](ElfImage& e) {
         // Offset and size together wrap around to 16, which lies inside the file, so checking
         // only the sum would accept the section.
         e.SetSection(block, ElfImage::SectionField::Offset, e.Largest() - 15);
         e.SetSection(block, ElfImage::SectionField::Size, 32);
       }},
      {"section one byte too long",
       [block](ElfImage& e) {
         // From here 16 bytes would end exactly at the end of the file; 17 reach one byte beyond
         // it.
         e.SetSection(block, ElfImage::SectionField::Offset, e.Bytes().size() - 16);
         e.SetSection(block, ElfImage::SectionField::Size, 17);
       }},
      {"empty section", [block](ElfImage& e) { e.SetSection(block, ElfImage::SectionField::Size, 0); }},
      {"name past the name table",
       [](ElfImage& e) { e.SetSection(2, ElfImage::SectionField::Name, 0x10000); }},
      {"name offset at the largest value",
       [](ElfImage& e) { e.SetSection(2, ElfImage::SectionField::Name, 0xFFFFFFFFu); }},
      {"wanted name without its NUL",
       [](ElfImage& e) {
         // The block's name is the last in the name table: cut its NUL off.
         e.SetSection(1, ElfImage::SectionField::Size,
                      1 + sizeof ".shstrtab" + sizeof ".text" + sizeof "VersionStringResource" - 1);
       }},
      {"no such section",
       [](ElfImage& e) { e.Bytes()[e.Bytes().find("VersionStringResource")] = 'v'; }},
  };
  TempDir dir;
  for (const Format& format : kFormats) {
    const ElfImage good = BlockImage(format.is64, format.bigEndian);
    // The undamaged image has to read correctly, otherwise the refusals below would prove nothing.
    ASSERT_EQ(Property(good.WriteTo(dir, "good"), "ModuleName"), "libEngine.so") << format.name;
    for (const Damage& damage : damages) {
      // Each damage gets a fresh copy, so the changes do not add up.
      ElfImage damaged = good;
      damage.apply(damaged);
      EXPECT_EQ(Property(damaged.WriteTo(dir, "damaged"), "ModuleName"), "ResourceError")
          << format.name << ": " << damage.name;
    }
    // Every truncation cuts into the section headers at the end.
    for (std::size_t length = 0; length < good.Bytes().size(); ++length) {
      const std::string path = dir.File("truncated");
      testsupport::WriteFile(path, good.Bytes().substr(0, length));
      EXPECT_EQ(Property(path, "ModuleName"), "ResourceError") << format.name << ": " << length << " bytes";
    }
  }
}

TEST(VersionBlock, FilesThatAreNotRegularAreRefused) {
  TempDir dir;
  // Opening a FIFO for reading normally waits for a writer, and there is none, so a reader that
  // does so would hang here instead of failing.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const std::string cases[] = {dir.Path(), dir.File("fifo"), dir.File("missing"), "/dev/null"};
  for (const std::string& path : cases) EXPECT_EQ(Property(path, "ModuleName"), "ResourceError") << path;

  char value[16];
  EXPECT_THROW(GetResourceProperty(nullptr, "ModuleName", 10, value, sizeof value), ResourceError);
  EXPECT_THROW(GetResourceProperty(dir.File("x").c_str(), static_cast<const char*>(nullptr), 0, value, sizeof value),
               ResourceError);
}

TEST(VersionBlock, ReaderReadsOneSectionPerOpening) {
  TempDir dir;
  const std::string file = BlockImage(true, true).WriteTo(dir, "image");
  // The reader is used in a cycle of Open and then one ReadSection, which also closes the file;
  // another section needs another Open.
  ELF reader;
  EXPECT_THROW(reader.ReadSection("VersionStringResource"), ResourceError);  // nothing open
  reader.Open(file.c_str());
  // The refused second Open leaves the first one usable, as the read that follows shows.
  EXPECT_THROW(reader.Open(file.c_str()), ResourceError);  // already open
  ConstData text = reader.ReadSection(".text");
  EXPECT_EQ(reader.Length(), 16u);
  EXPECT_EQ(MakeString(text), std::string(16, '\x90'));
  EXPECT_THROW(reader.ReadSection("VersionStringResource"), ResourceError);  // closed after the read
  reader.Open(file.c_str());
  ConstData block = reader.ReadSection("VersionStringResource");
  EXPECT_EQ(MakeString(block), kBlock);
  // Length follows the latest read: 16 for .text before, now the size of the block with its NULs.
  EXPECT_EQ(reader.Length(), kBlock.size());
}

TEST(VersionBlock, BoundedLength) {
  // The last character has no NUL after it, so a search from there must stop at the end pointer.
  const char text[] = {'a', 'b', '\0', 'c'};
  EXPECT_EQ(GetBoundedLength(text, text + 4), 2u);
  EXPECT_EQ(GetBoundedLength(text, text + 3), 2u);
  // The end is exclusive. The result 0 stands for an empty string as well as for one without a NUL
  // inside the bounds, so a caller cannot tell them apart by the length alone.
  EXPECT_EQ(GetBoundedLength(text, text + 2), 0u);  // the NUL lies at the end
  EXPECT_EQ(GetBoundedLength(text + 2, text + 4), 0u);
  EXPECT_EQ(GetBoundedLength(text + 3, text + 4), 0u);
  EXPECT_EQ(GetBoundedLength(text + 4, text + 4), 0u);
  EXPECT_EQ(GetBoundedLength(nullptr, text + 4), 0u);
}

TEST(VerRange, TextToVerRange) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t low;
    std::uint32_t high;
  };
  // Spaces or a plus sign before a number and text after the second are accepted. Both numbers
  // must be above zero and the first no greater than the second, so "7-3" and "0-5" fail.
  const Case cases[] = {
      {"10-10", true, 10, 10}, {"3-7", true, 3, 7},  {" 3- 7", true, 3, 7}, {"3-7x", true, 3, 7},
      {"+3-+7", true, 3, 7},   {"7-3", false, 0, 0}, {"0-5", false, 0, 0},  {"5-0", false, 0, 0},
      {"5", false, 0, 0},      {"abc-4", false, 0, 0}, {"-3-7", false, 0, 0}, {"", false, 0, 0},
      {"-", false, 0, 0},
  };
  for (const Case& c : cases) {
    // The odd starting values show that a refused text leaves the range as it was.
    VerRange range(91, 92);
    EXPECT_EQ(VerRange::TextToVerRange(c.text, range), c.valid) << c.text;
    EXPECT_EQ(range.m_low, c.valid ? c.low : 91u) << c.text;
    EXPECT_EQ(range.m_high, c.valid ? c.high : 92u) << c.text;
  }
  VerRange range;
  EXPECT_FALSE(VerRange::TextToVerRange(nullptr, range));
}

TEST(VerRange, GetVersionRanges) {
  const std::string n(1, '\0');
  struct Case {
    const char* name;
    std::string block;
    bool result;
    std::uint32_t first;   // low of range1 afterwards (high equals it or is given below)
    std::uint32_t second;  // low of range2 afterwards
    const char* module;
  };
  // Left without the closing empty key, so that a case can add further pairs or end the table with
  // one more NUL.
  const std::string good = "EvaluatorRange" + n + "10-10" + n + "LanguageRegistrationRange" + n + "3-7" + n;
  // The values are taken in order and kept as they succeed: with the second range missing, the
  // first is already 10 while the second stays 1. The module name changes only when the whole call
  // succeeds.
  const Case cases[] = {
      {"all present", good + "ModuleName" + n + "libEngine.so" + n + n, true, 10, 3, "libEngine.so"},
      {"empty module name", good + "ModuleName" + n + n + n, true, 10, 3, ""},
      {"first not a range", "EvaluatorRange" + n + "7-3" + n + n, false, 1, 1, "before"},
      {"second missing", "EvaluatorRange" + n + "10-10" + n + n, false, 10, 1, "before"},
      {"module missing", good + n, false, 10, 3, "before"},
      {"module too long", good + "ModuleName" + n + std::string(2048, 'm') + n + n, false, 10, 3, "before"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string file = BlockImage(true, false, c.block).WriteTo(dir, "ranges");
    VerRange range1(1, 1);
    VerRange range2(1, 1);
    Stringy module("before");
    EXPECT_EQ(VerRange::GetVersionRanges(file.c_str(), "EvaluatorRange", range1, "LanguageRegistrationRange", range2,
                                         module),
              c.result)
        << c.name;
    EXPECT_EQ(range1.m_low, c.first) << c.name;
    EXPECT_EQ(range2.m_low, c.second) << c.name;
    EXPECT_EQ(module, c.module) << c.name;
  }
  VerRange a;
  VerRange b;
  Stringy module;
  // A file that cannot be read gives false here, where GetResourceProperty throws ResourceError.
  EXPECT_FALSE(VerRange::GetVersionRanges(dir.File("missing").c_str(), "EvaluatorRange", a, "ContextRange", b, module));
  EXPECT_FALSE(VerRange::GetVersionRanges(nullptr, "EvaluatorRange", a, "ContextRange", b, module));
}

TEST(WinVersion, FromString) {
  struct Case {
    const char* text;
    const char* shown;  // AsString
    std::uint32_t count;
  };
  const Case cases[] = {
      {"6.0.29.06", "6.0.29.6", 4}, {"5,2", "5.2", 2},         {"1..3", "1.0.3", 3},
      {"1.2.", "1.2.0", 3},         {"1.2.3.4", "1.2.3.4", 4}, {"65535", "65535", 1},
      {".", "0.0", 2},              {"", "0.0.0.0", 4},        {"1.2.3.4.5", "0.0.0.0", 4},
      {"1.2.3.4.", "0.0.0.0", 4},   {"1.2.x", "0.0.0.0", 4},   {"70000", "0.0.0.0", 4},
      {"65536", "0.0.0.0", 4},      {" 1.2", "0.0.0.0", 4},    {"99999999999999999999", "0.0.0.0", 4},
  };
  for (const Case& c : cases) {
    WinVersion v = WinVersionFromString(reinterpret_cast<const unsigned char*>(c.text), std::strlen(c.text));
    EXPECT_EQ(v.m_count, c.count) << c.text;
    EXPECT_EQ(v.AsString(), c.shown) << c.text;
  }
  // The length 9 leaves out the NUL. The component "06" is read as the number 6, so its leading
  // zero is lost when shown.
  WinVersion v = WinVersionFromString(reinterpret_cast<const unsigned char*>("6.0.29.06"), 9);
  EXPECT_EQ(v.m_components[0], 6);
  EXPECT_EQ(v.m_components[1], 0);
  EXPECT_EQ(v.m_components[2], 29);
  EXPECT_EQ(v.m_components[3], 6);
  // With a count of 0 no component is shown, while a default version has four.
  EXPECT_EQ(WinVersion(1, 2, 0, 0, 0).AsString(), "");
  EXPECT_EQ(WinVersion().AsString(), "0.0.0.0");
}

TEST(WinVersion, Comparisons) {
  struct Case {
    WinVersion a;
    WinVersion b;
    bool equal;
    bool lessOrEqual;
    bool less;
  };
  // Only the components both versions have are compared, as numbers: 1.2 equals 1.2.3, and 1.10 is
  // above 1.9. A version with no components equals any other. Equality therefore does not carry
  // over: 1.2 equals both 1.2.3 and 1.2.4, which differ from each other.
  const Case cases[] = {
      {WinVersion(1, 2, 0, 0, 2), WinVersion(1, 2, 3, 0, 3), true, true, false},
      {WinVersion(1, 10, 0, 0, 2), WinVersion(1, 9, 0, 0, 2), false, false, false},
      {WinVersion(1, 9, 0, 0, 2), WinVersion(1, 10, 0, 0, 2), false, true, true},
      {WinVersion(6, 0, 29, 6), WinVersion(6, 0, 29, 6), true, true, false},
      {WinVersion(6, 0, 29, 6), WinVersion(6, 0, 30, 0), false, true, true},
      {WinVersion(65535, 0, 0, 0), WinVersion(1, 65535, 65535, 65535), false, false, false},
      {WinVersion(2, 0, 0, 0, 0), WinVersion(1, 0, 0, 0, 1), true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.AsString() << " " << c.b.AsString();
    EXPECT_EQ(c.a <= c.b, c.lessOrEqual) << c.a.AsString() << " " << c.b.AsString();
    EXPECT_EQ(c.a < c.b, c.less) << c.a.AsString() << " " << c.b.AsString();
  }
}

}  // namespace
