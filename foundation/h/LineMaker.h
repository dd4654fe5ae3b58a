// LineMaker: the DataReceiver that cuts a byte stream into lines and line
// breaks for a LineReceiver.
//
// CR and LF are break bytes, recognised in pairs: CR LF and LF CR are one
// break of two bytes, CR CR and LF LF are two breaks. A break byte is reported
// only once the next byte is known, so a pair split between two Receive calls
// is still one break; ReceiveEnd reports a break byte still pending. The text
// of a line is passed on in the pieces in which it arrives, never empty and
// never containing a break byte. Positions count the bytes of the stream from
// the position given to Start, in 32 bits.
//
// A maker is reusable: each Start begins a fresh stream. An unbound maker (no
// line receiver set) discards what it is fed.
#pragma once

#include <cstdint>

#include "DataReceiver.h"

class LineMaker : public DataReceiver {
public:
  LineMaker() = default;
  explicit LineMaker(LineReceiver& out) : m_out(&out) {}

  // Position 0 (or p), no pending break, then the line receiver's Start.
  void Start() override { Start(0); }
  void Start(std::uint32_t p);
  void Receive(ConstData data) override;
  // Reports a pending one-byte break, then the line receiver's ReceiveEnd.
  void ReceiveEnd() override;

  LineReceiver* m_out = nullptr;
  // Byte position of the next byte.
  std::uint32_t m_position = 0;
  // 0, or the byte that would complete the pending break (LF after a CR, CR
  // after an LF).
  u8 m_partner = 0;

private:
  LineReceiver& Out() const { return m_out ? *m_out : LineReceiver::ignore(); }
};
