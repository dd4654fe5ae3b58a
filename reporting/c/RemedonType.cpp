/*
 * Works out which kind of analysis or action a message is and keeps the answer in its notation. A
 * known type is returned at once; otherwise the installed port parses the message, and the result
 * is stored for later calls.
 */
#include "RemedonType.h"

#include <new>

#include "FileErrors.h"
#include "MessageLocation.h"
#include "Notation.h"
#include "NotationFile.h"

AnalysisContentPort* AnalysisContentPort::installed = nullptr;

namespace {

std::uint8_t TypeOfParts(const RemedonParts& parts) {
  // The first test that holds wins, so a message with both newStyleAnalysis and analysisTemplate
  // set is a kNewAnalysis.
  if (parts.newStyleAnalysis) return notationtype::kNewAnalysis;
  if (parts.analysisTemplate) return notationtype::kTemplate;
  if (parts.contentType == MIMEType::cApplicationXKlondaTovicantAnalysis) return notationtype::kOldAnalysis;
  if (parts.contentType == MIMEType::cMultipartRelated && parts.oneActionOfActionType) return notationtype::kSingleAction;
  return notationtype::kOther;
}

}  // namespace

std::uint8_t DetermineRemedonType(const MessageLocation& location, NotationReference& notation) {
  const std::uint8_t known = notation->StateByte() & notationtype::kAny;
  if (known != 0) return known;
  if (!AnalysisContentPort::installed) return notationtype::kOther;
  std::uint8_t type = notationtype::kOther;
  try {
    RemedonParts parts;
    AnalysisContentPort::installed->ReadParts(location, parts);
    type = TypeOfParts(parts);
  } catch (const FileIOError&) {
    // A read failure or lack of memory may pass, so kOther is returned without being stored and
    // the next call tries again.
    return notationtype::kOther;
  } catch (const FileReadingLoopEndOfFileError&) {
    return notationtype::kOther;
  } catch (const std::bad_alloc&) {
    return notationtype::kOther;
  } catch (...) {
    // Does not parse: that stays so.
  }
  // After a parse error the type is still kOther, and that is stored too.
  notation.Set().SetType(type);
  if (type == notationtype::kNewAnalysis && !(location.GetFlags() & messageflags::kAnalysis)) location.SetAnalysis(true);
  return type;
}

std::uint8_t DetermineRemedonType(const MessageLocation& location) {
  const std::uint8_t known = location.NotationType();
  if (known != 0) return known;
  NotationReference notation(location);
  return DetermineRemedonType(location, notation);
}
