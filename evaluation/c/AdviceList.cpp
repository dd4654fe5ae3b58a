/*
 * Keeps the entries of the content files in m_location, where the entries of one file are treated
 * as one unbroken run. Reading a file appends them: AdviceStart opens an entry that AdviceEnd or
 * AdviceTransferEnd completes, while RestoreAdvice appends a complete one. Evaluation results pass
 * through UpdateRelevance, and AddRelevantAction hands suitable relevant entries to
 * AdviceListActions::port when one is set. Problematic takes out a file's whole run after telling
 * caches, port and receivers. Later positions shift then, so stored indexes are checked again
 * before use.
 */
#include "AdviceList.h"

#include "FileErrors.h"

#include <algorithm>
#include <string>

#include "AdviceListActions.h"
#include "AdviceListReceiver.h"
#include "ContentEvaluationTimer.h"
#include "DigestReceiver.h"
#include "FileReader.h"
#include "Log.h"
#include "MergeReceivers.h"
#include "NotationHolder.h"
#include "RelevantMessage.h"
#include "InspectorContext.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "Site.h"

using namespace messageflags;

AdviceListActions* AdviceListActions::port = nullptr;
AdviceList* AdviceList::instance = nullptr;

AdviceList& AdviceList::TheAdviceList() {
  if (!instance) instance = new AdviceList();
  return *instance;
}

// The next TheAdviceList() call builds a new list, so references obtained earlier must not be used
// after this.
void AdviceList::ReleaseAll() {
  delete instance;
  instance = nullptr;
}

// When called from ReleaseAll, instance still points to this list here, because it is cleared
// after the delete.
AdviceList::~AdviceList() {
  m_location.Release(m_location.Count());
  if (AdviceListActions::port) AdviceListActions::port->ClearRelevantActionList();
  ++m_changeCount;
  m_receivers.clear();
}

void AdviceList::Unregister(AdviceListReceiver* receiver) {
  m_receivers.erase(std::remove(m_receivers.begin(), m_receivers.end(), receiver), m_receivers.end());
}

// The index must be below Count(). The other location bits, such as kRelevantAction, keep their
// values.
void AdviceList::SetInDisplay(unsigned long index, bool value) {
  const MessageLocation& entry = m_location[index];
  const std::uint8_t bits = entry.GetLocationBits();
  entry.SetLocationBits(value ? (bits | locationbits::kInDisplay) : (bits & ~locationbits::kInDisplay));
}

// If getting the message or its name throws, the title is an empty string.
Stringy AdviceList::GetWindowTitle(unsigned long index) const {
  try {
    return MessageReference(m_location[index]).GetName();
  } catch (...) {
    return Stringy();
  }
}

void AdviceList::MarkForAnalysis(unsigned long index) {
  if (index >= Count()) return;
  const MessageLocation& entry = m_location[index];
  if (!(entry.GetFlags() & kUserNotify)) entry.SetUserNotify(true);
}

// Relevance flags stay as they are; UpdateRelevance stores a new fingerprint at the next
// evaluation.
void AdviceList::InvalidateFingerprints() {
  for (std::uint32_t i = 0; i < Count(); ++i) m_location[i].SetFingerprint(InspectionFingerprint());
}

void AdviceList::FlushDirty(const Site& site) {
  for (std::uint32_t i = 0; i < Count(); ++i) {
    MessageLocation& entry = m_location[i];
    if (entry.GetSite() == &site && entry.GetNotation() && entry.GetNotation()->Dirty()) entry.GetNotation()->Flush();
  }
}

bool AdviceList::FilesMissing() const {
  for (const Site* site = Site::list; site; site = site->GetNext())
    for (MessageFileLoop loop(const_cast<Site*>(site)); loop.Unfinished(); ++loop)
      if (loop.Current()->GetFileMissing()) return true;
  return false;
}

// Answers Count() for a file without entries, which callers use as "not found".
std::uint32_t AdviceList::FirstIndexOf(const MessageFile& file) const {
  if (file.m_adviceEntries == 0) return Count();
  // The index stored at the last look holds until an earlier run goes.
  const std::uint32_t hint = file.m_firstIndex;
  // The hint must be the start of the run, not just inside it. Say a file's run was 5 to 7 and two
  // earlier entries went: it is now 3 to 5, entry 5 still belongs to the file but so does entry 4,
  // so the hint is refused and the scan finds 3.
  if (hint < Count() && &m_location[hint].GetMessageFile() == &file &&
      (hint == 0 || &m_location[hint - 1].GetMessageFile() != &file))
    return hint;
  for (std::uint32_t i = 0; i < Count(); ++i)
    if (&m_location[i].GetMessageFile() == &file) return i;
  return Count();
}

