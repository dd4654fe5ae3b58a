/*
 * Serves compliance requests that clients leave as files: a background loop takes each request and
 * writes the reply, while DoWork, called repeatedly with a time budget, does the evaluation. The
 * two sides meet in ClientAPIThread, whose new request, percentage, error and finished answer are
 * guarded by m_lock. An open request passes through optional gather and restart waits, then
 * through the items of its document in slices; failures become negative codes. The manager's own
 * fields have no lock, so DoWork and GetPendingActionID belong on one thread.
 */
#include "ClientAPIManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "AdviceList.h"
#include "ControlManager.h"
#include "ClientCpuBudget.h"
#include "ContentEvaluationTimer.h"
#include "EvaluationManager.h"
#include "ExpressionMessageMaker.h"
#include "FileErrors.h"
#include "GuardReceiver.h"
#include "InspectorErrors.h"
#include "MessageFile.h"
#include "MilliSecondSleep.h"
#include "Numeral.h"
#include "RawInspectorEvaluator.h"
#include "RelevanceSubstitution.h"
#include "RelevantMessage.h"
#include "Site.h"
#include "StoragePath.h"
#include "Stopwatch.h"
#include "XMLTreeParserPL.h"

namespace {

struct ClientComplianceDocReadFailure {};
struct ClientComplianceDocBadDocumentType {};
struct ClientComplianceDocNoSuchSite {};
struct ClientComplianceChangingConditions {};
// A DOC that names anything but a file directly in "__Compliance".
struct ClientComplianceDocRefused {};
// Flag 8 with a DOC that is no action id.
struct ClientComplianceNoActionId {};

const std::string& ChildText(const XMLElementPL& element, const char* name, std::string& out) {
  out.clear();
  for (const XMLElementPL& child : element.GetElementList())
    if (std::strcmp(child.GetName().AsChar(), name) == 0)
      out.assign(child.GetText().AsChar(), child.GetText().GetLength());
  return out;
}

bool EngineEvaluate(const void* siteMap, const std::string& expression, std::vector<std::string>& values,
                    std::string& error) {
  NewEvaluationContext context(static_cast<const SiteMap*>(siteMap), 0, false);
  StringGuardReceiver receiver(AdviceListReceiver::context);
  ExpressionMessageMaker maker;
  if (!RelevanceSubstitution::EvaluateRelevanceAsString(expression.data(), expression.size(), receiver, maker)) {
    const ConstData message = maker.Message();
    error.assign(message.Chars(), message.Length());
    return false;
  }
  for (const InspectorValue* value = RawInspectorEvaluator::First_Value_Of_Inspector_Expression(receiver.Handle());
       value; value = RawInspectorEvaluator::Next_Value_Of_Inspector_Expression(receiver.Handle()))
    values.emplace_back(value->m_bytes, value->m_length);
  return true;
}

// The NUL test matters because the name is later passed on as c_str(), which would end at the NUL
// and name a different file from the one checked here.
bool PlainDocName(const std::string& doc) {
  return !doc.empty() && doc != "." && doc != ".." && doc.find('/') == std::string::npos &&
         doc.find('\0') == std::string::npos;
}

// The background walk starts the evaluation periods of these files afresh
// when it next reaches them.
void ResetEvaluationPeriods() {
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (!site->GetEvaluationFlag()) continue;
    for (MessageFile* file = site->FirstMessageFile(); file; file = file->GetNext()) file->SetResetPeriod(true);
  }
}

// Splits the rest into seconds and nanoseconds, since nanosleep rejects a nanosecond part of a
// full second or more: 1,250,000 microseconds become 1 s and 250,000,000 ns.
void WaitOut(const TimeInterval& rest) {
  const std::int64_t microseconds = rest.Microseconds();
  if (microseconds <= 0) return;
  timespec wait{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  // Once: a signal (a stop request) ends the wait early.
  ::nanosleep(&wait, nullptr);
}

}  // namespace

// Call only from inside a catch block: the bare throw rethrows the exception in flight, and with
// none it would terminate the process. A refused document name and a missing file share -14; types
// with no handler of their own, such as ClientComplianceNoActionId, end as -21.
long ClientComplianceErrorCode() {
  try {
    throw;
  } catch (const ClientComplianceResponseReadFailure&) {
    return -10;
  } catch (const ClientComplianceDocReadFailure&) {
    return -11;
  } catch (const ClientComplianceDocBadDocumentType&) {
    return -12;
  } catch (const ClientComplianceDocNoSuchSite&) {
    return -13;
  } catch (const ClientComplianceDocRefused&) {
    return -14;
  } catch (const FileNotFoundError&) {
    return -14;
  } catch (const ClientComplianceChangingConditions&) {
    return -22;
  } catch (const DirectoryNotFoundError&) {
    return -23;
  } catch (const FileLockError&) {
    return -24;
  } catch (const FilePermissionError&) {
    return -25;
  } catch (const FileIOError&) {
    return -19;
  } catch (...) {
    return -21;
  }
}

