// Translation files: how a file's lines become entries, how entries replace
// the built-in texts (and what the dialogs answer when a translated text
// cannot be made), the once-per-process loading that any broken file turns
// off silently, and the intrusive list that chains the override scopes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FileErrors.h"
#include "FormatFile.h"
#include "FormatPlusArguments.h"
#include "FormattedObject.h"
#include "TestSupport.h"
#include "Transcoder.h"

namespace {

const std::string kFixtures = std::string(KLD_TEST_DATA_DIR) + "/translation/";

UStringRef<UTF8> Text(const char* text) { return EncodingCast<UTF8>(text); }
std::string Bytes(UStringRef<UTF8> text) { return MakeStdString(text); }

std::string Fixture(const char* name) { return kFixtures + name; }

struct LookupRow {
  const char* file;
  const char* key;
  const char* expected;  // null: no entry, the English text stays
};

TEST(TranslationFile, EntriesReplaceTheEnglishTexts) {
  const LookupRow rows[] = {
      {"entries.txt", "Remind Again", "Erneut erinnern"},  // CR LF: one entry, the empty line between is nothing
      {"entries.txt", "OK", "second"},                     // the text after the last TAB
      {"entries.txt", "Cancel", ""},                       // a TAB at the end: the empty text
      {"entries.txt", "Hide", "aaa"},                      // two entries: the one sorting first wins
      {"entries.txt", "Take Action Now", nullptr},         // the key has a trailing blank
      {"entries.txt", "Take Action Now ", "with a blank"},
      {"entries.txt", "Preview Action...",
       "\xC3\x9C"
       "bersicht\xE2\x80\xA6"},                             // ended by a lone CR
      {"entries.txt", "Restart Now", "Jetzt neu starten"},  // the last line has no line end
      {"entries.txt", "a line without a tab", nullptr},
      {"entries.txt", "", nullptr},  // a line that begins with a TAB
      {"entries.txt", "no key here", nullptr},
      {"bom.txt", "Remind Again", nullptr},  // the byte-order mark is part of the key
      {"bom.txt", "\xEF\xBB\xBFRemind Again", "first line"},
      {"bom.txt", "Cancel", "Abbrechen"},
      {"empty.txt", "Hide", nullptr},
  };
  for (const LookupRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ": " + row.key);
    FormatFile file(MakeFileLocation(Fixture(row.file).c_str()));
    FormatOverrideContext context;
    FormatOverrideScope scope(file.Set(), context);
    const UStringRef<UTF8> fallback = Text("(English)");
    EXPECT_EQ(Bytes(context.Override(Text(row.key), fallback)), row.expected ? row.expected : "(English)");
    if (row.expected) {
      EXPECT_EQ(Bytes(file.Set()[Text(row.key)]), row.expected);
    } else {
      EXPECT_THROW(file.Set()[Text(row.key)], FormatOverrideNotFound);
    }
  }
}

TEST(TranslationFile, EntriesAreSortedByKeyThenTranslation) {
  FormatOverrideSet set(Text("b\t2\nab\t9\na\tz\na\ty\n\xC3\xA9\tlast\nB\tfirst\n"));
  std::vector<std::string> entries;
  for (const auto& entry : set.Entries()) entries.push_back(Bytes(entry.first) + "=" + Bytes(entry.second));
  const std::vector<std::string> expected = {"B=first", "a=y", "a=z", "ab=9", "b=2", "\xC3\xA9=last"};
  EXPECT_EQ(entries, expected);
  FormatFile file(MakeFileLocation(Fixture("entries.txt").c_str()));
  EXPECT_EQ(file.Set().Entries().size(), 8u);
}

// What a dialog shows for english with its argument, in the locale's form,
// or the program's answer when the text cannot be made: code 1 for a bad
// encoding, 2 for a lookup that failed, 3 for anything else.
enum class Argument { kNone, kCount, kTimeLeft };

std::string Shown(const char* english, Argument argument) {
  try {
    const UStringRef<UTF8> key = Text(english);
    AutoUString<UTF8> text;
    if (argument == Argument::kNone) {
      text = MakeUString(UFormat(key, key));
    } else if (argument == Argument::kCount) {
      const AutoUString<UTF8> count = ObjectFormatter<unsigned long long>()(3);
      text = MakeUString(UFormat(key, key) << count);
    } else {
      const AutoUString<UTF8> left = ObjectFormatter<TimeInterval>()(TimeInterval(90 * 1000000LL));
      text = MakeUString(UFormat(key, key) << left);
    }
    const AutoUString<MBCSTextEncoding> shown = MakeMBCSString(text);
    return std::string(shown.Start(), shown.End());
  } catch (const InvalidTextEncoding&) {
    return std::string("TranslationError: 1 ") + english;
  } catch (const FormatOverrideNotFound&) {
    return std::string("TranslationError: 2 ") + english;
  } catch (...) {
    return std::string("TranslationError: 3 ") + english;
  }
}

