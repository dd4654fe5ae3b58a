// The postpone list and its file, read and written beside python3's struct.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "PostponeList.h"
#include "TestSupport.h"
#include "UnixPlatform.h"

namespace {

constexpr std::int64_t kSecond = 1000000;

// Puts fields in place of the server date, the boot time and the stored boot text, which a case
// sets before the call under test. The list and its file stay the real code.
class TestList : public PostponeList {
public:
  explicit TestList(const std::string& file) : PostponeList(FileLocation(file.c_str())) {}

  Instant serverDate{1700000000 * kSecond};
  long boot = 1699990000;
  std::string stored;
  int stores = 0;

protected:
  Instant ServerDate() override { return serverDate; }
  long BootSeconds() override { return boot; }
  Stringy StoredBootTime() override { return Stringy(stored.c_str()); }
  void StoreBootTime(const Stringy& text) override {
    stored = text.Text();
    ++stores;
  }
};

// Python that reads the file named by argv[1] into one line per record.
const char* kReader =
    "import struct, sys\n"
    "data = open(sys.argv[1], 'rb').read()\n"
    "pos = 0\n"
    "def string():\n"
    "    global pos\n"
    "    assert data[pos:pos+1] == b'[' and data[pos+5:pos+6] == b']'\n"
    "    n, = struct.unpack('>I', data[pos+1:pos+5])\n"
    "    text = data[pos+6:pos+6+n]\n"
    "    assert text.endswith(b'\\0')\n"
    "    pos += 6 + n\n"
    "    return text[:-1].decode()\n"
    "def word():\n"
    "    global pos\n"
    "    v, = struct.unpack('>I', data[pos:pos+4]); pos += 4; return v\n"
    "out = [string(), string()]\n"
    "while True:\n"
    "    s = string()\n"
    "    if s == 'PostponeListEnd':\n"
    "        out.append(s); break\n"
    "    out.append('%s %s %s %d %d' % (s, string(), string(), word(), word()))\n"
    "assert pos == len(data)\n"
    "print('|'.join(out))\n";

// Python that writes records given as words on argv: s:TEXT for a string,
// w:N for a four-byte word, raw:HEX for bytes as they are.
const char* kWriter =
    "import struct, sys\n"
    "out = b''\n"
    "for item in sys.argv[2:]:\n"
    "    kind, value = item.split(':', 1)\n"
    "    if kind == 's':\n"
    "        b = value.encode() + b'\\0'\n"
    "        out += b'[' + struct.pack('>I', len(b)) + b']' + b\n"
    "    elif kind == 'w':\n"
    "        out += struct.pack('>I', int(value))\n"
    "    else:\n"
    "        out += bytes.fromhex(value)\n"
    "open(sys.argv[1], 'wb').write(out)\n";

// The script goes through a file, which spares quoting its text for the shell; args are pasted in
// unquoted, so each space begins a new argv item. A Python assertion that fails gives a non-zero
// status and fails the test.
std::string Python(const char* script, const std::string& args) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("s.py"), script);
  testsupport::CommandResult r = testsupport::RunCommand("python3 " + dir.File("s.py") + " " + args);
  EXPECT_EQ(r.status, 0) << args;
  return r.out;
}

// Lists the entries from the head as id, command type, d or n for the delay, auto-run seconds and
// due time. The due time is cut to whole seconds: 1700000100999999 microseconds give 1700000100.
std::string Entries(const PostponeList& list) {
  std::string out;
  const PostponeList::Entry* cursor = nullptr;
  while (list.NextPostponed(cursor)) {
    out += std::to_string(cursor->actionId) + " " + std::to_string(cursor->commandType) + " " +
           (cursor->useDelay ? "d" : "n") + " " + std::to_string(cursor->autoRunSeconds) + " " +
           std::to_string(cursor->due.Microseconds() / kSecond) + ";";
  }
  return out;
}

