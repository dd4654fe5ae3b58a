// Group action headers read from multipart/digest messages that python3's
// email package builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ActionGroup.h"
#include "TestRelay.h"
#include "TestSupport.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A group message: the given header fields, then the type given (a digest
// by default) with two member messages. The bytes come back whole.
std::string MakeGroup(const Fields& fields, const std::string& subtype = "digest") {
  std::string json = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) json += ", ";
    json += "[" + testsupport::JsonText(fields[i].first) + ", " + testsupport::JsonText(fields[i].second) + "]";
  }
  json += "]";
  // MIMEMultipart writes Content-Type and MIME-Version as it is built, so both come before the
  // given fields. The SMTP policy ends lines with CRLF, and max_line_length=None turns folding
  // off, which keeps a 300-byte value on one line. The subtype is pasted into the script and must
  // be a plain word.
  const std::string script =
      "import json, sys\n"
      "from email import policy\n"
      "from email.message import Message\n"
      "from email.mime.multipart import MIMEMultipart\n"
      "group = MIMEMultipart('" + subtype + "')\n"
      "for name, value in json.load(sys.stdin):\n"
      "    group[name] = value\n"
      "for n in range(2):\n"
      "    member = Message()\n"
      "    member['Subject'] = 'member %d' % n\n"
      "    member.set_payload('body %d\\r\\n' % n)\n"
      "    group.attach(member)\n"
      "sys.stdout.buffer.write(group.as_bytes(policy=policy.SMTP.clone(max_line_length=None)))\n";
  return testsupport::RunPython(script, json);
}

// Records what the reader hands over, besides filling a header set.
class RecordingReceiver : public ActionGroupHeaderReceiver {
public:
  void Reset() override {
    ++resets;
    // This is the only place where the maker is given the header set to fill, so Reset has to come
    // before the first StartField.
    maker(headers).Reset();
  }
  DataReceiver& StartField(unsigned long position, ConstData name) override {
    names.emplace_back(reinterpret_cast<const char*>(name.m_start), name.Length());
    // The maker's own receiver is returned, so the value goes straight to the header set and only
    // the name is noted here.
    return maker.StartField(position, name);
  }
  void ReceiveEnd() override {
    ++ends;
    maker.ReceiveEnd();
  }

  ActionGroupHeaderSet headers;
  ActionGroupHeaderSetMaker maker;
  std::vector<std::string> names;
  int resets = 0;
  int ends = 0;
};

std::string Text(const Buffer& buffer) {
  ConstData d = buffer.Written();
  return std::string(reinterpret_cast<const char*>(d.m_start), d.Length());
}

// Reads the whole message (or its first `length` bytes) from a file.
void Read(const std::string& message, RecordingReceiver& receiver, std::size_t length = std::string::npos) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("group"), message);
  // With the default length, min picks the message's size. A smaller length hides the rest of the
  // file from the reader, which is how a cut header is made.
  Range<unsigned long> bytes{0, static_cast<unsigned long>(std::min(length, message.size()))};
  // The temporary folder lives until this returns or throws, so the file exists for the whole
  // read.
  ReadActionGroup(FileLocation(dir.File("group").c_str()), bytes, receiver);
}

