/*
 * Messages built by python go line by line through LineMaker and MessageMaker into an
 * ActionFieldReceiver, and the tests then check what it left in ActionData. FakeGuard stands in
 * for the clause engine where a test passes it, and logs each clause with the context it was
 * tested in. That context, the origin id and the current site, is static state shared by the whole
 * process, so the context test sets it first. Parameter fields end up in an ActionParameterTable,
 * whose own rules are tested directly as well. The last test passes no guard and reads an engine
 * log instead.
 */
#include "ActionFieldReceiver.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ActionParameterTable.h"
#include "ActionTestSupport.h"
#include "LineMaker.h"
#include "MessageMaker.h"
#include "OriginRemedonID.h"
#include "SiteMap.h"
#include "TestSupport.h"

namespace {

// Clauses hold when their text is "true"; what was tested is recorded with
// the origin id in force.
class FakeGuard : public GuardReceiverBase {
public:
  void Reset() override { m_text.clear(); }
  void Start() override {}
  void Receive(ConstData bytes) override { m_text.append(bytes.Chars(), bytes.Length()); }
  void ReceiveEnd() override {}
  void Test() override {
    // One entry per test, such as "true@77" for the text "true" under origin id 77, with "+site"
    // added when a current site is set. Comparing the whole list checks the number, order and
    // context of the tests at once.
    tested.push_back(m_text + "@" + std::to_string(OriginRemedonID::m_originRemedonID) +
                     (SiteMapHolder::currentSite ? "+site" : ""));
    m_result = m_text == "true";
  }
  bool Result() override { return m_result; }

