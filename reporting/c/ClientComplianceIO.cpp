/*
 * Carries compliance requests and responses between client and agent as XML files in two folders,
 * one file per direction. The compose and parse functions convert between structs and text, and
 * the IO functions move that text: the client writes the request and reads the response, the agent
 * does the reverse. Files are written under a temporary name and renamed, so a reader finds a
 * whole document or none. Removal of the request file is the signal that the agent has taken it,
 * and ClientComplianceIO builds its wait on that.
 */
#include "ClientComplianceIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CharacterReceiverPL.h"
#include "FileErrors.h"
#include "MilliSecondSleep.h"
#include "XMLTreeParserPL.h"
#include "XMLWriterPL.h"

namespace clientcompliance {
// Allocated once and never freed, so that a thread still running while the process exits can go on
// using the paths.
std::string& s_requestFolder = *new std::string("/var/opt/KLDClient/RequestDir");
std::string& s_responseFolder = *new std::string("/var/opt/KLDClient/ResponseDir");
void (*s_sleepMs)(unsigned long ms) = [](unsigned long ms) { MilliSecondSleep(ms); };
}  // namespace clientcompliance

using namespace clientcompliance;

namespace {

std::string RequestPath(const char* name) { return s_requestFolder + "/" + name; }
std::string ResponsePath(const char* name) { return s_responseFolder + "/" + name; }

class StringCharacterReceiver : public CharacterReceiverPL {
public:
  using CharacterReceiverPL::Write;
  void Write(const char* text) override { m_text += text; }
  void Write(const char* text, unsigned length) override { m_text.append(text, ::strnlen(text, length)); }
  void Write(char c) override { m_text += c; }
  void WriteNewLine() override { m_text += '\n'; }
  std::string m_text;
};

const char* TypeText(ClientComplianceType type) {
  switch (type) {
    case cComplianceTypeOpen: return "Open";
    case cComplianceTypeClose: return "Close";
    default: return "Progress";
  }
}

// Compares against TypeText, so reading and writing share one spelling. An unknown text leaves
// type as it was, which lets callers keep a default.
bool TypeOf(const StringPL& text, ClientComplianceType& type) {
  for (ClientComplianceType candidate : {cComplianceTypeOpen, cComplianceTypeClose, cComplianceTypeProgress}) {
    if (std::strcmp(text.AsChar(), TypeText(candidate)) == 0) {
      type = candidate;
      return true;
    }
  }
  return false;
}

void Leaf(XMLWriterPL& writer, const char* name, const std::string& text) {
  writer.BeginElement(name, XMLWriterPL::emptyAttributeList);
  writer.WriteString(text.c_str());
  writer.EndElement();
}

template <typename Body>
std::string Compose(const char* root, Body body) {
  StringCharacterReceiver receiver;
  XMLWriterPL writer(receiver, XMLWriterPL::Indented);
  ListPL<Pair<StringPL, StringPL>> attributes;
  attributes.Append(Pair<StringPL, StringPL>{StringPL("Version"), StringPL("1.0")});
  writer.BeginDocument(StringPL(root), attributes, NullOr<StringPL>());
  body(writer);
  writer.EndDocument();
  return receiver.m_text;
}

// Does not return. Callers save errno first when they still have to close or unlink, since those
// calls may overwrite it. The types thrown are ones that ClientComplianceErrorCode maps to
// numbers.
void ThrowErrno(int error) {
  switch (error) {
    case ENOENT: throw FileNotFoundError();
    case EACCES:
    case EPERM: throw FilePermissionError();
    case ENOTDIR: throw DirectoryNotFoundError();
    default: throw FileIOError();
  }
}

// Creates the temporary file afresh (whatever stood under its name is
// removed, never followed), writes it whole and renames it over the final
// name.
void WriteThenMove(const std::string& temporary, const std::string& target, const std::string& bytes) {
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) ThrowErrno(errno);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) ThrowErrno(errno);
  std::size_t done = 0;
  // write may take only part of the data: if 4096 of 10000 bytes go out, the next turn starts at
  // offset 4096 with 5904 left. An interrupted call is repeated; any other failure, or zero bytes
  // written, removes the temporary file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      ThrowErrno(error);
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0644);
  ::close(fd);
  // Both callers pass two names in the same folder, which lets rename replace the target in a
  // single step.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    ThrowErrno(error);
  }
}

enum class Read { kRead, kMissing, kRefused };

// A regular file of at most limit bytes, neither followed through a link
// nor blocking on a FIFO or device.
Read ReadRegularFile(const std::string& path, std::size_t limit, std::string& out) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Read::kMissing;
    ThrowErrno(errno);
  }
  // A file of exactly limit bytes is accepted. Testing before the open keeps it from touching
  // devices and FIFOs in the usual case.
  if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > limit) return Read::kRefused;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Read::kMissing;
    if (errno == ELOOP) return Read::kRefused;
    ThrowErrno(errno);
  }
  // Checked again on the descriptor, because the name may have come to stand for something else
  // since lstat.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Read::kRefused;
  }
  out.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ThrowErrno(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // The size seen by lstat is no guarantee, as the file may grow while it is read, so the limit
    // is applied to the bytes received.
    if (out.size() > limit) {
      ::close(fd);
      return Read::kRefused;
    }
  }
  ::close(fd);
  return Read::kRead;
}

