// AdviceListReceiver: the base of the receivers that turn a walk over a
// content file into entries of the advice list. It follows the digest
// nesting (DigestReceiver) and keeps, for each started message, its advice
// list index (base index of the file's run + messages started) and its
// parent's index.
//
// context: the one InspectorContext that every evaluation of the agent uses,
// or null when none has been made. Written once on the main thread at
// start-up, read on the main thread.
//
// A receiver working on a file registers with the advice list; when a run
// of indices is removed, AdjustIndices moves its indices down, or, when one
// was inside the removed run, releases the receiver (and, unless the removal
// came from the walk itself, restarts the background walk).
//
// AdviceListMaker feeds a content file's bytes through a line maker and a
// message maker into one such receiver. Main thread only.
#pragma once

#include <cstdint>

#include "Data.h"
#include "DigestReceiver.h"
#include "Instant.h"
#include "MessageFile.h"
#include "Stopwatch.h"

class AdviceList;
class InspectorContext;

class AdviceListReceiver : public DigestReceiver {
public:
  // Not registered.
  AdviceListReceiver() = default;
  explicit AdviceListReceiver(AdviceList& list);
  // Registered, working on file at index (base, current and parents alike).
  AdviceListReceiver(MessageFile* file, std::uint32_t index);
  ~AdviceListReceiver() override;

  virtual void StartFile(MessageFile& file) { m_file = &file; }
  virtual void EndFile() {}
  virtual void ReleaseAll() { m_released = true; }
  virtual void Commit() {}
  virtual void PrepareForOptimizations() {}

  void Reset() override;
  void Start(std::uint32_t position) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

  virtual void AdjustIndices(unsigned long first, unsigned long last, bool fromWalk);

  // Null once released.
  MessageFile* GetMessageFile() const { return m_released ? nullptr : m_file; }
  MessageFile* File() const { return m_file; }
  std::uint32_t GetIndex() const { return m_currentIndex; }
  std::uint32_t AdviceListIndex() const { return m_currentIndex; }
  std::uint32_t ParentAdviceListIndex() const { return m_parentIndex; }
  bool Released() const { return m_released; }
  bool ParentIsRelevant() const;
  bool ParentIsMultiActionGroup() const;

  // Decimal digits from the start up to the first other byte; 0 for an
  // empty text or a value above 255.
  static std::uint8_t ConstDataToUint8(ConstData text);
  // Decimal digits, blanks skipped; 0 for an empty text, any other byte or
  // a value above 4294967295.
  static std::uint32_t ConstDataToUint32(ConstData text);
  // t / p rounded toward minus infinity (p above zero).
  static std::int64_t tfloor(const TimeInterval& t, const TimeInterval& p);

  // The clock of the evaluation periods: backgroundTimer's reading, or
  // s_backgroundNow's when a test set one.
  static TimeInterval BackgroundTime();

  static InspectorContext* context;
  static Stopwatch backgroundTimer;
  static TimeInterval (*s_backgroundNow)();
  static bool gotStart;

protected:
  AdviceList* m_list = nullptr;
  MessageFile* m_file = nullptr;
  std::uint32_t m_childParent = 0;
  std::uint32_t m_parentIndex = 0;
  std::uint32_t m_messagesStarted = 0;
  std::uint32_t m_baseIndex = 0;
  std::uint32_t m_currentIndex = 0;
  SideLinedState m_sideLinedState;
  bool m_released = false;

private:
  bool m_registered = false;
};

class AdviceListMaker {
public:
  explicit AdviceListMaker(AdviceListReceiver& receiver)
      : m_receiver(receiver), m_message(receiver), m_lines(m_message) {}

  // The receiver's StartFile, Reset and PrepareForOptimizations; the line
  // maker starts at byte 0.
  void StartFile(MessageFile& file);
  void Receive(ConstData data) { m_lines.Receive(data); }
  // Ends the lines, then the receiver's Commit and ReleaseAll.
  void End();
  void Reset() { m_receiver.Reset(); }
  void ReleaseAll() { m_receiver.ReleaseAll(); }

  AdviceListReceiver& m_receiver;
  MessageMaker m_message;
  LineMaker m_lines;
};
