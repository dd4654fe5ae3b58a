#include "GetPostHttp.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "FileErrors.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "FileReader.h"
#include "FileType.h"
#include "FileWriter.h"
#include "HttpConnection.h"
#include "PortableThread.h"
#include "ReplyHeaderScan.h"

using namespace httpconnection;

namespace {

// An exception that escaped the worker's own handling; the transport maps it
// like its own caught exceptions.
constexpr int cHttpWorkerException = -23;

constexpr auto cPollInterval = std::chrono::milliseconds(10);

// The meeting point of the calling thread and the worker. Both hold a
// reference from the start; the last to let go closes the socket and frees
// the state, so the descriptor is never closed while the worker may use it.
struct SharedState {
  std::mutex mutex;
  std::condition_variable changed;
  int socket = -1;
  bool abandon = false;
  bool resolved = false;
  bool go = false;
  bool started = false;
  bool done = false;
  int result = 0;
  int status = 0;
  std::string serverChallenge;
  std::string proxyChallenge;
  int references = 2;
};

void Release(SharedState* shared) {
  bool last;
  {
    std::lock_guard<std::mutex> hold(shared->mutex);
    last = --shared->references == 0;
  }
  if (last) {
    CloseSocket(shared->socket);
    delete shared;
  }
}

// One request, built by the calling thread and owned by the worker.
struct Request {
  bool post = false;
  SplitURL target;
  std::string dataFile;
  std::string replyFile;
  HeaderHandler* handler = nullptr;
  HttpProgressCallback progress = nullptr;
  HttpStatusTextCallback statusText = nullptr;
  std::string authorization;
  std::string proxyAuthorization;
  Stringy proxyHost;
  std::uint16_t proxyPort = 0;
  SharedState* shared = nullptr;
};

// What the worker found out, copied into the shared state at its end.
struct Outcome {
  int status = 0;
  std::string serverChallenge;
  std::string proxyChallenge;
};

bool Say(const Request& request, const char* text) { return !request.statusText || request.statusText(text); }

// A worker that ends before it started reports this; the caller gives the
// GET or POST code for it.
constexpr int cNotStarted = 1;

int ExchangeOnWorker(Request& request, Outcome& outcome) {
  SharedState& shared = *request.shared;
  const bool viaProxy = UsesProxy(request.proxyHost, request.target.host);
  const std::string connectHost = viaProxy ? std::string(request.proxyHost.Text()) : request.target.host;
  const std::uint16_t connectPort = viaProxy ? request.proxyPort : request.target.port;

  FileReadingPath data;
  std::uint64_t dataLength = 0;
  if (request.post) {
    try {
      data.OpenExisting(FileLocation(request.dataFile.c_str()));
      dataLength = data.Length();
    } catch (const FileIOError&) {
      return cNotStarted;
    }
    if (dataLength == FileReadingPath::cUnavailableLength) return cNotStarted;
  }
  if (connectHost.empty()) return cNotStarted;

  {
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.started = true;
  }
  shared.changed.notify_all();
  in_addr address;
  const bool found = Resolve(connectHost.c_str(), address);
  {
    std::unique_lock<std::mutex> hold(shared.mutex);
    shared.resolved = true;
    shared.changed.notify_all();
    shared.changed.wait(hold, [&] { return shared.go || shared.abandon; });
    if (shared.abandon) return cHttpStopped;
  }
  if (!found) return cHttpResolve;
  if (!Say(request, "Connecting to server")) return cHttpStopped;
  if (!Connect(shared.socket, address, connectPort)) return cHttpConnect;
  if (request.target.path.size() + request.target.host.size() + 100 >= 4096) return cHttpBadURL;

  Stringy text = RequestHead(request.post, viaProxy, request.target, dataLength, request.authorization,
                             request.proxyAuthorization);
  request.handler->ProcessRequestHeader(text);
  text += "\r\n";
  if (!Say(request, "Sending request")) return cHttpStopped;
  if (!SendOnce(shared.socket, text.Text(), text.GetLength())) return cHttpSend;

  char buffer[4096];
  FileWritingPath reply;
  FileWriter writer;
  const bool keepBody = !request.replyFile.empty();
  auto openReply = [&]() {
    try {
      reply.OpenNewOrAsNew(FileLocation(request.replyFile.c_str()), AdviceFileTypes::Miscellany());
      writer.Start(reply, 0);
      return true;
    } catch (const FileIOError&) {
      return false;
    }
  };

  if (request.post) {
    FileReader reader(data, 0);
    std::uint64_t sent = 0;
    for (;;) {
      Buffer piece(buffer, sizeof buffer);
      try {
        reader >> piece;
      } catch (const FileIOError&) {
        return cHttpSend;
      }
      if (piece.UsedLength() == 0) break;
      sent += piece.UsedLength();
      if (!Say(request, "Sending data")) return cHttpStopped;
      if (request.progress && !request.progress(static_cast<unsigned long>(sent))) return cHttpStopped;
      if (!SendOnce(shared.socket, buffer, piece.UsedLength())) return cHttpSend;
      if (sent >= dataLength) break;
    }
    // The file shrank while it was sent: the server would wait for the rest.
    if (sent != dataLength) return cHttpSend;
    if (!Say(request, "Waiting for response")) return cHttpStopped;
  }
  if (keepBody && !openReply()) return cHttpReplyFile;

  ReplyHeaderScan scan;
  bool headerDone = false;
  bool lengthKnown = false;
  std::uint64_t total = 0;
  std::uint64_t remaining = 0;
  const std::size_t pieceSize = request.post ? 4095 : 4096;
  for (;;) {
    const long got = Receive(shared.socket, buffer, pieceSize);
    if (got < 0) {
      outcome.status = scan.Status();
      return cHttpReceive;
    }
    if (got == 0) {
      outcome.status = scan.Status();
      // The connection ended before the announced body did.
      if (headerDone && lengthKnown && remaining > 0) return cHttpReceive;
      return cHttpOk;
    }
    const char* bytes = buffer;
    std::size_t count = static_cast<std::size_t>(got);
    if (!headerDone) {
      std::size_t consumed = 0;
      const ReplyHeaderScan::Step step = scan.Feed(bytes, count, consumed);
      outcome.status = scan.Status();
      if (step == ReplyHeaderScan::Step::TooLarge) return cHttpReceive;
      if (step == ReplyHeaderScan::Step::More) continue;
      headerDone = true;
      outcome.serverChallenge = scan.ServerChallenge();
      outcome.proxyChallenge = scan.ProxyChallenge();
      request.handler->ProcessResponseHeader(scan.Block());
      lengthKnown = scan.HasContentLength();
      total = remaining = scan.ContentLength();
      if (scan.NothingFollows()) return cHttpOk;
      bytes += consumed;
      count -= consumed;
    } else {
      const std::size_t skip = scan.SkipPendingLineFeed(bytes, count);
      bytes += skip;
      count -= skip;
    }
    if (count == 0) continue;
    if (lengthKnown && count > remaining) count = static_cast<std::size_t>(remaining);
    if (keepBody) {
      if (!request.post) {
        if (!Say(request, "Receiving data")) return cHttpStopped;
        const unsigned long before = lengthKnown ? static_cast<unsigned long>(total - remaining) : 0;
        if (request.progress && !request.progress(before)) return cHttpStopped;
      }
      try {
        writer << ConstData(bytes, count);
      } catch (const FileIOError&) {
        return cHttpReplyFile;
      }
    }
    if (lengthKnown) {
      remaining -= count;
      if (remaining == 0) return cHttpOk;
    }
  }
}

void Worker(void* argument) {
  std::unique_ptr<Request> request(static_cast<Request*>(argument));
  SharedState* shared = request->shared;
  Outcome outcome;
  int result;
  try {
    result = ExchangeOnWorker(*request, outcome);
  } catch (const std::bad_alloc&) {
    result = cHttpMemory;
  } catch (...) {
    result = cHttpWorkerException;
  }
  request.reset();
  {
    std::lock_guard<std::mutex> hold(shared->mutex);
    shared->done = true;
    shared->result = result;
    shared->status = outcome.status;
    shared->serverChallenge = std::move(outcome.serverChallenge);
    shared->proxyChallenge = std::move(outcome.proxyChallenge);
  }
  shared->changed.notify_all();
  Release(shared);
}

TimeInterval Seconds(unsigned long seconds) {
  constexpr unsigned long cLargest = 100UL * 365 * 24 * 3600;
  return TimeInterval(static_cast<std::int64_t>(seconds > cLargest ? cLargest : seconds) * 1000000);
}

// One request on a worker thread; the calling thread polls the stop test.
int RunRequest(Request* request, unsigned long timeoutSeconds, GetStopFunctor& stop, int& status,
               std::string& serverChallenge, std::string& proxyChallenge) {
  std::unique_ptr<Request> owned(request);
  const bool post = request->post;
  if (!Say(*request, "Looking up server")) return cHttpStopped;
  const int socket = CreateSocket();
  if (socket < 0) return stop.CheckStop() ? cHttpStopped : cHttpSocketCreate;
  SetTimeouts(socket, Seconds(timeoutSeconds));

  SharedState* shared = new SharedState;
  shared->socket = socket;
  request->shared = shared;
  PortableThread* thread = PortableThread::CreatePortableThread(&Worker, request);
  if (!thread) {
    shared->references = 1;
    Release(shared);
    return cHttpNoWorker;
  }
  owned.release();

  std::unique_lock<std::mutex> hold(shared->mutex);
  shared->changed.wait(hold, [&] { return shared->started || shared->done; });
  if (!shared->started) {
    hold.unlock();
    thread->Abandon();
    Release(shared);
    return post ? cHttpNoPostWorker : cHttpNoWorker;
  }
  while (!shared->resolved) {
    hold.unlock();
    const bool stopped = stop.CheckStop();
    hold.lock();
    if (stopped) {
      // The lookup cannot be interrupted: leave the worker to finish it.
      shared->abandon = true;
      shared->changed.notify_all();
      hold.unlock();
      StopSocket(socket);
      thread->Abandon();
      Release(shared);
      return cHttpStopped;
    }
    if (!shared->resolved) shared->changed.wait_for(hold, cPollInterval);
  }
  shared->go = true;
  shared->changed.notify_all();
  bool stopped = false;
  while (!shared->done) {
    hold.unlock();
    if (!stopped) stopped = stop.CheckStop();
    // Repeated on every poll: a shutdown that comes before the worker's
    // connect has begun does not keep that connect from waiting.
    if (stopped) StopSocket(socket);
    hold.lock();
    if (!shared->done) shared->changed.wait_for(hold, cPollInterval);
  }
  const int result = shared->result;
  const int replyStatus = shared->status;
  serverChallenge = shared->serverChallenge;
  proxyChallenge = shared->proxyChallenge;
  hold.unlock();
  thread->Abandon();
  Release(shared);
  if (stopped) return cHttpStopped;
  status = replyStatus;
  return result;
}

struct Transfer {
  bool post;
  const char* dataFile;
  const char* replyFile;
  HeaderHandler* handler;
  HttpProgressCallback progress;
  HttpStatusTextCallback statusText;
  unsigned long timeoutSeconds;
  GetStopFunctor* stop;
};

// The authentication loop: each challenge kind is answered once.
int RunWithAuthentication(const Transfer& transfer, const SplitURL& target, AuthenticationHandler& authentication,
                          int& status) {
  std::string authorization;
  std::string proxyAuthorization(authentication.m_proxyAuthorization.Text());
  if (proxyAuthorization.size() > 1023) proxyAuthorization.resize(1023);
  bool serverAnswered = false;
  bool proxyAnswered = false;
  int result;
  int lastStatus = 0;
  for (;;) {
    Request* request = new Request;
    request->post = transfer.post;
    request->target = target;
    request->dataFile = transfer.dataFile ? transfer.dataFile : "";
    request->replyFile = transfer.replyFile ? transfer.replyFile : "";
    request->handler = transfer.handler;
    request->progress = transfer.progress;
    request->statusText = transfer.statusText;
    request->authorization = authorization;
    request->proxyAuthorization = proxyAuthorization;
    request->proxyHost = authentication.m_proxyHost;
    request->proxyPort = authentication.m_proxyPort;
    std::string serverChallenge, proxyChallenge;
    result = RunRequest(request, transfer.timeoutSeconds, *transfer.stop, status, serverChallenge, proxyChallenge);
    if (result != cHttpOk) break;
    const int replyStatus = lastStatus = status;
    if (replyStatus != 401 && replyStatus != 407) break;
    const bool proxy = replyStatus == 407;
    // Only the proxy may ask for the proxy's credentials.
    if (proxy && !UsesProxy(authentication.m_proxyHost, target.host)) {
      result = cHttpStopped;
      break;
    }
    char value[1024];
    char realm[1024];
    if (!authentication.GetAuthorization(proxy ? proxyChallenge.c_str() : serverChallenge.c_str(),
                                         target.host.c_str(), target.path.c_str(), value, sizeof value, realm,
                                         sizeof realm, !(proxy ? proxyAnswered : serverAnswered), replyStatus)) {
      result = cHttpStopped;
      break;
    }
    if (proxy) {
      proxyAnswered = true;
      proxyAuthorization = value;
    } else {
      serverAnswered = true;
      authorization = value;
    }
  }
  if (result == cHttpOk && lastStatus == 200 && !proxyAuthorization.empty())
    authentication.m_proxyAuthorization = proxyAuthorization.c_str();
  else
    authentication.m_proxyAuthorization = Stringy();
  return result;
}

int Perform(const Transfer& transfer, const char* url, AuthenticationHandler& authentication, int& status) {
  if (!url || !*url) return cHttpBadURL;
  if (!StartSockets()) return cHttpStartSockets;
  int result;
  try {
    SplitURL target;
    switch (Split(url, std::strlen(url), target)) {
      case SplitResult::NotHttp: return cHttpNotHttp;
      case SplitResult::BadURL: return cHttpBadURL;
      case SplitResult::Ok: break;
    }
    result = RunWithAuthentication(transfer, target, authentication, status);
  } catch (const std::bad_alloc&) {
    result = cHttpMemory;
  }
  EndSockets();
  return result;
}

void CopyValue(const Stringy& captured, char* value, unsigned long valueSize) {
  if (!value || valueSize == 0) return;
  unsigned long length = captured.GetLength();
  if (length > valueSize - 1) length = valueSize - 1;
  std::memcpy(value, captured.Text(), length);
  value[length] = '\0';
}

}  // namespace

int GetHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* replyFile,
                        HeaderHandler& handler, int& status, unsigned long timeoutSeconds,
                        HttpProgressCallback progress, HttpStatusTextCallback statusText, GetStopFunctor& stop) {
  Transfer transfer{false, nullptr, replyFile, &handler, progress, statusText, timeoutSeconds, &stop};
  return Perform(transfer, url, authentication, status);
}

int GetHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* replyFile,
                        HeaderHandler& handler, int& status, HttpProgressCallback progress,
                        HttpStatusTextCallback statusText, bool (*stop)()) {
  GetStopAdapter adapter(stop);
  return GetHttpWithProgress(url, authentication, replyFile, handler, status, cHttpDefaultTimeoutSeconds, progress,
                             statusText, adapter);
}

int PostHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* dataFile,
                         const char* replyFile, HeaderHandler& handler, int& status, unsigned long timeoutSeconds,
                         HttpProgressCallback progress, HttpStatusTextCallback statusText, GetStopFunctor& stop) {
  Transfer transfer{true, dataFile, replyFile, &handler, progress, statusText, timeoutSeconds, &stop};
  return Perform(transfer, url, authentication, status);
}

int PostHttpWithProgress(const char* url, AuthenticationHandler& authentication, const char* dataFile,
                         const char* replyFile, HeaderHandler& handler, int& status, HttpProgressCallback progress,
                         HttpStatusTextCallback statusText, bool (*stop)()) {
  GetStopAdapter adapter(stop);
  return PostHttpWithProgress(url, authentication, dataFile, replyFile, handler, status, cHttpDefaultTimeoutSeconds,
                              progress, statusText, adapter);
}