// ---- ClientAPIThread ----

void (*ClientAPIThread::s_pause)() = [] { MilliSecondSleep(200); };

// Files left from an earlier run are removed first, so that an old request is not acted on.
// Without the lock they stay, and polling starts anyway.
void ClientAPIThread::Main() {
  try {
    if (ClientComplianceLock::The().Lock()) {
      ClientComplianceRequestIORelease();
      ClientComplianceResponseIORelease();
      ClientComplianceLock::The().Unlock();
    }
  } catch (...) {
  }
  for (;;) {
    Poll();
    s_pause();
  }
}

void ClientAPIThread::Poll() {
  try {
    ClientComplianceRequest request;
    if (!ClientComplianceRequestIORead(request)) return;
    // The old response goes before the request does, because the client reads the vanished request
    // file as the sign that a response is due and would otherwise pick up the stale one.
    ClientComplianceResponseIORelease();
    ClientComplianceRequestIORelease();
    if (request.type != cComplianceTypeProgress) {
      // Taking a new request drops an undelivered answer of the old one.
      {
        AccessLocker hold(m_lock);
        m_completeReady = false;
      }
      ClientComplianceResponseIOWrite(ClientComplianceResponse(request.type));
      AccessLocker hold(m_lock);
      m_percent = 0;
      m_error = 0;
      m_request = request;
      m_newRequest = true;
      return;
    }
    AccessLocker hold(m_lock);
    // A finished answer takes precedence over percentage and error and is delivered once; clearing
    // both fields makes the following progress requests start from 0 percent.
    if (m_completeReady) {
      m_completeReady = false;
      m_percent = 0;
      m_error = 0;
      ClientComplianceResponseIOWrite(m_complete);
      return;
    }
    ClientComplianceResponse progress;
    if (m_error == 0) {
      progress.m_progressState = 3;
      progress.m_progressPercent = static_cast<std::int32_t>(m_percent);
    } else {
      progress.m_progressState = 2;
      progress.m_progressError = m_error;
    }
    ClientComplianceResponseIOWrite(progress);
  } catch (...) {
    // The next pass tries again.
  }
}

// Hands each request over once. Until this clears the flag, the three setters below ignore what
// they are given, so results of the previous request cannot show up as those of the new one.
bool ClientAPIThread::GetNewRequest(ClientComplianceRequest& request) {
  AccessLocker hold(m_lock);
  if (!m_newRequest) return false;
  request = m_request;
  m_newRequest = false;
  return true;
}

void ClientAPIThread::SetProgressPercent(unsigned long percent) {
  AccessLocker hold(m_lock);
  if (!m_newRequest) m_percent = static_cast<std::uint32_t>(percent);
}

void ClientAPIThread::SetError(long error) {
  AccessLocker hold(m_lock);
  if (!m_newRequest) m_error = static_cast<std::int32_t>(error);
}

void ClientAPIThread::SetCompleteResponse(const ClientComplianceResponse& response) {
  AccessLocker hold(m_lock);
  if (m_newRequest) return;
  m_complete = response;
  m_completeReady = true;
}

// ---- ClientComplianceLock ----

ClientComplianceLock& ClientComplianceLock::The() {
  static ClientComplianceLock lock;
  return lock;
}

// Does not wait: F_OFD_SETLK fails at once if another open file description holds the lock. A
// second call while this object holds it also returns false, so only a caller that got true should
// call Unlock.
bool ClientComplianceLock::Lock() {
  if (m_fd >= 0) return false;
  const std::string path = clientcompliance::s_requestFolder + "/lockfile";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return false;
  }
  // The lock lives as long as this descriptor stays open; closing it in Unlock is what releases
  // it.
  m_fd = fd;
  return true;
}

void ClientComplianceLock::Unlock() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
}

// ---- ClientAPIManager ----

ClientAPIManager::Evaluator ClientAPIManager::s_evaluate = EngineEvaluate;

ClientAPIManager& ClientAPIManager::The() {
  static ClientAPIManager manager(nullptr);
  return manager;
}

