// The property tests' action site: an analysis with a template of three
// properties (1 with a period of one hour, 2 statistical, 3 plain), its
// activation message and a reference of property 3 by answer id 500, made
// by python's email package, in one content file of the action site,
// restored into the advice list; a
// report clock in hours from the start, and readers of the property files
// by python.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdviceListActions.h"
#include "AdviceListReceiver.h"
#include "AuthenticationHandler.h"
#include "ClientMeasureLogger.h"
#include "ContentFileFixture.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "OptionsManager.h"
#include "PropertyManager.h"
#include "RawInspectorEvaluator.h"
#include "ReportManager.h"
#include "ReportingFixture.h"
#include "StoragePath.h"
#include "TestRelay.h"
#include "URL.h"

namespace propertytest {



using namespace messageflags;

// Microseconds in one hour. The product is 3,600,000,000, which does not fit in 32 bits, so the ll
// suffix has to stay.
constexpr std::int64_t kHour = 3600ll * 1000000;
const char* const kActionURL = "http://relay.example:52311/cgi-bin/actionsite";

// One message to be laid into the content file: Restore uses the id as the advice id and the flags
// both for the notation and for the advice.
struct ContentMessage {
  unsigned long id;
  MessageFlags flags;
  std::string text;
};

// The messages, made by python's email package (action_site.py): "analysis"
// (the template: 1 hourly, 2 statistical, 3 plain), "activation" and
// "reference" (property 3 as answer id 500).
inline std::string PythonMessage(const std::string& name) {
  // Both statics are set up once per process, so the script runs on the first call and later calls
  // only read the files it left. If the script failed, the expectation below fails again in each
  // test that asks for a message.
  static testsupport::TempDir folder;
  static const bool made = testsupport::RunCommand(std::string(testsupport::kPython) + " " KLD_REPORTING_PYTHON_DIR
                                                   "/action_site.py '" + folder.Path() + "' '" + kActionURL +
                                                   "' 10")
                               .status == 0;
  EXPECT_TRUE(made);
  return testsupport::ReadFile(folder.File(name + ".msg"));
}
inline std::string AnalysisMessage() { return PythonMessage("analysis"); }
inline std::string ActivationMessage() { return PythonMessage("activation"); }
inline std::string ReferenceMessage() { return PythonMessage("reference"); }

class PropertyFixture : public reportingtest::ReportingFixture {
protected:
  // The order counts: the action site is marked as such and the property manager is reset to
  // m_start before Restore puts the messages into the advice list. The start is the real current
  // time, so tests state their times as hours from it.
  void SetUp() override {
    ReportingFixture::SetUp();
    // The engine is bound once per process; the static keeps the result, so later tests check it
    // without loading again.
    static const bool bound =
        RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
    ASSERT_TRUE(bound);
    AdviceListActions::port = &m_actions;
    m_action.Get().SetMasterActionType();
    m_action.Get().SetActionSite(true);
    OptionsManager::The().SetDivadeVovoInfo(URL(ConstData("http://relay.example:52311/cgi-bin/site")));
    Store("LastRegistrationServerVersion", "6.0.0.400");
    m_start = Instant::Now().Microseconds();
    PropertyManager::ResetForTests(Instant(m_start));
    At(0);
    // The template, message 10, carries no kAnalysis flag, while the activation and the reference
    // do. The edge case table of the rebuild test relies on this difference.
    Restore({{10, kLeaf | kComplete | kRelevant, AnalysisMessage()},
             {11, kLeaf | kComplete | kRelevant | kAnalysis, ActivationMessage()},
             {12, kLeaf | kComplete | kRelevant | kAnalysis, ReferenceMessage()}});
  }
  // Global pointers are cleared here because they can refer to objects of the test or the fixture,
  // which end with it. The content file is released before the base fixture takes its own setup
  // down.
  void TearDown() override {
    AdviceListReceiver::context = nullptr;
    Release();
    PropertyManager::ResetForTests(Instant(0));
    AdviceListActions::port = nullptr;
    ReportingFixture::TearDown();
  }
  // The report clock, hours after the start.
  void At(double hours) {
    // The value is a function static so that the lambda can read it without a capture. At(1.5)
    // sets the clock to m_start plus 5,400,000,000 microseconds.
    static std::int64_t s_now = 0;
    s_now = m_start + static_cast<std::int64_t>(hours * kHour);
    ReportManager::s_now = [] { return s_now; };
  }
  // The advice goes first, then the cache entries of the file, and the file last, since both
  // caches need the live object to find their entries. Without a file only the advice list is
  // emptied.
  void Release() {
    AdviceList::ReleaseAll();
    if (m_file) {
      MessageCache::TheMessageCache().ReleaseAll(*m_file);
      NotationCache::TheNotationCache().ReleaseAll(*m_file);
    }
    m_file.reset();
  }
  // The action site's content file holds these messages instead.
  void Reload(const std::vector<ContentMessage>& messages) {
    Release();
    Restore(messages);
  }
  // Joins the messages into one file and registers each by its byte range. Messages of 100 and 50
  // bytes get the ranges 0 to 100 and 100 to 150, where the end is one past the last byte.
  void Restore(const std::vector<ContentMessage>& messages) {
    const std::string path = std::string(m_action.Get().GetFolder().FullPathName()) + "/actions.fxf";
    std::string text;
    std::vector<Range<unsigned long>> ranges;
    for (const ContentMessage& message : messages) {
      ranges.push_back({text.size(), text.size() + message.text.size()});
      text += message.text;
    }
    // The text must be on disk before the file object is marked as present and in sync, because
    // the ranges restored below point into it.
    testsupport::WriteFile(path, text);
    m_file = std::make_unique<MessageFile>(m_action.Get(), FileLocation(path.c_str()));
    m_file->SetFileMissing(false);
    m_file->FileInSync();
    AdviceList& list = AdviceList::TheAdviceList();
    // The index i is both the slot of the notation and the position given to RestoreAdvice, so the
    // two have to be written with the same i.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      PersistentMessageLocationData data;
      data.flags = messages[i].flags;
      data.rangeStart = static_cast<std::uint32_t>(ranges[i].first);
      data.rangeEnd = static_cast<std::uint32_t>(ranges[i].last);
      m_file->GetNotationFile().Write(Notation(static_cast<std::uint32_t>(messages[i].id), data), i);
      list.RestoreAdvice(*m_file, i, ranges[i], 0, messages[i].flags, InspectionFingerprint(), messages[i].id, false);
    }
  }
  // Returns the body of request n even when the validator objects: the expectation records its
  // verdict, and the caller can still compare sections.
  std::string Posted(const testsupport::TestRelay& relay, std::size_t n) {
    const std::string body = reportingtest::RequestBody(relay.RawRequest(n));
    const std::string verdict = reportingtest::ValidateReport(body, m_work);
    EXPECT_EQ(verdict.rfind("ok\n", 0), 0u) << verdict;
    return body;
  }
  // The section of the report after the header line, up to the next "===".
  static std::string Section(const std::string& report, const std::string& header) {
    const std::size_t at = report.find(header + "\r\n\r\n");
    if (at == std::string::npos) return "<none>";
    const std::string rest = report.substr(at + header.size() + 4);
    // Without a following "===" find gives npos, and substr then returns everything that is left.
    return rest.substr(0, rest.find("==="));
  }
  std::string Global(const std::string& name) const {
    return std::string(StoragePath::GetGlobalLocation().FullPathName()) + "/" + name;
  }
  std::string Local(const std::string& name) {
    return std::string(m_action.Get().GetLocalFolder().FullPathName()) + "/" + name;
  }
  // Error output is merged into the result and a failing script is prefixed with FAILED, so a
  // comparison with the expected text shows the script's own message.
  std::string Python(const std::string& script, const std::string& file) const {
    const testsupport::CommandResult result = testsupport::RunCommand(
        std::string(testsupport::kPython) + " " KLD_REPORTING_PYTHON_DIR "/" + script + " '" + file + "' 2>&1");
    return (result.status == 0 ? "" : "FAILED ") + result.out;
  }
  // Cuts down to whole seconds, the unit in which property_list.py prints times.
  std::string Seconds(double hours) const {
    return std::to_string((m_start + static_cast<std::int64_t>(hours * kHour)) / 1000000);
  }

  reportingtest::NoActions m_actions;
  sitestest::TestSite m_action{"actionsite", kActionURL};
  // Null between Release and Restore. It is declared after m_action, whose site it is built on,
  // and so is destroyed before it.
  std::unique_ptr<MessageFile> m_file;
  ClientMeasureLogger m_logger;
  AuthenticationHandler m_authentication;
  std::int64_t m_start = 0;
};

}  // namespace propertytest
