// The local client API's two files: a program writes a request into the
// request folder, the agent takes it and answers in the response folder.
//
// Any local program may ask (the folders' modes are the administrator's), so
// the agent trusts nothing in these folders: a request is read only from a
// regular file of at most kMaxRequestSize bytes, opened without following a
// link and without blocking; temporary files are created afresh (any entry
// of that name removed first, never followed) and renamed into place, so a
// final file appears whole. Neither side creates the folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Exceptions.h"

enum ClientComplianceType : std::uint32_t {
  cComplianceTypeOpen = 0,
  cComplianceTypeClose = 1,
  cComplianceTypeProgress = 2,
};

struct ClientComplianceRequest {
  ClientComplianceType type = cComplianceTypeProgress;
  std::string url;
  std::string doc;
  std::uint32_t flags = 0;
};

ClientComplianceRequest CreateComplianceRequestOpen(const char* url, const char* doc, unsigned flags);
ClientComplianceRequest CreateComplianceRequestClose();
ClientComplianceRequest CreateComplianceRequestProgress();

struct ClientComplianceResponseItem {
  ClientComplianceResponseItem(const char* designator, const char* result, const char* description,
                               const char* comment);
  std::string designator;
  std::string result;
  std::string description;
  std::string comment;
};

class ClientComplianceResponse {
public:
  explicit ClientComplianceResponse(ClientComplianceType type = cComplianceTypeProgress) : m_type(type) {}
  void Reset() { *this = ClientComplianceResponse(); }
  void Add(const ClientComplianceResponseItem& item) { m_items.push_back(item); }
  void Add(const char* designator, const char* result, const char* description, const char* comment) {
    m_items.emplace_back(designator, result, description, comment);
  }
  unsigned long GetComplianceCount() const { return m_items.size(); }
  const ClientComplianceResponseItem& operator[](unsigned long index) const { return m_items[index]; }

  ClientComplianceType m_type;
  std::vector<ClientComplianceResponseItem> m_items;
  std::int32_t m_progressError = 0;
  std::int32_t m_progressPercent = 0;
  std::uint32_t m_progressState = 2;  // 1 complete, 2 error or nothing, 3 in progress
};

DECLARE_EXCEPTION(ClientComplianceResponseReadFailure, DebuggableException);
DECLARE_EXCEPTION(ClientComplianceResponseBadDocumentType, DebuggableException);
DECLARE_EXCEPTION(ClientComplianceResponseTypeFailure, DebuggableException);

namespace clientcompliance {
constexpr std::size_t kMaxRequestSize = 64 * 1024;
// Where the files live; tests move them. Never destroyed: the client API
// thread may still read them while the process exits.
extern std::string& s_requestFolder;
extern std::string& s_responseFolder;
// The requester's waits (milliseconds); tests shorten them.
extern void (*s_sleepMs)(unsigned long ms);
}  // namespace clientcompliance

// The documents as text.
std::string ComposeRequestDocument(const ClientComplianceRequest& request);
std::string ComposeResponseDocument(const ClientComplianceResponse& response);
// False for a text that is not a request document.
bool ParseRequestDocument(const char* text, std::size_t length, ClientComplianceRequest& request);
// Throws the response reader's failures.
ClientComplianceResponse ParseResponseDocument(const char* text, std::size_t length);

void ClientComplianceRequestIOWrite(const ClientComplianceRequest& request);
// False when there is no request or it is not a valid one (too large, not a
// regular file, a link, not a request document); it is then left in place.
bool ClientComplianceRequestIORead(ClientComplianceRequest& request);
bool ClientComplianceRequestExists();
void ClientComplianceRequestIORelease();
void ClientComplianceResponseIOWrite(const ClientComplianceResponse& response);
ClientComplianceResponse ClientComplianceResponseIORead();
void ClientComplianceResponseIORelease();
// The requester's exchange: 0, -3 (not taken), -7 (no valid response),
// -16 (unexpected), -17 (request not written).
int ClientComplianceIO(ClientComplianceRequest& request, ClientComplianceResponse& response);

std::string FormatToStringPL(unsigned long value);
std::string FormatToStringPL(long value);
