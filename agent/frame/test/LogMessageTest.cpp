#include "LogMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ClientLogFixture.h"
#include "Log.h"
#include "ContentFileFixture.h"
#include "MessageLocation.h"
#include "Site.h"
#include "Stringy.h"
#include "TestSupport.h"
#include "URL.h"

namespace {

using clientlog::ClientLogFixture;

const std::regex kHeading("At [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4} - (.*)");

// The subject of the last heading and the last line of today's file.
struct Entry {
  std::string subject;
  std::string line;
};

class LogMessageTest : public ClientLogFixture {
protected:
  Entry LastEntry() const {
    Entry entry{"<no heading>", "<no line>"};
    if (!clientlog::Exists(TodayLog())) return entry;
    for (const std::string& line : TodayLines()) {
      std::smatch match;
      if (std::regex_match(line, match, kHeading)) {
        entry.subject = match[1].str();
      } else {
        entry.line = line;
      }
    }
    return entry;
  }

  URL m_url{ConstData("http://relay.example/sites/one")};
  testsupport::TempDir m_siteFolder;
  Site m_site{Stringy("siteone"), m_url};
};

TEST_F(LogMessageTest, EntryTexts) {
  const URL file(ConstData("http://relay.example/files/abc?x=1#part"));
  const URL empty;
  sitestest::GiveFolder(m_site, m_siteFolder);
  sitestest::TestContentFile content(m_site, {"Patch the widget"}, {4711});
  const MessageLocation& message = content.Location(0);
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* line;
  };
  const Row rows[] = {
      {"unsubscribe", [&] { LogMessage::SiteUnsubscribe(m_site); },
       "   Unsubscribed from RemSite and delete remedons."},
      {"download", [&] { LogMessage::SuccessfullDownload(m_site, file); },
       "   Download 'http://relay.example/files/abc?x=1#part'"},
      {"download of no URL", [&] { LogMessage::SuccessfullDownload(m_site, empty); }, "   Download '<NULL>'"},
      {"failed download", [&] { LogMessage::UnsuccessfullDownload(m_site, file); },
       "   Failed downloading 'http://relay.example/files/abc?x=1#part'"},
      {"failed download of no URL", [&] { LogMessage::UnsuccessfullDownload(m_site, empty); },
       "   Failed downloading '<NULL>'"},
      {"relevant", [&] { LogMessage::LocationRelevant(message, true, false); },
       "   Relevant - Patch the widget (remedon:4711)"},
      {"relevant and fixed", [&] { LogMessage::LocationRelevant(message, true, true); },
       "   Relevant - Patch the widget (remedon:4711)"},
      {"fixed", [&] { LogMessage::LocationRelevant(message, false, true); },
       "   Fixed - Patch the widget (remedon:4711)"},
      {"not relevant", [&] { LogMessage::LocationRelevant(message, false, false); },
       "   Not Relevant - Patch the widget (remedon:4711)"},
      {"read", [&] { LogMessage::LocationUserRead(message, true); }, "   Read - Patch the widget (remedon:4711)"},
      {"unread", [&] { LogMessage::LocationUserRead(message, false); },
       "   UnRead - Patch the widget (remedon:4711)"},
      {"deleted", [&] { LogMessage::LocationDelete(message, true); }, "   Deleted - Patch the widget (remedon:4711)"},
      {"restored", [&] { LogMessage::LocationDelete(message, false); },
       "   Restored - Patch the widget (remedon:4711)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.make();
    const Entry entry = LastEntry();
    EXPECT_EQ(entry.subject, "siteone (http://relay.example/sites/one)");
    EXPECT_EQ(entry.line, row.line);
    const std::vector<std::string> debug = clientlog::DebugTexts(DebugPath());
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back(), "DebugMessage (" + std::string(row.line + 3) + ")");
  }
}

