// Property periods, the property list's bookkeeping, and the answer filter
// beside a python reference.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AnalysisProperty.h"
#include "AnswerReceiver.h"
#include "LineMaker.h"
#include "TestSupport.h"

namespace {

// Checks when a property falls due, how a property list matches, overrides and restores its
// entries, and which lines AnswerReceiver copies for a key. Times are microsecond counts built by
// At, so periods can be worked out by hand. The filter is run through LineMaker into a collecting
// receiver, once per key, each run resuming where the last one stopped; its output is compared as
// text with that of a python script.
constexpr std::int64_t kMinute = 60ll * 1000000;
constexpr std::int64_t kHour = 60 * kMinute;

Instant At(std::int64_t hours, std::int64_t minutes = 0) { return Instant(hours * kHour + minutes * kMinute); }

TEST(AnalysisProperty, PeriodTable) {
  struct Row {
    const char* name;
    Instant base;
    std::int64_t interval;  // microseconds; 0: none
    bool overridden;
    // Counts only when overridden is set; a 0 then removes the interval even though the property
    // has one of its own.
    std::int64_t overrideInterval;
    Instant lastReport;
    Instant now;
    bool due;
    Instant stored;  // lastReportTime after CalculateAndSetlastReportTime(now)
  };
  // With an interval, the stored time is the start of the period that holds now, counted from the
  // base, not now itself. Base 0:30 with one hour: 11:29 lies in the period begun at 10:30,
  // already reported, so nothing is due; 11:30 opens the next. A report at 10:50 is due again at
  // 11:05, only 15 minutes later, because 11:00 lies between. Without an interval, now is stored
  // unchanged.
  const Row rows[] = {
      {"late in the period", At(0), kHour, false, 0, At(10), At(10, 59), false, At(10)},
      {"next period", At(0), kHour, false, 0, At(10), At(11), true, At(11)},
      {"half way in the next", At(0), kHour, false, 0, At(10), At(11, 30), true, At(11)},
      {"reported late in a period", At(0), kHour, false, 0, At(10, 50), At(11, 5), true, At(11)},
      {"grid from the base", At(0, 30), kHour, false, 0, At(10, 30), At(11, 29), false, At(10, 30)},
      {"grid from the base, next", At(0, 30), kHour, false, 0, At(10, 30), At(11, 30), true, At(11, 30)},
      {"no interval", At(0), 0, false, 0, At(10), At(10, 1), true, At(10, 1)},
      {"override replaces the period", At(0), kHour, true, 2 * kHour, At(10), At(11, 30), false, At(10)},
      {"override without a period: none", At(0), kHour, true, 0, At(10), At(10, 1), true, At(10, 1)},
      {"clock back before the report", At(0), kHour, false, 0, At(10), At(9, 59), true, At(9)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AnalysisProperty property(0, 0, 5, 1, false);
    property.evaluationInterval = TimeInterval(row.interval);
    property.overridden = row.overridden;
    property.overrideInterval = TimeInterval(row.overrideInterval);
    property.lastReportTime = row.lastReport;
    EXPECT_EQ(property.HasInterval(), property.EvaluationInterval().Microseconds() != 0);
    // Has to be asked before the next call, which overwrites the lastReportTime that the answer
    // depends on.
    EXPECT_EQ(property.TimeToEvaluate(row.now, row.base), row.due);
    property.CalculateAndSetlastReportTime(row.now, row.base);
    EXPECT_EQ(property.lastReportTime.Microseconds(), row.stored.Microseconds());
  }
}

TEST(AnalysisPropertyList, NeedToEvaluateAndOrder) {
  AnalysisPropertyList list(true);
  EXPECT_FALSE(list.NeedToEvaluate(At(1), At(0)));
  list.AddAnalysisProperty(30, ConstData("http://r/a"), 7, 2, false);
  list.AddAnalysisProperty(20, ConstData("http://r/b"), 7, 1, true);
  // Not yet matched against its analysis: not due.
  EXPECT_FALSE(list.NeedToEvaluate(At(1), At(0)));
  for (AnalysisProperty& property : list.properties) property.current = true;
  EXPECT_TRUE(list.NeedToEvaluate(At(1), At(0)));  // never reported
  for (AnalysisProperty& property : list.properties) property.lastReportTime = At(1);
  // Reported and without an interval: never due by itself.
  EXPECT_FALSE(list.NeedToEvaluate(At(5), At(0)));
  // Only one of the two properties gets an interval: a single due property is enough for the whole
  // list. Reported at 1:00 with an hourly period, it is due at 2:00.
  list.properties.front().evaluationInterval = TimeInterval(kHour);
  EXPECT_TRUE(list.NeedToEvaluate(At(2), At(0)));
  list.Sort();
  // 30 was added before 20, so finding 20 in front shows that Sort reordered the entries. The site
  // index must still lead to that entry's own URL afterwards.
  EXPECT_EQ(list.properties.front().aid, 20u);
  EXPECT_EQ(list.SiteURLAt(list.properties.front().siteIndex), Stringy("http://r/b"));
  EXPECT_TRUE(list.IsStatisticalProperty(20));
  // An unknown id is answered with false, whereas an unknown URL looked up with false as second
  // argument throws.
  EXPECT_FALSE(list.IsStatisticalProperty(99));
  EXPECT_THROW(list.FindSiteIndexFromURL(ConstData("http://r/c"), false), NoSuchSite);
}

TEST(AnalysisPropertyList, MatchingOverridesAndSavedTimes) {
  const Range<unsigned long> body{100, 120};
  // The list of an activated analysis: a part of a known analysis is added.
  AnalysisPropertyList activated(false, Stringy("http://r/a"), 7);
  activated.SetMatchingPropertyItems(false, "http://r/a", 7, 1, false, TimeInterval(kHour), body, At(1));
  EXPECT_TRUE(activated.properties.empty());  // unknown site, not new: nothing
  activated.SetMatchingPropertyItems(true, "http://r/a", 7, 1, false, TimeInterval(kHour), body, At(1));
  ASSERT_EQ(activated.properties.size(), 1u);
  activated.SetMatchingPropertyItems(false, "http://r/a", 7, 2, true, TimeInterval(0), body, At(1));
  ASSERT_EQ(activated.properties.size(), 2u);  // the analysis gained a property
  // The reference is taken once both properties are in the list; the later calls on this list name
  // property 1, which exists already.
  AnalysisProperty& first = activated.properties.front();
  EXPECT_TRUE(first.current);
  EXPECT_EQ(first.bodyRange, body);
  // The analysis' file changed: reported again.
  first.lastReportTime = At(2);
  // Interval and body are the same as before; only the file time moves from 1:00 to 3:00, and that
  // alone wipes the report time set above.
  activated.SetMatchingPropertyItems(false, "http://r/a", 7, 1, false, TimeInterval(kHour), body, At(3));
  EXPECT_TRUE(first.NeverReported());
  // An override of only the statistics flag leaves the property without an
  // interval.
  activated.SetPropertyOverrideResult(7, 1, ConstData("http://r/a"), false, TimeInterval(kHour), true, true);
  EXPECT_TRUE(first.overridden);
  EXPECT_TRUE(first.keepStatistics);
  EXPECT_FALSE(first.HasInterval());
  activated.SetPropertyOverrideResult(7, 1, ConstData("http://r/a"), true, TimeInterval(2 * kHour), false, false);
  EXPECT_EQ(first.EvaluationInterval().Microseconds(), 2 * kHour);
  // Saved times: restored only for the same file time.
  activated.SetLastReported(false, 1, At(4), At(3));
  EXPECT_EQ(first.lastReportTime.Microseconds(), At(4).Microseconds());
  // 9:00 does not match the stored 3:00: the saved report time is dropped, the property counts as
  // never reported, and the new file time is kept.
  activated.SetLastReported(false, 1, At(5), At(9));
  EXPECT_TRUE(first.NeverReported());
  EXPECT_EQ(first.fileTime.Microseconds(), At(9).Microseconds());

  // The global list only refreshes what a reference made.
  AnalysisPropertyList global(true);
  // The same arguments added a property to the activated list; here they add none, since only
  // AddAnalysisProperty creates entries in this test's global list.
  global.SetMatchingPropertyItems(true, "http://r/a", 7, 1, false, TimeInterval(kHour), body, At(1));
  EXPECT_TRUE(global.properties.empty());
  global.AddAnalysisProperty(500, ConstData("http://r/a"), 7, 1, false);
  global.Invalidate();
  global.SetMatchingPropertyItems(false, "http://r/a", 7, 1, true, TimeInterval(kHour), body, At(1));
  EXPECT_TRUE(global.properties.front().current);
  EXPECT_FALSE(global.properties.front().referenced);  // marked only by its reference
  // Passing true also marks the entry as referenced, so the check that it is not yet referenced
  // has to come first.
  EXPECT_TRUE(global.ExistsProperty(500, true));
  EXPECT_TRUE(global.properties.front().referenced);
}

// Collects what the filter passes on.
class Collected : public LineReceiver {
public:
  void Receive(ConstData bytes) override { text.append(bytes.Chars(), bytes.Length()); }
  // Ignores the range and writes \r\n, so the collected text can be compared byte for byte with
  // the file's lines.
  void ReceiveLineBreak(Range<std::uint32_t>) override { text += "\r\n"; }
  std::string text;
};

// For each key in order: the lines copied (hex) and the offset where the
// copy stopped, by our filter fed in pieces of the given size.
std::string OurCopies(const std::string& file, const std::vector<std::uint32_t>& keys, std::size_t piece) {
  std::ostringstream out;
  // Carried from key to key, so keys must not descend: lines before the last stop are not seen
  // again. A repeated key starts after its own lines and copies nothing.
  unsigned long position = 0;
  for (std::uint32_t key : keys) {
    Collected collected;
    AnswerReceiver answers(collected, key);
    LineMaker lines(answers);
    // Starting at the absolute position makes GetLastSeek report offsets in the whole file rather
    // than in the part fed.
    lines.Start(static_cast<std::uint32_t>(position));
    try {
      for (std::size_t at = position; at < file.size(); at += piece) {
        lines.Receive(ConstData(file.data() + at, std::min(piece, file.size() - at)));
      }
      lines.ReceiveEnd();
    } catch (const NoMoreAnswers&) {
    }
    position = answers.GetLastSeek();
    out << key << " " << testsupport::Hex(collected.text) << " " << position << "\n";
  }
  return out.str();
}

// In the script a line counts only if a colon is among its first 40 bytes. It is copied if it
// starts with the key followed by a non-digit; otherwise a leading number below 2**32 that is at
// least the key ends the copy, and anything else is passed over.
TEST(AnswerReceiver, CopiesWhatPythonsFilterPicksAndStopsWherePythonStops) {
  // python writes sorted results files with noise and, for every key asked
  // in ascending order, the lines it picks and the offset of the line that
  // ends the key's copy.
  const std::string script = R"(
import random, re, sys
rng = random.Random(int(sys.argv[1]))
keys = sorted(rng.sample(range(1, 400), 25))
lines = []
for k in keys:
    for _ in range(rng.randint(0, 3)):
        mark = rng.choice(['', 'm', 'e', 'i', 'f', 'u'])
        lines.append(b'%d%s: %s' % (k, mark.encode(), bytes(rng.choice(b'abc xyz:%') for _ in range(rng.randint(0, 70)))))
    if rng.random() < 0.2:
        lines.append(b'no colon in the first forty bytes of this line at all ' + b'x' * 10 + b': late')
data = b''.join(l + b'\r\n' for l in lines)
asked = sorted(rng.sample(range(1, 400), 30) + rng.sample(keys, 10))
out = []
pos = 0
for key in asked:
    ktext = b'%d' % key
    copied = b''
    starts = [m.start() for m in re.finditer(b'(?:^|(?<=\n))', data)]
    at = pos
    while at < len(data):
        end = data.index(b'\r\n', at) + 2
        head = data[at:end - 2][:40]
        if b':' in head:
            if head.startswith(ktext) and len(head) > len(ktext) and not head[len(ktext):len(ktext)+1].isdigit():
                copied += data[at:end]
            else:
                m = re.match(rb'[0-9]+', head)
                if m and int(m.group(0)) < 2**32 and int(m.group(0)) >= key:
                    break
        at = end
    pos = at
    out.append('%d %s %d' % (key, copied.hex(), pos))
open(sys.argv[2], 'wb').write(data)
print(' '.join(str(k) for k in asked))
print('\n'.join(out))
)";
  testsupport::TempDir folder;
  const std::string scriptPath = folder.File("filter.py");
  testsupport::WriteFile(scriptPath, script);
  for (int seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const std::string data = folder.File("results");
    const testsupport::CommandResult result = testsupport::RunCommand(
        std::string(testsupport::kPython) + " " + scriptPath + " " + std::to_string(seed) + " " + data);
    ASSERT_EQ(result.status, 0) << result.out;
    // The first output line lists the keys asked; the rest is already in the format of OurCopies,
    // including the final line break.
    const std::size_t firstLine = result.out.find('\n');
    std::istringstream asked(result.out.substr(0, firstLine));
    std::vector<std::uint32_t> keys;
    for (std::uint32_t key; asked >> key;) keys.push_back(key);
    const std::string file = testsupport::ReadFile(data);
    // Single bytes split every number and every \r\n, 7 moves the cuts through the lines, and 1024
    // delivers several lines at once; the result must not depend on it.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1024}}) {
      EXPECT_EQ(OurCopies(file, keys, piece), result.out.substr(firstLine + 1)) << "piece " << piece;
    }
  }
}

TEST(AnswerReceiver, KeyTwelve) {
  const std::string file = "7: seven\r\n12: a\r\n12m: b\r\n12e: c\r\n123: stop\r\n13: d\r\n";
  // The lines before 123 take 10 + 7 + 8 + 8 = 33 bytes. 123 begins with 12 but a digit follows,
  // so it is not copied, and as a number above 12 it ends the copy at its own start.
  EXPECT_EQ(OurCopies(file, {12}, 5), "12 " + testsupport::Hex("12: a\r\n12m: b\r\n12e: c\r\n") + " 33\n");
  EXPECT_EQ(OurCopies("12: a\r\n13: b\r\n", {12}, 3), "12 " + testsupport::Hex("12: a\r\n") + " 7\n");
}

}  // namespace