// Has to run before AdviceStart, which subtracts m_firstIndex. For a file without entries this is
// Count(), the position its first appended entry will get.
unsigned long AdviceList::StartFile(MessageFile& file) {
  const std::uint32_t index = FirstIndexOf(file);
  file.m_firstIndex = index;
  return index;
}

void AdviceList::AdviceStart(MessageFile& file, unsigned long index, const Range<unsigned long>& range,
                             unsigned long parentIndex, bool analysis, bool leaf, bool urgent,
                             const InspectionFingerprint& fingerprint, bool multiActionGroup,
                             const unsigned long& id) {
  // Entries store positions relative to their file and parent, so they stay right when earlier
  // runs are taken out. With m_firstIndex 40, index 43 and parentIndex 41, the entry gets index 3
  // in its file and parent offset 2. An offset of 0 means no parent.
  MessageLocation* entry =
      m_location.Append(file, index - file.m_firstIndex, range, index - parentIndex, fingerprint, id);
  ++file.m_adviceEntries;
  entry->PatchFlags((analysis ? kAnalysis : 0) | (leaf ? kLeaf : 0) | (urgent ? kUrgent : 0) |
                    (multiActionGroup ? kMultiActionGroup : 0) | kFailed);
  ++m_changeCount;
}

void AdviceList::AdviceEnd(unsigned long index, unsigned long end, const MessageFlags& flags) {
  MessageLocation& entry = m_location[index];
  entry.SetRangeEnd(static_cast<std::uint32_t>(end));
  // kComplete has to be set before the next call, because AddRelevantAction ignores incomplete
  // entries.
  entry.PatchFlags(flags | kComplete);
  AddRelevantAction(false, (entry.GetFlags() & kRelevant) != 0, entry, index);
}

void AdviceList::RestoreAdvice(MessageFile& file, unsigned long index, const Range<unsigned long>& range,
                               unsigned long parentIndex, const MessageFlags& flags,
                               const InspectionFingerprint& fingerprint, const unsigned long& id, bool leaderOnly) {
  // Taken before the append, so it is the new entry's position in the list. The index and
  // parentIndex passed in are already relative to the file and the parent, unlike those of
  // AdviceStart.
  const unsigned long position = Count();
  MessageLocation* entry = m_location.Append(file, index, range, parentIndex, fingerprint, id);
  ++file.m_adviceEntries;
  entry->PatchFlags(flags | kComplete);
  ++m_changeCount;
  const bool suppress = leaderOnly && !IsMultiActionGroupLeader(position);
  AddRelevantAction(suppress, (flags & kRelevant) != 0, *entry, position);
}

// Passes a relevant, complete entry of an action site to the port, or with suppress just marks a
// non-leader as dealt with. While kRelevantAction is set, later calls leave the entry alone, so a
// suppressed one is not handed over by a later evaluation.
void AdviceList::AddRelevantAction(bool suppress, bool relevant, MessageLocation& entry, unsigned long index) {
  if (!relevant || !(entry.GetFlags() & kComplete) || (entry.GetLocationBits() & locationbits::kRelevantAction) ||
      !entry.GetSite()->IsActionSite())
    return;
  const bool leader = IsMultiActionGroupLeader(index);
  if (suppress && !leader) {
    entry.SetLocationBits(entry.GetLocationBits() | locationbits::kRelevantAction);
    return;
  }
  const MessageFlags flags = entry.GetFlags();
  // A group is handed over once, through its non-leaf leader; leaves with the group flag are held
  // back. A leaf outside a group goes by itself.
  const bool handOver = ((flags & kLeaf) && !(flags & kMultiActionGroup)) || (!(flags & kLeaf) && leader);
  if (handOver && AdviceListActions::port) AdviceListActions::port->AddRelevantAction(entry, index);
}

void AdviceList::UpdateRelevance(MessageLocation& entry, unsigned long index, const GuardResult& result,
                                 bool targeted, bool failed, bool expired) {
  // A copy from before the changes, so each comparison below is with the old state. kBeenTargeted
  // can be set here but not cleared: a false targeted leaves it alone.
  const MessageFlags flags = entry.GetFlags();
  bool anything = false;
  if (((flags & kRelevant) != 0) != result.relevant) {
    entry.SetRelevant(result.relevant, index);
    anything = true;
  }
  if (targeted && !(flags & kBeenTargeted)) {
    entry.SetBeenTargeted();
    anything = true;
  }
  if (((flags & kFailed) != 0) != failed) {
    entry.SetFailed(failed);
    anything = true;
  }
  if (((flags & kExpired) != 0) != expired) {
    entry.SetExpired(expired);
    anything = true;
  }
  if (anything) m_changed = true;
  // Called even when no flag changed, so a relevant entry that has not been marked yet is offered
  // again.
  AddRelevantAction(false, result.relevant, entry, index);
  entry.SetFingerprint(result.fingerprint);
}

