// HttpHandler and HttpRestartableHandler: the transfer handler of one
// download job, which fetches its files one after another so that an
// interrupted transfer continues where it stopped.
//
// File n of the job folder is fetched into "n_tmp"; every completed block of
// 10000 bytes gets its SHA-1 record in "n_hash" (record 0 is the version
// tag), so that a later attempt verifies the partial file block by block and
// asks only for the rest with a Range request. The whole-file SHA-1 is fed as
// the bytes arrive (and over the verified prefix on a resume), checked at the
// end against the expected value (ignoring case; "null" means none), and the
// file is then moved to "n". A transfer stopped after its last block and
// before its end leaves the whole file verified: when that is the expected
// size, the file is finished without a request. A resume that the server
// refuses as past the end (416) drops the records, so that the file starts
// again from 0. Offsets and lengths are 64-bit; the
// content-length log ("pending") keeps its 4-byte big-endian slots, with
// 0xFFFFFFFF for a length that does not fit.
//
// One job thread uses a handler; Cancel and Pause come from the main thread
// and only set flags that GetStop reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "DownloadList.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "BufferedFileWriter.h"
#include "HttpGet.h"
#include "Sha1Receiver.h"
#include "Stringy.h"

// A resume answered 416: the handler has started the file afresh, and the
// next request asks for it from 0.
DECLARE_SIGNAL(HttpRestartableRangeNotSatisfiable);

class HttpHandler : public HttpHandlerBase {
public:
  Stringy GetUrl() override { return m_url; }
  // The User-Agent line when the text is set.
  void ProcessRequestHeader(Stringy& request) override;
  void ProcessResponseHeader(const char*) override {}
  void SetHttpStatus(int status) override { m_status = status; }
  void SetContentLength(std::uint64_t length) override {
    m_contentLength = length;
    m_contentLengthKnown = true;
  }
  void SetHeadersReceived() override { m_headersComplete = true; }
  void ReceiveStart() override {}
  void Receive(const char*, unsigned long) override {}
  void ReceiveEnd() override {}
  void ProgressSetMessage(const char*) override {}

protected:
  Stringy m_url;
  Stringy m_userAgent;
  int m_status = 0;
  std::uint64_t m_contentLength = 0;
  bool m_contentLengthKnown = false;
  bool m_headersComplete = false;
};

class HttpRestartableHandler : public HttpHandler {
public:
  static constexpr std::uint32_t cBlockSize = 10000;
  static constexpr std::uint32_t cRecordSize = 40;
  static constexpr const char cHashVersion[] = "hash1.0";

  HttpRestartableHandler() = default;
  ~HttpRestartableHandler() override;
  HttpRestartableHandler(const HttpRestartableHandler&) = delete;
  HttpRestartableHandler& operator=(const HttpRestartableHandler&) = delete;

  // Prepares file n of the folder; the cancel and pause flags stay.
  void Set(const DownloadFileInfo& info, const Stringy& url, const FileLocation& folder, unsigned long n,
           unsigned long bytesPerSecond, const Stringy& throttleGroup);
  // False when "n" is already there (the partial files go); otherwise true,
  // with the offset after the last block that verifies (a longer partial
  // file is cut there; a damaged or short one resumes from its good blocks).
  bool NeedToReceive();
  // After NeedToReceive: the verified blocks already make the file's
  // expected size, so FinishWithoutRequest ends it as ReceiveEnd would
  // (the whole-file check, the move to "n"), without a request.
  bool VerifiedWhole() const { return m_verifiedWhole; }
  void FinishWithoutRequest();
  void SetContentLengthLogLoc(const FileLocation& log) { m_lengthLog = log; }
  // Closes the partial file and the hash file.
  void Reset();
  void Cancel() { m_cancel.store(true); }
  void Pause() { m_pause.store(true); }
  bool CancelRequested() const { return m_cancel.load(); }
  std::uint64_t BytesReceived() const { return m_offset; }
  bool EndReceived() const { return m_endReceived; }

  void ProcessRequestHeader(Stringy& request) override;
  void ProcessResponseHeader(const char* headers) override;
  void ReceiveStart() override;
  void Receive(const char* bytes, unsigned long count) override;
  void ReceiveEnd() override;
  void GetStop() override;

  // The content-range value of a reply header block: "content-range:" at
  // the block's start or after a CR or LF (exact case), leading blanks and
  // tabs skipped, up to the next CR, LF or the end. Empty when absent.
  static ConstData FindHeaderValue(const char* headers);
  // A size text as a 64-bit value: blanks skipped, then decimal digits; 0
  // when unreadable, too large for 64 bits included.
  static std::uint64_t SizeValue(const Stringy& sizeText);

private:
  void SetContentLengthLog(std::uint64_t length);
  // Flushes what it can of a writer, then closes its file; nothing throws.
  static void CloseWithWriter(FileWritingPath& path, BufferedFileWriter& writer);
  void CloseFiles();
  std::uint64_t VerifiedBlocks();
  // The size the entry names; false when it names none.
  bool ExpectedSize(std::uint64_t& size) const;
  // Forgets the reply and the verified blocks: offset 0, no hash file.
  void StartAfresh();
  // The whole-file check and the move to the final name, the partial file
  // closed; the hash file goes.
  void Finish();

  const DownloadFileInfo* m_info = nullptr;
  FileLocation m_target;
  FileLocation m_hashFile;
  FileLocation m_partialFile;
  FileLocation m_folder;
  std::uint32_t m_fileNumber = 0;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_pause{false};
  std::uint64_t m_offset = 0;
  bool m_endReceived = false;
  bool m_verifiedWhole = false;
  bool m_lengthLogged = false;
  FileLocation m_lengthLog;
  std::uint32_t m_rateLimit = 0;
  Stringy m_throttleGroup;
  // The length the finished file must have, when the size text, the
  // content range or the content length says.
  bool m_totalKnown = false;
  std::uint64_t m_total = 0;
  // Both files are written through buffers, flushed before a file is
  // checked or closed (a close on a failure path flushes what it can).
  FileWritingPath m_hashPath;
  BufferedFileWriter m_hashWriter;
  FileWritingPath m_partialPath;
  BufferedFileWriter m_partialWriter;
  Sha1Receiver m_blockHash;
  Sha1Receiver m_fileHash;
};