TEST(ActionGroupHeaders, FieldsFillTheSetAsTheirRulesSay) {
  struct Case {
    const char* what;
    Fields fields;
    // A plain function pointer, so the lambdas cannot capture: the expected strings are spelled
    // out again in the checks instead of using forty and long300.
    void (*check)(const ActionGroupHeaderSet&);
  };
  const std::string forty(40, 'r');
  const std::string long300(300, 'c');
  const Case cases[] = {
      {"limit in any case", {{"Action-Retry-Limit", "3"}, {"Action-Try-Limit", "4"}},
       [](const ActionGroupHeaderSet& h) {
         EXPECT_TRUE(h.m_retryLimitPresent);
         EXPECT_EQ(h.m_retryLimit, 3u);
         EXPECT_TRUE(h.m_tryLimitPresent);
         EXPECT_EQ(h.m_tryLimit, 4u);
       }},
      {"3x is no number", {{"action-retry-limit", "3x"}, {"action-ui-autorun-seconds", "5"}},
       [](const ActionGroupHeaderSet& h) {
         // A value that is no number leaves both the flag and the limit untouched, and the field
         // after it is still read.
         EXPECT_FALSE(h.m_retryLimitPresent);
         EXPECT_EQ(h.m_retryLimit, 0u);
         EXPECT_EQ(h.m_autorunSeconds, 5u);
       }},
      {"blanks between digits", {{"action-retry-limit", "1 0"}},
       [](const ActionGroupHeaderSet& h) {
         EXPECT_TRUE(h.m_retryLimitPresent);
         // The blank is skipped, so "1 0" reads as ten, not as one.
         EXPECT_EQ(h.m_retryLimit, 10u);
       }},
      {"try limit as the last field", {{"action-ui-1", "x"}, {"action-try-limit", "0"}},
       [](const ActionGroupHeaderSet& h) {
         // A limit of 0 still counts as present. The flag is what tells it from a missing field,
         // whose limit is 0 too.
         EXPECT_TRUE(h.m_tryLimitPresent);
         EXPECT_EQ(h.m_tryLimit, 0u);
         EXPECT_FALSE(h.m_retryLimitPresent);
       }},
      {"too big a limit", {{"action-try-limit", "4294967296"}},
       [](const ActionGroupHeaderSet& h) { EXPECT_FALSE(h.m_tryLimitPresent); }},
      {"2 HOURS", {{"action-retry-delay", "2 HOURS"}},
       [](const ActionGroupHeaderSet& h) {
         // Two hours are 2 * 3600 = 7200 seconds, held as microseconds.
         EXPECT_EQ(h.ActionRetryDelay().Microseconds(), 7200LL * 1000000);
         EXPECT_FALSE(h.ActionRetryDelayIsAfterReboot());
       }},
      {"3 hours is no word", {{"action-retry-delay", "3 hours"}},
       [](const ActionGroupHeaderSet& h) { EXPECT_EQ(h.ActionRetryDelay().Microseconds(), 900LL * 1000000); }},
      {"a word over 16 bytes", {{"action-retry-delay", "15 minutes        "}},
       [](const ActionGroupHeaderSet& h) { EXPECT_EQ(h.ActionRetryDelay().Microseconds(), 900LL * 1000000); }},
      {"after reboot", {{"action-retry-delay", "after reboot"}},
       [](const ActionGroupHeaderSet& h) {
         // Waiting for a reboot has no length, so the interval is 0, just as when the field is
         // missing; only the flag tells the two apart.
         EXPECT_EQ(h.ActionRetryDelay().Microseconds(), 0);
         EXPECT_TRUE(h.ActionRetryDelayIsAfterReboot());
       }},
      {"After Reboot", {{"action-retry-delay", "After Reboot"}},
       [](const ActionGroupHeaderSet& h) {
         // The words are matched with their case, so this one is unknown. An unknown word gives
         // 900 seconds, while a missing field gives 0.
         EXPECT_EQ(h.ActionRetryDelay().Microseconds(), 900LL * 1000000);
         EXPECT_FALSE(h.ActionRetryDelayIsAfterReboot());
       }},
      {"no retry delay", {},
       [](const ActionGroupHeaderSet& h) { EXPECT_EQ(h.ActionRetryDelay().Microseconds(), 0); }},
      {"40 bytes cut, 300 kept", {{"action-time-range", forty}, {"action-activation-constraint", long300}},
       [](const ActionGroupHeaderSet& h) {
         // The time range is cut to its first 32 bytes, while the activation constraint keeps all
         // 300.
         EXPECT_EQ(Text(h.m_timeRange), std::string(32, 'r'));
         EXPECT_EQ(h.m_activationConstraint, std::string(300, 'c'));
       }},
      {"a repeated title keeps the second",
       {{"action-ui-message-title", "first"}, {"action-ui-message-title", "second"}},
       [](const ActionGroupHeaderSet& h) { EXPECT_EQ(h.m_messageTitle, "second"); }},
      {"every text field lands in its own place",
       {{"action-start-time", "s"}, {"action-end-time", "e"}, {"x-action-component-type", "c"},
        {"action-active-user-requirement", "RequireUser"}, {"action-day-of-week-constraint", "Mon"},
        {"post-action-shutdown", "restart"}, {"x-klonda-minimum-required-client-version", "9.1"},
        {"action-ui-message-text", "mt"}, {"action-ui-progress-title", "pt"}, {"action-ui-progress-text", "px"},
        {"post-action-ui-message-title", "qt"}, {"post-action-ui-message-text", "qx"},
        {"action-ui-allow-postpone-seconds", "60"}, {"post-action-ui-shutdown-allow-cancel", "1"},
        {"post-action-ui-shutdown-postpone-seconds", "70"}, {"action-distribution-period", "80"},
        {"x-unknown", "u"}},
       [](const ActionGroupHeaderSet& h) {
         // Every field was given a different value, so one stored in the wrong member shows up in
         // these checks.
         EXPECT_EQ(Text(h.m_startTime), "s");
         EXPECT_EQ(Text(h.m_endTime), "e");
         EXPECT_EQ(Text(h.m_componentType), "c");
         EXPECT_EQ(Text(h.m_activeUserRequirement), "RequireUser");
         EXPECT_EQ(Text(h.m_dayOfWeekConstraint), "Mon");
         EXPECT_EQ(Text(h.m_postActionShutdown), "restart");
         EXPECT_EQ(Text(h.m_minimumVersion), "9.1");
         EXPECT_EQ(h.m_messageText, "mt");
         EXPECT_EQ(h.m_progressTitle, "pt");
         EXPECT_EQ(h.m_progressText, "px");
         EXPECT_EQ(h.m_postActionMessageTitle, "qt");
         EXPECT_EQ(h.m_postActionMessageText, "qx");
         EXPECT_EQ(h.m_postponeSeconds, 60u);
         EXPECT_EQ(h.m_shutdownAllowCancel, 1u);
         EXPECT_EQ(h.m_shutdownPostponeSeconds, 70u);
         EXPECT_EQ(h.m_distributionPeriod, 80u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh receiver for each case, so no field or count carries over from the one before.
    RecordingReceiver receiver;
    Read(MakeGroup(c.fields), receiver);
    // The end must be reported exactly once, which shows that the header was read through before
    // its fields are checked.
    EXPECT_EQ(receiver.ends, 1);
    c.check(receiver.headers);
  }
}

TEST(ActionGroupHeaders, TheContentTypeIsNeverPassedOnAndTheBodyIsNotRead) {
  RecordingReceiver receiver;
  Read(MakeGroup({{"action-ui-1", "x"}}), receiver);
  for (const std::string& name : receiver.names) EXPECT_NE(name, "content-type");
  // Also proves that names were recorded at all; with an empty list the loop above would pass
  // without checking anything.
  EXPECT_NE(std::find(receiver.names.begin(), receiver.names.end(), "action-ui-1"), receiver.names.end());
  // The members' own "subject" fields are not handed over.
  EXPECT_EQ(std::find(receiver.names.begin(), receiver.names.end(), "subject"), receiver.names.end());
}

TEST(ActionGroupHeaders, OtherTypesAndCutHeadersAreNoGroup) {
  {
    RecordingReceiver receiver;
    // The type stands before the given field in the message, yet the field is still stored. The
    // reader therefore refuses the type only after going through the header.
    EXPECT_THROW(Read(MakeGroup({{"action-ui-1", "x"}}, "mixed"), receiver), ActionGroupHeaderError);
    // The end is never reported for a refused message, so a receiver can take ReceiveEnd as the
    // sign of a complete group header.
    EXPECT_EQ(receiver.ends, 0);
    EXPECT_EQ(Text(receiver.headers.m_uiLine), "x");  // every field was seen
  }
  {
    const std::string message = MakeGroup({{"action-ui-1", "x"}, {"action-try-limit", "2"}});
    const std::size_t header = message.find("action-try-limit");
    // Must stop the test here: npos is also Read's default length, so the whole message would be
    // read and nothing would be cut.
    ASSERT_NE(header, std::string::npos);
    RecordingReceiver receiver;
    // The bytes stop at the start of the second field, so the first field is complete but the
    // blank line that closes the header is never reached.
    EXPECT_THROW(Read(message, receiver, header), ActionGroupHeaderError);
    EXPECT_EQ(receiver.ends, 0);
  }
}

}  // namespace

#include "ActionFixture.h"
#include "NotationFile.h"

namespace {

TEST(ActionGroupMembers, MembersAreTheSingleActionsInsideTheLeadersRangeInOrder) {
  // Declared before the content file, so it is destroyed after it; the file's MessageFile was
  // built on this site.
  sitestest::TestSite site("actions", "http://relay.example/actions");
  actiontest::MakeActionSite(site.Get());
  // Leader, member, another kind, member, member whose end is the leader's
  // end, then an entry after the group.
  const std::vector<Range<unsigned long>> ranges = {{0, 1000},   {10, 100},  {100, 200},
                                                    {200, 300},  {300, 400}, {400, 1000},
                                                    {1000, 1100}};
  // Filler bytes, just long enough for the last range, which ends at 1100. The entries are told
  // apart by their ranges and by the types set below.
  actiontest::ActionContentFile file(site.Get(), std::string(1100, 'x'), ranges, {1, 2, 3, 4, 5, 6, 7},
                                     messageflags::kLeaf | messageflags::kComplete, "group");
  const unsigned long leader = file.First();
  // Only the third entry, at 100 to 200, has a different type, so it lies inside the leader's
  // range without being a member.
  const std::uint8_t types[] = {0x10, 0x10, 0x20, 0x10, 0x10, 0x10, 0x10};
  for (unsigned long i = 0; i < ranges.size(); ++i) {
    NotationReference notation(AdviceList::TheAdviceList().At(leader + i));
    // The type is kept in the notation, not in the advice entry, so it has to be set through a
    // reference for each entry.
    notation.Set().SetType(types[i]);
  }
  const unsigned long count = AdviceList::TheAdviceList().Count();
  EXPECT_EQ(FindSubActionAdviceListIndex(leader, 0), leader + 1);
  // Members are counted without the entry of the other type: leader + 2 is passed over, and member
  // 1 is leader + 3.
  EXPECT_EQ(FindSubActionAdviceListIndex(leader, 1), leader + 3);
  EXPECT_EQ(FindSubActionAdviceListIndex(leader, 2), leader + 4);
  // The entry at 400 to 1000 lies within the leader's 0 to 1000 but shares its end, so it is no
  // member. The list's count is the answer for "none".
  EXPECT_EQ(FindSubActionAdviceListIndex(leader, 3), count);  // ends at the leader's end: outside
  // The last entry has nothing after it, so the search runs off the end of the list and finds no
  // member.
  EXPECT_EQ(FindSubActionAdviceListIndex(leader + 6, 0), count);
  // An index just past the last entry is accepted as a leader and also gives the count.
  EXPECT_EQ(FindSubActionAdviceListIndex(count, 0), count);
}

}  // namespace