TEST_F(LogMessageTest, MessageEntriesSkipActionStatus) {
  struct Row {
    const char* name;
    bool logged;  // in the client log
    bool mirrored;  // in the debug log
  };
  const Row rows[] = {
      {"Status Of Action 17", false, false},
      {"Status Of Action", false, false},
      {"Status Of Actio", true, true},
      {"status of action 17", true, true},
      {"A Status Of Action", true, true},
      {"", true, true},
      {"Install the fix", true, true},
  };
  sitestest::GiveFolder(m_site, m_siteFolder);
  std::uint32_t id = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t debugBefore = clientlog::DebugTexts(DebugPath()).size();
    const std::string lineBefore = LastEntry().line;
    sitestest::TestContentFile content(m_site, {row.name}, {++id});
    const MessageLocation& message = content.Location(0);
    LogMessage::LocationRelevant(message, true, false);
    const std::string text = "Relevant - " + std::string(row.name) + " (remedon:" + std::to_string(id) + ")";
    EXPECT_EQ(LastEntry().line, row.logged ? "   " + text : lineBefore);
    const std::vector<std::string> debug = clientlog::DebugTexts(DebugPath());
    ASSERT_EQ(debug.size(), debugBefore + (row.mirrored ? 1 : 0));
    if (row.mirrored) {
      EXPECT_EQ(debug.back(), "DebugMessage (" + text + ")");
    }
  }
}

TEST_F(LogMessageTest, DownloadPasswordsStayOutOfTheLog) {
  const URL file(ConstData("ftp://fetch:hunter2x@mirror.example/pub/file.tgz"));
  LogMessage::SuccessfullDownload(m_site, file);
  EXPECT_EQ(LastEntry().line, "   Download 'ftp://fetch:****@mirror.example/pub/file.tgz'");
  EXPECT_EQ(testsupport::ReadFile(TodayLog()).find("hunter2x"), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(DebugPath()).find("hunter2x"), std::string::npos);
}

class HostSelectorTraceTest : public ClientLogFixture {
protected:
  void SetUp() override {
    ClientLogFixture::SetUp();
    SetDebugDetail("1000");
  }
  std::vector<std::string> Debug() const { return clientlog::DebugTexts(DebugPath()); }
};

TEST_F(HostSelectorTraceTest, LinesReachTheDebugLogCutAt1024Bytes) {
  std::string trace;
  for (int i = 0; i < 1500; ++i) trace += static_cast<char>('a' + i % 26);
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::string expected;  // empty: no line
  };
  const Row rows[] = {
      {"one piece", {"ping 10.0.0.1 12ms"}, "ping 10.0.0.1 12ms"},
      {"several pieces", {"ping ", "", "10.0.0.2", " 7ms"}, "ping 10.0.0.2 7ms"},
      {"1500 bytes", {trace}, trace.substr(0, 1024)},
      {"1024 bytes then more", {trace.substr(0, 1024), "overflow"}, trace.substr(0, 1024)},
      {"1023 bytes then more", {trace.substr(0, 1023), "XY"}, trace.substr(0, 1023) + "X"},
      {"no bytes", {}, ""},
      {"an empty piece", {""}, ""},
  };
  DataReceiver& receiver = HostSelectorLogDestination();
  EXPECT_EQ(&receiver, &HostSelectorLogDestination());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = Debug().size();
    receiver.Start();
    for (const std::string& piece : row.pieces) receiver.Receive(ConstData(piece));
    receiver.ReceiveEnd();
    const std::vector<std::string> debug = Debug();
    if (row.expected.empty()) {
      EXPECT_EQ(debug.size(), before);
    } else {
      ASSERT_EQ(debug.size(), before + 1);
      EXPECT_EQ(debug.back(), "VerboseMessage (RelaySelectLog: " + row.expected + ")");
    }
  }
}

TEST_F(HostSelectorTraceTest, StartForgetsAnUnfinishedLineAndEndEmptiesTheArea) {
  EMsgHostSelectorReceiver receiver;
  receiver.Start();
  receiver.Receive(ConstData("abandoned"));
  receiver.Start();
  receiver.Receive(ConstData("kept"));
  receiver.ReceiveEnd();
  receiver.ReceiveEnd();
  const std::vector<std::string> expected = {"VerboseMessage (RelaySelectLog: kept)"};
  EXPECT_EQ(Debug(), expected);
}

TEST_F(HostSelectorTraceTest, NothingBelowTheVerboseLevel) {
  SetDebugDetail("999");
  DataReceiver& receiver = HostSelectorLogDestination();
  receiver.Start();
  receiver.Receive(ConstData("quiet"));
  receiver.ReceiveEnd();
  EXPECT_TRUE(Debug().empty());
}

}  // namespace
