/*
 * Collects an analysis' results in memory and writes them out only if they differ from the stored
 * results file. Both file names come from the message id, so 42 gives "__42.qtp" and "__42.qid".
 */
#include "AnalysisProcessor.h"

#include "ResultsComparison.h"
#include "Site.h"

namespace {

std::string SideName(unsigned long messageId, const char* extension) {
  return "__" + std::to_string(messageId) + extension;
}

FileLocation LocalFolder(const Site* site) { return site ? site->GetLocalFolder() : FileLocation(); }

}  // namespace

AnalysisProcessor::AnalysisProcessor(unsigned long messageId, Site* site, InspectorContext* context)
    : m_temporaryName(SideName(messageId, ".qtp")),
      m_resultName(SideName(messageId, ".qid")),
      m_temporary(LocalFolder(site), m_temporaryName.c_str()),
      m_result(LocalFolder(site), m_resultName.c_str()),
      m_memory(m_temporary, kMemorySize),
      m_closer(m_memory, MemoryFileCloser::crlf()),
      m_receiver(m_closer, context, kMaxValueLength) {}

bool AnalysisProcessor::SaveDifferentResults() {
  // Empty results still matter if a results file exists, since the old values must be replaced;
  // with no such file there is nothing to report.
  if (m_memory.Length() == 0) {
    if (!ResultsFileExists(m_result)) return false;
  } else if (!ResultsDiffer(m_memory, m_result)) {
    return false;
  }
  m_memory.WriteToFile();
  return true;
}