void AdviceList::EasyBackgroundAdvice(MessageFile&, unsigned long index, bool relevant,
                                      const InspectionFingerprint& fingerprint, bool multiActionGroup,
                                      bool targeted, bool failed, bool expired) {
  MessageLocation& entry = m_location[index];
  // Brought up to date before UpdateRelevance, because the choice between handing over and holding
  // back reads this flag.
  if (((entry.GetFlags() & kMultiActionGroup) != 0) != multiActionGroup) {
    entry.SetMultiActionGroup(multiActionGroup);
    m_changed = true;
  }
  GuardResult result;
  result.relevant = relevant;
  result.fingerprint = fingerprint;
  UpdateRelevance(entry, index, result, targeted, failed, expired);
}

void AdviceList::Problematic(MessageFile& file, bool fromWalk) {
  try {
    // The missing mark is set before the receivers are told, so a nested call for the same file
    // returns here.
    if (file.GetFileMissing()) return;
    file.SetFileMissing(true);
    const std::uint32_t first = FirstIndexOf(file);
    if (first == Count()) return;
    // The run is first up to but not including last: 3 and 6 stand for entries 3, 4 and 5.
    std::uint32_t last = first;
    while (last < Count() && &m_location[last].GetMessageFile() == &file) ++last;

    NotationCache::TheNotationCache().ReleaseAll(file);
    MessageCache::TheMessageCache().ReleaseAll(file);
    // The port and the receivers are told while the entries are still in place, so first and last
    // still name the run.
    if (AdviceListActions::port) AdviceListActions::port->RemoveAdviceIndices(first, last);
    // A copy is walked, so a receiver that unregisters during AdjustIndices does not upset the
    // loop.
    const std::vector<AdviceListReceiver*> receivers = m_receivers;
    for (AdviceListReceiver* receiver : receivers) receiver->AdjustIndices(first, last, fromWalk);

    // Cache entries still held on the run go before their slots are reused.
    for (std::uint32_t i = first; i < last; ++i) {
      MessageLocation& entry = m_location[i];
      if (entry.GetMessage()) MessageCache::TheMessageCache().DeleteCachedMessage(entry.GetMessage());
      if (entry.GetNotation()) NotationCache::TheNotationCache().DeleteCachedNotation(entry.GetNotation());
    }
    m_location.TakeOut(first, last);
    // With the count at 0, FirstIndexOf answers Count() without a search.
    file.m_adviceEntries = 0;
    m_changed = true;
    ++m_changeCount;
  } catch (...) {
    // The walk goes on; the file stays marked missing.
  }
}

// A leader is an entry with the group flag whose direct parent lacks it. If entry 10 has no flag,
// and 11 and 12 have it with offset 1 each, then 11 is the leader and 12 is not.
bool AdviceList::IsMultiActionGroupLeader(unsigned long index) const {
  if (index >= Count()) return false;
  const MessageLocation& entry = m_location[index];
  const std::uint32_t offset = entry.GetParentOffset();
  // An offset above the index names no entry of this list.
  if (!(entry.GetFlags() & kMultiActionGroup) || offset == 0 || offset > index) return false;
  return !(m_location[index - offset].GetFlags() & kMultiActionGroup);
}

const MessageLocation& AdviceList::GetMultiActionGroupLeader(unsigned long index) const {
  if (index >= Count()) throw NoGroupLeader();
  // Climbs from parent to parent until the next one up is outside the group. Offset 0 throws, so
  // the index falls in each round and the loop ends.
  for (;;) {
    const MessageLocation& entry = m_location[index];
    const std::uint32_t offset = entry.GetParentOffset();
    if (!(entry.GetFlags() & kMultiActionGroup) || offset == 0 || offset > index) throw NoGroupLeader();
    const unsigned long parent = index - offset;
    if (!(m_location[parent].GetFlags() & kMultiActionGroup)) return entry;
    index = parent;
  }
}

bool AdviceList::IsLeafOrGroupLeader(const MessageLocation& entry, unsigned long index) const {
  return (entry.GetFlags() & kLeaf) || IsMultiActionGroupLeader(index);
}

