// The agent's side of the client API. ClientAPIThread polls the request
// folder every 200 ms, acknowledges Open and Close at once and answers
// Progress from what the main loop reported; ClientAPIManager does a
// request's work in the main loop's time slices: the site's compliance
// document, item by item through the engine, or, with flag 8, an action id
// for the action step.
//
// A DOC names a file directly below the site's "__Compliance" folder: an
// empty DOC, "." and "..", and any DOC holding "/" or NUL, are refused
// (-14), so a requester cannot make the agent evaluate a file of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AccessLock.h"
#include "ClientComplianceIO.h"
#include "Instant.h"
#include "Stopwatch.h"
#include "Threadable.h"

class XMLTreeParserPL;
class XMLElementPL;

class ClientAPIThread : public Threadable {
public:
  ClientAPIThread() = default;
  void Main() override;
  // One pass of the polling loop; exceptions are dropped.
  void Poll();

  bool GetNewRequest(ClientComplianceRequest& request);
  void SetProgressPercent(unsigned long percent);
  void SetError(long error);
  void SetCompleteResponse(const ClientComplianceResponse& response);

  // The pause between passes; tests shorten it.
  static void (*s_pause)();

private:
  ClientComplianceRequest m_request;
  AccessLock m_lock;
  ClientComplianceResponse m_complete;
  std::uint32_t m_percent = 0;
  bool m_completeReady = false;
  bool m_newRequest = false;
  std::int32_t m_error = 0;
};

class ClientComplianceLock {
public:
  static ClientComplianceLock& The();
  bool Lock();
  void Unlock();

private:
  int m_fd = -1;
};

class ClientAPIManager {
public:
  static ClientAPIManager& The();
  ~ClientAPIManager();

  // Works for about budget and returns the time spent; the rest of the
  // budget is waited out, so the main loop keeps its pace.
  TimeInterval DoWork(const TimeInterval& budget);
  bool IsProcessingRequestFast() const { return m_processing && !(m_request.flags & 4); }
  void SetEvaluationComplete() { m_evaluationComplete = true; }
  unsigned long GetPendingActionID();

  // Evaluates one expression of the site map into string values; false with
  // error set on failure. The engine by default; tests put their own.
  using Evaluator = bool (*)(const void* siteMap, const std::string& expression, std::vector<std::string>& values,
                             std::string& error);
  static Evaluator s_evaluate;
  // Tests build managers of their own, with a thread they poll by hand.
  explicit ClientAPIManager(ClientAPIThread* thread);

private:
  void ResetState();
  void StartOpen();
  void ReadComplianceDocument();
  void EvaluateItems(const TimeInterval& budget, Stopwatch& watch);
  void Complete();

  ClientAPIThread* m_thread;
  ThreadableRef m_threadRef;
  bool m_actionRequest = false;
  std::uint32_t m_pendingActionId = 0;
  ClientComplianceRequest m_request;
  bool m_processing = false;
  std::uint32_t m_itemCount = 0;
  std::uint32_t m_itemsDone = 0;
  bool m_documentRead = false;
  std::uint32_t m_savedChangeCount = 0;
  bool m_filesMissing = false;
  ClientComplianceResponse m_response;
  std::unique_ptr<XMLTreeParserPL> m_parser;
  std::size_t m_position = 0;
  bool m_gatherPending = false;
  bool m_restartPending = false;
  bool m_evaluationComplete = false;
  std::uint32_t m_basePercent = 0;
};

// The error code of the exception being handled.
long ClientComplianceErrorCode();
