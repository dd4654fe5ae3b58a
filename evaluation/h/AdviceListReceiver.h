// AdviceListReceiver: the base of the receivers that turn a walk over a
// content file into entries of the advice list.
//
// context: the one InspectorContext that every evaluation of the agent uses,
// or null when none has been made. Written once on the main thread at
// start-up, read on the main thread.
//
// A receiver working on a file registers with the advice list; when a run
// of indices is removed, AdjustIndices moves its index down, or, when it was
// inside the removed run, makes it give up its file (and, unless the
// removal came from the walk itself, restarts the background walk).
#pragma once

#include <cstdint>

class InspectorContext;
class MessageFile;

class AdviceListReceiver {
public:
  AdviceListReceiver() = default;
  // Registers with the advice list.
  explicit AdviceListReceiver(MessageFile* file, std::uint32_t index = 0);
  virtual ~AdviceListReceiver();
  AdviceListReceiver(const AdviceListReceiver&) = delete;
  AdviceListReceiver& operator=(const AdviceListReceiver&) = delete;

  virtual void AdjustIndices(unsigned long first, unsigned long last, bool fromWalk);

  MessageFile* GetMessageFile() const { return m_file; }
  std::uint32_t GetIndex() const { return m_index; }

  static InspectorContext* context;

protected:
  MessageFile* m_file = nullptr;
  std::uint32_t m_index = 0;
  bool m_registered = false;
};
