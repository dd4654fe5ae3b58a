// The content walk of action messages and the one-action-part rule, on
// messages that python3's email package builds.
#include <gtest/gtest.h>

#include "ActionContent.h"
#include "ActionFixture.h"
#include "ActionState.h"

namespace {

using actiontest::ActionMessage;
using actiontest::MakeActionMessage;

// The helper sets only the header fields and the script, so everything else, such as the text part
// and the title the tests expect, comes from what ActionMessage and MakeActionMessage supply by
// default. A test that needs another shape sets extraJson on the result before building the bytes.
ActionMessage Shell(const std::string& script) {
  ActionMessage message;
  // The order matters: the first test compares the start of the action part byte for byte, with
  // activate-when ahead of content-type.
  message.fields = {{"activate-when", "true"}, {"content-type", "application/x-remedon-windows-shell"}};
  message.script = script;
  return message;
}

// The range is half-open, last being one past the end: {10, 14} gives the 4 characters at 10 to
// 13.
std::string Slice(const std::string& text, Range<std::uint32_t> range) {
  return text.substr(range.first, range.last - range.first);
}

TEST(ActionContent, TheActionPartIsItsBodyWithItsOwnHeaderAndTheTextPartGivesRangeAndTitle) {
  const std::string message = MakeActionMessage(Shell("// one\r\n// two\r\n"));
  Range<std::uint32_t> action{0, 0}, text{0, 0};
  Stringy title;
  ASSERT_TRUE(GetActionParts(ConstData(message), action, text, title));
  const std::string body = Slice(message, action);
  // rfind with position 0 can match only at the very start, so this proves that the range begins
  // at the part's own header lines and not at the script after the blank line.
  EXPECT_EQ(body.rfind("activate-when: true\r\ncontent-type: application/x-remedon-windows-shell\r\n\r\n// one", 0), 0u)
      << body;
  EXPECT_EQ(Slice(message, text).find("Please run this"), 0u);
  EXPECT_STREQ(title.Text(), "The fix");
}

TEST(ActionContent, ShapesOutsideTheOneActionRuleAreRefused) {
  // extra is a fragment of JSON members without the enclosing braces; the empty one leaves the
  // message as Shell made it.
  struct Row {
    const char* name;
    std::string extra;
    bool accepted;
  } rows[] = {
      {"one action part", "", true},
      {"no text part", "\"text\": null", true},
      {"two action parts", "\"parts\": [[\"application/x-klonda-tovicant-action\", \"x\"]]", false},
      {"a script part beside it", "\"parts\": [[\"application/x-remedon-windows-shell\", \"x\"]]", false},
      {"an octet-stream part", "\"parts\": [[\"application/octet-stream\", \"x\"]]", false},
      {"mixed, not related", "\"outer_type\": \"multipart/mixed\"", false},
      {"an image", "\"outer_type\": \"image/gif\"", false},
      {"a template part", "\"parts\": [[\"application/x-klonda-analysis-template\", \"x\"]]", false},
      {"no action part", "\"action\": false", false},
  };
  for (const Row& row : rows) {
    ActionMessage message = Shell("// x\r\n");
    message.extraJson = row.extra;
    const std::string bytes = MakeActionMessage(message);
    Range<std::uint32_t> action{0, 0}, text{0, 0};
    Stringy title;
    // Only the verdict is compared, so the rows demand nothing of the ranges or the title after a
    // refusal.
    EXPECT_EQ(GetActionParts(ConstData(bytes), action, text, title), row.accepted) << row.name;
  }
}

TEST(ActionContent, MixedMessageSortsTheFirstPartAsTextThenTheRestAndItself) {
  ActionMessage message = Shell("// x\r\n");
  message.extraJson = "\"outer_type\": \"multipart/mixed\"";
  const std::string bytes = MakeActionMessage(message);
  ActionContent content;
  // The constructor does the whole walk, so content can be read right after it.
  ActionContentFiller filler(content, ConstData(bytes));
  EXPECT_EQ(content.m_shape, MIMEType::cMultipartMixed);
  EXPECT_TRUE(content.m_haveText);
  // This must be an ASSERT, as the lines below index entries 0 and 1.
  ASSERT_EQ(content.m_actionParts.size(), 2u);
  EXPECT_EQ(content.m_actionParts[0].type, MIMEType::cApplicationXKlondaTovicantAction);
  EXPECT_EQ(content.m_actionParts[1].type, MIMEType::cMultipartMixed);
  EXPECT_STREQ(content.m_actionParts[0].title.Text(), "The fix");  // inherited from the text part
}

TEST(ActionContent, AnalysisTypeParameterEndsTheWalkWithItsFlag) {
  const std::string bytes =
      "content-type: multipart/related; boundary=b; type=\"application/x-klonda-tovicant-analysis\"\r\n\r\n"
      "--b\r\ncontent-type: text/plain\r\n\r\nx\r\n--b--\r\n";
  ActionContent content;
  ActionContentFiller filler(content, ConstData(bytes));
  EXPECT_TRUE(filler.m_newStyleAnalysis);
  EXPECT_TRUE(content.m_actionParts.empty());
}

}  // namespace