ClientAPIManager::ClientAPIManager(ClientAPIThread* thread) {
  const bool own = thread == nullptr;
  m_thread = own ? new ClientAPIThread : thread;
  m_threadRef = ThreadableRef(m_thread);
  if (own) m_threadRef.Run();
}

ClientAPIManager::~ClientAPIManager() = default;

void ClientAPIManager::ResetState() {
  m_actionRequest = false;
  m_pendingActionId = 0;
  m_response.Reset();
  m_parser.reset();
  m_position = 0;
  m_processing = false;
  m_gatherPending = m_restartPending = m_evaluationComplete = false;
  m_basePercent = 0;
  m_documentRead = false;
  m_savedChangeCount = 0;
  m_filesMissing = false;
}

// Reading the id also clears it, and DoWork takes that zero as proof that the action was picked
// up. A caller that drops the id loses the action.
unsigned long ClientAPIManager::GetPendingActionID() {
  const unsigned long id = m_pendingActionId;
  m_pendingActionId = 0;
  return id;
}

void ClientAPIManager::ReadComplianceDocument() {
  Site* site = Site::FindSite(URL(ConstData(m_request.url)));
  if (!site) throw ClientComplianceDocNoSuchSite();
  if (!PlainDocName(m_request.doc)) throw ClientComplianceDocRefused();
  const FileLocation location = StoragePath::SiteComplianceDoc(site->GetFolder(), m_request.doc.c_str());
  // Makes DoWork take the change count as its baseline just before the first item, not now: a
  // gather or restart requested with the document may still alter it.
  m_documentRead = true;
  std::string text;
  // The site folder is the agent's own; the document is still read as any
  // outside file: regular, not through a link, bounded.
  const int fd = ::open(location.FullPathName(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw FileNotFoundError();
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw ClientComplianceDocReadFailure();
  }
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) m_parser->Parse(buffer, static_cast<unsigned>(n));
  ::close(fd);
  const XMLElementPL* root = m_parser->GetRoot();
  if (!m_parser->GetOpenElements().empty() || !root) throw ClientComplianceDocReadFailure();
  if (std::strcmp(root->GetName().AsChar(), "KLDClientComplianceDocument") != 0)
    throw ClientComplianceDocBadDocumentType();
  m_itemCount = 0;
  for (const XMLElementPL& child : root->GetElementList())
    if (std::strcmp(child.GetName().AsChar(), "ComplianceItem") == 0) ++m_itemCount;
  m_itemsDone = 0;
  m_position = 0;
}

// Flag 8 stands alone: the DOC is then an action id and no document is read. Otherwise flag 1 asks
// for a gather, flag 2 for a restart, and flag 4 only chooses the slow restart over the fast one.
// Flags 3 give a base of 20 + 40 = 60, leaving the items the range above it.
void ClientAPIManager::StartOpen() {
  if (m_request.flags & 8) {
    // A DOC that does not read as a non-zero id is a failure, not a request
    // done without any action.
    std::uint32_t id = 0;
    try {
      id = ConstDataToUint32(ConstData(m_request.doc));
    } catch (...) {
      id = 0;
    }
    if (id == 0) throw ClientComplianceNoActionId();
    m_pendingActionId = id;
    m_actionRequest = true;
    m_processing = true;
    return;
  }
  ReadComplianceDocument();
  m_processing = true;
  if (m_request.flags & 1) {
    m_gatherPending = true;
    ControlManager::The().SetGatherAllPending(true);
    m_basePercent += 20;
  }
  if (m_request.flags & 2) {
    m_restartPending = true;
    if (m_request.flags & 4) {
      EvaluationManager::The().RestartSlow();
    } else {
      EvaluationManager::The().RestartFast();
    }
    ResetEvaluationPeriods();
    if (AdviceList::Exists()) AdviceList::TheAdviceList().InvalidateFingerprints();
    m_basePercent += 40;
  }
}

void ClientAPIManager::Complete() {
  m_parser.reset();
  m_processing = false;
  m_response.m_progressState = 1;
  m_thread->SetCompleteResponse(m_response);
}

