// The push interfaces that every parser of the system is built from.
//
// A producer hands bytes to a DataReceiver in pieces of any size (a piece may
// be empty): Start, any number of Receive calls, ReceiveEnd. A LineReceiver
// gets the same stream already cut into lines: the bytes of the current line
// (perhaps in several pieces; a line break never falls inside a piece), then
// one ReceiveLineBreak per break with the byte range of the break itself.
// Positions are 32-bit byte offsets from the start of the stream. Every
// default does nothing, so a receiver fills in only the slots it needs.
//
// A DataFilter transforms bytes from the unread part of a ConstBuffer into the
// free part of a Buffer, advancing both as far as it gets; it may stop early
// when the output is full and may keep state between calls. The base version
// copies. A filter that overrides the virtual operator() should add
// `using DataFilter::operator();` so that the view adapters stay visible.
//
// The ignore receivers and the copying filter are process-wide objects built
// on first use (thread-safe); they keep no state, so any thread may use them.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "Data.h"
#include "Range.h"

class DataReceiver {
public:
  virtual ~DataReceiver() = default;

  // A new stream begins.
  virtual void Start() {}
  // The next bytes of the stream, in order; the piece may be empty.
  virtual void Receive(ConstData) {}
  // The stream is complete.
  virtual void ReceiveEnd() {}

  // A receiver that discards everything, for parts of a stream nobody wants.
  static DataReceiver& ignore();
};

class LineReceiver {
public:
  virtual ~LineReceiver() = default;

  // The stream begins at this byte position.
  virtual void Start(std::uint32_t /*position*/) {}
  // Bytes of the current line; a line may arrive in several pieces.
  virtual void Receive(ConstData) {}
  // The current line ends with the break bytes at [first, last) (one or two
  // bytes). The last line of a stream may end without a break.
  virtual void ReceiveLineBreak(Range<std::uint32_t> /*lineBreak*/) {}
  // The stream ended; position is that of the byte after the last one.
  virtual void ReceiveEnd(std::uint32_t /*position*/) {}

  // A line receiver that discards everything.
  static LineReceiver& ignore();
};

class DataFilter {
public:
  // Transforms bytes from the unread part of in into the free part of out,
  // advancing both as far as the filter gets. The base version copies
  // min(unread, free) bytes.
  virtual void operator()(ConstBuffer& in, Buffer& out);

  // Adapters over plain views; each runs the filter once. How far the filter
  // got on a plain view is not reported back: use the cursor forms for that.
  // Does nothing when in or out is empty.
  void operator()(ConstData in, Data out);
  // Does nothing when out is empty; in advances.
  void operator()(ConstBuffer& in, Data out);
  // Does nothing when in is empty; out advances.
  void operator()(ConstData in, Buffer& out);

  // A plain copying filter.
  static DataFilter& copy();

protected:
  // Filters are statics or members, never deleted through this base.
  DataFilter() = default;
  DataFilter(const DataFilter&) = default;
  DataFilter& operator=(const DataFilter&) = default;
  ~DataFilter() = default;
};
