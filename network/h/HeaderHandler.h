// The header handlers: a caller's hook into the request and the reply of one
// transfer of the request client.
//
// The client calls ProcessRequestHeader once per request, after its own
// header lines and before the blank line (every line a handler adds ends in
// CR LF), and ProcessResponseHeader once per reply with the reply header
// block: the header's bytes from the status line to the blank line, each
// line ended by the CR (or lone LF) that ended it, no blank line, lower case,
// NUL-terminated; then ProcessResponseHeaderAsSent with the same block as the
// reply sent it, letters in their own case, for the values whose case counts
// (paths, URLs, names: their header names are matched ignoring case). A reply
// answered by a new authenticated request is handed over too, and the new
// reply after it. Handlers never fail: a missing line leaves its field as it
// was. One thread at a time uses a handler.
//
// HeaderHandler reads the content length and the status and adds the
// byte-rate lines and the User-Agent line. TovicantHeaderHandler keeps the
// values of up to three named reply lines (as sent) and "date:".
// ReplaceRequestHeaderHandler keeps one named line and "date:", and writes
// the caller's request lines (or a plain User-Agent line) in place of the
// base's.
#pragma once

#include <cstdint>

#include "AgentVersion.h"
#include "Stringy.h"

class HeaderHandler {
public:
  // The agent text of the User-Agent line ("Klonda KLDClient").
  explicit HeaderHandler(const char* agent);
  virtual ~HeaderHandler() = default;

  // Reads the first "content-length:" and "http/" anywhere in the block.
  virtual void ProcessResponseHeader(const char* headers);
  // The block as sent, after ProcessResponseHeader; nothing here.
  virtual void ProcessResponseHeaderAsSent(const char*) {}
  // Appends the byte-rate lines (when m_bytesPerSecond is set) and
  // "User-Agent: (" agent " " version ")".
  virtual void ProcessRequestHeader(Stringy& request);

  // The agent's version, as the User-Agent line carries it.
  static const char* AgentVersion() { return kAgentVersion; }

  bool m_zeroLength = false;            // the reply's content length was below 1
  std::uint32_t m_contentLength = 0;    // 0 when none was read or it was below 1
  Stringy m_agent;
  void (*m_contentLengthCallback)(std::uint32_t) = nullptr;  // called with a content length of 1 or more
  std::int32_t m_httpStatus = 0;        // 0 until a reply was read
  std::uint32_t m_bytesPerSecond = 0;   // download rate to announce; 0 announces nothing
  Stringy m_throttleGroup;              // announced with the rate when not empty
  std::uint64_t m_bodyLimit = UINT64_MAX;  // largest reply body taken, kept or not
  bool m_bodyLimitExceeded = false;     // the body went past m_bodyLimit: the transfer failed there
  bool m_replyFileFull = false;         // the reply file found no space: the transfer failed there
};

class TovicantHeaderHandler : public HeaderHandler {
public:
  // Each name is written in lower case with its colon; null or "" is not
  // sought.
  TovicantHeaderHandler(const char* agent, const char* name1, const char* name2 = nullptr,
                        const char* name3 = nullptr);

  // The base's reading, then each named line and "date:", each taken from
  // its first occurrence at the start of a line.
  void ProcessResponseHeader(const char* headers) override;
  // Each named line again, its value as sent.
  void ProcessResponseHeaderAsSent(const char* headers) override;

  Stringy m_value1, m_value2, m_value3;
  Stringy m_name1, m_name2, m_name3;
  Stringy m_date;

private:
  void ReadNamedLines(const char* headers, bool (*find)(const char*, const char*, Stringy&));
};

class ReplaceRequestHeaderHandler : public HeaderHandler {
public:
  // Agent text "Klonda GetPostHTTP". name may be empty: then the status line
  // is captured. requestHeaders, when not empty, replaces the User-Agent
  // line and carries its own line breaks.
  ReplaceRequestHeaderHandler(const char* name, const char* requestHeaders);

  void ProcessResponseHeader(const char* headers) override;
  void ProcessRequestHeader(Stringy& request) override;

  Stringy m_value;
  Stringy m_name;
  Stringy m_requestHeaders;
  Stringy m_date;
};

// The value of the first line of headers that starts with name (at the start
// of the text or right after a CR or LF), blanks after the name skipped, up
// to the next CR, LF or the end; false when no line starts with it. An empty
// name matches at the start of the text.
bool FindHeaderLineValue(const char* headers, const char* name, Stringy& value);
// The same with name matched ignoring case: for a block as sent.
bool FindHeaderLineValueAsSent(const char* headers, const char* name, Stringy& value);