TEST(PostponeList, TheFileHoldsTheUntakenEntriesFromTheHeadAndAnotherAgentReadsThemBack) {
  testsupport::TempDir dir;
  const std::string file = dir.File("__PostponeList");
  {
    TestList list(file);
    list.AddPostponedAction(7, Instant(1700000900 * kSecond), false, 0, 0);
    // The fraction of the second is lost in the file, which keeps 1700000100. Types 31 and 32 are
    // written as restart and shutdown, 0 as unknown.
    list.AddPostponedAction(8, Instant(1700000100 * kSecond + 999999), true, 120, 31);
    list.AddPostponedAction(9, Instant(1700000200 * kSecond), false, 5, 32);
    list.AddPostponedAction(10, Instant(1700000300 * kSecond), false, 0, 0);
    list.AddPostponedAction(7, Instant(1700000050 * kSecond), true, 3, 0);  // overwrites, keeps its place
    EXPECT_TRUE(list.TakePostponedEntry(10));
    EXPECT_FALSE(list.TakePostponedEntry(10));
    EXPECT_FALSE(list.IsPostponed(10));
    // The overwritten entry 7 is now due first: 1700000050 - 1700000000 = 50. Its former time, 900
    // seconds ahead, no longer counts.
    EXPECT_EQ(list.SecondsUntilNextPostponed(), 50u);
    list.SetRunAll(true);
    list.WritePostponeList();
    EXPECT_EQ(list.stores, 1);  // the first restart postponement stored the boot time
  }
  // New entries go in at the head, so 9 is first and 7, the oldest, last. Entry 10 was taken and
  // is not written.
  EXPECT_EQ(Python(kReader, file),
            "PostponeListStart|RunAllOn|9 shutdown NotUseDelay 5 1700000200|8 restart UseDelay 120 1700000100|"
            "7 unknown UseDelay 3 1700000050|PostponeListEnd\n");

  TestList next(file);
  // The stored text matches the boot time, so the restart and the shutdown survive the reading.
  next.stored = UnixPlatform::BootTimeText(next.boot);
  next.ReadPostponeList();
  EXPECT_TRUE(next.GetRunAll());
  // Read in file order, each pushed at the head: the order turns round.
  EXPECT_EQ(Entries(next), "7 0 d 3 1700000050;8 31 d 120 1700000100;9 32 n 5 1700000200;");

  // After a boot the restart and the shutdown go, the action stays.
  TestList booted(file);
  booted.stored = UnixPlatform::BootTimeText(next.boot);
  // An hour later than the boot whose text is stored, so the check sees another boot.
  booted.boot = next.boot + 3600;
  booted.ReadPostponeList();
  EXPECT_EQ(Entries(booted), "7 0 d 3 1700000050;");
}

