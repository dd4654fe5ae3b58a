/*
 * Builds the text of a report in a temporary file: a header, then sections that open with a "==="
 * line and hold site lines, state lines or copied result files. Unless built for sections only, a
 * report gets its file with the first section or file added, so one that was never created had
 * nothing to say. Output gathers in m_pending and goes out in large writes or when the report is
 * closed; the destructor drops what is still pending and deletes the file.
 * PurgeRevisedQuestionResults stands apart: it edits stored results and shares just the line
 * reader.
 */
#include "ReportFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AnalysisProperty.h"
#include "ComputerName.h"
#include "FileItem.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "OptionsManager.h"
#include "PlatformQueries.h"
#include "Site.h"
#include "StoragePath.h"
#include "TimeObject.h"
#include "TimeText.h"

StatisticalPropertyTest ReportFile::statisticalProperty = [](AnalysisPropertyList* properties, unsigned long id) {
  return properties->IsStatisticalProperty(id);
};

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kSectionMark[] = "===\r\n";

ConstData Text(const char* text) { return ConstData(text, std::strlen(text)); }
ConstData Text(const std::string& text) { return ConstData(text.data(), text.size()); }

// Header values go out as they come, except CR and LF, which would end the
// line and let a value forge further header lines.
std::string HeaderValue(ConstData value) {
  // The value "a\r\nb" goes out as "a%0D%0Ab" and stays on one line.
  std::string out;
  out.reserve(value.Length());
  for (std::uint32_t i = 0; i < value.Length(); ++i) {
    const char c = static_cast<char>(value[i]);
    if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenForReading(const FileLocation& location) { return File(std::fopen(location.FullPathName(), "rb")); }

// The value of the decimal digits at the start, wrapping in 32 bits.
std::uint32_t LeadingNumber(const char* line) {
  std::uint32_t value = 0;
  for (; *line >= '0' && *line <= '9'; ++line) value = value * 10u + static_cast<std::uint32_t>(*line - '0');
  return value;
}

// One piece of a line as fgets gives it: at most size - 1 bytes, the line
// end included when it fits.
struct Piece {
  std::vector<char> text;
  std::size_t length = 0;
  bool ended = true;  // no piece read (end of file)
  long offset = 0;

  explicit Piece(std::size_t size) : text(size, '\0') {}
  bool Read(std::FILE* file) {
    // Taken before the read, so that a caller can seek back to the start of this piece.
    offset = std::ftell(file);
    if (!std::fgets(text.data(), static_cast<int>(text.size()), file)) {
      ended = true;
      length = 0;
      text[0] = '\0';
      return false;
    }
    ended = false;
    length = std::strlen(text.data());
    return true;
  }
  // False for a piece cut off by the buffer size and for a last line without a line end.
  bool LineEnds() const { return length > 0 && text[length - 1] == '\n'; }
  bool Blank() const { return length == 0 || text[0] == '\r' || text[0] == '\n'; }
  bool SameAs(const Piece& other) const {
    return length == other.length && std::memcmp(text.data(), other.text.data(), length) == 0;
  }
  std::uint32_t Id() const { return LeadingNumber(text.data()); }
};

}  // namespace

ReportFile::ReportFile(const FileLocation& epochFile, bool fullRange, const Instant& date, bool newFormat)
    : m_epochFile(epochFile), m_fullRange(fullRange), m_date(date), m_newFormat(newFormat) {}

// For a fragment that is later copied into a report: the file is created at once, so
// OpenForSection finds it open and writes no file header.
ReportFile::ReportFile(const Site*, const FileLocation& epochFile, bool fullRange, const Instant& date)
    : m_epochFile(epochFile), m_fullRange(fullRange), m_date(date), m_newFormat(true), m_sectionsOnly(true) {
  CreateReportFile();
}

ReportFile::~ReportFile() {
  try {
    // Emptied first so that ReportClose has nothing to flush into a file about to be deleted. A
    // finished report was flushed by an earlier ReportEnd or ReportClose.
    m_pending.clear();
    ReportClose();
    if (m_created) FileUtilities::ForceNonexistence(m_path);
  } catch (...) {
  }
}

void ReportFile::CreateReportFile() {
  TemporaryClientDataFileLocation(m_path, "tvc");
  m_writingPath.OpenNewOrAsNew(m_path, AdviceFileTypes::Miscellany());
  m_writer.Start(m_writingPath, 0);
  // Set last, so that the destructor deletes the file only if it was really opened.
  m_created = true;
}

// Lines gather in memory and go out in large writes: a report of many
// thousand state lines would otherwise cost a system call per line.
void ReportFile::Write(ConstData bytes) {
  m_pending.append(bytes.Chars(), bytes.Length());
  if (m_pending.size() >= kWriteSize) Flush();
}

void ReportFile::Flush() {
  if (m_pending.empty()) return;
  m_writer << ConstData(m_pending);
  m_pending.clear();
}

void ReportFile::WriteLine(const char* name, ConstData value) {
  const std::string line = std::string(name) + ": " + HeaderValue(value) + kLineEnd;
  Write(Text(line));
}

void ReportFile::WriteLine(const char* name, unsigned long value) {
  const std::string number = std::to_string(value);
  WriteLine(name, Text(number));
}

// Gives the first line of the epoch file, cut at 64 bytes. An empty file counts as found and
// yields an empty value; an empty path, a file that can't be opened or a read error leaves found
// false, and the header then goes without the line.
std::string ReportFile::EpochLine(bool& found) const {
  found = false;
  if (std::strlen(m_epochFile.FullPathName()) == 0) return std::string();
  File file = OpenForReading(m_epochFile);
  if (!file) return std::string();
  char head[64];
  const std::size_t count = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get())) return std::string();
  found = true;
  std::size_t length = 0;
  while (length < count && head[length] != '\r' && head[length] != '\n') ++length;
  return std::string(head, length);
}

