/*
 * Carries the outcome of a transfer as a code, an optional helper text and an optional HTTP
 * status, and renders them as a message. Callers build one through the constructors or the named
 * factories, and GetText then joins the fixed sentence for the code with the helper text. An HTTP
 * status of 304 overrides the sentence that the code would give.
 */
#include "TransportStatus.h"

namespace {

// Indexed directly by the numeric code, so the order must follow the enumeration: inserting or
// removing an entry shifts the message of each later code.
const char* const cCodeTexts[] = {
    "Success.",
    "Unexpected remote directory listing error.",
    "Invalid URL.",
    "Undefined error condition.",
    "User interupted process.",
    "Expected a directory listing. The 'location' in the masthead may be a web site.",
    "Unable to copy file from directory site.",
    "Unable to create the site.",
    "Server is not available, try again later.",
    "Server reports that authentication failed.",
    "Server reports that the location does not exist.",
    "Transport reports unknown failure",
    "Transport reports unknown failure",
    "Transport reports unknown failure",
    "Local directory creation error.",
    "Unable to delete or move file during site synchronization.",
    "Server returning old data, try again later.",
    "Content checksum error.",
    "Klonda could not verify the authenticity of the site content.",
    "The signer's credentials have been revoked.",
    "Active action prevents gather.",
    "Action parsing error.",
    "Unable to open/write/read local file.",
    "General transport failure.",
    "Site data corrupted.",
};

}  // namespace

TransportStatus::TransportStatus() = default;

TransportStatus::TransportStatus(TransportStatusCode code) : m_code(code) {}

TransportStatus::TransportStatus(TransportStatusCode code, const FileLocation& location)
    : m_code(code), m_helperText(location.FullPathName()) {}

TransportStatus::TransportStatus(TransportStatusCode code, const char* helperText)
    : m_code(code), m_helperText(helperText) {}

TransportStatus TransportStatus::Success() { return TransportStatus(eSuccess); }
TransportStatus TransportStatus::UserCanceled() { return TransportStatus(eUserCanceled); }
TransportStatus TransportStatus::ObjectNotComplete(const char* text) { return TransportStatus(eObjectNotComplete, text); }
TransportStatus TransportStatus::ObjectNotFound(const char* text) { return TransportStatus(eObjectNotFound, text); }
TransportStatus TransportStatus::CreateSiteFailed(const char* text) { return TransportStatus(eCreateSiteFailed, text); }
TransportStatus TransportStatus::OldFileList(const char* text) { return TransportStatus(eOldFileList, text); }

TransportStatus TransportStatus::CopyFailed(const FileLocation& from, const FileLocation& to) {
  Stringy text("Copying from ");
  text += from.FullPathName();
  text += " to ";
  text += to.FullPathName();
  return TransportStatus(eCopyFailed, text.Text());
}

// Success counts as recoverable too, so a true result does not by itself mean that something
// failed.
bool TransportStatus::Recoverable() const {
  return m_code == eSuccess || m_code == eObjectNotFound || m_code == eContentChecksum;
}

// The code is unsigned, so this one comparison covers the whole range: 24 is the last index in the
// table, and 25 gives the fallback text.
const char* TransportStatus::CodeText(std::uint32_t code) {
  if (code < sizeof cCodeTexts / sizeof cCodeTexts[0]) return cCodeTexts[code];
  return "Unknown Error Condition";
}

const char* TransportStatus::TransportStatusCodeAsText() const {
  // MapResult gives a 304 the general failure code, so without this test the message would not
  // mention the cache.
  if (m_hasHttpStatus && m_httpStatus == 304) return "HTTP 304 Error (Cache prevents delivery of new data)";
  return CodeText(m_code);
}

Stringy TransportStatus::GetText() const {
  Stringy text(TransportStatusCodeAsText());
  // Code 2 with the helper "missing url" gives "Invalid URL.", a line break and "missing url";
  // without a helper there is no trailing break.
  if (m_helperText.GetLength() != 0) {
    text += "\r\n";
    text += m_helperText;
  }
  return text;
}