TEST(PostponeList, ReadingStopsAtTheFirstUnexpectedRecordAndKeepsWhatCameBefore) {
  // The writer's words for one entry: id, command name, delay word, auto-run seconds, due time in
  // seconds.
  const std::string entry1 = "s:11 s:unknown s:NotUseDelay w:0 w:1700000000";
  const std::string entry2 = "s:12 s:unknown s:UseDelay w:9 w:1700000001";
  struct Case {
    const char* what;
    std::string records;
    const char* entries;
    bool runAll;
  };
  // An entry joins the list only when read whole: the cut one has its id, its names and one
  // number, but no due time, and is dropped. The id 12x is refused, not read as 12. RunAllOn
  // counts once it has been read, even if a later record is bad; after a wrong first string it is
  // not reached.
  const Case cases[] = {
      {"whole", "s:PostponeListStart s:RunAllOff " + entry1 + " " + entry2 + " s:PostponeListEnd",
       "12 0 d 9 1700000001;11 0 n 0 1700000000;", false},
      {"wrong first string", "s:PostponeListBegin s:RunAllOn " + entry1 + " s:PostponeListEnd", "", false},
      {"bad run-all word", "s:PostponeListStart s:RunAll " + entry1, "", false},
      {"damaged second record", "s:PostponeListStart s:RunAllOn " + entry1 + " raw:5b0000ffff5d41", 
       "11 0 n 0 1700000000;", true},
      {"cut inside the second entry's words", "s:PostponeListStart s:RunAllOn " + entry1 + " s:12 s:unknown s:UseDelay w:9",
       "11 0 n 0 1700000000;", true},
      {"unknown command name", "s:PostponeListStart s:RunAllOn " + entry1 + " s:12 s:reboot s:UseDelay w:9 w:1",
       "11 0 n 0 1700000000;", true},
      {"id not a number", "s:PostponeListStart s:RunAllOff s:12x s:unknown s:UseDelay w:9 w:1", "", false},
      {"no end record", "s:PostponeListStart s:RunAllOff " + entry1, "11 0 n 0 1700000000;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string file = dir.File("__PostponeList");
    Python(kWriter, file + " " + c.records);
    TestList list(file);
    list.AddPostponedAction(99, Instant(), false, 0, 0);  // reading starts from an empty list
    list.ReadPostponeList();
    EXPECT_EQ(Entries(list), c.entries);
    EXPECT_EQ(list.GetRunAll(), c.runAll);
  }
  TestList missing("/nonexistent/__PostponeList");
  missing.ReadPostponeList();
  EXPECT_EQ(Entries(missing), "");
}

TEST(PostponeList, TheBootTimeTextIsTheFirst24CharactersOfCtimeAsPythonGivesIt) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may change what old points to. From here old only tells whether TZ
  // was set, as unset and empty are restored differently.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  const long boot = 1699990000;
  // Python inherits TZ, so both sides use New York time, here Tue Nov 14 14:26:40 2023. The line
  // break that C's ctime adds as the 25th character is left out.
  const std::string expected =
      Python("import sys, time\nsys.stdout.write(time.ctime(int(sys.argv[1]))[:24])\n", std::to_string(boot));
  EXPECT_EQ(std::string(UnixPlatform::BootTimeText(boot).Text()), expected);
  EXPECT_EQ(expected.size(), 24u);
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(PostponeList, TheBootCheckIsMadeOnceAndARecordedPostponementSettlesIt) {
  testsupport::TempDir dir;
  struct Case {
    const char* what;
    long boot;
    bool storedMatches;
    bool changed;
  };
  // An unknown boot time, 0, counts as a change even when the stored text agrees with it.
  const Case cases[] = {
      {"same boot", 1699990000, true, false},
      {"other boot", 1699990000, false, true},
      {"boot unknown", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestList list(dir.File("p"));
    list.boot = c.boot;
    // The temporary text lives to the end of this statement, long enough for the copy into stored.
    list.stored = c.storedMatches ? UnixPlatform::BootTimeText(c.boot).Text() : "Mon Jan  1 00:00:00 2001";
    EXPECT_EQ(list.BootChangedSincePostponement(), c.changed);
    list.stored = "";  // computed once: a later change of the setting is not seen
    EXPECT_EQ(list.BootChangedSincePostponement(), c.changed);
    list.AddPostponedAction(1, Instant(), false, 0, ActionShellParser::cRestart);
    EXPECT_FALSE(list.BootChangedSincePostponement());
    // Without a change the stored text is already right and is not written again. With an unknown
    // boot an empty text is stored.
    EXPECT_EQ(list.stores, c.changed ? 1 : 0);
    if (c.changed) {
      EXPECT_EQ(list.stored, std::string(c.boot ? UnixPlatform::BootTimeText(c.boot).Text() : ""));
    }
  }
}

TEST(PostponeList, AKillDuringAWriteLeavesTheOldListOrTheNewOneWhole) {
  testsupport::TempDir dir;
  const std::string file = dir.File("__PostponeList");
  {
    TestList first(file);
    first.AddPostponedAction(1, Instant(1700000000 * kSecond), false, 0, 0);
    first.WritePostponeList();
  }
  const std::string small = testsupport::ReadFile(file);
  std::string large;
  // The wait before each kill is 200 + kill * 37 % 1500 microseconds, so kills land at different
  // points of a write: kill 0 waits 200, kill 41 waits 217.
  for (int kill = 0; kill < 200; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Alternates between a one-entry list and a 300-entry one.
      TestList list(file);
      // The loop has no end, so the child cannot return into the test runner and runs until the
      // kill. Rounds 0, 2, 4 write one entry, rounds 1, 3, 5 write 300.
      for (unsigned round = 0;; ++round) {
        list.ClearPostponeList();
        const unsigned n = round % 2 ? 300 : 1;
        for (unsigned i = 1; i <= n; ++i) list.AddPostponedAction(i, Instant(1700000000 * kSecond), false, 0, 0);
        list.WritePostponeList();
      }
    }
    ::usleep(static_cast<useconds_t>(200 + (kill * 37) % 1500));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Read only after the child has been reaped, when it can no longer write.
    const std::string now = testsupport::ReadFile(file);
    // The first larger file might itself be a cut one, so the 300-entry bytes are made here by an
    // undisturbed write and then compared with it.
    if (now.size() > small.size() && large.empty()) {
      TestList list(file);
      for (unsigned i = 1; i <= 300; ++i) list.AddPostponedAction(i, Instant(1700000000 * kSecond), false, 0, 0);
      list.WritePostponeList();
      large = testsupport::ReadFile(file);
    }
    ASSERT_TRUE(now == small || now == large) << "kill " << kill << ": " << now.size() << " bytes";
  }
}

}  // namespace
