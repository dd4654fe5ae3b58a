// Posting a finished report to the relay, and keeping a carbon copy of an
// accepted one.
//
// PostReport sends the report file as the body of one POST and is true when
// the transfer succeeded and the reply's "x-klonda-tovicant-status:" reads
// as the number 1 (leading blanks skipped, trailing text ignored). It logs
// one client-log line either way and, on refusal, one debug line with the
// status value or the transport's text. Nothing is retried here. A reply
// body is dropped; one past kLargestReportReply fails the post.
//
// CarbonCopyReport copies an accepted report into the carbon-copy folder as
// the report sequence number in eight upper-case hex digits + ".txt". The
// copy is written under a temporary name and then linked into place, so a
// kill during the copy never leaves a cut file under the final name, and an
// existing copy of that number is never replaced. Every error is swallowed.
#pragma once

#include <cstdint>
#include <string>

#include "HeaderHandler.h"
#include "Stringy.h"

class AuthenticationHandler;

constexpr std::uint64_t kLargestReportReply = 1u << 20;

class PostHeaderHandler : public TovicantHeaderHandler {
public:
  PostHeaderHandler();
  void ProcessRequestHeader(Stringy& headers) override;

  Stringy m_contentType;
};

bool PostReport(const char* url, const char* reportPath, AuthenticationHandler& authentication);
void CarbonCopyReport(const char* reportPath);

// The name of the carbon copy of that sequence number.
std::string CarbonCopyName(std::uint32_t sequence);