bool AdviceList::IsGroupCandidate(const MessageLocation& entry, unsigned long id, const URL& siteUrl) const {
  // Comparing with the whole mask demands both flags; a plain test for nonzero would accept either
  // one.
  return (entry.GetFlags() & (kComplete | kLeaf)) == (kComplete | kLeaf) && entry.GetMessageId() == id &&
         entry.GetSite()->GetURL() == siteUrl;
}

// Finds a complete leaf by id and site, and reports the relevance flag and id of its notation. It
// tries the last hit first, then the entries before currentIndex going down, then those from
// currentIndex up. Count() in found means nothing yet, and an exception gives false.
bool AdviceList::GetGroupFromId(unsigned long id, const URL& siteUrl, InspectorGroupData* out, void (*yield)()) {
  if (!out) return false;
  try {
    unsigned long found = Count();
    // The remembered position may name another entry by now, so it is checked in full and not
    // trusted on the id alone.
    if (m_groupCacheIndex < Count() && m_groupCacheId == id && IsGroupCandidate(m_location[m_groupCacheIndex], id, siteUrl))
      found = m_groupCacheIndex;
    unsigned examined = 0;
    auto examine = [&](unsigned long i) {
      const MessageLocation& entry = m_location[i];
      if (!entry.GetSite()->IsActionSite()) return false;
      // Entries of other sites are not counted; the eleventh counted one calls yield and starts
      // the count again.
      if (++examined > 10) {
        if (yield) yield();
        examined = 0;
      }
      return IsGroupCandidate(entry, id, siteUrl);
    };
    // With 100 entries and currentIndex 60, the loops try 59 down to 0, then 60 to 99. A
    // currentIndex past the end becomes Count(), so the first loop covers the whole list.
    const unsigned long start = currentIndex < Count() ? currentIndex : Count();
    for (unsigned long i = start; found == Count() && i-- > 0;)
      if (examine(i)) found = i;
    for (unsigned long i = start; found == Count() && i < Count(); ++i)
      if (examine(i)) found = i;
    if (found == Count()) return false;
    NotationReference notation(m_location[found]);
    out->m_relevant = (notation->Flags() & kRelevant) ? 1 : 0;
    out->m_messageId = notation->MessageId();
    m_groupCacheIndex = found;
    m_groupCacheId = id;
    return true;
  } catch (...) {
    return false;
  }
}

void AdviceList::AdviceTransferEnd(bool analysis, bool oldAnalysis, bool isTemplate, bool action,
                                   const NotationHolder& holder, unsigned long index, unsigned long end) {
  MessageLocation& entry = m_location[index];
  entry.SetRangeEnd(static_cast<std::uint32_t>(end));
  // The leader question is answered here from the flags before the transfer; the later ones below
  // see the flags as patched.
  const MessageFlags transferred = holder.TransferNotation(entry.GetMessageFile(), entry.GetMessageId(),
                                                           entry.GetIndexInFile(), entry.PersistentData(),
                                                           IsMultiActionGroupLeader(index));
  constexpr MessageFlags kCarried = kLeaf | kUrgent | kMultiActionGroup;
  // The three carried flags are taken from the transferred notation, whether set or clear; the
  // other flags stay, and kComplete is added for AddRelevantAction.
  entry.PatchFlags((entry.GetFlags() & ~kCarried) | (transferred & kCarried) | kComplete);
  std::uint8_t type = 0;
  {
    // The reference lives in its own block, so it is gone before the entry is changed and handed
    // on; the type is copied out.
    NotationReference notation(entry);
    std::uint8_t bit = notationtype::kOther;
    if (analysis)
      bit = notationtype::kNewAnalysis;
    else if (oldAnalysis)
      bit = notationtype::kOldAnalysis;
    else if (isTemplate)
      bit = notationtype::kTemplate;
    else if (action)
      bit = notationtype::kSingleAction;
    // A type the notation already has wins over the one chosen from the arguments.
    if (!(notation->StateByte() & notationtype::kAny)) notation.Set().SetType(bit);
    type = notation->StateByte() & notationtype::kAny;
  }
  if (analysis && !(entry.GetFlags() & kAnalysis)) entry.SetAnalysis(true);
  // A typed entry that is neither a single action nor a group leader is marked instead of handed
  // over.
  const bool suppress = type != 0 && !(type & notationtype::kSingleAction) && !IsMultiActionGroupLeader(index);
  AddRelevantAction(suppress, (entry.GetFlags() & kRelevant) != 0, entry, index);
}

