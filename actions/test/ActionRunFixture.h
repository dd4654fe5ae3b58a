// What the action manager's pass-by-pass tests share: an action site whose
// signed content python3's email package builds and the openssl command line
// signs, passes of the manager, notations read back by python3's struct
// module; restart ports that record their commands; and the take-action
// dialog and the reminder answered by a recorder with a postpone list of the
// test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ActionFixture.h"
#include "ActionServices.h"
#include "ActionUI.h"
#include "CertificateTestPKI.h"
#include "ConsoleUser.h"
#include "DialogTestSupport.h"
#include "OptionsManager.h"
#include "PendingRestart.h"
#include "PostponeList.h"
#include "ReportManager.h"
#include "SettingsFiles.h"
#include "SettingsStore.h"
#include "SignedTestFiles.h"
#include "StoragePath.h"

namespace actionrun {

using actiontest::ActionMessage;

inline const char* const kActionGather = "http://RELAY.example.test:52311/cgi-bin/actionsite";

class Services : public ActionServices {
public:
  Services() { Install(this); }
  ~Services() override { Install(nullptr); }
  void MakeLogEntry(const Site* site, const char* text) override {
    log.emplace_back(text);
    logSites.push_back(site);
  }
  void DebugLog(const char* text) override { debug.emplace_back(text); }
  bool DeleteSetting(const char*, const char*) override { return true; }
  void ResolveCustomSites() override {
    if (onResolveCustomSites) onResolveCustomSites();
  }
  bool Logged(const std::string& text) const { return LineAt(text) < log.size(); }
  // The index of the first log line holding text, or the count.
  std::size_t LineAt(const std::string& text) const {
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].find(text) != std::string::npos) return i;
    return log.size();
  }
  std::vector<std::string> log;
  std::vector<const Site*> logSites;
  std::vector<std::string> debug;
  std::function<void()> onResolveCustomSites;
};

