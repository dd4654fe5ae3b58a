// The kind of a message of an action site, worked out once from its MIME
// parts and kept in the type bits of its notation (notationtype), and the
// port through which the analysis runs read those parts.
//
// The readers of a message's parts belong to the action manager, which
// sits above the reports; the agent installs them as
// AnalysisContentPort::installed. Without them no part can be read: a
// message then counts as "any other message" and nothing is stored, so
// the type is worked out once the readers are there. Main thread only.
#pragma once

#include <cstdint>

#include "MIMEType.h"
#include "Stringy.h"

class MessageLocation;
class NotationReference;

// What the analysis runs need of a message's parts.
struct RemedonParts {
  // The walk ended at a new-style analysis or an analysis-template item.
  bool newStyleAnalysis = false;
  bool analysisTemplate = false;
  // The message's own content type (cUnknown when it has no body).
  MIMEType::Type contentType = MIMEType::cUnknown;
  // The action items, and whether there is exactly one and it is of the
  // action type.
  std::uint32_t actionParts = 0;
  bool oneActionOfActionType = false;
  // Where the message's text body starts, from the message's start.
  std::uint32_t bodyOffset = 0;
  // The "site-context" and "remedon-context" header fields, as read.
  Stringy siteContext;
  Stringy remedonContext;
};

class AnalysisContentPort {
public:
  virtual ~AnalysisContentPort() = default;
  // Reads the parts of the message in its content file's byte range. File
  // errors pass on as they are; a message that does not parse throws its
  // format error.
  virtual void ReadParts(const MessageLocation& location, RemedonParts& parts) = 0;
  // Reads the header set of a group message; throws when it cannot.
  virtual void ReadGroupHeaders(const MessageLocation& location) = 0;
  // The advice-list index of member n (from 0) of the group whose leader
  // is at leaderIndex; the list's count when there is none.
  virtual unsigned long FindSubActionAdviceListIndex(unsigned long leaderIndex, unsigned short n) = 0;

  // Null: no reader.
  static AnalysisContentPort* installed;
};

// The message's type bits. A notation that already has a type answers at
// once. Otherwise the parts are read and one bit is set in the notation
// (kNewAnalysis also sets the location's analysis flag). A message that
// does not parse is kOther for good; when the parts cannot be read now (a
// file error, no reader) the answer is kOther and no bit is stored, so a
// passing fault does not fix the type.
std::uint8_t DetermineRemedonType(const MessageLocation& location, NotationReference& notation);
// The same through a notation reference of its own.
std::uint8_t DetermineRemedonType(const MessageLocation& location);