struct ShownRow {
  const char* file;
  const char* english;
  Argument argument;
  const char* expected;
};

TEST(TranslationFile, DialogTextsAndTranslationErrors) {
  testsupport::LocaleGuard locale(LC_CTYPE, "C.UTF-8");
  if (!locale.Ok()) GTEST_SKIP() << "C.UTF-8 not installed";
  const char* const kCountdown = "The 'Remind again' button will automatically activate in {x}";
  const char* const kPending = " There are currently {x} pending actions.";
  const char* const kPendingRestart = " There are currently {x} pending actions,{_lf} including a RESTART action.";
  const ShownRow rows[] = {
      {"entries.txt", "Remind Again", Argument::kNone, "Erneut erinnern"},
      {"entries.txt", "Preview Action...", Argument::kNone,
       "\xC3\x9C"
       "bersicht\xE2\x80\xA6"},
      {"entries.txt", "Take Action Now", Argument::kNone, "Take Action Now"},
      {"entries.txt", "Cancel", Argument::kNone, ""},
      {"empty.txt", "Hide", Argument::kNone, "Hide"},
      {"empty.txt", kCountdown, Argument::kTimeLeft,
       "The 'Remind again' button will automatically activate in 00:01:30"},
      // Translated digits reach the arguments too.
      {"formats.txt", kPending, Argument::kCount, "Es gibt \xD9\xA3 wartende Aktionen."},
      {"formats.txt", kPendingRestart, Argument::kCount, "\xD9\xA3 Aktionen,\n davon ein NEUSTART."},
      {"formats.txt", kCountdown, Argument::kTimeLeft,
       "Erinnerung in \xD9\xA0\xD9\xA0:\xD9\xA0\xD9\xA1:\xD9\xA3\xD9\xA0"},
      {"formats.txt", "Starting in {x}", Argument::kTimeLeft,
       "\xD9\xA0\xD9\xA0:\xD9\xA0\xD9\xA1:\xD9\xA3\xD9\xA0 bis zum Start"},
      // Bad encodings: in the translation, and in the English text itself.
      {"bad_encoding.txt", "Cancel", Argument::kNone, "TranslationError: 1 Cancel"},
      {"bad_encoding.txt", "Hide", Argument::kNone, "TranslationError: 1 Hide"},
      {"bad_encoding.txt", "Remind Again", Argument::kNone, "TranslationError: 1 Remind Again"},
      {"empty.txt", "Run \xC3", Argument::kNone, "TranslationError: 1 Run \xC3"},
      // A surrogate decodes, but no locale can show it.
      {"bad_encoding.txt", "Restart Now", Argument::kNone, "TranslationError: 3 Restart Now"},
      // Bad format variables: in the translation, and in the English text.
      {"bad_variables.txt", kPending, Argument::kCount,
       "TranslationError: 3  There are currently {x} pending actions."},
      {"bad_variables.txt", "Starting in {x}", Argument::kTimeLeft, "TranslationError: 3 Starting in {x}"},
      {"bad_variables.txt", kCountdown, Argument::kTimeLeft,
       "TranslationError: 3 The 'Remind again' button will automatically activate in {x}"},
      {"bad_variables.txt", "Hide", Argument::kNone, "TranslationError: 3 Hide"},
      {"empty.txt", "Starting soon", Argument::kTimeLeft, "TranslationError: 3 Starting soon"},
      {"empty.txt", "Starting in {x} or {y}", Argument::kTimeLeft, "TranslationError: 3 Starting in {x} or {y}"},
      {"empty.txt", "Starting in {x-y}", Argument::kTimeLeft, "TranslationError: 3 Starting in {x-y}"},
  };
  for (const ShownRow& row : rows) {
    SCOPED_TRACE(std::string(row.file) + ": " + row.english);
    FormatFile file(MakeFileLocation(Fixture(row.file).c_str()));
    FormatOverrideScope scope(file.Set(), GlobalFormatOverrideContext());
    EXPECT_EQ(Shown(row.english, row.argument), row.expected);
  }
  EXPECT_EQ(GlobalFormatOverrideContext().Count(), 0u);
}

