/*
 * Supplies the analysis code with facts about a message through AnalysisContentPort, so that it
 * need not use the action content classes itself. Each call parses the message's range of its file
 * anew and copies out what is wanted. InstallAnalysisContentReaders has to run before the port is
 * used.
 */
#include "AnalysisContentReaders.h"

#include "ActionContent.h"
#include "ActionGroup.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "RemedonType.h"

namespace {

// Keeps none of the group's fields: only whether the header set reads.
class IgnoredGroupHeaders : public ActionGroupHeaderReceiver {
public:
  void Reset() override {}
  DataReceiver& StartField(unsigned long, ConstData) override { return DataReceiver::ignore(); }
  void ReceiveEnd() override {}
};

Stringy Text(ConstData data) { return data.Length() ? Stringy(data) : Stringy(); }

class ActionContentReaders : public AnalysisContentPort {
public:
  void ReadParts(const MessageLocation& location, RemedonParts& parts) override {
    const Range<std::uint32_t> range = location.GetRange();
    ActionContent content;
    // The filler does its reading in the constructor, so both it and content can be queried
    // straight away.
    ActionContentFiller filler(content, location.GetMessageFile(), range.first, range.last);
    parts.newStyleAnalysis = filler.m_newStyleAnalysis;
    parts.analysisTemplate = filler.m_analysisTemplate;
    parts.contentType = content.m_shape;
    parts.actionParts = static_cast<std::uint32_t>(content.m_actionParts.size());
    // The size is tested first, which keeps the access to the first part valid when there are
    // none.
    parts.oneActionOfActionType = content.m_actionParts.size() == 1 &&
                                  content.m_actionParts[0].type == MIMEType::cApplicationXKlondaTovicantAction;
    parts.bodyOffset = content.m_textStart;
    // The contexts are copied into strings because parts outlives the filler.
    parts.siteContext = Text(filler.SiteContext());
    parts.remedonContext = Text(filler.RemedonContext());
  }

  void ReadGroupHeaders(const MessageLocation& location) override {
    const Range<std::uint32_t> range = location.GetRange();
    IgnoredGroupHeaders headers;
    ReadActionGroup(location.GetMessageFile().Location(), Range<unsigned long>{range.first, range.last}, headers);
  }

  unsigned long FindSubActionAdviceListIndex(unsigned long leaderIndex, unsigned short n) override {
    // The leading colons select the free function; without them the method would call itself for
    // ever.
    return ::FindSubActionAdviceListIndex(leaderIndex, n);
  }
};

}  // namespace

void InstallAnalysisContentReaders() {
  // A static object lives until the program ends, so the installed pointer stays valid.
  static ActionContentReaders readers;
  AnalysisContentPort::installed = &readers;
}
