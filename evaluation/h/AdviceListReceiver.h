// AdviceListReceiver: the base of the receivers that turn a walk over a
// content file into entries of the advice list.
//
// It follows the walk as a DigestReceiver and keeps the advice-list index of
// the message being read (base + messages started), its parent's and the
// parent that the next started message takes. The advice list is told of
// every receiver alive (the constructor registers, the destructor
// unregisters); when a run of indices is removed, AdjustIndices moves the
// receiver's indices down, or, when one was inside the removed run, marks
// the receiver released (and, unless the removal came from the walk itself,
// restarts the background walk). A released receiver ignores later
// removals.
//
// context: the one InspectorContext that every evaluation of the agent uses,
// or null when none has been made. Written once on the main thread at
// start-up, read on the main thread.
#pragma once

#include <cstdint>

#include "Data.h"
#include "DigestReceiver.h"
#include "MessageFile.h"
#include "Stopwatch.h"

class AdviceList;
class InspectorContext;
class MessageFile;
class SiteMap;
struct InspectorRemedonData;

class AdviceListReceiver : public DigestReceiver {
public:
  // Registers with the advice list.
  explicit AdviceListReceiver(AdviceList& list);
  // Also starts on the file (StartFile).
  AdviceListReceiver(AdviceList& list, MessageFile& file);
  ~AdviceListReceiver() override;

  virtual void StartFile(MessageFile& file) { m_file = &file; }
  virtual void EndFile() {}
  virtual void ReleaseAll() { m_released = true; }
  virtual void Commit() {}
  virtual void FinishMessage() {}
  virtual void AbandonMessage() {}
  virtual void PrepareForOptimizations() {}

  void Reset() override;
  void Start(std::uint32_t position) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

  virtual void AdjustIndices(unsigned long first, unsigned long last, bool fromWalk);

  std::uint32_t AdviceListIndex() const { return m_currentIndex; }
  std::uint32_t ParentAdviceListIndex() const { return m_parentIndex; }
  MessageFile* File() const { return m_file; }
  bool Released() const { return m_released; }
  bool ParentIsRelevant() const;
  bool ParentIsMultiActionGroup() const;

  // Decimal digits from the start up to the first non-digit; 0 for empty
  // text or a value above 255.
  static std::uint8_t ConstDataToUint8(ConstData text);
  // Decimal digits with blanks skipped; 0 for empty text, any other
  // character or a value above 4294967295.
  static std::uint32_t ConstDataToUint32(ConstData text);
  // The whole periods p in t, rounded toward minus infinity (p above zero).
  static std::int64_t tfloor(const TimeInterval& t, const TimeInterval& p);

  static InspectorContext* context;
  static Stopwatch backgroundTimer;
  // A message was started since the last end.
  static bool gotStart;

protected:
  char m_text[256] = {};
  std::uint32_t m_textFill = 0;
  MessageFile* m_file = nullptr;
  std::uint32_t m_childParent = 0;
  std::uint32_t m_parentIndex = 0;
  std::uint32_t m_messagesStarted = 0;
  std::uint32_t m_baseIndex = 0;
  std::uint32_t m_currentIndex = 0;
  SideLinedState m_sideLined;
  bool m_released = false;
  AdviceList* m_adviceList;
};

// Feeds a content file through a line maker and a message maker into an
// advice-list receiver, with the receiver's file hooks around the walk.
class AdviceListMaker {
public:
  explicit AdviceListMaker(AdviceListReceiver& receiver)
      : m_receiver(receiver), m_message(receiver), m_lines(m_message) {}

  void StartFile(MessageFile& file);
  void Receive(ConstData data) { m_lines.Receive(data); }
  void End();
  void Reset() { m_receiver.Reset(); }
  void ReleaseAll() { m_receiver.ReleaseAll(); }

private:
  AdviceListReceiver& m_receiver;
  MessageMaker m_message;
  LineMaker m_lines;
};

// The engine's readers of content messages (null arguments give false).
// From data's index onward, the first complete entry of a site whose site
// map entry is siteMap (relevant, when relevantOnly) that is a leaf or a
// group leader.
bool FRGetRemedonProperties(const void* siteMap, InspectorRemedonData* data, bool relevantOnly);
// The header size of data's message (its body offset minus its start).
bool FRGetRemedonHeaderSize(InspectorRemedonData* data);
// Reads the header-size bytes of data's message into its buffer.
bool FRGetRemedonHeaderData(InspectorRemedonData* data);