  std::vector<std::string> tested;

private:
  std::string m_text;
  // Starts true, so a Result() asked before any Test() counts as holding. Reset() leaves it alone.
  bool m_result = true;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// The message as python's email package writes it.
std::string Message(const Fields& fields) {
  std::string script = "import sys, json\nfrom email.message import Message\nm = Message()\n";
  // Assigning to a key of python's Message appends a field and does not replace an earlier one, so
  // repeated Activate-When fields all reach the output in order.
  script += "for k, v in json.load(sys.stdin):\n    m[k] = v\nm.set_payload('body\\n')\nsys.stdout.write(m.as_string())\n";
  std::string json = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    json += (i ? "," : "");
    // Names and values are pasted in without JSON escaping, so a quote inside a value must arrive
    // already escaped as \".
    json += "[\"" + fields[i].first + "\",\"" + fields[i].second + "\"]";
  }
  json += "]";
  return testsupport::RunPython(script, json);
}

// Feeds the message a line at a time while the receiver wants more.
void Feed(const std::string& message, ActionFieldReceiver& receiver) {
  MessageMaker maker(receiver);
  LineMaker lines(maker);
  lines.Start();
  std::size_t start = 0;
  while (start < message.size() && receiver.MoreInput()) {
    std::size_t end = message.find('\n', start);
    // The line keeps its newline; a last line without one runs to the end of the message.
    end = end == std::string::npos ? message.size() : end + 1;
    lines.Receive(ConstData(message.data() + start, end - start));
    start = end;
  }
  // The end is sent even when the receiver stopped the loop early.
  lines.ReceiveEnd();
}

std::string Text(const Buffer& b) { return std::string(b.Written().Chars(), b.Written().Length()); }

TEST(ActionFieldReceiverTest, FirstFalseClauseStopsTheReading) {
  ActionData data;
  FakeGuard guard;
  ActionFieldReceiver receiver(data, true, &guard);
  Feed(Message({{"Activate-When", "false"}, {"Activate-When", "true"}, {"Action-UI-1", "later"}}), receiver);
  EXPECT_EQ(data.m_resultCode, 1);
  EXPECT_EQ(data.m_cannotRun, 1);
  // The second clause and the UI line never get through. The result code of 1 matches the one
  // clause tested.
  EXPECT_EQ(guard.tested, (std::vector<std::string>{"false@0"}));
  EXPECT_EQ(Text(data.m_uiLine), "");
}

TEST(ActionFieldReceiverTest, WithoutTestEveryClauseOnlyTheFirstCounts) {
  ActionData data;
  FakeGuard guard;
  ActionFieldReceiver receiver(data, false, &guard);
  Feed(Message({{"Activate-When", "true"}, {"Activate-When", "false"}, {"Action-UI-1", "shown"}}), receiver);
  EXPECT_EQ(data.m_resultCode, 1);
  EXPECT_EQ(data.m_cannotRun, 0);
  // With the second argument false, the false second clause is not tested and cannot block the
  // action, yet reading goes on to the UI field.
  EXPECT_EQ(guard.tested, (std::vector<std::string>{"true@0"}));
  EXPECT_EQ(Text(data.m_uiLine), "shown");
}

TEST(ActionFieldReceiverTest, ContextFieldsActOnLaterClausesOnly) {
  SiteMapHolder::currentSite = nullptr;
  ActionData data;
  FakeGuard guard;
  ActionFieldReceiver receiver(data, true, &guard);
  // Set after the receiver is built, yet the first clause is tested under 0. The receiver is still
  // alive when 5 is expected back, so the id is restored by the end of the feed, not by the
  // destructor.
  OriginRemedonID::m_originRemedonID = 5;
  Feed(Message({{"Activate-When", "true"}, {"Remedon-Context", "77"}, {"Site-Context", "http://nowhere/x"},
                {"Activate-When", "true"}}),
       receiver);
  EXPECT_EQ(guard.tested, (std::vector<std::string>{"true@0", "true@77"}));
  EXPECT_EQ(OriginRemedonID::m_originRemedonID, 5u);
  EXPECT_EQ(data.m_resultCode, 2);
  EXPECT_EQ(Text(data.m_siteContext), "http://nowhere/x");
}

TEST(ActionFieldReceiverTest, TextsNumbersAndCuts) {
  std::string words;
  while (words.size() < 6000) words += "word ";
  // The loop stops at 6000 bytes; dropping the last blank leaves 5999, well over the 4096 that are
  // kept.
  words.pop_back();
  ActionData data;
  FakeGuard guard;
  ActionFieldReceiver receiver(data, true, &guard);
  Feed(Message({{"Action-UI-Autorun-Seconds", " 30 "}, {"Action-UI-Allow-Postpone-Seconds", "abc"},
                {"Post-Action-UI-Shutdown-Postpone-Seconds", "12"}, {"Action-UI-1", std::string(40, 'u')},
                {"Post-Action-UI-Message-Text", words}, {"Content-Type", "application/x-unknown"},
                {"Action-Download-Prefetch", " 10 , sha1:ab , http://h/f"}}),
       receiver);
  EXPECT_EQ(data.m_autoRunSeconds, 30u);
  // Text that is no number leaves 0, while the blanks around 30 do no harm.
  EXPECT_EQ(data.m_allowPostponeSeconds, 0u);
  EXPECT_EQ(data.m_shutdownPostponeSeconds, 12u);
  EXPECT_EQ(Text(data.m_uiLine), std::string(32, 'u'));
  EXPECT_EQ(Text(data.m_postActionMessageText), words.substr(0, 4096));
  ASSERT_EQ(data.m_downloads.GetCount(), 1u);
  EXPECT_STREQ(data.m_downloads.GetDownloadFileInfo(0).m_url.Text(), "http://h/f");
  EXPECT_GT(data.m_headerLength, 0u);
  EXPECT_GE(data.m_partEnd, data.m_headerLength);
}

TEST(ActionFieldReceiverTest, ParameterFields) {
  // The values are escaped twice, for C++ and for JSON: the first row reaches the receiver as "a"
  // = "a%20b" and is stored as a b.
  const struct {
    const char* value;
    const char* name;
    const char* expected;  // null: not added
  } cases[] = {
      {"\\\"a\\\" = \\\"a%20b\\\"", "a", "a b"},
      {"\\\"b\\\"=\\\"x\\\"", "b", "x"},
      {"\\\"c=d\\\"=\\\"x\\\"", "c=d", nullptr},
      {"\\\"\\\"=\\\"x\\\"", "", nullptr},
      {"\\\"e\\\"=\\\"x%4\\\"", "e", nullptr},
      {"\\\"f\\\"=\\\"q\\\"x\\\"", "f", "q\"x"},
      {"\\\"g\\\" \\\"x\\\"", "g", nullptr},
      {"\\\"b\\\"=\\\"second\\\"", "b", "x"},  // the first of a name wins
  };
  ActionParameterTable table;
  ActionData data;
  data.m_parameters = &table;
  FakeGuard guard;
  ActionFieldReceiver receiver(data, true, &guard);
  Fields fields;
  for (const auto& c : cases) fields.emplace_back("Action-Parameter", c.value);
  Feed(Message(fields), receiver);
  for (const auto& c : cases) {
    ConstData value;
    bool found = table.Find(ConstData(c.name), value);
    EXPECT_EQ(found, c.expected != nullptr) << c.value;
    if (found && c.expected) {
      EXPECT_EQ(std::string(value.Chars(), value.Length()), c.expected) << c.value;
    }
  }
  // Only a, b and f were added; the repeated b neither replaces the first nor counts again.
  EXPECT_EQ(table.GetCount(), 3u);
}

TEST(ActionFieldReceiverTest, ParameterTableRules) {
  ActionParameterTable table;
  EXPECT_TRUE(table.Add(ConstData("\"ns\"=\"1\"  \r\n"), false));
  ConstData value;
  // A name must match whole: "ns" is not found by its first letter.
  EXPECT_FALSE(table.Find(ConstData("n"), value));
  table.MarkPreDownloadEntries();
  EXPECT_TRUE(table.Add(ConstData("\"n\"=\"%41\""), false));
  ASSERT_TRUE(table.Find(ConstData("n"), value));
  // With false as the second argument the value is kept as written, whereas the field test above
  // expects %20 to become a blank.
  EXPECT_EQ(std::string(value.Chars(), value.Length()), "%41");
  EXPECT_FALSE(table.Add(ConstData("\"m\"="), false));
  EXPECT_FALSE(table.Add(ConstData("\"m\"=\""), false));
  // Removes what was added after the mark: "n" goes and "ns" stays, as the copy then shows.
  table.RemovePreDownloadEntries();
  EXPECT_EQ(table.GetCount(), 1u);
  ActionParameterTable copy;
  copy = table;
  EXPECT_TRUE(copy.Find(ConstData("ns"), value));
}

}  // namespace

namespace {

// The receiver's own guard, on the stand-in engine: the false first clause
// is the only one that reaches it.
TEST(ActionFieldReceiverEngineTest, ClausesGoToTheEngineUntilOneIsFalse) {
  actiontest::EngineLog engine;
  ASSERT_TRUE(engine.Loaded());
  ActionData data;
  {
    // Without a third argument the receiver uses its own guard, which hands the clauses to the
    // engine.
    ActionFieldReceiver receiver(data, true);
    Feed(Message({{"Activate-When", "1 = 1"}, {"Activate-When", "1 = 2"}, {"Activate-When", "2 = 2"}}), receiver);
  }
  EXPECT_EQ(data.m_resultCode, 2);
  EXPECT_EQ(data.m_cannotRun, 1);
  const std::string text = engine.Text();
  EXPECT_NE(text.find("ended (1 = 1)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ended (1 = 2)\n"), std::string::npos) << text;
  // Two clauses were ended in the engine, the second one false, which gives result code 2; the
  // third never got there.
  EXPECT_EQ(text.find("2 = 2"), std::string::npos) << text;
}

}  // namespace
