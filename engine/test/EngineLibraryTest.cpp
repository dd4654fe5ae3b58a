// The engine file as a host sees it: loaded from a temporary folder, its
// entry points by name and nothing else exported, and the version block of
// every engine variant and test inspector library as the project's reader
// and readelf read it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EngineLibrary.h"
#include "InspectorEngine.h"
#include "TestSupport.h"
#include "VerRange.h"

namespace enginetest {
namespace {

// Drives the raw entry points in the order a host must keep: create, add text, end text, coerce,
// read the values, delete.
TEST(EngineLibrary, LoadsFromATemporaryFolderWithAllSixteenEntryPoints) {
  EngineLibrary engine(KLD_ENGINE_FILE);
  ASSERT_TRUE(engine.Loaded()) << engine.Error();
  for (const char* name : inspectorengine::kEntryPointNames) EXPECT_NE(engine.Symbol(name), nullptr) << name;
  InspectorExpression* expression = engine.Create(nullptr);
  // The length is passed separately; 5 is the number of characters in "1 = 1".
  engine.AddText(expression, "1 = 1", 5);
  engine.EndText(expression);
  engine.Coerce(expression, "boolean", "boolean");
  const InspectorValue* value = engine.FirstValue(expression);
  ASSERT_NE(value, nullptr);
  // The value is a pointer with a length, and the string is built from both. A byte of value 0
  // would otherwise be lost.
  EXPECT_EQ(std::string(value->m_bytes, value->m_length), std::string(1, '\1'));
  // A null pointer marks the end of the values, so a singular expression gives exactly one.
  EXPECT_EQ(engine.NextValue(expression), nullptr);
  // The handle belongs to this engine and is given back while the library is still in scope.
  engine.Delete(expression);
}

// Every function symbol that the dynamic symbol table defines.
std::set<std::string> DefinedFunctions(const std::string& file) {
  // The option -D reads the dynamic symbols, the ones that a loader can find by name, and
  // --defined-only drops those the library merely imports.
  testsupport::CommandResult result = testsupport::RunCommand("nm -D --defined-only '" + file + "'");
  EXPECT_EQ(result.status, 0);
  std::set<std::string> names;
  std::istringstream lines(result.out);
  // Each line of nm has an address, a type letter and a name. The letters kept stand for code,
  // weak symbols and indirect functions; data symbols are passed over.
  for (std::string address, type, name; lines >> address >> type >> name;)
    if (type == "T" || type == "t" || type == "W" || type == "i") names.insert(name);
  return names;
}

// Compares whole sets, so a helper that leaks out fails the test just as a missing entry point
// does.
TEST(EngineLibrary, ExportsTheEntryPointsAsItsOnlyFunctions) {
  const std::set<std::string> expected(std::begin(inspectorengine::kEntryPointNames),
                                       std::end(inspectorengine::kEntryPointNames));
  EXPECT_EQ(DefinedFunctions(KLD_ENGINE_FILE), expected);
  // The variant is to differ from the full engine in this one name and nothing else.
  std::set<std::string> withoutSingular = expected;
  withoutSingular.erase("Is_Inspector_Expression_Singular");
  EXPECT_EQ(DefinedFunctions(KLD_ENGINE_WITHOUT_SINGULAR_FILE), withoutSingular);
}

// Loading and looking up names are separate matters: a missing entry point leaves the library
// loaded and shows as a null symbol, while a symbol that cannot be resolved stops the load.
TEST(EngineLibrary, VariantsLoadOrFailAsBuilt) {
  EngineLibrary withoutSingular(KLD_ENGINE_WITHOUT_SINGULAR_FILE);
  ASSERT_TRUE(withoutSingular.Loaded()) << withoutSingular.Error();
  EXPECT_EQ(withoutSingular.Symbol("Is_Inspector_Expression_Singular"), nullptr);
  EXPECT_NE(withoutSingular.Symbol("Is_Inspector_Expression_Plural"), nullptr);

  EngineLibrary unloadable(KLD_ENGINE_UNLOADABLE_FILE);
  EXPECT_FALSE(unloadable.Loaded());
  // The error text has to name the missing symbol, so that a host can report why the load failed.
  EXPECT_NE(unloadable.Error().find("kld_engine_symbol_nobody_defines"), std::string::npos) << unloadable.Error();

  EngineLibrary inspector(KLD_TEST_INSPECTOR_FILE);
  EXPECT_TRUE(inspector.Loaded()) << inspector.Error();
  EngineLibrary badInspector(KLD_INSPECTOR_UNLOADABLE_FILE);
  EXPECT_FALSE(badInspector.Loaded());
}

// The NUL-separated strings of the section as readelf dumps them, paired as
// key and value (none of the blocks built here has an empty value).
std::map<std::string, std::string> ReadelfBlock(const std::string& file) {
  // A file without the section gives no string lines, and so an empty map. Its complaint on the
  // error stream is thrown away.
  testsupport::CommandResult result =
      testsupport::RunCommand("readelf -p VersionStringResource '" + file + "' 2>/dev/null");
  std::vector<std::string> strings;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t close = line.find("]  ");
    // A dumped string looks like "  [     0]  EvaluatorRange". The text starts 3 characters after
    // the closing bracket, past the bracket and two spaces; heading lines do not have this shape.
    if (line.find("  [") == 0 && close != std::string::npos) strings.push_back(line.substr(close + 3));
  }
  std::map<std::string, std::string> block;
  // Goes by pairs and leaves out a last key without a value, so the index never runs past the end.
  for (std::size_t i = 0; i + 1 < strings.size(); i += 2) block[strings[i]] = strings[i + 1];
  return block;
}

// Two independent readers look at the same file. A fault in the project's reader cannot hide,
// since readelf has to give the expected text too.
TEST(EngineLibrary, VersionBlocksReadAlikeByTheProjectReaderAndReadelf) {
  const struct {
    const char* file;
    // Engines carry their first range under EvaluatorRange and inspector libraries under
    // ContextRange; the language range and the module name are common to both.
    const char* firstKey;
    const char* first;   // null: no block
    const char* second;  // LanguageRegistrationRange
    const char* module;
  } cases[] = {
      {KLD_ENGINE_FILE, "EvaluatorRange", "10-10", "10-10", "libEngine.so"},
      {KLD_ENGINE_WITHOUT_SINGULAR_FILE, "EvaluatorRange", "10-10", "10-10", "libEngine.so"},
      {KLD_ENGINE_WITHOUT_BLOCK_FILE, "EvaluatorRange", nullptr, nullptr, nullptr},
      {KLD_ENGINE_RANGE_11_12_FILE, "EvaluatorRange", "11-12", "10-10", "libEngine.so"},
      {KLD_ENGINE_RANGE_9_10_FILE, "EvaluatorRange", "9-10", "10-10", "libEngine.so"},
      {KLD_ENGINE_RANGE_9_11_FILE, "EvaluatorRange", "9-11", "10-10", "libEngine.so"},
      {KLD_ENGINE_UPPER_NAME_FILE, "EvaluatorRange", "10-10", "10-10", "LIBENGINE.SO"},
      {KLD_ENGINE_OTHER_NAME_FILE, "EvaluatorRange", "10-10", "10-10", "libOther.so"},
      {KLD_ENGINE_UNLOADABLE_FILE, "EvaluatorRange", "10-10", "10-10", "libEngine.so"},
      {KLD_TEST_INSPECTOR_FILE, "ContextRange", "24-24", "10-10", "libTestInspector.so"},
      {KLD_INSPECTOR_UPPER_NAME_FILE, "ContextRange", "24-24", "10-10", "LIBUPPERINSPECTOR.SO"},
      {KLD_INSPECTOR_OTHER_NAME_FILE, "ContextRange", "24-24", "10-10", "libSomeOtherInspector.so"},
      {KLD_INSPECTOR_LANGUAGE_5_9_FILE, "ContextRange", "24-24", "5-9", "libLanguage59Inspector.so"},
      {KLD_INSPECTOR_LANGUAGE_9_12_FILE, "ContextRange", "24-24", "9-12", "libLanguage912Inspector.so"},
      {KLD_INSPECTOR_CONTEXT_20_23_FILE, "ContextRange", "20-23", "10-10", "libContext2023Inspector.so"},
      {KLD_INSPECTOR_CONTEXT_20_30_FILE, "ContextRange", "20-30", "10-10", "libContext2030Inspector.so"},
      {KLD_INSPECTOR_TWIN_FIRST_FILE, "ContextRange", "24-24", "10-10", "libTwinInspector.so"},
      {KLD_INSPECTOR_TWIN_SECOND_FILE, "ContextRange", "24-24", "10-10", "libTwinInspector.so"},
      {KLD_INSPECTOR_WITHOUT_BLOCK_FILE, "ContextRange", nullptr, nullptr, nullptr},
      {KLD_INSPECTOR_UNLOADABLE_FILE, "ContextRange", "24-24", "10-10", "libUnloadableInspector.so"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.file);
    VerRange first, second;
    Stringy module;
    const bool read =
        VerRange::GetVersionRanges(row.file, row.firstKey, first, "LanguageRegistrationRange", second, module);
    const std::map<std::string, std::string> block = ReadelfBlock(row.file);
    // Without a block both readers have to come back empty, and the row ends there because it has
    // no texts to compare.
    if (!row.first) {
      EXPECT_FALSE(read);
      EXPECT_TRUE(block.empty());
      continue;
    }
    ASSERT_TRUE(read);
    // The three entries are the first range, the language range and the module name. A surplus key
    // fails here.
    ASSERT_EQ(block.size(), 3u);
    EXPECT_EQ(block.at(row.firstKey), row.first);
    EXPECT_EQ(block.at("LanguageRegistrationRange"), row.second);
    EXPECT_EQ(block.at("ModuleName"), row.module);
    // The parsed numbers are put back into the form of the block, for example 11 and 12 as
    // "11-12", so that one expected text serves both readers.
    EXPECT_EQ(std::to_string(first.m_low) + "-" + std::to_string(first.m_high), row.first);
    EXPECT_EQ(std::to_string(second.m_low) + "-" + std::to_string(second.m_high), row.second);
    EXPECT_EQ(std::string(module.Text()), row.module);
  }
}

}  // namespace
}  // namespace enginetest
