#include "GetPostHttp.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
#include "FileType.h"
#include "FileWriter.h"
#include "HttpGet.h"
#include "HttpConnection.h"
#include "KeptConnection.h"
#include "PortableThread.h"
#include "ProgressFloor.h"
#include "ReplyHeaderScan.h"

using namespace httpconnection;

namespace {

constexpr auto cPollInterval = std::chrono::milliseconds(10);
// A POST body that no callback watches is read and sent in blocks of this
// size.
constexpr std::size_t cSendBlockBytes = 64 * 1024;

std::atomic<GetPostResolver> g_resolver{nullptr};

bool LookUp(const char* host, in_addr& address) {
  const GetPostResolver resolver = g_resolver.load();
  return resolver ? resolver(host, address) : Resolve(host, address);
}

struct GetPostInfoWorker;

// The meeting point of the calling thread and the worker. Each holds a
// reference; the last to let go closes the socket and frees the state, so
// the descriptor is never closed while the worker may use it.
struct GetPostSharedState {
  std::mutex mutex;
  std::condition_variable changed;
  int socket = -1;
  bool abandon = false;
  bool resolved = false;
  bool started = false;
  bool done = false;
  int result = 0;
  int status = 0;
  std::string serverChallenge;
  std::string proxyChallenge;
  int references = 1;
  // A kept connection (KeptConnection): the worker stays for the next job,
  // and the socket stays connected to `destination` while `connected`.
  bool kept = false;
  GetPostInfoWorker* job = nullptr;
  bool quit = false;
  bool connected = false;
  std::string destination;
  in_addr address{};
  std::uint32_t connections = 0;
};

void TakeReference(GetPostSharedState* shared) {
  std::lock_guard<std::mutex> hold(shared->mutex);
  ++shared->references;
}

void Release(GetPostSharedState* shared) {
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

// Small requests go out at once, not held back for an acknowledgement.
void SetNoDelay(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The socket a kept connection's next request goes on; under the mutex, so
// that the caller's stop never meets a descriptor that is being replaced.
bool ReplaceSocket(GetPostSharedState& shared, const TimeInterval& timeout) {
  std::lock_guard<std::mutex> hold(shared.mutex);
  if (shared.abandon) return false;
  CloseSocket(shared.socket);
  shared.connected = false;
  shared.socket = CreateSocket();
  if (shared.socket < 0) return false;
  SetTimeouts(shared.socket, timeout);
  SetNoDelay(shared.socket);
  return true;
}

// A kept connection may take the next request: it is connected to the same
// place and nothing waits on it (neither the end of the connection nor
// bytes no request asked for).
bool StillOpen(const GetPostSharedState& shared, const std::string& destination) {
  if (!shared.connected || shared.destination != destination) return false;
  pollfd wait{shared.socket, static_cast<short>(POLLIN | POLLRDHUP), 0};
  return ::poll(&wait, 1, 0) == 0;
}

// The calling thread's reference, given up when it goes.
class SharedReference {
public:
  explicit SharedReference(GetPostSharedState* shared) : m_shared(shared) {}
  ~SharedReference() { Release(m_shared); }
  SharedReference(const SharedReference&) = delete;
  SharedReference& operator=(const SharedReference&) = delete;
  GetPostSharedState* operator->() const { return m_shared; }
  GetPostSharedState* Get() const { return m_shared; }

private:
  GetPostSharedState* m_shared;
};

// The worker thread's handle, given up (never joined) when it goes.
class AbandonOnExit {
public:
  explicit AbandonOnExit(PortableThread* thread) : m_thread(thread) {}
  ~AbandonOnExit() { m_thread->Abandon(); }
  AbandonOnExit(const AbandonOnExit&) = delete;
  AbandonOnExit& operator=(const AbandonOnExit&) = delete;

private:
  PortableThread* m_thread;
};

// One request, built by the calling thread and owned by the worker.
struct GetPostInfoWorker {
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
  // The time-out, which also sets the reply's progress floor.
  TimeInterval timeout;
  GetPostSharedState* shared = nullptr;
};

// What the worker found out, copied into the shared state at its end.
struct Outcome {
  int status = 0;
  std::string serverChallenge;
  std::string proxyChallenge;
  // Some byte of a reply arrived.
  bool replied = false;
  // The reply ended where its length said, asked for no close and brought
  // nothing after it: the connection may carry the next request.
  bool reusable = false;
};

// The reply header block asks to close the connection after it.
bool AsksToClose(const ReplyHeaderScan& scan) {
  const ConstData block(scan.Block(), scan.BlockLength());
  for (const char* name : {"connection", "proxy-connection"}) {
    ConstData value = HttpHandlerBase::ExtractHeaderValue(block, ConstData(name));
    while (!value.Empty() && (value[0] == ' ' || value[0] == '\t')) value = value.From(1);
    if (value.Length() >= 5 && std::memcmp(value.m_start, "close", 5) == 0) return true;
  }
  return false;
}

bool Say(const GetPostInfoWorker& request, const char* text) {
  return !request.statusText || request.statusText(text);
}

// A worker that ends before it started reports this; the caller gives the
// GET or POST code for it.
constexpr int cNotStarted = 1;

// The file a POST sends. It is opened without waiting, as a FIFO would hold
// the open until some writer came, and only a regular file is taken.
class DataFile {
public:
  DataFile() = default;
  ~DataFile() {
    if (m_descriptor >= 0) ::close(m_descriptor);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  bool Open(const std::string& path) {
    m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_descriptor < 0) return false;
    struct stat status;
    if (::fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) return false;
    m_length = static_cast<std::uint64_t>(status.st_size);
    return true;
  }
  std::uint64_t Length() const { return m_length; }
  // One read: the byte count, 0 at the end, -1 on an error.
  long Read(char* buffer, std::size_t size) {
    ssize_t got;
    do {
      got = ::read(m_descriptor, buffer, size);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
  }

private:
  int m_descriptor = -1;
  std::uint64_t m_length = 0;
};

// The POST body: the data file's announced length, in pieces of at most the
// buffer's size, each read no further than the bytes still due. With no
// callback to see the pieces, the file is read and sent a block of pieces
// at a time.
int SendData(GetPostInfoWorker& request, DataFile& data, char* buffer, std::size_t size) {
  const int socket = request.shared->socket;
  const std::uint64_t length = data.Length();
  std::unique_ptr<char[]> block;
  if (!request.progress && !request.statusText) {
    block.reset(new char[cSendBlockBytes]);
    buffer = block.get();
    size = cSendBlockBytes;
  }
  std::uint64_t sent = 0;
  while (sent < length) {
    const std::uint64_t due = length - sent;
    const long got = data.Read(buffer, due < size ? static_cast<std::size_t>(due) : size);
    // The file shrank while it was sent (or cannot be read): the server
    // would wait for the rest.
    if (got <= 0) return cHttpSend;
    sent += static_cast<std::uint64_t>(got);
    if (!Say(request, "Sending data")) return cHttpStopped;
    if (request.progress && !request.progress(static_cast<unsigned long>(sent))) return cHttpStopped;
    if (!SendOnce(socket, buffer, static_cast<std::size_t>(got))) return cHttpSend;
  }
  return Say(request, "Waiting for response") ? cHttpOk : cHttpStopped;
}

// The send half of the worker: the data file, the name lookup (after which
// the caller says whether to go on), the connect, the request and the POST
// body. On a kept connection the lookup and the connect are left out while
// the connection stays open (reused is then set), unless forceNew.
int SendRequest(GetPostInfoWorker& request, char* buffer, std::size_t size, bool forceNew, bool& reused) {
  GetPostSharedState& shared = *request.shared;
  const bool viaProxy = UsesProxy(request.proxyHost, request.target.host);
  const std::string connectHost = viaProxy ? std::string(request.proxyHost.Text()) : request.target.host;
  const std::uint16_t connectPort = viaProxy ? request.proxyPort : request.target.port;
  reused = false;

  DataFile data;
  if (request.post && !data.Open(request.dataFile)) return cNotStarted;
  if (connectHost.empty()) return cNotStarted;

  {
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.started = true;
  }
  const std::string destination = connectHost + ":" + std::to_string(connectPort);
  reused = shared.kept && !forceNew && StillOpen(shared, destination);
  in_addr address = shared.address;
  const bool found = reused || (forceNew && shared.destination == destination) || LookUp(connectHost.c_str(), address);
  {
    // The caller does not wait for the lookup's end: a stop that came
    // during it has abandoned this worker, which ends here.
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.resolved = true;
    if (shared.abandon) return cHttpStopped;
  }
  if (!reused) {
    if (!found) return cHttpResolve;
    if (shared.kept && !ReplaceSocket(shared, request.timeout)) return cHttpSocketCreate;
    if (!Say(request, "Connecting to server")) return cHttpStopped;
    if (!Connect(shared.socket, address, connectPort)) return cHttpConnect;
    if (shared.kept) {
      std::lock_guard<std::mutex> hold(shared.mutex);
      ++shared.connections;
      shared.destination = destination;
      shared.address = address;
    }
  }
  if (request.target.path.size() + request.target.host.size() + 100 >= 4096) return cHttpBadURL;

  Stringy text = RequestHead(request.post, viaProxy, request.target, data.Length(), request.authorization,
                             request.proxyAuthorization);
  request.handler->ProcessRequestHeader(text);
  text += "\r\n";
  if (!Say(request, "Sending request")) return cHttpStopped;
  if (!SendOnce(shared.socket, text.Text(), text.GetLength())) return cHttpSend;
  return request.post ? SendData(request, data, buffer, size) : cHttpOk;
}

// The receive half of the worker: the reply file, the header scan and the
// body, up to the end the reply announces or the end of the connection.
int ReceiveReply(GetPostInfoWorker& request, Outcome& outcome, char* buffer, std::size_t size) {
  const int socket = request.shared->socket;
  FileWritingPath reply;
  FileWriter writer;
  const bool keepBody = !request.replyFile.empty();
  if (keepBody) {
    try {
      reply.OpenNewOrAsNew(FileLocation(request.replyFile.c_str()), AdviceFileTypes::Miscellany());
      writer.Start(reply, 0);
    } catch (const FileDiskFullError&) {
      request.handler->m_replyFileFull = true;
      return cHttpReplyFile;
    } catch (const FileIOError&) {
      return cHttpReplyFile;
    }
  }

  ReplyHeaderScan scan;
  bool headerDone = false;
  bool lengthKnown = false;
  std::uint64_t total = 0;
  std::uint64_t remaining = 0;
  std::uint64_t kept = 0;
  const std::size_t pieceSize = request.post ? size - 1 : size;
  ProgressFloor floor(request.timeout);
  floor.AwaitHeader();
  for (;;) {
    // A stop shuts the socket down, which ends the wait at once.
    const WaitResult wait = floor.Holds() ? WaitForSocket(socket, POLLIN, floor.MillisecondsLeft(), StopTest())
                                          : WaitResult::Failed;
    if (wait == WaitResult::TimedOut) continue;
    const long got = wait == WaitResult::Ready ? Receive(socket, buffer, pieceSize) : -1;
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
    outcome.replied = true;
    const char* bytes = buffer;
    std::size_t count = static_cast<std::size_t>(got);
    if (!headerDone) {
      std::size_t consumed = 0;
      const ReplyHeaderScan::Step step = scan.Feed(bytes, count, consumed);
      outcome.status = scan.Status();
      if (step == ReplyHeaderScan::Step::TooLarge) return cHttpReceive;
      if (step == ReplyHeaderScan::Step::More) continue;
      headerDone = true;
      floor.StartBody();
      outcome.serverChallenge = scan.ServerChallenge();
      outcome.proxyChallenge = scan.ProxyChallenge();
      request.handler->ProcessResponseHeader(scan.Block());
      request.handler->ProcessResponseHeaderAsSent(scan.BlockAsSent());
      lengthKnown = scan.HasContentLength();
      total = remaining = scan.ContentLength();
      if (scan.NothingFollows()) {
        outcome.reusable = consumed == count && !AsksToClose(scan);
        return cHttpOk;
      }
      // A body announced past the bound is refused before any of it is read.
      if (lengthKnown && remaining > request.handler->m_bodyLimit) {
        request.handler->m_bodyLimitExceeded = true;
        return cHttpReceive;
      }
      bytes += consumed;
      count -= consumed;
    } else {
      const std::size_t skip = scan.SkipPendingLineFeed(bytes, count);
      bytes += skip;
      count -= skip;
    }
    if (count == 0) continue;
    floor.Moved(count);
    const bool beyond = lengthKnown && count > remaining;
    if (beyond) count = static_cast<std::size_t>(remaining);
    // The bound holds before anything past it reaches the disk, and for a
    // body that is dropped as well: an endless one ends here.
    if (count > request.handler->m_bodyLimit - kept) {
      request.handler->m_bodyLimitExceeded = true;
      return cHttpReceive;
    }
    kept += count;
    if (keepBody) {
      if (!request.post) {
        if (!Say(request, "Receiving data")) return cHttpStopped;
        const unsigned long before = lengthKnown ? static_cast<unsigned long>(total - remaining) : 0;
        if (request.progress && !request.progress(before)) return cHttpStopped;
      }
      try {
        writer << ConstData(bytes, count);
      } catch (const FileDiskFullError&) {
        request.handler->m_replyFileFull = true;
        return cHttpReplyFile;
      } catch (const FileIOError&) {
        return cHttpReplyFile;
      }
    }
    if (lengthKnown) {
      remaining -= count;
      if (remaining == 0) {
        outcome.reusable = !beyond && !AsksToClose(scan);
        return cHttpOk;
      }
    }
  }
}

int Exchange(GetPostInfoWorker& request, Outcome& outcome, char* buffer, std::size_t size, bool forceNew,
             bool& reused) {
  const int sent = SendRequest(request, buffer, size, forceNew, reused);
  if (sent != cHttpOk) return sent;
  const int received = ReceiveReply(request, outcome, buffer, size);
  // What a reply past its bound left is not kept.
  if (request.handler->m_bodyLimitExceeded && !request.replyFile.empty()) ::unlink(request.replyFile.c_str());
  return received;
}

int ExchangeOnWorker(GetPostInfoWorker& request, Outcome& outcome) {
  char buffer[4096];
  GetPostSharedState& shared = *request.shared;
  bool reused = false;
  int result = Exchange(request, outcome, buffer, sizeof buffer, false, reused);
  // A kept connection the server closed before it answered: once more, on
  // a new one.
  if (reused && !outcome.replied && (result == cHttpSend || result == cHttpReceive || result == cHttpOk)) {
    outcome = Outcome();
    result = Exchange(request, outcome, buffer, sizeof buffer, true, reused);
  }
  if (shared.kept) {
    std::lock_guard<std::mutex> hold(shared.mutex);
    shared.connected = result == cHttpOk && outcome.reusable;
    if (!shared.connected) StopSocket(shared.socket);
  }
  return result;
}

// One request on the worker, its outcome left in the shared state.
void RunJob(std::unique_ptr<GetPostInfoWorker> request) {
  GetPostSharedState* shared = request->shared;
  Outcome outcome;
  int result;
  try {
    result = ExchangeOnWorker(*request, outcome);
  } catch (...) {
    // Out of memory too: whatever escapes the exchange is reported alike.
    result = cHttpWorkerException;
  }
  request.reset();
  {
    std::lock_guard<std::mutex> hold(shared->mutex);
    if (result == cHttpWorkerException) shared->connected = false;
    shared->done = true;
    shared->result = result;
    shared->status = outcome.status;
    shared->serverChallenge = std::move(outcome.serverChallenge);
    shared->proxyChallenge = std::move(outcome.proxyChallenge);
  }
  shared->changed.notify_all();
}

void Worker(void* argument) {
  std::unique_ptr<GetPostInfoWorker> request(static_cast<GetPostInfoWorker*>(argument));
  GetPostSharedState* shared = request->shared;
  RunJob(std::move(request));
  // The outcome is out: the connection's close (the end of the exchange
  // with the peer) is this thread's, not the caller's who goes on
  // meanwhile. Taken under the mutex, so a late stop meets no descriptor.
  int socket;
  {
    std::lock_guard<std::mutex> hold(shared->mutex);
    socket = shared->socket;
    shared->socket = -1;
  }
  CloseSocket(socket);
  Release(shared);
}

// The worker of a kept connection: one job after another until told to
// quit.
void KeptWorker(void* argument) {
  GetPostSharedState* shared = static_cast<GetPostSharedState*>(argument);
  for (;;) {
    std::unique_ptr<GetPostInfoWorker> request;
    {
      std::unique_lock<std::mutex> hold(shared->mutex);
      shared->changed.wait(hold, [&] { return shared->job || shared->quit; });
      if (!shared->job) break;
      request.reset(shared->job);
      shared->job = nullptr;
    }
    RunJob(std::move(request));
  }
  Release(shared);
}

TimeInterval Seconds(unsigned long seconds) {
  constexpr unsigned long cLargest = 100UL * 365 * 24 * 3600;
  return TimeInterval(static_cast<std::int64_t>(seconds > cLargest ? cLargest : seconds) * 1000000);
}

}  // namespace

// What a KeptConnection holds: the shared state of its worker while it has
// one, and the connections of the workers it had before.
struct KeptConnection::State {
  GetPostSharedState* shared = nullptr;
  std::uint32_t earlierConnections = 0;

  // The worker's shared state, a new worker started when there is none;
  // null when none can start.
  GetPostSharedState* Ready() {
    if (shared) return shared;
    shared = new GetPostSharedState;
    shared->kept = true;
    TakeReference(shared);
    if (!PortableThread::RunPortableThread(&KeptWorker, shared)) {
      Release(shared);
      Release(shared);
      shared = nullptr;
    }
    return shared;
  }
  // The worker is told to end once its job is over (it may still be inside
  // a name lookup); its connection goes with it.
  void Drop() {
    if (!shared) return;
    {
      std::lock_guard<std::mutex> hold(shared->mutex);
      shared->quit = true;
      shared->abandon = true;
      earlierConnections += shared->connections;
      StopSocket(shared->socket);
    }
    shared->changed.notify_all();
    Release(shared);
    shared = nullptr;
  }
};

namespace {

// One request on a worker thread, a new one or the kept connection's; the
// calling thread polls the stop test.
int RunRequest(std::unique_ptr<GetPostInfoWorker> request, unsigned long timeoutSeconds, GetStopFunctor& stop,
               int& status, std::string& serverChallenge, std::string& proxyChallenge, KeptConnection::State* kept) {
  const bool post = request->post;
  if (!Say(*request, "Looking up server")) return cHttpStopped;
  request->timeout = Seconds(timeoutSeconds);
  GetPostSharedState* state = nullptr;
  if (kept) {
    state = kept->Ready();
    if (!state) return cHttpNoWorker;
    TakeReference(state);
  } else {
    SocketOwner socket(CreateSocket());
    if (socket.Get() < 0) return stop.CheckStop() ? cHttpStopped : cHttpSocketCreate;
    SetTimeouts(socket.Get(), request->timeout);
    state = new GetPostSharedState;
    state->socket = socket.Release();
  }
  SharedReference shared(state);
  request->shared = state;
  std::unique_ptr<AbandonOnExit> abandon;
  if (kept) {
    {
      std::lock_guard<std::mutex> hold(state->mutex);
      state->abandon = state->resolved = state->started = state->done = false;
      state->result = state->status = 0;
      state->job = request.release();
    }
    state->changed.notify_all();
  } else {
    TakeReference(state);
    PortableThread* thread = PortableThread::CreatePortableThread(&Worker, request.get());
    if (!thread) {
      Release(state);
      return cHttpNoWorker;
    }
    request.release();
    abandon = std::make_unique<AbandonOnExit>(thread);
  }

  // The worker goes on from its lookup by itself; the caller wakes for its
  // end only (and every cPollInterval for the stop test).
  std::unique_lock<std::mutex> hold(shared->mutex);
  bool stopped = false;
  while (!shared->done) {
    hold.unlock();
    if (!stopped) stopped = stop.CheckStop();
    hold.lock();
    // Until the lookup is over, a stop returns at once: the lookup cannot
    // be interrupted, so the worker is left to finish it and end by itself.
    if (stopped && !shared->resolved && !shared->done) {
      shared->abandon = true;
      StopSocket(shared->socket);
      hold.unlock();
      if (kept) kept->Drop();
      return cHttpStopped;
    }
    // Repeated on every poll: a shutdown that comes before the worker's
    // connect has begun does not keep that connect from waiting.
    if (stopped) StopSocket(shared->socket);
    if (!shared->done) shared->changed.wait_for(hold, cPollInterval);
  }
  if (!shared->started) {
    const int result = shared->result;
    return result == cNotStarted ? (post ? cHttpNoPostWorker : cHttpNoWorker) : result;
  }
  if (stopped) return cHttpStopped;
  serverChallenge = shared->serverChallenge;
  proxyChallenge = shared->proxyChallenge;
  status = shared->status;
  return shared->result;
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
  KeptConnection::State* kept = nullptr;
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
    auto request = std::make_unique<GetPostInfoWorker>();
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
    result = RunRequest(std::move(request), transfer.timeoutSeconds, *transfer.stop, status, serverChallenge,
                        proxyChallenge, transfer.kept);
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

void SetGetPostResolver(GetPostResolver resolver) { g_resolver.store(resolver); }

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

KeptConnection::KeptConnection() : m_state(new State) {}

KeptConnection::~KeptConnection() {
  m_state->Drop();
  delete m_state;
}

int KeptConnection::Post(const char* url, const char* dataFile, const char* replyFile, const char* headerName,
                         char* value, unsigned long valueSize, int& status, AuthenticationHandler& authentication,
                         bool (*stop)()) {
  ReplaceRequestHeaderHandler handler(headerName, nullptr);
  GetStopAdapter adapter(stop);
  Transfer transfer{true, dataFile, replyFile, &handler, nullptr, nullptr, cHttpDefaultTimeoutSeconds, &adapter,
                    m_state};
  const int result = Perform(transfer, url, authentication, status);
  CopyValue(handler.m_value, value, valueSize);
  return result;
}

std::uint32_t KeptConnection::Connections() const {
  if (!m_state->shared) return m_state->earlierConnections;
  std::lock_guard<std::mutex> hold(m_state->shared->mutex);
  return m_state->earlierConnections + m_state->shared->connections;
}