void ReportFile::AddFileHeader() {
  if (!IsOpen()) CreateReportFile();
  if (m_sectionsOnly) return;
  OptionsManager& options = OptionsManager::The();
  WriteLine("ResultsMessageVersion", Text(m_newFormat ? "1.4" : "1.3"));
  WriteLine("ComputerID", static_cast<unsigned long>(options.ComputerId()));
  WriteLine("ComputerName", Text(ComputerName().Get()));
  bool epochFound = false;
  const std::string epoch = EpochLine(epochFound);
  if (epochFound) WriteLine("DivadeVovoEpoch", Text(epoch));
  const ConstDataOfCapacity<31> date = TimeToText(m_date, TimeZone::Local());
  WriteLine("Date", ConstData(date));
  const unsigned long sequence = options.GetReportSequenceNumber();
  // With sequence number 7, a full report gives the range 0 to 7 and any other report 7 to 7.
  WriteLine("ReportSequenceRangeStart", m_fullRange ? 0ul : sequence);
  WriteLine("ReportSequenceRangeEnd", sequence);
  const char* charset = GetCurrentCharSet();
  if (charset && *charset) WriteLine("Charset", Text(charset));
  Write(Text(kLineEnd));
  Flush();
}

void ReportFile::OpenForSection() {
  if (!IsOpen()) AddFileHeader();
  Write(Text(kSectionMark));
}

void ReportFile::WriteSiteLines(const Site* site) {
  WriteLine("SiteName", Text(site->GetName().Text()));
  WriteLine("SiteVersion", static_cast<unsigned long>(site->GetVersion()));
  const Stringy& url = site->SiteLocatorDecoded();
  WriteLine("SiteURL", ConstData(url.Text(), url.GetLength()));
}

void ReportFile::AddSiteHeader(const Site* site) {
  OpenForSection();
  WriteSiteLines(site);
  WriteLine("SiteType", Text("Remedon"));
  Write(Text(kLineEnd));
}

void ReportFile::AddQuestionResultsHeader(const Site* site, bool actionResults) {
  OpenForSection();
  WriteSiteLines(site);
  WriteLine("SiteType", Text("Questions"));
  WriteLine("SiteSubType", Text(actionResults ? "ActionResults" : "RetrievedProperties"));
  Write(Text(kLineEnd));
}

