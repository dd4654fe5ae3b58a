// TransportStatus: the outcome of one transfer, a code with a fixed message
// and a helper text (a URL, a file name or a detail), optionally with the
// HTTP status of the exchange.
//
// A plain value. GetText() is what callers log: the code's text (or, for an
// HTTP status of 304, the cache text), then CR LF and the helper text when
// there is one. Helper texts made by the transport carry URLs without any
// password they may hold.
#pragma once

#include <cstdint>

#include "FileLocation.h"
#include "Stringy.h"

class TransportStatus {
public:
  enum TransportStatusCode : std::uint32_t {
    eSuccess = 0,
    eObjectNotComplete = 1,
    eInvalidURL = 2,
    eUndefinedError = 3,
    eUserCanceled = 4,
    eExpectedDirectory = 5,
    eCopyFailed = 6,
    eCreateSiteFailed = 7,
    eServerNotAvailable = 8,
    eAuthenticationFailed = 9,
    eObjectNotFound = 10,
    eUnknownFailure11 = 11,
    eUnknownFailure12 = 12,
    eUnknownFailure13 = 13,
    eLocalDirectoryCreation = 14,
    eSynchronizationFile = 15,
    eOldFileList = 16,
    eContentChecksum = 17,
    eNotAuthentic = 18,
    eSignerRevoked = 19,
    eActiveActionPreventsGather = 20,
    eActionParsing = 21,
    eLocalFile = 22,
    eGeneralTransportFailure = 23,
    eSiteDataCorrupted = 24,
  };

  // Code 3, no helper text.
  TransportStatus();
  explicit TransportStatus(TransportStatusCode code);
  // The helper text is the location's full path.
  TransportStatus(TransportStatusCode code, const FileLocation& location);
  TransportStatus(TransportStatusCode code, const char* helperText);

  static TransportStatus Success();
  static TransportStatus UserCanceled();
  static TransportStatus ObjectNotComplete(const char* text);
  static TransportStatus ObjectNotFound(const char* text);
  static TransportStatus CreateSiteFailed(const char* text);
  static TransportStatus OldFileList(const char* text);
  // Helper text "Copying from " from " to " to.
  static TransportStatus CopyFailed(const FileLocation& from, const FileLocation& to);

  bool GetSuccess() const { return m_code == eSuccess; }
  bool GetUserCanceled() const { return m_code == eUserCanceled; }
  // Codes 0, 10 and 17.
  bool Recoverable() const;

  TransportStatusCode GetCode() const { return m_code; }
  // The code's fixed text; "Unknown Error Condition" for a code not listed.
  const char* TransportStatusCodeAsText() const;
  Stringy TransportStatusHelperText() const { return m_helperText; }
  Stringy GetText() const;

  bool HasHttpStatus() const { return m_hasHttpStatus; }
  std::int32_t HttpStatus() const { return m_httpStatus; }
  void SetHttpStatus(std::int32_t status) {
    m_hasHttpStatus = true;
    m_httpStatus = status;
  }

  // The fixed text of any code value.
  static const char* CodeText(std::uint32_t code);

private:
  TransportStatusCode m_code = eUndefinedError;
  Stringy m_helperText;
  bool m_hasHttpStatus = false;
  std::int32_t m_httpStatus = 0;
};
