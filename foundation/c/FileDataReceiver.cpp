#include "FileDataReceiver.h"

namespace {

constexpr std::size_t kFilterArea = 256;

}  // namespace

void FileDataReceiver::Receive(ConstData bytes) { m_writer << bytes; }

// The filter's output goes on in steps of one area, so no part of a long
// piece is dropped. A step in which the filter neither reads nor writes ends
// the piece, so a filter that holds its input back cannot loop forever.
void FileLineReceiver::Receive(ConstData bytes) {
  ConstBuffer in(bytes);
  while (!in.Exhausted()) {
    u8 area[kFilterArea];
    Buffer out(area, sizeof area);
    const u8* before = in.m_next;
    m_filter(in, out);
    if (out.UsedLength() > 0) m_receiver.Receive(out.Written());
    if (in.m_next == before && out.UsedLength() == 0) break;
  }
}