void ReportFile::AddActivatedAnalysisResultsHeader(const Site* site, unsigned long analysisId) {
  OpenForSection();
  WriteSiteLines(site);
  WriteLine("SiteType", Text("Questions"));
  if (analysisId != 0) {
    WriteLine("RemedonContext", analysisId);
  } else {
    WriteLine("SiteSubType", Text("RetrievedProperties"));
  }
  Write(Text(kLineEnd));
}

void ReportFile::AddRemedonStateDiff(unsigned long id, bool relevant) {
  // Id 12 becomes "+12" when relevant and "-12" when not; the absolute form below uses "=12" and
  // "!12".
  Write(Text((relevant ? "+" : "-") + std::to_string(id) + kLineEnd));
}

void ReportFile::AddRemedonStateAbsolute(unsigned long id, bool relevant) {
  Write(Text((relevant ? "=" : "!") + std::to_string(id) + kLineEnd));
}

// Copies the bytes as they are and adds no section mark, so the caller must have opened a section
// unless the file brings its own marks, as the sections-only fragments do.
void ReportFile::AddFile(const FileLocation& file) {
  if (!IsOpen()) AddFileHeader();
  FileReadingPath source(file);
  char chunk[1024];
  for (std::uint64_t offset = 0;;) {
    const ssize_t count = ::pread(source.Descriptor(), chunk, sizeof chunk, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      source.ThrowError(errno);
    }
    if (count == 0) break;
    Write(ConstData(chunk, static_cast<std::uint32_t>(count)));
    offset += static_cast<std::uint64_t>(count);
  }
}

// Merges two result files by question number; both must be sorted by ascending number. A question
// that is new or whose lines differ goes out whole, one missing from the new file is passed over,
// and an unchanged one is left out or shrinks to a "u" line. Without an old file the whole new
// file goes out; without a new one nothing is written.
void ReportFile::AddQuestionResultsDifferences(const FileLocation& newResults, const FileLocation& oldResults,
                                               AnalysisPropertyList* properties) {
  File oldFile = OpenForReading(oldResults);
  if (!oldFile) {
    AddFile(newResults);
    return;
  }
  File newFile = OpenForReading(newResults);
  if (!newFile) return;
  if (!IsOpen()) AddFileHeader();

  constexpr std::size_t kPiece = 3104;
  Piece fresh(kPiece), old(kPiece);
  fresh.Read(newFile.get());
  old.Read(oldFile.get());
  while (!fresh.ended) {
    if (old.ended || fresh.Id() < old.Id()) {
      Write(ConstData(fresh.text.data(), static_cast<std::uint32_t>(fresh.length)));
      fresh.Read(newFile.get());
      continue;
    }
    if (fresh.Id() > old.Id()) {
      old.Read(oldFile.get());
      continue;
    }
    // The same question in both: compare its blocks line by line.
    const std::uint32_t id = fresh.Id();
    // Kept because the comparison reads past lines that must be written after all if a later one
    // differs.
    const long blockStart = fresh.offset;
    bool same = true;
    while (true) {
      if (!fresh.SameAs(old)) {
        same = false;
        break;
      }
      fresh.Read(newFile.get());
      old.Read(oldFile.get());
      const bool freshIn = !fresh.ended && fresh.Id() == id;
      const bool oldIn = !old.ended && old.Id() == id;
      // One block ran out before the other: the shared lines match, but a line was added or
      // removed, so the question counts as changed.
      if (freshIn != oldIn) same = false;
      if (!freshIn || !oldIn) break;
    }
    if (same) {
      if (m_newFormat && properties && statisticalProperty && statisticalProperty(properties, id)) {
        // An unchanged statistical property still gets a line without its values, such as "12u: "
        // for id 12.
        Write(Text(std::to_string(id) + "u: " + kLineEnd));
      }
      continue;
    }
    // Differing blocks: the whole new block goes out again.
    std::fseek(newFile.get(), blockStart, SEEK_SET);
    // The seek also cleared the end-of-file state, so reading works again even if the comparison
    // had reached the end.
    fresh.Read(newFile.get());
    while (!fresh.ended && fresh.Id() == id) {
      Write(ConstData(fresh.text.data(), static_cast<std::uint32_t>(fresh.length)));
      fresh.Read(newFile.get());
    }
    // Moves off the current old line; further old lines of this id have a smaller number than the
    // next new question and are skipped by the main loop. With old lines "5: a", "5: b" and new
    // lines "5: a", "5: c", both new lines go out and the old file moves past "5: b".
    if (!old.ended && old.Id() == id) old.Read(oldFile.get());
  }
}

