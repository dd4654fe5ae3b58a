// libFuzzer target for the masthead reader: the content below the
// signature, read by the masthead maker into a header set and a part
// locator, and the whole signed read.
//
// Below the signature the reader may refuse a masthead only with
// NotAMasthead, MessageNestingTooDeep or DataOverflow (an overlong micalg
// name); every part range it records lies inside the input, first byte not
// after its end; the lists stay within their bound. The whole read may throw any of its errors but must not
// accept an unsigned input. A broken rule throws std::logic_error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Data.h"
#include "LineMaker.h"
#include "Masthead.h"
#include "MessageNestingTooDeep.h"

namespace {

void CheckRange(const MastheadPartRange& range, std::size_t size) {
  if (range.first > range.end || range.end > size) throw std::logic_error("part range outside the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MastheadHeaderSet headers;
  GuardReceiverBase guard;
  MastheadHeaderSetMaker maker(guard);
  MastheadPartSet parts;
  MastheadPartLocator locator;
  MessageMaker partMaker(locator(parts));
  MastheadMaker masthead;
  MessageMaker content(masthead(maker(headers, 2), partMaker));
  LineMaker lines(content);
  try {
    lines.Start(0);
    lines.Receive(ConstData(data, size));
    lines.ReceiveEnd();
  } catch (const NotAMasthead&) {
  } catch (const MessageNestingTooDeep&) {
  } catch (const DataOverflow&) {
  }
  CheckRange(parts.image, size);
  CheckRange(parts.description, size);
  CheckRange(parts.operatorList, size);
  if (headers.GetOmitCount() > cMaximumMastheadListEntries || headers.GetPropertyCount() > cMaximumMastheadListEntries)
    throw std::logic_error("list past its bound");

  static const std::string path = [] {
    char pattern[] = "/tmp/kldmastheadfuzz.XXXXXX";
    int descriptor = mkstemp(pattern);
    if (descriptor != -1) close(descriptor);
    return std::string(pattern);
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  Masthead whole;
  bool accepted = false;
  try {
    whole.Load(FileLocation(path.c_str()), FileLocation(path.c_str()), guard);
    accepted = true;
  } catch (...) {
  }
  if (accepted || whole.IsAuthorized()) throw std::logic_error("an unsigned masthead was accepted");
  return 0;
}
