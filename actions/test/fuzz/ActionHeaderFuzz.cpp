// libFuzzer target for action message headers: the bytes are read as a
// message (line maker, message maker) into the action field receiver, whose
// clauses hold when their text is "true". The reader stops once the receiver
// wants no more; it may refuse the bytes only with DataOverflow (an overlong
// micalg name). Texts must stay within their buffers and the clause count
// within its limit; a broken rule throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ActionFieldReceiver.h"
#include "Data.h"
#include "ActionParameterTable.h"
#include "LineMaker.h"
#include "MessageMaker.h"

namespace actionheaderfuzz {

class RuleGuard : public GuardReceiverBase {
public:
  void Reset() override { m_text.clear(); }
  void Receive(ConstData bytes) override {
    if (m_text.size() < 4096) m_text.append(bytes.Chars(), bytes.Length());
  }
  void Test() override { m_result = m_text == "true"; }
  bool Result() override { return m_result; }

private:
  std::string m_text;
  bool m_result = true;
};

inline void Run(const std::uint8_t* data, std::size_t size) {
  ActionParameterTable table;
  ActionData record;
  record.m_parameters = &table;
  RuleGuard guard;
  ActionFieldReceiver receiver(record, (size & 1) != 0, &guard);
  MessageMaker maker(receiver);
  LineMaker lines(maker);
  lines.Start();
  try {
    std::size_t start = 0;
    while (start < size && receiver.MoreInput()) {
      std::size_t end = start;
      while (end < size && data[end] != '\n') ++end;
      if (end < size) ++end;
      lines.Receive(ConstData(data + start, end - start));
      start = end;
    }
    lines.ReceiveEnd();
  } catch (const DataOverflow&) {
  }
  if (record.m_resultCode > 200) throw std::logic_error("clause count past its limit");
  if (record.m_progressText.UsedLength() > 4096 || record.m_uiLine.UsedLength() > 32)
    throw std::logic_error("text past its buffer");
  for (unsigned long i = 0; i < table.GetCount(); ++i)
    if (table.GetEntry(i).Find('=') <= 0) throw std::logic_error("parameter without a name");
}

}  // namespace actionheaderfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  actionheaderfuzz::Run(data, size);
  return 0;
}