// While null, a reading cannot be stopped. Otherwise ReadAdviceFile asks before each chunk, and
// true ends the reading.
bool (*AdviceList::s_stopRequested)() = nullptr;

void AdviceList::ReReadContentFile(MessageFile& file, bool keepNotations) {
  NotationHolder holder;
  // Filled before the reading starts, since Problematic may later release what the entries hold.
  if (keepNotations) holder.Add(file);
  MergeAdvisoryReceiver receiver(holder, *this, file);
  bool read = false;
  try {
    read = ReadAdviceFile(receiver);
  } catch (...) {
    // No half-read file stays in the list; the walk merges it on its turn.
    Problematic(file, true);
    throw;
  }
  // A stopped reading throws nothing, but its partial entries must go just as after an error.
  if (!read) Problematic(file, true);
}

// Gives true after a complete reading and false after a stop. Failures leave as MessageFileError
// for this file, except a full disk, which keeps its own class.
bool AdviceList::ReadAdviceFile(AdviceListReceiver& receiver) {
  MessageFile& file = *receiver.File();
  try {
    CheckContentFileSize(file.Location());
    AdviceListMaker maker(receiver);
    maker.StartFile(file);
    FileReadingPath path(file.Location());
    char buffer[1024];
    for (FileReadingLoop loop(Data(buffer, sizeof buffer), path, 0); loop.Unfinished(); ++loop) {
      if (s_stopRequested && s_stopRequested()) {
        maker.ReleaseAll();
        return false;
      }
      maker.Receive(loop.Chunk());
    }
    maker.End();
    // Reached after End() has returned, so a stopped or failed reading does not mark the file as
    // in sync.
    file.FileInSync();
    return true;
  } catch (const MessageFileError&) {
    // Rethrown as it is, so the file named in the error is kept.
    throw;
  } catch (const FileDiskFullError&) {
    // No fault of the file: the caller sees the full disk as what it is.
    throw;
  } catch (...) {
    throw MessageFileError(file);
  }
}

// Evaluates the first matching leaf or group leader, whether relevant or not. A URL that cannot be
// used, an unknown site or id 0 ends it quietly.
void AdviceList::EvaluateRemedonRelevance(const ConstData& siteUrl, const ConstData& idText) {
  const unsigned long id = AdviceListReceiver::ConstDataToUint32(idText);
  Site* site = nullptr;
  try {
    site = Site::FindSite(URL(siteUrl));
  } catch (...) {
    return;
  }
  if (!site || id == 0) return;
  for (std::uint32_t i = 0; i < Count(); ++i) {
    MessageLocation& entry = m_location[i];
    if (entry.GetSite() != site || entry.GetMessageId() != id || !IsLeafOrGroupLeader(entry, i)) continue;
    EvaluateNow(i, "AdviceList::EvaluateRemedonRelevance by id Problematic file ", id);
    return;
  }
}

// Unlike the overload above, this one takes an entry that is complete and relevant at present, so
// it checks whether the relevance still holds.
void AdviceList::EvaluateRemedonRelevance(const Site* site, unsigned long id) {
  for (std::uint32_t i = 0; i < Count(); ++i) {
    MessageLocation& entry = m_location[i];
    if (entry.GetSite() != site || entry.GetMessageId() != id || !IsLeafOrGroupLeader(entry, i) ||
        (entry.GetFlags() & (kComplete | kRelevant)) != (kComplete | kRelevant))
      continue;
    EvaluateNow(i, "AdviceList::EvaluateRemedonRelevance Problematic file ", id);
    return;
  }
}

void AdviceList::EvaluateNow(unsigned long index, const char* problematicText, unsigned long id) {
  MessageLocation& entry = m_location[index];
  try {
    // Lives to the end of the try block, so the update of the entry is timed along with the
    // evaluation.
    ContentEvaluationTimer timer("Verify Remedon Relevance", entry);
    RelevantMessage message(index, entry);
    UpdateRelevance(entry, index, message.result, message.targeted, message.failed, message.expired);
  } catch (const MessageFileError& error) {
    // The file named by the error is dropped, which may take this entry out, so entry is not used
    // after this. Other exceptions go on to the caller.
    Problematic(error.File(), false, problematicText, id);
  }
}

void AdviceList::Problematic(MessageFile& file, bool fromWalk, const char* logText, unsigned long id) {
  // The log text has its own try block, so a failure to build or write it does not keep the file
  // from being taken out below.
  try {
    std::string text = logText;
    text += file.Location().Name();
    text += " remedon ";
    text += std::to_string(id);
    Log::MakeEntry(text.c_str());
  } catch (...) {
  }
  Problematic(file, fromWalk);
}
