/*
 * Gives callers shared default receivers and a copying filter, each built on the first call and
 * reused after that. The filter's overloads for plain data wrap it in local cursors and end in the
 * form taking two cursors, which copies input to output.
 */
#include "DataReceiver.h"

namespace {

// The base filter can only be made by a derived class; this one adds nothing.
class CopyingFilter final : public DataFilter {};

}  // namespace

DataReceiver& DataReceiver::ignore() {
  static DataReceiver instance;
  return instance;
}

LineReceiver& LineReceiver::ignore() {
  static LineReceiver instance;
  return instance;
}

DataFilter& DataFilter::copy() {
  static CopyingFilter instance;
  return instance;
}

void DataFilter::operator()(ConstBuffer& in, Buffer& out) { out << in; }

// Both cursors are local, so the caller is not told how much was read or written.
void DataFilter::operator()(ConstData in, Data out) {
  if (in.Empty() || out.Empty()) return;
  ConstBuffer source(in);
  Buffer target(out);
  (*this)(source, target);
}

void DataFilter::operator()(ConstBuffer& in, Data out) {
  if (out.Empty()) return;
  Buffer target(out);
  (*this)(in, target);
}

void DataFilter::operator()(ConstData in, Buffer& out) {
  if (in.Empty()) return;
  ConstBuffer source(in);
  (*this)(source, out);
}
