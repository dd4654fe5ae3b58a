// LineFlattener: the LineReceiver that turns lines back into one byte stream,
// putting a fixed text in place of every line break.
//
// The line texts pass through unchanged and in their pieces; each line break,
// whatever its bytes were, becomes the flattener's break text (CR, LF, CR LF,
// one blank or nothing). Start and ReceiveEnd start and end the byte
// receiver. ReceiveEnd also unbinds it: the owner binds the flattener again,
// with operator(), before each stream. An unbound flattener discards what it
// is fed.
#pragma once

#include "Data.h"
#include "DataReceiver.h"

class LineFlattener : public LineReceiver {
public:
  // The break texts.
  static const ConstData cr;
  static const ConstData lf;
  static const ConstData crlf;
  static const ConstData space;
  static const ConstData nothing;

  LineFlattener() = default;
  LineFlattener(ConstData lineBreak, DataReceiver& out) : m_lineBreak(lineBreak), m_receiver(&out) {}

  // Binds the break text and the receiver; returns the flattener to feed.
  LineReceiver& operator()(ConstData lineBreak, DataReceiver& out) {
    m_lineBreak = lineBreak;
    m_receiver = &out;
    return *this;
  }

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

  ConstData m_lineBreak;
  DataReceiver* m_receiver = nullptr;

private:
  DataReceiver& Out() const { return m_receiver ? *m_receiver : DataReceiver::ignore(); }
};