int GetHttpWithHeaders(const char* url, const char* replyFile, const char* headerName, char* value,
                       unsigned long valueSize, int& status, const char* requestHeaders,
                       unsigned long timeoutSeconds, GetStopFunctor& stop, AuthenticationHandler& authentication) {
  ReplaceRequestHeaderHandler handler(headerName, requestHeaders);
  const int result =
      GetHttpWithProgress(url, authentication, replyFile, handler, status, timeoutSeconds, nullptr, nullptr, stop);
  CopyValue(handler.m_value, value, valueSize);
  return result;
}

int GetHttpWithHeaders(const char* url, const char* replyFile, const char* headerName, char* value,
                       unsigned long valueSize, int& status, const char* requestHeaders, bool (*stop)(),
                       AuthenticationHandler& authentication) {
  GetStopAdapter adapter(stop);
  return GetHttpWithHeaders(url, replyFile, headerName, value, valueSize, status, requestHeaders,
                            cHttpDefaultTimeoutSeconds, adapter, authentication);
}

int GetHttp(const char* url, const char* replyFile, const char* headerName, char* value, unsigned long valueSize,
            int& status, unsigned long timeoutSeconds, GetStopFunctor& stop, AuthenticationHandler& authentication) {
  return GetHttpWithHeaders(url, replyFile, headerName, value, valueSize, status, nullptr, timeoutSeconds, stop,
                            authentication);
}

