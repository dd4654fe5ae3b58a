// AnswerReceiver: copies the answer lines of one key out of a results file
// whose blocks run in ascending key order.
//
// A line belongs to the key when its first 40 bytes hold a ':' and begin
// with the key in decimal followed by a byte that is not a digit ("12: ",
// "12m: ", "12e: "); those lines, with their breaks, go to the output. A line
// that begins with a number at least as large as the key throws
// NoMoreAnswers: the blocks of later keys have begun. GetLastSeek() is then
// the offset where that line begins (after the last break received in every
// case), from which the copy of the next key goes on. Other lines, and lines
// without a ':' among their first 40 bytes, are skipped.
#pragma once

#include <cstdint>

#include "DataReceiver.h"
#include "Exceptions.h"

DECLARE_EXCEPTION(NoMoreAnswers, DebuggableException);

class AnswerReceiver : public LineReceiver {
public:
  static constexpr std::uint32_t kStartSize = 40;

  AnswerReceiver(LineReceiver& output, unsigned long key);

  void Start(std::uint32_t position) override;
  void Receive(ConstData bytes) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t) override {}

  unsigned long GetLastSeek() const { return m_lastSeek; }

private:
  void ClearLine();
  // The buffer holds a ':': decide the line.
  void Decide(ConstData piece, std::uint32_t heldBefore);

  LineReceiver& m_output;
  std::uint32_t m_key;
  char m_keyText[12];
  std::uint32_t m_keyLength;
  std::uint32_t m_lastSeek = 0;
  char m_start[kStartSize];
  std::uint32_t m_held = 0;
  bool m_copy = false;
  bool m_skip = false;
};