TEST(TranslationFile, ReadFailuresThrow) {
  EXPECT_THROW(FormatFile file(MakeFileLocation(Fixture("missing.txt").c_str())), FileNotFoundError);
  EXPECT_THROW(FormatFile file(MakeFileLocation(nullptr)), FileIOError);
  // A folder reports no usable length; so does a file that cannot seek.
  EXPECT_THROW(FormatFile file(MakeFileLocation(kFixtures.c_str())), std::bad_alloc);
  EXPECT_THROW(FormatFile file(MakeFileLocation("/proc/version")), std::bad_alloc);
}

// Loading happens once per process, so each case runs in a child process:
// the child loads the file, then exits 0 when "Remind Again" shows as
// expected and the global context holds the expected number of scopes.
void LoadAndCheck(const char* path, const char* expected, unsigned long scopes) {
  XLateInitializer::SetFormatFileLocation(path);
  XLateInitializer::The();
  const UStringRef<UTF8> english = Text("Remind Again");
  const bool shown = Bytes(GlobalFormatOverrideContext().Override(english, english)) == expected;
  std::_Exit(shown && GlobalFormatOverrideContext().Count() == scopes ? 0 : 1);
}

struct LoadRow {
  std::string name;
  std::string path;
  bool usePath;
  const char* expected;
  unsigned long scopes;
};

TEST(XLateInitializerDeathTest, BrokenFilesTurnTranslationOffSilently) {
  testsupport::TempDir dir;
  // A file too large for a 32-bit length, without using the disk.
  const std::string huge = dir.File("huge.txt");
  testsupport::WriteFile(huge, "Remind Again\tnever read\n");
  ASSERT_EQ(truncate(huge.c_str(), (5LL << 30)), 0);
  const std::string sysfsShort = "/sys/kernel/mm/transparent_hugepage/enabled";  // reports 4096 bytes, holds fewer

  const std::vector<LoadRow> rows = {
      {"good file", Fixture("entries.txt"), true, "Erneut erinnern", 1},
      {"empty file", Fixture("empty.txt"), true, "Remind Again", 1},
      {"missing file", dir.File("missing.txt"), true, "Remind Again", 0},
      {"no path", "", false, "Remind Again", 0},
      {"empty path", "", true, "Remind Again", 0},
      {"a folder", dir.Path(), true, "Remind Again", 0},
      {"cannot seek", "/proc/version", true, "Remind Again", 0},
      {"too large", huge, true, "Remind Again", 0},
      {"shorter than its length", sysfsShort, true, "Remind Again", 0},
  };
  for (const LoadRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.path == sysfsShort && access(row.path.c_str(), R_OK) != 0) continue;  // not on this machine
    EXPECT_EXIT(LoadAndCheck(row.usePath ? row.path.c_str() : nullptr, row.expected, row.scopes),
                testing::ExitedWithCode(0), "");
  }
}

void LoadTwice(const std::string& first, const std::string& second) {
  XLateInitializer::SetFormatFileLocation(first.c_str());
  XLateInitializer::The();
  XLateInitializer::SetFormatFileLocation(second.c_str());
  XLateInitializer::The();
  LoadAndCheck(second.c_str(), "Erneut erinnern", 1);
}

TEST(XLateInitializerDeathTest, LoadsOnceForTheProcess) {
  EXPECT_EXIT(LoadTwice(Fixture("entries.txt"), Fixture("bom.txt")), testing::ExitedWithCode(0), "");
}

TEST(FormatOverrideContext, NewestScopeWithAnEntryAnswers) {
  FormatOverrideSet older(Text("Hide\told hide\nCancel\told cancel\n"));
  FormatOverrideSet newer(Text("Hide\tnew hide\n"));
  FormatOverrideContext context;
  const UStringRef<UTF8> fallback = Text("fallback");
  EXPECT_EQ(Bytes(context.Override(Text("Hide"), fallback)), "fallback");
  FormatOverrideScope first(older, context);
  {
    FormatOverrideScope second(newer, context);
    EXPECT_EQ(context.Count(), 2u);
    EXPECT_EQ(Bytes(context.Override(Text("Hide"), fallback)), "new hide");
    EXPECT_EQ(Bytes(context.Override(Text("Cancel"), fallback)), "old cancel");
    EXPECT_EQ(Bytes(context.Override(Text("OK"), fallback)), "fallback");
  }
  EXPECT_EQ(context.Count(), 1u);
  EXPECT_EQ(Bytes(context.Override(Text("Hide"), fallback)), "old hide");
}

// --- the intrusive list ------------------------------------------------------

struct Item : ListNode {
  explicit Item(char name) : m_name(name) {}
  char m_name;
};

std::string Forward(const List& list) {
  std::string names;
  for (const ListNode* node = list.First(); node; node = node->Next()) names += static_cast<const Item*>(node)->m_name;
  return names;
}

