// ReportFile: the text file of one report, written line by line.
//
// A file header (identity, date, sequence range), then sections opened by
// "===" and a few header lines, each holding one state line per message or
// copied answer lines, and a closing "===". Every line composed here ends
// with CR LF. The file is a temporary one in the data folder, made on the
// first write and deleted with the object; a caller that keeps it moves it
// away first. File errors leave the operations; the epoch file is the one
// exception (any error there just drops its header line). Main thread only.
#pragma once

#include <string>

#include "Data.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "FileWriter.h"
#include "Instant.h"

class Site;
class AnalysisPropertyList;

// Whether the question of that id is a statistical property of the list;
// the list's own answer by default (null: none is).
using StatisticalPropertyTest = bool (*)(AnalysisPropertyList* properties, unsigned long id);

class ReportFile {
public:
  ReportFile(const FileLocation& epochFile, bool fullRange, const Instant& date, bool newFormat);
  // A section-only file (never a file header), created at once in the new
  // format; the site is not kept.
  ReportFile(const Site* site, const FileLocation& epochFile, bool fullRange, const Instant& date);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void CreateReportFile();
  void AddFileHeader();
  void AddSiteHeader(const Site* site);
  void AddQuestionResultsHeader(const Site* site, bool actionResults);
  void AddActivatedAnalysisResultsHeader(const Site* site, unsigned long analysisId);

  void AddRemedonStateDiff(unsigned long id, bool relevant);
  void AddRemedonStateAbsolute(unsigned long id, bool relevant);
  template <typename Location>
  void AddRemedonStateDiff(const Location& location) {
    AddRemedonStateDiff(location.GetMessageId(), (location.GetFlags() & 0x8) != 0);
  }
  template <typename Location>
  void AddRemedonStateAbsolute(const Location& location) {
    AddRemedonStateAbsolute(location.GetMessageId(), (location.GetFlags() & 0x8) != 0);
  }

  void AddFile(const FileLocation& file);
  void AddQuestionResultsDifferences(const FileLocation& newResults, const FileLocation& oldResults,
                                     AnalysisPropertyList* properties);
  // Throws the int 1 on every failure, results then left as they were.
  static void PurgeRevisedQuestionResults(const FileLocation& questionsA, const FileLocation& questionsB,
                                          const FileLocation& results, const FileLocation& scratch);

  const char* GetPath() const { return m_path.FullPathName(); }
  bool Created() const { return m_created; }
  bool IsOpen() const { return m_writingPath.Descriptor() >= 0; }
  void ReportEnd();
  void ReportClose();

  static StatisticalPropertyTest statisticalProperty;

private:
  static constexpr std::size_t kWriteSize = 65536;
  void Write(ConstData bytes);
  void Flush();
  void WriteLine(const char* name, ConstData value);
  void WriteLine(const char* name, unsigned long value);
  void WriteSiteLines(const Site* site);
  void OpenForSection();
  std::string EpochLine(bool& found) const;

  FileLocation m_path;
  FileLocation m_epochFile;
  FileWritingPath m_writingPath;
  FileWriter m_writer;
  bool m_created = false;
  bool m_fullRange;
  Instant m_date;
  bool m_newFormat;
  bool m_sectionsOnly = false;
  std::string m_pending;
};