// A file that is already gone counts as removed, so a release can be repeated.
void Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowErrno(errno);
}

std::string Text(const XMLElementPL& element) { return std::string(element.GetText().AsChar(), element.GetText().GetLength()); }

}  // namespace

ClientComplianceRequest CreateComplianceRequestOpen(const char* url, const char* doc, unsigned flags) {
  ClientComplianceRequest request;
  request.type = cComplianceTypeOpen;
  request.url = url ? url : "";
  request.doc = doc ? doc : "";
  request.flags = flags;
  return request;
}

ClientComplianceRequest CreateComplianceRequestClose() {
  ClientComplianceRequest request;
  request.type = cComplianceTypeClose;
  return request;
}

ClientComplianceRequest CreateComplianceRequestProgress() { return ClientComplianceRequest(); }

ClientComplianceResponseItem::ClientComplianceResponseItem(const char* designator_, const char* result_,
                                                           const char* description_, const char* comment_)
    : designator(designator_ ? designator_ : ""),
      result(result_ ? result_ : ""),
      description(description_ ? description_ : ""),
      comment(comment_ ? comment_ : "") {}

// Signed and unsigned overloads; callers cast 32-bit fields to choose one, as a plain call would
// be ambiguous. A code such as -22 goes through the signed one and keeps its minus.
std::string FormatToStringPL(unsigned long value) { return std::to_string(value); }
std::string FormatToStringPL(long value) { return std::to_string(value); }

// Close and progress requests carry only their type, so url, doc and flags are left out for them.
std::string ComposeRequestDocument(const ClientComplianceRequest& request) {
  return Compose("KLDClientComplianceRequest", [&](XMLWriterPL& writer) {
    Leaf(writer, "RequestType", TypeText(request.type));
    if (request.type != cComplianceTypeOpen) return;
    Leaf(writer, "RequestURL", request.url);
    Leaf(writer, "RequestDOC", request.doc);
    Leaf(writer, "RequestFlags", FormatToStringPL(static_cast<unsigned long>(request.flags)));
  });
}

std::string ComposeResponseDocument(const ClientComplianceResponse& response) {
  return Compose("KLDClientComplianceResponse", [&](XMLWriterPL& writer) {
    Leaf(writer, "ResponseType", TypeText(response.m_type));
    if (response.m_type == cComplianceTypeProgress) {
      Leaf(writer, "ResponseProgressState", FormatToStringPL(static_cast<unsigned long>(response.m_progressState)));
      Leaf(writer, "ResponseProgressError", FormatToStringPL(static_cast<long>(response.m_progressError)));
      Leaf(writer, "ResponseProgressPercent", FormatToStringPL(static_cast<long>(response.m_progressPercent)));
    }
    for (const ClientComplianceResponseItem& item : response.m_items) {
      writer.BeginElement("ResponseItem", XMLWriterPL::emptyAttributeList);
      Leaf(writer, "Designator", item.designator);
      Leaf(writer, "Result", item.result);
      Leaf(writer, "Description", item.description);
      Leaf(writer, "Comment", item.comment);
      writer.EndElement();
    }
  });
}

// request is assigned only when the document is accepted; on false it keeps its old content.
// Elements still open mean a text cut short. Unknown elements are ignored, a repeated URL, DOC or
// flags element overrides the earlier one, and a missing or unknown type counts as progress.
bool ParseRequestDocument(const char* text, std::size_t length, ClientComplianceRequest& request) {
  try {
    XMLTreeParserPL parser;
    parser.Parse(text, static_cast<unsigned>(length));
    const XMLElementPL* root = parser.GetRoot();
    if (!parser.GetOpenElements().empty() || !root ||
        std::strcmp(root->GetName().AsChar(), "KLDClientComplianceRequest") != 0)
      return false;
    ClientComplianceType type = cComplianceTypeProgress;
    std::string url, doc;
    std::uint32_t flags = 0;
    for (const XMLElementPL& child : root->GetElementList()) {
      const char* name = child.GetName().AsChar();
      if (std::strcmp(name, "RequestType") == 0) {
        TypeOf(child.GetText(), type);
      } else if (std::strcmp(name, "RequestURL") == 0) {
        url = Text(child);
      } else if (std::strcmp(name, "RequestDOC") == 0) {
        doc = Text(child);
      } else if (std::strcmp(name, "RequestFlags") == 0) {
        // Text that does not start with a number gives 0. Flags are a sum of bits: 7 is 4 + 2 + 1,
        // a document request with a gather and a slow restart.
        flags = static_cast<std::uint32_t>(std::strtoul(child.GetText().AsChar(), nullptr, 10));
      }
    }
    if (type == cComplianceTypeOpen) {
      request = CreateComplianceRequestOpen(url.c_str(), doc.c_str(), flags);
      request.doc = doc;  // may hold a NUL, which the agent refuses
      request.url = url;
    } else {
      request = type == cComplianceTypeClose ? CreateComplianceRequestClose() : CreateComplianceRequestProgress();
    }
    return true;
  } catch (...) {
    // A document the reader refuses is no request.
    return false;
  }
}