class ActionRun : public testing::Test {
protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    m_cwd = cwd;
    std::free(cwd);
    // The program's one storage root (the data folder's location is kept
    // once made), shared with the dialog tests.
    dialogtest::Root();
    actiontest::MakeActionSite(m_site.Get());
    testsupport::WriteFile(Folder() + "/CertStore.dat", std::string("\xA1\x00", 2));
    ActionManager::The().ClearRelevantActionList();
    ReportManager::The().ClearReportPending();
  }
  void TearDown() override {
    ActionManager::The().StopActiveAction();
    m_file.reset();
    ActionManager::The().ClearRelevantActionList();
    ASSERT_EQ(chdir(m_cwd.c_str()), 0);
  }
  std::string Folder() { return m_site.Get().GetFolder().FullPathName(); }

  static ActionMessage Action(const std::string& script, const char* type = "application/x-remedon-windows-shell") {
    ActionMessage message;
    message.fields = {{"activate-when", "true"},
                      {"site-context", kActionGather},
                      {"remedon-context", "77"},
                      {"content-type", type}};
    message.script = script;
    return message;
  }

  // The messages in one content file signed by signer; ids 100, 101, ...
  // With analysis, the last one is instead the analysis of action 100 (id
  // 0x80000064, a leaf that is not relevant).
  void Enter(const std::vector<ActionMessage>& messages, const std::string& signer = "actionowner",
             const std::string& chain = "actionreg.pem", bool sign = true, bool analysis = false) {
    std::string content;
    std::vector<Range<unsigned long>> ranges;
    std::vector<std::uint32_t> ids;
    for (const ActionMessage& message : messages) {
      const std::string bytes = actiontest::MakeActionMessage(message);
      ranges.push_back({content.size(), content.size() + bytes.size()});
      content += bytes;
      ids.push_back(static_cast<std::uint32_t>(100 + ids.size()));
    }
    std::string file = content;
    if (sign) {
      m_ports.masthead = FileLocation(certtest::SignFile("run-masthead", MastheadText(), "actionowner", "actionreg.pem").c_str());
      file = testsupport::ReadFile(certtest::SignFile("run-content", content, signer, chain));
      const std::size_t at = file.find(content);
      ASSERT_NE(at, std::string::npos);
      for (Range<unsigned long>& range : ranges) {
        range.first += at;
        range.last += at;
      }
    }
    std::vector<actiontest::ActionContentFile::Entry> entries;
    for (std::size_t i = 0; i < ranges.size(); ++i)
      entries.push_back({ranges[i], ids[i], messageflags::kLeaf | messageflags::kRelevant, 0});
    if (analysis) entries.back() = {ranges.back(), 100u | 0x80000000u, messageflags::kLeaf, 0};
    m_file = std::make_unique<actiontest::ActionContentFile>(m_site.Get(), file, entries, "content");
    // The first scan looks at high-priority actions only; none is, so it
    // only ends that mode.
    Pass();
    ASSERT_FALSE(ActionManager::The().IsActiveAction());
  }
  // A signed group (leader id 200, members 201, ...) under a parent entry.
  void EnterGroup(const std::vector<std::pair<std::string, std::string>>& fields,
                  const std::vector<ActionMessage>& members) {
    actiontest::GroupMessage group{fields, {}};
    for (const ActionMessage& member : members) group.members.push_back(actiontest::MakeActionMessage(member));
    std::vector<Range<unsigned long>> ranges;
    const std::string content = actiontest::MakeGroupMessage(group, ranges);
    ASSERT_EQ(ranges.size(), members.size());
    m_ports.masthead =
        FileLocation(certtest::SignFile("run-masthead", MastheadText(), "actionowner", "actionreg.pem").c_str());
    const std::string file = testsupport::ReadFile(certtest::SignFile("run-content", content, "actionowner", "actionreg.pem"));
    const std::size_t at = file.find(content);
    ASSERT_NE(at, std::string::npos);
    const Range<unsigned long> whole{at, at + content.size()};
    const MessageFlags member = messageflags::kLeaf | messageflags::kMultiActionGroup | messageflags::kRelevant;
    std::vector<actiontest::ActionContentFile::Entry> entries = {
        {whole, 1, 0, 0}, {whole, 200, messageflags::kMultiActionGroup | messageflags::kRelevant, 1}};
    for (std::size_t i = 0; i < ranges.size(); ++i)
      entries.push_back({{ranges[i].first + at, ranges[i].last + at}, static_cast<std::uint32_t>(201 + i), member,
                         static_cast<std::uint32_t>(i + 1)});
    m_file = std::make_unique<actiontest::ActionContentFile>(m_site.Get(), file, entries, "content");
    Pass();
    ASSERT_FALSE(ActionManager::The().IsActiveAction());
  }
  static std::string MastheadText() {
    return std::string("x-remedon-site-gather-url: ") + kActionGather +
           "\r\nx-remedon-site-name: actionsite\r\norganization: Action Org\r\n"
           "content-type: multipart/related; type=\"application/x-remedon-site-masthead\"; boundary=\"B\"\r\n"
           "\r\n--B\r\n\r\nbody\r\n--B--\r\n";
  }
  void Pass() {
    TimeInterval budget(1000000);
    ActionManager::The().DoWork(0, budget);
  }
  bool Completed() const {
    for (const std::string& line : m_services.debug)
      if (line.find("DoWork: Action completed.") != std::string::npos) return true;
    return false;
  }
  // Passes until the action has completed once (it stays relevant, so a
  // later scan would take it again).
  void RunToCompletion() {
    for (int i = 0; i < 4000 && !Completed(); ++i) {
      Pass();
      if (!Completed()) usleep(2000);
    }
    ASSERT_TRUE(Completed());
  }
  actiontest::StoredState Stored(unsigned long i) {
    NotationCache::TheNotationCache().ReleaseAll(m_file->File());
    return actiontest::ReadStoredState(m_file->File().GetNotationFileLocation().FullPathName(), i);
  }
  MessageLocation& Location(unsigned long i) { return AdviceList::TheAdviceList().At(m_file->First() + i); }

  std::string m_cwd;
  Services m_services;
  actiontest::TestPorts m_ports;
  sitestest::TestSite m_site{"actionsite", kActionGather};
  std::unique_ptr<actiontest::ActionContentFile> m_file;
};

