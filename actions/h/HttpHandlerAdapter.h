// HttpHandlerAdapter and HttpGetThroughService: a download fetched by the
// relay service that runs beside the agent, instead of by the agent itself.
//
// The adapter sends one GET to the service on 127.0.0.1 (port: the client
// setting "_GatherService_HTTPServer_PortNumber", default 52310), naming the
// download's URL, the request type and the time-out in three header lines
// before the wrapped handler's own, and unpacks the reply body, a stream of
// frames (type and payload length as 32-bit big-endian words, then at most
// 65536 payload bytes), into the calls the wrapped handler would have had
// from a direct transfer. Frame borders are independent of the pieces the
// body arrives in. The status and lengths of the service's reply are passed
// on as they are. One adapter serves one transfer on the calling thread.
#pragma once

#include <cstdint>
#include <vector>

#include "AuthenticationHandler.h"
#include "Buffer.h"
#include "HttpGet.h"
#include "Instant.h"
#include "Stringy.h"

enum SerializedHttpHandlerMessageType : std::uint32_t {
  SerializedReceiveStart = 0,
  SerializedReceive = 1,
  SerializedReceiveEnd = 2,
  SerializedProgressMessage = 3,
  SerializedRetryError = 4,
  SerializedFailureError = 5,
};

class HttpHandlerAdapter : public HttpHandlerBase {
public:
  static constexpr std::uint32_t cMaxFrameLength = 65536;
  static constexpr std::uint32_t cDefaultPort = 52310;

  explicit HttpHandlerAdapter(HttpHandlerBase& wrapped);
  ~HttpHandlerAdapter() override = default;

  Stringy GetUrl() override { return m_serviceUrl; }
  // The three service lines, then the wrapped handler's own. A download
  // URL holding a CR, LF or NUL is refused with Http_err_BAD_URL.
  void ProcessRequestHeader(Stringy& request) override;
  void ProcessResponseHeader(const char* headers) override { m_wrapped.ProcessResponseHeader(headers); }
  void SetHttpStatus(int status) override { m_wrapped.SetHttpStatus(status); }
  void SetContentLength(std::uint64_t length) override { m_wrapped.SetContentLength(length); }
  void SetHeadersReceived() override { m_wrapped.SetHeadersReceived(); }
  void ReceiveStart() override {}
  // The frame reader.
  void Receive(const char* bytes, unsigned long count) override;
  void ReceiveEnd() override {}
  void ProgressSetMessage(const char*) override {}
  void GetStop() override { m_wrapped.GetStop(); }

  // The dispatch of one complete frame.
  void ReceiveInternal(SerializedHttpHandlerMessageType type, unsigned long n, const char* payload);

  void SetRequestType(const Stringy& type) { m_requestType = type; }
  void SetTimeout(const TimeInterval& timeout) { m_timeout = timeout; }

  // Tests point the adapter at a stand-in: non-zero replaces the setting.
  static std::uint32_t s_portOverride;

private:
  HttpHandlerBase& m_wrapped;
  std::uint32_t m_frameType = 0;
  std::uint32_t m_frameLength = 0;
  bool m_inPayload = false;
  u8 m_headerArea[8] = {};
  Buffer m_header;
  std::vector<char> m_payloadArea;
  Buffer m_payload;
  Stringy m_serviceUrl;
  Stringy m_requestType;
  TimeInterval m_timeout;
};

// Moves as many bytes as both allow and advances both cursors.
ConstBuffer& operator>>(ConstBuffer& from, Buffer& to);

// Runs HttpGet through an adapter around the handler, request type "HttpGet".
void HttpGetThroughService(HttpHandlerBase& handler, AuthenticationHandler& authentication,
                           const TimeInterval& timeout);