namespace {

// Reads the rest of a line whose first piece is in piece.
void SkipLine(Piece& piece, std::FILE* file) {
  while (!piece.ended && !piece.LineEnds()) piece.Read(file);
}

}  // namespace

// Walks the two question files in step by number, then rewrites results through scratch without
// the questions whose lines differ. A question found in just one file isn't counted as revised and
// keeps its results. Without a results file nothing is done. A file that can't be opened, a blank
// question line or a results line without a number throws 1 before results is replaced.
void ReportFile::PurgeRevisedQuestionResults(const FileLocation& questionsA, const FileLocation& questionsB,
                                             const FileLocation& results, const FileLocation& scratch) {
  FileItem resultsItem;
  if (!resultsItem.TryToGet(results)) return;
  File b = OpenForReading(questionsB);
  if (!b) throw 1;
  File a = OpenForReading(questionsA);
  if (!a) throw 1;

  constexpr std::size_t kPiece = 288;
  std::vector<std::uint32_t> revised;
  Piece lineA(kPiece), lineB(kPiece);
  lineA.Read(a.get());
  lineB.Read(b.get());
  while (!lineA.ended && !lineB.ended) {
    if (lineA.Blank() || lineB.Blank()) throw 1;
    const std::uint32_t idA = LeadingNumber(lineA.text.data() + 1);
    const std::uint32_t idB = LeadingNumber(lineB.text.data() + 1);
    if (idA < idB) {
      SkipLine(lineA, a.get());
      lineA.Read(a.get());
      continue;
    }
    if (idA > idB) {
      SkipLine(lineB, b.get());
      lineB.Read(b.get());
      continue;
    }
    bool differ = false;
    while (true) {
      // Lines longer than one piece are compared piece by piece; the first difference settles it,
      // and SkipLine reads the rest.
      if (!lineA.SameAs(lineB)) {
        differ = true;
        break;
      }
      const bool endA = lineA.LineEnds(), endB = lineB.LineEnds();
      if (endA || endB) {
        differ = endA != endB;
        break;
      }
      lineA.Read(a.get());
      lineB.Read(b.get());
      if (lineA.ended || lineB.ended) {
        differ = lineA.ended != lineB.ended;
        break;
      }
    }
    SkipLine(lineA, a.get());
    SkipLine(lineB, b.get());
    if (differ) revised.push_back(idA);
    lineA.Read(a.get());
    lineB.Read(b.get());
  }
  a.reset();
  b.reset();
  if (revised.empty()) return;

  File in = OpenForReading(results);
  if (!in) throw 1;
  File out(std::fopen(scratch.FullPathName(), "wb"));
  if (!out) throw 1;
  Piece line(kPiece);
  while (line.Read(in.get())) {
    const unsigned long id = std::strtoul(line.text.data(), nullptr, 10);
    if (id == 0) throw 1;
    bool drop = false;
    for (std::uint32_t r : revised) drop = drop || r == id;
    // The decision to drop comes from the first piece and holds for the whole line, as later
    // pieces don't start with the id.
    while (true) {
      if (!drop && std::fwrite(line.text.data(), 1, line.length, out.get()) != line.length) throw 1;
      if (line.LineEnds() || !line.Read(in.get())) break;
    }
  }
  in.reset();
  // Closed by hand because the last buffered bytes are written here; FileCloser would ignore a
  // failure, and a cut-off file would replace the results.
  if (std::fclose(out.release()) != 0) throw 1;
  FileUtilities::ForceMoveFile(scratch, results);
}

void ReportFile::ReportEnd() {
  if (!IsOpen()) return;
  // The end mark belongs to a whole report. A fragment calls ReportClose alone, so that further
  // sections can follow it.
  Write(Text(kSectionMark));
  ReportClose();
}

void ReportFile::ReportClose() {
  if (IsOpen()) Flush();
  m_pending.clear();
  m_writingPath.Close();
}