int GetHttp(const char* url, const char* replyFile, const char* headerName, char* value, unsigned long valueSize,
            int& status, bool (*stop)(), AuthenticationHandler& authentication) {
  GetStopAdapter adapter(stop);
  return GetHttp(url, replyFile, headerName, value, valueSize, status, cHttpDefaultTimeoutSeconds, adapter,
                 authentication);
}

int PostHttpWithHeaders(const char* url, const char* dataFile, const char* replyFile, const char* headerName,
                        char* value, unsigned long valueSize, int& status, const char* requestHeaders,
                        unsigned long timeoutSeconds, GetStopFunctor& stop, AuthenticationHandler& authentication) {
  ReplaceRequestHeaderHandler handler(headerName, requestHeaders);
  const int result = PostHttpWithProgress(url, authentication, dataFile, replyFile, handler, status, timeoutSeconds,
                                          nullptr, nullptr, stop);
  CopyValue(handler.m_value, value, valueSize);
  return result;
}

int PostHttpWithHeaders(const char* url, const char* dataFile, const char* replyFile, const char* headerName,
                        char* value, unsigned long valueSize, int& status, const char* requestHeaders,
                        bool (*stop)(), AuthenticationHandler& authentication) {
  GetStopAdapter adapter(stop);
  return PostHttpWithHeaders(url, dataFile, replyFile, headerName, value, valueSize, status, requestHeaders,
                             cHttpDefaultTimeoutSeconds, adapter, authentication);
}

int PostHttp(const char* url, const char* dataFile, const char* replyFile, const char* headerName, char* value,
             unsigned long valueSize, int& status, unsigned long timeoutSeconds, GetStopFunctor& stop,
             AuthenticationHandler& authentication) {
  return PostHttpWithHeaders(url, dataFile, replyFile, headerName, value, valueSize, status, nullptr,
                             timeoutSeconds, stop, authentication);
}

int PostHttp(const char* url, const char* dataFile, const char* replyFile, const char* headerName, char* value,
             unsigned long valueSize, int& status, AuthenticationHandler& authentication, bool (*stop)()) {
  GetStopAdapter adapter(stop);
  return PostHttp(url, dataFile, replyFile, headerName, value, valueSize, status, cHttpDefaultTimeoutSeconds,
                  adapter, authentication);
}
