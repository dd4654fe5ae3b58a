// AnalysisProcessor: the answers of one analysis message of the older kind
// (question lines "q<id>: <expression>"), kept beside its last reported
// answers in the site's local folder.
//
// The caller writes the message's question lines into GetLineReceiver();
// each question is asked and its answer lines are collected, with CR LF
// breaks, in 8192 bytes of memory in front of "__<id>.qtp". Then
// SaveDifferentResults decides: answers that equal "__<id>.qid" byte for
// byte write nothing (and any "__<id>.qtp" is removed when the object goes),
// others are written to "__<id>.qtp", which the report carries and moves
// over "__<id>.qid" once the report is accepted. With no answers at all the
// empty "__<id>.qtp" is written only when a "__<id>.qid" exists, so the
// report can clear the old answers. Main thread only.
#pragma once

#include <string>

#include "FileLocation.h"
#include "MemoryFile.h"
#include "Qid.h"

class InspectorContext;
class Site;

class AnalysisProcessor {
public:
  static constexpr std::uint32_t kMemorySize = 8192;
  static constexpr unsigned long kMaxValueLength = 1024;

  AnalysisProcessor(unsigned long messageId, Site* site, InspectorContext* context);
  AnalysisProcessor(const AnalysisProcessor&) = delete;
  AnalysisProcessor& operator=(const AnalysisProcessor&) = delete;

  LineReceiver& GetLineReceiver() { return m_receiver; }
  // True when "__<id>.qtp" was written; file errors pass on.
  bool SaveDifferentResults();

  const FileLocation& TemporaryLocation() const { return m_temporary; }
  const FileLocation& ResultLocation() const { return m_result; }

private:
  std::string m_temporaryName;
  std::string m_resultName;
  FileLocation m_temporary;
  FileLocation m_result;
  MemoryFile m_memory;
  MemoryFileCloser m_closer;
  QidReceiver m_receiver;
};
