/*
 * Downloads through a forwarding service on the same machine instead of directly. The request goes
 * to the loopback address and carries the real URL, request type and timeout in extra headers. The
 * reply is a stream of typed frames, which Receive puts together from chunks of any size and
 * ReceiveInternal replays as calls on the wrapped handler. Errors sent by the service come out as
 * exceptions.
 */
#include "HttpHandlerAdapter.h"

#include <string>

#include "Configuration.h"
#include "DownloadFailures.h"

std::uint32_t HttpHandlerAdapter::s_portOverride = 0;

namespace {

std::uint32_t BigEndianWord(const u8* at) {
  // The bytes are widened before the shift, since a first byte of 128 or more would not fit a
  // signed int. Bytes 0, 0, 1, 2 give 258.
  return (static_cast<std::uint32_t>(at[0]) << 24) | (static_cast<std::uint32_t>(at[1]) << 16) |
         (static_cast<std::uint32_t>(at[2]) << 8) | at[3];
}

std::uint32_t ServicePort() {
  if (HttpHandlerAdapter::s_portOverride != 0) return HttpHandlerAdapter::s_portOverride;
  ConfigurationNumber port(ConfigurationClientSetting, "GatherService", "HTTPServer", "PortNumber",
                           HttpHandlerAdapter::cDefaultPort);
  return port.Get();
}

}  // namespace

ConstBuffer& operator>>(ConstBuffer& from, Buffer& to) {
  to << from;
  return from;
}

HttpHandlerAdapter::HttpHandlerAdapter(HttpHandlerBase& wrapped)
    : m_wrapped(wrapped),
      m_header(Data(m_headerArea, sizeof m_headerArea)),
      m_serviceUrl((std::string("http://127.0.0.1:") + std::to_string(ServicePort()) +
                    "/cgi-bin/rovuvever/ForwardGet.exe")
                       .c_str()) {}

void HttpHandlerAdapter::ProcessRequestHeader(Stringy& request) {
  const Stringy url = m_wrapped.GetUrl();
  // The URL becomes a header line: a line break in it would add lines of
  // the URL's choosing to the request.
  for (unsigned long i = 0; i < url.GetLength(); ++i) {
    const char c = url[i];
    if (c == '\r' || c == '\n' || c == '\0') throw Http_err_BAD_URL();
  }
  request += "x-kld-downloadservice-forwarding-url: ";
  request += url;
  request += "\r\nx-kld-downloadservice-requesttype: ";
  request += m_requestType;
  request += "\r\nx-kld-downloadservice-timeoutinterval: ";
  request += Stringy(std::to_string(m_timeout.Microseconds()).c_str());
  request += "\r\n";
  m_wrapped.ProcessRequestHeader(request);
}

// A chunk may end inside a header or a payload; what has come so far stays in m_header and
// m_payload until the next call.
void HttpHandlerAdapter::Receive(const char* bytes, unsigned long count) {
  ConstBuffer in(ConstData(bytes, count));
  while (!in.Exhausted() || (m_inPayload && m_payload.Exhausted())) {
    if (!m_inPayload) {
      in >> m_header;
      if (!m_header.Exhausted()) return;
      m_frameType = BigEndianWord(m_headerArea);
      m_frameLength = BigEndianWord(m_headerArea + 4);
      // The length comes from the stream and is checked before memory is set aside for it.
      if (m_frameLength > cMaxFrameLength)
        throw ExceptionPL("HttpHandlerAdapter bogus receive length (" + std::to_string(m_frameLength) +
                          "): giving up.");
      m_payloadArea.assign(m_frameLength, 0);
      m_payload = Buffer(Data(m_payloadArea.data(), m_payloadArea.size()));
      m_inPayload = true;
    }
    in >> m_payload;
    if (!m_payload.Exhausted()) return;
    // Back to the header state before the call, since the wrapped handler or an error frame may
    // throw.
    m_inPayload = false;
    m_header.Restart();
    ReceiveInternal(static_cast<SerializedHttpHandlerMessageType>(m_frameType), m_frameLength,
                    m_payloadArea.data());
  }
}

void HttpHandlerAdapter::ReceiveInternal(SerializedHttpHandlerMessageType type, unsigned long n,
                                         const char* payload) {
  switch (type) {
    case SerializedReceiveStart:
      m_wrapped.ReceiveStart();
      break;
    case SerializedReceive:
      m_wrapped.Receive(payload, n);
      break;
    case SerializedReceiveEnd:
      m_wrapped.ReceiveEnd();
      break;
    case SerializedProgressMessage:
      // The payload has no terminating zero, so a string is built from its length first.
      m_wrapped.ProgressSetMessage(std::string(payload, n).c_str());
      break;
    case SerializedRetryError:
      throw HttpRetryError(std::string(payload, n).c_str());
    case SerializedFailureError:
      throw HttpFailureError(std::string(payload, n).c_str());
    // An unknown type is skipped; its payload has already been read, so the next frame stays in
    // step.
    default:
      break;
  }
}

void HttpGetThroughService(HttpHandlerBase& handler, AuthenticationHandler& authentication,
                           const TimeInterval& timeout) {
  HttpHandlerAdapter adapter(handler);
  adapter.SetRequestType("HttpGet");
  adapter.SetTimeout(timeout);
  HttpGet(adapter, authentication, timeout);
}