// Records the commands instead of running them.
class RestartRecorder : public RestartPorts {
public:
  Instant Now() override { return now; }
  bool ConsoleUserPresent() override { return user; }
  Stringy Command(ActionShellParser::CommandType type) override {
    return type == ActionShellParser::cShutdown ? "recorded-shutdown" : "recorded-restart";
  }
  void DropRestartPostponements() override {}
  void SaveChangedSites() override {}
  void Run(const char* command) override { commands.push_back(command); }

  Instant now{1700000000LL * 1000000};
  bool user = false;
  std::vector<std::string> commands;
};

// The take-action dialog and the reminder answered by a recorder that
// stands in for the dialog program: it counts its starts, keeps its request
// and prints the file "answer". The postpone list is the test's own.
class ActionAnswers : public ActionRun {
protected:
  void SetUp() override {
    ActionRun::SetUp();
    // As in the agent: a dialog program that is gone before it has read its
    // request makes the write fail with EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // A dialog empties the site's download folder, which it does only below
    // the data folder, where the agent keeps its sites.
    m_folder = std::string(StoragePath::GetDataLocation().FullPathName()) + "/answers" + std::to_string(getpid());
    std::filesystem::remove_all(m_folder);
    ASSERT_EQ(mkdir(m_folder.c_str(), 0700), 0);
    m_site.Get().SetFolder(FileLocation(m_folder.c_str()));
    testsupport::WriteFile(m_folder + "/CertStore.dat", std::string("\xA1\x00", 2));
    SetLocalUserOnConsole(dialogtest::CurrentUser().c_str());
    UseProgram("ui",
               "echo start >> \"$d/starts\"\n"
               "cat > \"$d/stdin\"\n"
               "[ -f \"$d/answer\" ] && cat \"$d/answer\"\n"
               ": > \"$d/done\"\n");
    m_ports.dialogs = &ActionDialogPort::Real();
    m_list = std::make_unique<PostponeList>(FileLocation(m_dir.File("__PostponeList").c_str()));
    ActionManager::The().UsePostponeList(m_list.get());
    OptionsManager::The().SetPostponedActionRemindIntervalSeconds(600);
  }
  void TearDown() override {
    ActionManager& manager = ActionManager::The();
    manager.StopActiveAction();
    for (int i = 0; i < 50 && (manager.GetReminderUI() || manager.GetPreActionUI()); ++i) Answered();
    manager.ClearPendingRestart();
    manager.UsePostponeList(nullptr);
    SetLocalUserOnConsole(nullptr);
    m_ports.dialogs = nullptr;
    ActionRun::TearDown();
    std::filesystem::remove_all(m_folder);
  }
  // The dialog program: a shell script of the test's folder, named name, whose
  // body finds that folder in $d.
  void UseProgram(const std::string& name, const std::string& body) {
    const std::string program = m_dir.File(name);
    testsupport::WriteFile(program, "#!/bin/sh\nd='" + m_dir.Path() + "'\n" + body);
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(SetSettingValueString("_KLDClient_ActionManager_UIProgram", program.c_str()));
  }
  void Answer(const std::string& text) { testsupport::WriteFile(m_dir.File("answer"), text); }
  int Starts() const {
    std::ifstream in(m_dir.File("starts"));
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }
  // Passes until the open dialog's answer has been acted on.
  void Answered() {
    ActionManager& manager = ActionManager::The();
    ASSERT_TRUE(dialogtest::WaitFor([&] {
      Pass();
      return !manager.GetPreActionUI() && !manager.GetReminderUI();
    }));
    std::remove(m_dir.File("done").c_str());
  }
  int Code(unsigned long i) { return Stored(i).code; }

  std::string m_folder;
  testsupport::TempDir m_dir;
  settingsfiles::SettingsFiles m_settings;
  std::unique_ptr<PostponeList> m_list;
};

inline ActionMessage WithDialog(ActionMessage message) {
  message.fields.insert(message.fields.begin(), {"action-ui-1", "1, 1, 1, Please"});
  message.fields.insert(message.fields.begin(), {"action-ui-allow-postpone-seconds", "3600"});
  return message;
}

}  // namespace actionrun
