// Binding the engine from a file: the library list it fills, refusal of an
// engine that lacks one entry point or is no library, and the name search.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "InspectorLibraryList.h"
#include "RawInspectorEvaluator.h"
#include "TestSupport.h"

namespace {

// Copies file into folder as libEngine.so and returns the copy's path.
std::string CopyAsEngine(const testsupport::TempDir& folder, const std::string& file) {
  // The name is fixed, and copy_file refuses an existing target, so a folder can take one copy
  // only.
  const std::string copy = folder.File("libEngine.so");
  std::filesystem::copy_file(file, copy);
  return copy;
}

bool AnyPointerBound() {
  using E = RawInspectorEvaluator;
  // Lists the entry points as plain addresses so that one loop can test them. A new entry point
  // has to be added here too, or one left bound after a refused load would go unnoticed.
  const void* all[] = {reinterpret_cast<const void*>(E::Create_New_Inspector_Expression),
                       reinterpret_cast<const void*>(E::Delete_Inspector_Expression),
                       reinterpret_cast<const void*>(E::Add_Text_To_Inspector_Expression),
                       reinterpret_cast<const void*>(E::End_Text_Of_Inspector_Expression),
                       reinterpret_cast<const void*>(E::Coerce_Inspector_Expression),
                       reinterpret_cast<const void*>(E::First_Value_Of_Inspector_Expression),
                       reinterpret_cast<const void*>(E::Next_Value_Of_Inspector_Expression),
                       reinterpret_cast<const void*>(E::First_Value_Of_Inspector_Expression_With_Fingerprint),
                       reinterpret_cast<const void*>(E::Next_Value_Of_Inspector_Expression_With_Fingerprint),
                       reinterpret_cast<const void*>(E::Inspector_Expression_Seems_Unchanged),
                       reinterpret_cast<const void*>(E::Reset_Inspector_Expression),
                       reinterpret_cast<const void*>(E::Clear_Inspector_Caches),
                       reinterpret_cast<const void*>(E::Is_Inspector_Expression_Plural),
                       reinterpret_cast<const void*>(E::Is_Inspector_Expression_Singular),
                       reinterpret_cast<const void*>(E::Precoercion_Type_Name_Of_Inspector_Expression),
                       reinterpret_cast<const void*>(E::Fingerprint_Seems_Unchanged)};
  for (const void* p : all)
    if (p) return true;
  return false;
}

// Each case starts from an agent that has loaded nothing.
class LoadEngine : public testing::Test {
protected:
  // The bound pointers and the library list are static state shared by the whole process, so both
  // are emptied.
  void SetUp() override {
    RawInspectorEvaluator::Unbind();
    InspectorLibraryList::The().Clear();
  }
  // The same clearing runs afterwards, so tests outside this fixture do not find a bound engine or
  // a filled list.
  void TearDown() override { SetUp(); }
};

TEST_F(LoadEngine, BindsEveryEntryPointAndListsTheEngineAfterTheHost) {
  testsupport::TempDir folder;
  const std::string path = CopyAsEngine(folder, KLD_ENGINE_FILE);
  // Entries stand in the order they were added, so the host has to be registered before the engine
  // is loaded to come out at index 0.
  AddApplicationToModuleList();
  // An assertion that stops the test, because the calls below go through the pointers this load
  // binds.
  ASSERT_TRUE(RawInspectorEvaluator::LoadEngine(FileLocation(path.c_str()), Stringy("libEngine.so")));

  const InspectorLibraryList& list = InspectorLibraryList::The();
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_STREQ(list[0].name.Text(), "HostApplication");
  // The host was not opened as a library and has no handle. Its location is compared with the
  // running program's own path, which Linux gives through /proc/self/exe.
  EXPECT_EQ(list[0].handle, nullptr);
  EXPECT_EQ(std::filesystem::path(list[0].location.FullPathName()), std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_STREQ(list[1].name.Text(), "libEngine.so");
  EXPECT_NE(list[1].handle, nullptr);
  EXPECT_EQ(std::string(list[1].location.FullPathName()), path);

  // Evaluates a real expression through the bound pointers, which shows that they lead to working
  // functions and are not merely set.
  InspectorExpression* expression = RawInspectorEvaluator::Create_New_Inspector_Expression(nullptr);
  // The length 5 counts the characters of the text without its terminating null.
  RawInspectorEvaluator::Add_Text_To_Inspector_Expression(expression, "1 = 1", 5);
  RawInspectorEvaluator::End_Text_Of_Inspector_Expression(expression);
  const InspectorValue* value = RawInspectorEvaluator::First_Value_Of_Inspector_Expression(expression);
  ASSERT_NE(value, nullptr);
  // A true result is a single byte of value 1. The string is built from pointer and length, so the
  // comparison covers exactly m_length bytes.
  EXPECT_EQ(std::string(value->m_bytes, value->m_length), std::string(1, '\1'));
  // Comes last because the value was obtained from this expression and is read above.
  RawInspectorEvaluator::Delete_Inspector_Expression(expression);
}

TEST_F(LoadEngine, RefusesAnEngineWithoutOneEntryPointAndBindsNothing) {
  testsupport::TempDir folder;
  const std::string path = CopyAsEngine(folder, KLD_ENGINE_WITHOUT_SINGULAR_FILE);
  EXPECT_FALSE(RawInspectorEvaluator::LoadEngine(FileLocation(path.c_str()), Stringy("libEngine.so")));
  // Binding is all or nothing: entry points that this library does have must not stay bound when
  // one is missing, and the library must not be listed.
  EXPECT_FALSE(AnyPointerBound());
  EXPECT_EQ(InspectorLibraryList::The().Count(), 0u);
}

TEST_F(LoadEngine, ReportsTheLoaderErrorForAFileThatIsNoLibrary) {
  testsupport::TempDir folder;
  const std::string path = folder.File("libEngine.so");
  testsupport::RunCommand("printf 'not a library' > '" + path + "'");
  // Capture encloses just the load, so the text checked below is what that call wrote to standard
  // error.
  testing::internal::CaptureStderr();
  const bool loaded = RawInspectorEvaluator::LoadEngine(FileLocation(path.c_str()), Stringy("libEngine.so"));
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(AnyPointerBound());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  // With the checks below, the message must open with the quoted text, name the file and close
  // with a quote and a newline.
  EXPECT_EQ(error.rfind("dlopen error: '", 0), 0u) << error;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(error.substr(error.size() - 2), "'\n");
}

TEST(InspectorLibraryList, FindsANameOnlyByItsExactLength) {
  InspectorLibraryList& list = InspectorLibraryList::The();
  // This test does not use the fixture, so it empties the shared list itself, here and at the end.
  list.Clear();
  // The longer name goes in first, so a search that compared only the leading characters would
  // meet it before the exact one.
  list.Append(nullptr, Stringy("libTestInspectorPlus.so"), FileLocation("/a"));
  list.Append(nullptr, Stringy("libTestInspector.so"), FileLocation("/b"));
  // A duplicate name with another location, which tells whether the first or the last match is
  // returned.
  list.Append(nullptr, Stringy("libTestInspector.so"), FileLocation("/c"));
  struct Row {
    const char* name;
    // The number of characters of name that count. With 16, only "libTestInspector" is searched
    // for, although the text goes on.
    std::uint32_t length;
    const char* found;  // location, or null
  } rows[] = {
      {"libTestInspector.so", 19, "/b"},          // first of two equal names
      {"libTestInspectorPlus.so", 23, "/a"},
      {"libTestInspector.so", 16, nullptr},       // a prefix of both
      {"libTestInspector.sox", 20, nullptr},      // longer than one, unlike the other
      {"LIBTESTINSPECTOR.SO", 19, nullptr},       // case counts
  };
  for (const Row& row : rows) {
    const InspectorLibraryEntry* entry = list.Find(row.name, row.length);
    if (!row.found) {
      EXPECT_EQ(entry, nullptr) << row.name << " " << row.length;
    } else {
      // Stops before the entry is dereferenced if nothing was found.
      ASSERT_NE(entry, nullptr) << row.name;
      EXPECT_STREQ(entry->location.FullPathName(), row.found);
    }
  }
  list.Clear();
}

}  // namespace
