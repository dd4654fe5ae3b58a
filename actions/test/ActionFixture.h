// What the action manager's tests share: replaceable ports with a clock the
// test moves, content messages built by python3's email package, and a
// content file of such messages entered into the advice list.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ActionManager.h"
#include "ActionPorts.h"
#include "AdviceList.h"
#include "ContentFileFixture.h"
#include "GuardReceiver.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "TestSupport.h"

namespace actiontest {

// Clauses hold when their text is "true".
class TextGuard : public GuardReceiverBase {
public:
  void Reset() override { m_text.clear(); }
  void Receive(ConstData bytes) override { m_text.append(bytes.Chars(), bytes.Length()); }
  void Test() override {
    ++tests;
    m_result = m_text == "true";
  }
  bool Result() override { return m_result; }

  int tests = 0;

private:
  std::string m_text;
  bool m_result = true;
};

// Clauses hold unless their text is "false" or contains the text given.
class FalseTextGuard : public GuardReceiverBase {
public:
  explicit FalseTextGuard(std::string falseWhenContains = "\x01") : m_falseWhen(std::move(falseWhenContains)) {}
  void Reset() override { m_text.clear(); }
  void Receive(ConstData bytes) override { m_text.append(bytes.Chars(), bytes.Length()); }
  void Test() override {
    ++tests;
    m_result = m_text != "false" && m_text.find(m_falseWhen) == std::string::npos;
  }
  bool Result() override { return m_result; }
  int tests = 0;

private:
  std::string m_falseWhen;
  std::string m_text;
  bool m_result = true;
};

class TestPorts : public ActionPorts {
public:
  TestPorts() { Install(this); }
  ~TestPorts() override { Install(nullptr); }

  Instant Now() override { return now; }
  TimeInterval Elapsed(const Stopwatch&) override {
    elapsed += stopwatchStep;
    return elapsed;
  }
  Instant ServerDate() override { return serverDate; }
  unsigned long RandomNumber(const Site*) override { return random; }
  bool RelayDownloadsAvailable(std::uint32_t, DownloadConfiguration&) override {
    ++relayQuestions;
    return relayAnswer;
  }
  bool RelevantMessage(unsigned long, MessageLocation& location) override {
    ++relevanceChecks;
    return relatedContent && !unrelated.count(location.GetMessageId());
  }
  bool RelevantGroupMessage(unsigned long, MessageLocation&) override {
    ++relevanceChecks;
    return digestContent;
  }
  GuardReceiverBase* ClauseGuard() override { return clauseGuard ? clauseGuard : &guard; }
  void EvaluateRemedonRelevance(const Site*, unsigned long id) override { reEvaluated.push_back(id); }
  FileLocation ActionMasthead() override { return masthead; }

  Instant now{1700000000LL * 1000000};
  Instant serverDate{1700000000LL * 1000000};
  TimeInterval elapsed{0};
  TimeInterval stopwatchStep{0};
  unsigned long random = 0;
  bool relayAnswer = false;
  int relayQuestions = 0;
  int relevanceChecks = 0;
  bool relatedContent = true;
  bool digestContent = true;
  // Messages whose content is not multipart/related.
  std::set<std::uint32_t> unrelated;
  TextGuard guard;
  GuardReceiverBase* clauseGuard = nullptr;  // in place of guard when set
  std::vector<unsigned long> reEvaluated;
  FileLocation masthead;
};

// A group action: its header fields and its members (whole messages).
struct GroupMessage {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> members;
};
// The group's bytes from python3's email package, with each member's range.
std::string MakeGroupMessage(const GroupMessage& group, std::vector<Range<unsigned long>>& memberRanges);

struct ActionMessage {
  std::string text = "Please run this";
  std::string subject = "The fix";
  std::vector<std::pair<std::string, std::string>> fields;
  std::string script;
  std::string extraJson;  // more members of the generator's JSON object
};

// The message bytes from python3's email package (actions/test/data).
std::string MakeActionMessage(const ActionMessage& message);

// A content file of messages in the site's folder, entered into the advice
// list (each a relevant leaf unless flags are given), with fresh notations.
class ActionContentFile {
public:
  ActionContentFile(Site& site, const std::vector<std::string>& messages, const std::vector<std::uint32_t>& ids,
                    MessageFlags flags = messageflags::kLeaf | messageflags::kRelevant,
                    const std::string& name = "actions");
  // One entry of the advice list: parentOffset counts back to its parent.
  struct Entry {
    Range<unsigned long> range;
    std::uint32_t id;
    MessageFlags flags;
    std::uint32_t parentOffset;
  };
  ActionContentFile(Site& site, const std::string& bytes, const std::vector<Entry>& entries, const std::string& name);
  // The messages inside a file given whole, at their ranges.
  ActionContentFile(Site& site, const std::string& bytes, const std::vector<Range<unsigned long>>& ranges,
                    const std::vector<std::uint32_t>& ids, MessageFlags flags, const std::string& name);
  ~ActionContentFile();

  unsigned long First() const { return m_first; }
  MessageFile& File() { return *m_file; }
  const std::string& Path() const { return m_path; }

private:
  void Enter(Site& site, const std::string& bytes, const std::vector<Range<unsigned long>>& ranges,
             const std::vector<std::uint32_t>& ids, MessageFlags flags);
  void Enter(Site& site, const std::string& bytes, const std::vector<Entry>& entries);

  std::string m_path;
  std::unique_ptr<MessageFile> m_file;
  unsigned long m_first = 0;
};

// A site that is an action site and hands its relevant actions over.
void MakeActionSite(Site& site);

// The state fields of the notation record at index in the notation file,
// as python3's struct module reads them from the disk.
struct StoredState {
  int flags, code, runs, attempts, line, endLine;
  long long start, end, distribution;
};
StoredState ReadStoredState(const std::string& notationFile, unsigned long index);

// The fields of an engine action record (the hex text of the engine's
// record words), as python3's struct module reads them at the record's
// offsets, by name.
using Fields = std::map<std::string, long long>;
Fields ReadRecord(const std::string& hex);

}  // namespace actiontest
