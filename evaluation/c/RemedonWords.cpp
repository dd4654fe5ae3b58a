#include "RemedonWords.h"

#include "AdviceList.h"
#include "FileReader.h"
#include "InspectorContext.h"
#include "MessageFile.h"
#include "Site.h"

using namespace messageflags;

bool FRGetRemedonProperties(const void* siteMap, InspectorRemedonData* data, bool relevantOnly) {
  if (!siteMap || !data || !AdviceList::Exists()) return false;
  try {
    const AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = data->m_index; i < list.Count(); ++i) {
      const MessageLocation& entry = list[i];
      const MessageFlags flags = entry.GetFlags();
      if (!(flags & kComplete) || !entry.GetSite() || entry.GetSite()->GetSiteMap() != siteMap) continue;
      if ((relevantOnly && !(flags & kRelevant)) || !list.IsLeafOrGroupLeader(entry, i)) continue;
      data->m_index = i;
      data->m_messageId = entry.GetMessageId();
      data->m_relevant = (flags & kRelevant) ? 1 : 0;
      data->m_headerSize = 0;
      data->m_headerUnavailable = 0;
      return true;
    }
  } catch (...) {
  }
  return false;
}

bool FRGetRemedonHeaderSize(InspectorRemedonData* data) {
  if (!data || data->m_headerUnavailable || !AdviceList::Exists()) return false;
  try {
    const AdviceList& list = AdviceList::TheAdviceList();
    if (data->m_index >= list.Count()) return false;
    MessageReference message(list[data->m_index]);
    data->m_headerSize = message->BodyOffset() - message->StartOffset();
    return true;
  } catch (...) {
    return false;
  }
}

bool FRGetRemedonHeaderData(InspectorRemedonData* data) {
  if (!data || data->m_headerUnavailable || !data->m_headerBuffer || !data->m_headerSize || !AdviceList::Exists())
    return false;
  try {
    const AdviceList& list = AdviceList::TheAdviceList();
    if (data->m_index >= list.Count()) return false;
    const MessageLocation& entry = list[data->m_index];
    FileReadingPath path(entry.GetMessageFile().Location());
    FileReader reader(path, entry.GetRange().first);
    reader >> Data(data->m_headerBuffer, data->m_headerSize);
    return true;
  } catch (...) {
    return false;
  }
}
