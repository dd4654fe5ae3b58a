// BufferFiller: the DataReceiver that collects a stream, through a filter,
// into a fixed Buffer.
//
// Its owner binds it to a buffer and a filter (usually DataFilter::copy())
// and hands it out. Start empties the buffer (its end stays); each piece runs
// through the filter once into the free part of the buffer, and what does not
// fit is dropped, so the buffer keeps a prefix of the filtered stream.
// ReceiveEnd unbinds both: a filler must be bound again before its next use.
// An unbound filler discards what it is fed.
#pragma once

#include "Buffer.h"
#include "DataReceiver.h"

class BufferFiller : public DataReceiver {
public:
  BufferFiller() = default;

  void Start() override;
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override;

  Buffer* m_buffer = nullptr;
  DataFilter* m_filter = nullptr;
};