std::string Backward(const List& list) {
  std::string names;
  for (const ListNode* node = list.Last(); node; node = node->Previous())
    names += static_cast<const Item*>(node)->m_name;
  return names;
}

char NameOf(const ListNode* node) { return node ? static_cast<const Item*>(node)->m_name : '-'; }

TEST(List, AddRemoveAndCount) {
  List list;
  Item a('a'), b('b'), c('c'), d('d'), e('e');
  list.Add(b, BeforeStart());
  list.Add(d, AfterEnd());
  list.Add(a, BeforeStart());
  list.Add(c, Before(), d);
  list.Add(e, After(), d);
  EXPECT_EQ(Forward(list), "abcde");
  EXPECT_EQ(Backward(list), "edcba");
  EXPECT_EQ(list.Count(), 5u);
  EXPECT_EQ(c.Holder(), &list);

  list.Remove(a);
  list.Remove(e);
  list.Remove(c);
  EXPECT_EQ(Forward(list), "bd");
  EXPECT_EQ(Backward(list), "db");
  EXPECT_EQ(a.Holder(), nullptr);
  EXPECT_EQ(a.Next(), nullptr);
  list.Remove(a);  // in no list: nothing happens
  EXPECT_EQ(Forward(list), "bd");

  // Adding a node that is elsewhere moves it.
  List other;
  other.Add(b, AfterEnd());
  EXPECT_EQ(Forward(list), "d");
  EXPECT_EQ(Forward(other), "b");
  EXPECT_THROW(list.Add(a, Before(), b), std::invalid_argument);

  list.RemoveAll();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
  EXPECT_EQ(d.Holder(), nullptr);
}

TEST(List, NodesAndListsMayDieInEitherOrder) {
  List list;
  {
    Item a('a'), b('b'), c('c');
    list.Add(a, AfterEnd());
    list.Add(b, AfterEnd());
    list.Add(c, AfterEnd());
  }  // destroyed in reverse order, each leaving the list
  EXPECT_EQ(list.Count(), 0u);

  Item survivor('s');
  {
    List shortLived;
    shortLived.Add(survivor, AfterEnd());
  }
  EXPECT_EQ(survivor.Holder(), nullptr);  // its destructor must not reach the dead list
}

TEST(List, LoopsSurviveTheRemovalOfTheirNode) {
  List list;
  Item a('a'), b('b'), c('c'), x('x'), y('y');
  list.Add(a, AfterEnd());
  list.Add(b, AfterEnd());
  list.Add(c, AfterEnd());
  SequenceLoop<List, ListNode> loop(list, &b);
  EXPECT_EQ(NameOf(loop.Previous()), 'a');
  EXPECT_EQ(NameOf(loop.Next()), 'c');

  list.Remove(b);
  EXPECT_EQ(loop.Current(), nullptr);
  EXPECT_EQ(NameOf(loop.Previous()), 'a');
  EXPECT_EQ(NameOf(loop.Next()), 'c');

  // After the loop's place: before its next; before it: after its previous.
  list.Add(x, After(), loop);
  EXPECT_EQ(Forward(list), "axc");
  EXPECT_EQ(NameOf(loop.Next()), 'x');
  list.Add(y, Before(), loop);
  EXPECT_EQ(Forward(list), "ayxc");
  EXPECT_EQ(NameOf(loop.Previous()), 'y');

  // Removing a remembered neighbour moves the memory past it.
  list.Remove(x);
  EXPECT_EQ(NameOf(loop.Next()), 'c');
  list.Remove(y);
  EXPECT_EQ(NameOf(loop.Previous()), 'a');

  // A held loop keeps its neighbours when nodes are put beside its place.
  loop.SetHold(true);
  list.Add(x, After(), a);
  EXPECT_EQ(Forward(list), "axc");
  EXPECT_EQ(NameOf(loop.Previous()), 'a');
  loop.SetHold(false);
  list.Remove(x);

  // With both neighbours gone, the loop stands at either end.
  list.Remove(a);
  list.Remove(c);
  EXPECT_EQ(loop.Previous(), nullptr);
  EXPECT_EQ(loop.Next(), nullptr);
  list.Add(y, Before(), loop);
  EXPECT_EQ(Forward(list), "y");
  EXPECT_EQ(NameOf(loop.Previous()), 'y');
  list.Add(x, After(), loop);
  EXPECT_EQ(Forward(list), "yx");
}

TEST(List, LoopsOnAListThatDies) {
  Item a('a');
  auto list = std::make_unique<List>();
  list->Add(a, AfterEnd());
  SequenceLoop<List, ListNode> loop(*list, &a);
  list.reset();
  EXPECT_EQ(a.Holder(), nullptr);
}  // the loop's destructor must not reach the dead list

}  // namespace
