// The version blocks of the built programs, as readelf and python3 read
// them, before and after stripping.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "VersionBlock.h"

namespace {

// The expected dump, one "key=value" line per pair in the block's order. An empty value still has
// its line, as in "Comments=", and the final newline matches python's print.
std::string Pairs(const std::string& name, const std::string& description) {
  return "Version=6.0.29.06\nComments=\nCompanyName=Klonda\nFileDescription=" + description +
         "\nFileVersion=6.0.29.06\nInternalName=" + name + "\nLegalCopyright=Copyright Klonda\nLegalTrademarks=\n"
         "OriginalFilename=" + name + "\nPrivateBuild=\nProductName=" + name +
         "\nProductVersion=6.0.29.06\nSpecialBuild=\nBuildTarget=x86_64_linux\nEvaluatorRange=10-10\n"
         "ContextRange=24-24\nModuleName=HostApplication\n";
}

// A pipeline for RunCommand, which feeds its own input to the whole group.
testsupport::CommandResult Pipeline(const std::string& commands) { return testsupport::RunCommand("{ " + commands + "; }"); }

struct ProgramCase {
  const char* path;
  const char* name;
  const char* description;
};

TEST(ProgramVersionBlockTest, BuiltAndStrippedProgramsCarryTheirBlock) {
  const ProgramCase programs[] = {
      {KLDCLIENT_PATH, "KLDClient", "Endpoint management agent"},
      {XKLDAGENTUI_PATH, "XKLDAgentUI", "Endpoint management agent user interface"},
  };
  testsupport::TempDir folder;
  for (const ProgramCase& program : programs) {
    SCOPED_TRACE(program.name);
    // The program's name also serves as the file name of the stripped copy; strip -o leaves the
    // built program itself untouched.
    const std::string stripped = folder.File(program.name);
    ASSERT_EQ(testsupport::RunCommand("strip -o '" + stripped + "' '" + program.path + "'").status, 0);
    for (const std::string& file : {std::string(program.path), stripped}) {
      SCOPED_TRACE(file);
      // Type and alignment of the section.
      const std::string section = Pipeline("readelf -W -S '" + file + "' | grep ' VersionStringResource '").out;
      EXPECT_NE(section.find("PROGBITS"), std::string::npos) << section;
      // With -W readelf keeps a section on one line, so awk's last field is its alignment; 1 means
      // that no padding is asked for.
      const testsupport::CommandResult align = Pipeline(
          "readelf -W -S '" + file + "' | grep ' VersionStringResource ' | awk '{print $NF}'");
      EXPECT_EQ(align.out, "1\n");
      // The pairs, split at NUL by python3 from the section's bytes.
      const std::string dumped = folder.File("section.bin");
      ASSERT_EQ(testsupport::RunCommand("objcopy -O binary --only-section=VersionStringResource '" + file + "' '" +
                                        dumped + "'")
                    .status,
                0);
      // The block ends in two NULs, one closing the last value and one closing the block. For
      // "A\0x\0\0", dropping the last byte and splitting gives A, x and an empty piece, which the
      // final slice removes. Empty values inside stay as empty parts, so even places remain keys
      // and odd ones values.
      const std::string pairs = testsupport::RunPython(
          "data = open('" + dumped + "', 'rb').read()\n"
          "assert data.endswith(b'\\0\\0')\n"
          "parts = data[:-1].split(b'\\0')[:-1]\n"
          "for k, v in zip(parts[0::2], parts[1::2]): print(k.decode() + '=' + v.decode())\n");
      EXPECT_EQ(pairs, Pairs(program.name, program.description));
      char value[64];
      // 12 is the length of "InternalName".
      GetResourceProperty(file.c_str(), "InternalName", 12, value, sizeof value);
      EXPECT_STREQ(value, program.name);
      // -x accepts only a whole line, so the version must stand in the file as a string of its
      // own.
      EXPECT_NE(Pipeline("strings '" + file + "' | grep -x 6.0.29.06").out, "");
    }
  }
}

}  // namespace