// Unlike the request parser, this one throws, with a separate type for unreadable text, a wrong
// root element and a missing or unknown response type. The last is tracked in typed, because
// response starts out with a type that could otherwise pass for one that was read.
ClientComplianceResponse ParseResponseDocument(const char* text, std::size_t length) {
  XMLTreeParserPL parser;
  try {
    parser.Parse(text, static_cast<unsigned>(length));
  } catch (...) {
    throw ClientComplianceResponseReadFailure();
  }
  const XMLElementPL* root = parser.GetRoot();
  if (!parser.GetOpenElements().empty() || !root) throw ClientComplianceResponseReadFailure();
  if (std::strcmp(root->GetName().AsChar(), "KLDClientComplianceResponse") != 0)
    throw ClientComplianceResponseBadDocumentType();
  ClientComplianceResponse response;
  bool typed = false;
  for (const XMLElementPL& child : root->GetElementList()) {
    const char* name = child.GetName().AsChar();
    if (std::strcmp(name, "ResponseType") == 0) {
      if (TypeOf(child.GetText(), response.m_type)) typed = true;
    } else if (std::strcmp(name, "ResponseProgressState") == 0) {
      response.m_progressState = static_cast<std::uint32_t>(std::atoi(child.GetText().AsChar()));
    } else if (std::strcmp(name, "ResponseProgressError") == 0) {
      response.m_progressError = std::atoi(child.GetText().AsChar());
    } else if (std::strcmp(name, "ResponseProgressPercent") == 0) {
      response.m_progressPercent = std::atoi(child.GetText().AsChar());
    } else if (std::strcmp(name, "ResponseItem") == 0) {
      std::string texts[4];
      static const char* const kNames[4] = {"Designator", "Result", "Description", "Comment"};
      for (const XMLElementPL& part : child.GetElementList())
        for (int i = 0; i < 4; ++i)
          if (std::strcmp(part.GetName().AsChar(), kNames[i]) == 0) texts[i] = Text(part);
      response.Add(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str());
    }
  }
  if (!typed) throw ClientComplianceResponseTypeFailure();
  return response;
}

void ClientComplianceRequestIOWrite(const ClientComplianceRequest& request) {
  WriteThenMove(RequestPath("requestTemp.xml"), RequestPath("request.xml"), ComposeRequestDocument(request));
}

// False covers missing, refused and unparsable files alike, and the file stays where it is. Other
// system errors still throw, which the agent's Poll catches.
bool ClientComplianceRequestIORead(ClientComplianceRequest& request) {
  std::string text;
  if (ReadRegularFile(RequestPath("request.xml"), kMaxRequestSize, text) != Read::kRead) return false;
  return ParseRequestDocument(text.data(), text.size(), request);
}

bool ClientComplianceRequestExists() {
  struct stat info;
  return ::lstat(RequestPath("request.xml").c_str(), &info) == 0;
}

void ClientComplianceRequestIORelease() { Remove(RequestPath("request.xml")); }

void ClientComplianceResponseIOWrite(const ClientComplianceResponse& response) {
  WriteThenMove(ResponsePath("responseTemp.xml"), ResponsePath("response.xml"), ComposeResponseDocument(response));
}

// Allows 64 times the request limit, as a response can carry many items. Missing and refused files
// throw different types, though ClientComplianceIO treats both as a reason to wait on.
ClientComplianceResponse ClientComplianceResponseIORead() {
  std::string text;
  const Read read = ReadRegularFile(ResponsePath("response.xml"), kMaxRequestSize * 64, text);
  if (read == Read::kMissing) throw FileNotFoundError();
  if (read == Read::kRefused) throw ClientComplianceResponseReadFailure();
  return ParseResponseDocument(text.data(), text.size());
}

void ClientComplianceResponseIORelease() { Remove(ResponsePath("response.xml")); }

// Sends one request and waits for its answer, sleeping 1, 2, 4 and 3 s, so it looks after about 1,
// 3, 7 and 10 s. Returns 0 with the response, -17 if the request could not be written, -3 if it
// was still there at each look, -7 if it was taken but no readable response followed, and -16 for
// anything else.
int ClientComplianceIO(ClientComplianceRequest& request, ClientComplianceResponse& response) {
  try {
    // Set first, so that a failed call leaves the caller a response built from the request's own
    // type.
    response = ClientComplianceResponse(request.type);
    try {
      ClientComplianceRequestIOWrite(request);
    } catch (...) {
      return -17;
    }
    bool taken = false;
    for (unsigned long step : {1000ul, 2000ul, 4000ul, 3000ul}) {
      s_sleepMs(step);
      // While the request file exists, a response could only belong to an earlier request, so it
      // is not read.
      if (ClientComplianceRequestExists()) continue;
      taken = true;
      try {
        response = ClientComplianceResponseIORead();
        return 0;
      } catch (...) {
        // Not there yet, or not yet whole: wait on.
      }
    }
    return taken ? -7 : -3;
  } catch (...) {
    return -16;
  }
}