// Works through items until the budget is spent and resumes at m_position on the next call. Site,
// tree and change count are checked afresh each time, because they may have changed in between; a
// changed count or missing files abandons the request.
void ClientAPIManager::EvaluateItems(const TimeInterval& budget, Stopwatch& watch) {
  Site* site = Site::FindSite(URL(ConstData(m_request.url)));
  if (!site) throw ClientComplianceDocNoSuchSite();
  if (!m_parser || !m_parser->GetRoot()) throw ClientComplianceDocReadFailure();
  const std::uint32_t changeCount = AdviceList::Exists() ? AdviceList::TheAdviceList().ChangeCount() : 0;
  if (m_filesMissing || changeCount != m_savedChangeCount) throw ClientComplianceChangingConditions();
  const XMLElementPL::ElementList& children = m_parser->GetRoot()->GetElementList();
  auto child = children.begin();
  std::advance(child, static_cast<long>(m_position));
  for (bool first = true;; first = false) {
    // The first turn skips the budget test, so each call gets somewhere even with a budget of
    // zero.
    if (!first && watch.ElapsedTime() > budget) return;
    if (child == children.end()) {
      Complete();
      return;
    }
    ClientCpuBudget::The().Balance(0);
    const XMLElementPL& item = *child++;
    ++m_position;
    if (std::strcmp(item.GetName().AsChar(), "ComplianceItem") != 0) continue;
    ++m_itemsDone;
    std::string designator, expression, description, comment;
    ChildText(item, "Designator", designator);
    ChildText(item, "Expression", expression);
    ChildText(item, "Description", description);
    ChildText(item, "Comment", comment);
    try {
      std::vector<std::string> values;
      std::string error;
      bool evaluated;
      {
        ContentEvaluationTimer timer("Compliance Designator", designator.c_str());
        evaluated = s_evaluate(site->GetSiteMap(), expression, values, error);
      }
      if (evaluated) {
        // One response item per value: three values give three items with the same designator, and
        // no values give no item.
        for (const std::string& value : values)
          m_response.Add(designator.c_str(), value.c_str(), description.c_str(), comment.c_str());
      } else {
        m_response.Add(designator.c_str(), ("Error: " + error).c_str(), description.c_str(), comment.c_str());
      }
    } catch (const CannotEvaluateNow&) {
      throw ClientComplianceChangingConditions();
    } catch (...) {
      // The item is skipped; it still counts as done.
    }
    // Maps the finished items onto what the base leaves free: base 60 with 2 of 8 items done gives
    // 60 + 2 * 40 / 8 = 70. The cap of 99 keeps the last item from reporting 100 before Complete
    // has handed over the answer.
    unsigned long percent = m_basePercent + (m_itemCount ? m_itemsDone * (100 - m_basePercent) / m_itemCount : 0);
    m_thread->SetProgressPercent(percent > 99 ? 99 : percent);
  }
}

// One step per call: take a new request, or advance the current one by a single phase. Unused
// budget is slept off before returning, but the returned time leaves that sleep out.
TimeInterval ClientAPIManager::DoWork(const TimeInterval& budget) {
  Stopwatch watch;
  watch.Start();
  ClientComplianceRequest request;
  if (m_thread->GetNewRequest(request)) {
    if (request.type == cComplianceTypeOpen) {
      ResetState();
      m_request = request;
      m_parser = std::make_unique<XMLTreeParserPL>();
      m_thread->SetProgressPercent(0);
      try {
        StartOpen();
      } catch (...) {
        // The code is fetched while the exception is still current; the reset then leaves
        // m_processing false, so the failed request is not continued.
        const long code = ClientComplianceErrorCode();
        ResetState();
        m_thread->SetError(code);
      }
    } else if (request.type == cComplianceTypeClose) {
      ResetState();
      m_thread->SetProgressPercent(0);
    }
  } else if (m_processing) {
    try {
      if (m_actionRequest) {
        if (m_pendingActionId != 0) {
          m_thread->SetProgressPercent(50);
        } else {
          m_actionRequest = false;
          m_thread->SetProgressPercent(100);
          Complete();
        }
      } else if (m_gatherPending) {
        if (!ControlManager::The().GetGatherAllPending()) {
          m_thread->SetProgressPercent(20);
          m_gatherPending = false;
        }
      } else if (m_restartPending) {
        // ResetState cleared the flag when the request came in, so an evaluation finished before
        // that does not count.
        if (m_evaluationComplete) {
          m_thread->SetProgressPercent(m_basePercent);
          m_restartPending = false;
        }
      } else {
        if (m_documentRead) {
          m_documentRead = false;
          m_savedChangeCount = AdviceList::Exists() ? AdviceList::TheAdviceList().ChangeCount() : 0;
          m_filesMissing = AdviceList::Exists() && AdviceList::TheAdviceList().FilesMissing();
        }
        EvaluateItems(budget, watch);
      }
    } catch (...) {
      const long code = ClientComplianceErrorCode();
      ResetState();
      m_thread->SetError(code);
    }
  }
  const TimeInterval spent = watch.ElapsedTime();
  WaitOut(budget - spent);
  return spent;
}
