// AdviceList: the process-wide index of every content message of every
// subscribed site; a message's position is the common message index of
// evaluation, actions and reports.
//
// A content file's entries form one contiguous run in file order, and an
// entry's parent lies before it in the same run. Removing a run lowers every
// later index; the action manager and every registered receiver are told
// before anything moves. changeCount rises with every addition and removal.
// Entries never move in memory except when a run is removed. Main thread
// only; no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "AdviceEntries.h"
#include "Exceptions.h"
#include "GuardReceiver.h"
#include "InspectionFingerprint.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "Range.h"
#include "Stringy.h"
#include "URL.h"

class AdviceListReceiver;
class NotationHolder;
struct InspectorGroupData;

DECLARE_EXCEPTION(NoGroupLeader, DebuggableException);

class AdviceList : public NotationRestoreTarget {
public:
  static AdviceList& TheAdviceList();
  static bool Exists() { return instance != nullptr; }
  static void ReleaseAll();

  // Destroys the entries last first and clears the relevant-action list.
  ~AdviceList() override;
  AdviceList(const AdviceList&) = delete;
  AdviceList& operator=(const AdviceList&) = delete;

  void Register(AdviceListReceiver* receiver) { m_receivers.push_back(receiver); }
  void Unregister(AdviceListReceiver* receiver);

  std::uint32_t Count() const { return m_location.Count(); }
  const MessageLocation& operator[](unsigned long index) const { return m_location[index]; }
  MessageLocation& At(unsigned long index) { return m_location[index]; }
  bool Changed() const { return m_changed; }
  void SetChanged() { m_changed = true; }
  std::uint32_t ChangeCount() const { return m_changeCount; }
  std::uint32_t currentIndex = 0xFFFFFFFF;
  bool relevanceEvaluation = false;

  void SetUserRead(unsigned long index, bool value) { m_location[index].SetUserRead(value); }
  void SetUserNotify(unsigned long index, bool value) { m_location[index].SetUserNotify(value); }
  void SetInTrash(unsigned long index, bool value, bool notify) { m_location[index].SetInTrash(value, notify); }
  void SetAnalysis(unsigned long index, bool value) { m_location[index].SetAnalysis(value); }
  void SetInDisplay(unsigned long index, bool value);
  Stringy GetWindowTitle(unsigned long index) const;
  void MarkForAnalysis(unsigned long index);
  void InvalidateFingerprints();
  void FlushDirty(const Site& site);
  bool FilesMissing() const;

  // The index of the file's first entry (the count when it has none); also
  // stored in the file.
  unsigned long StartFile(MessageFile& file);
  void AdviceStart(MessageFile& file, unsigned long index, const Range<unsigned long>& range,
                   unsigned long parentIndex, bool analysis, bool leaf, bool urgent,
                   const InspectionFingerprint& fingerprint, bool multiActionGroup, const unsigned long& id);
  void AdviceEnd(unsigned long index, unsigned long end, const MessageFlags& flags);
  void RestoreAdvice(MessageFile& file, unsigned long index, const Range<unsigned long>& range,
                     unsigned long parentIndex, const MessageFlags& flags, const InspectionFingerprint& fingerprint,
                     const unsigned long& id, bool leaderOnly) override;

  // Completes an entry of a re-read content file: range end, the old
  // notation's state (by message id) and its type bit.
  // Through a MergeAdvisoryReceiver, committed (notation restore).
  void ReReadContentFile(MessageFile& file, bool keepNotations) override;
  void AdviceTransferEnd(bool analysis, bool oldAnalysis, bool isTemplate, bool action, const NotationHolder& holder,
                         unsigned long index, unsigned long end);
  // Feeds the receiver's file through an AdviceListMaker in 1024-byte
  // chunks; false when a stop was requested first. Any failure while
  // reading, a file of 4 GiB or more included, becomes MessageFileError.
  bool ReadAdviceFile(AdviceListReceiver& receiver);
  static bool (*s_stopRequested)();

  void UpdateRelevance(MessageLocation& entry, unsigned long index, const GuardResult& result, bool targeted,
                       bool failed, bool expired);
  void EasyBackgroundAdvice(MessageFile& file, unsigned long index, bool relevant,
                            const InspectionFingerprint& fingerprint, bool multiActionGroup, bool targeted,
                            bool failed, bool expired);

  // Evaluates one message now (the first leaf or group leader of the site
  // with that id; by Site*, only complete and relevant ones) and stores the
  // result. A MessageFileError removes the file; other exceptions pass on.
  void EvaluateRemedonRelevance(const ConstData& siteUrl, const ConstData& idText);
  void EvaluateRemedonRelevance(const Site* site, unsigned long id);

  // Removes the file's run; never throws.
  void Problematic(MessageFile& file, bool fromWalk);

  bool IsMultiActionGroupLeader(unsigned long index) const;
  // NoGroupLeader when the climb ends without one.
  const MessageLocation& GetMultiActionGroupLeader(unsigned long index) const;
  bool IsLeafOrGroupLeader(const MessageLocation& entry, unsigned long index) const;
  bool GetGroupFromId(unsigned long id, const URL& siteUrl, InspectorGroupData* out, void (*yield)());

  // The relevant-action rule.
  void AddRelevantAction(bool suppress, bool relevant, MessageLocation& entry, unsigned long index);

private:
  AdviceList() = default;
  // RelevantMessage on the entry, the result stored; a MessageFileError
  // makes the file problematic with problematicText.
  void EvaluateNow(unsigned long index, const char* problematicText, unsigned long id);
  // Problematic after the client log entry logText + file name +
  // " remedon " + id.
  void Problematic(MessageFile& file, bool fromWalk, const char* logText, unsigned long id);
  bool IsGroupCandidate(const MessageLocation& entry, unsigned long id, const URL& siteUrl) const;
  // The index of the file's first entry, the count when it has none: at
  // once from the file's entry count and stored index while they hold, by
  // a walk otherwise.
  std::uint32_t FirstIndexOf(const MessageFile& file) const;

  static AdviceList* instance;

  AdviceEntries m_location;
  bool m_changed = false;
  std::uint32_t m_changeCount = 0;
  std::vector<AdviceListReceiver*> m_receivers;
  // GetGroupFromId's last answer.
  unsigned long m_groupCacheIndex = 0xFFFFFFFF;
  unsigned long m_groupCacheId = 0;
};
