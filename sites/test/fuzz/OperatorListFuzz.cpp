// libFuzzer target for the operator list of an action site's masthead.
//
// The first byte chooses percent decoding (its low bit); the rest is the
// list. Every operator read must have a sequence number from 1 to
// 2147483647 and non-empty cn, type and dbname, be found again by its
// dbname and sequence number, and survive a copy unchanged. A broken rule
// throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "MastheadOperatorSet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool decode = data[0] & 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  MastheadOperatorSet set;
  const bool loaded = set.LoadMastheadOperatorSet(text, size - 1, decode);
  if (!loaded && set.Count() != 0) throw std::logic_error("operators from a text that is no list");
  for (unsigned long i = 0; i < set.Count(); ++i) {
    const MastheadOperator& op = set.Operator(i);
    if (op.seq == 0 || op.seq > 2147483647u) throw std::logic_error("a sequence number out of range");
    if (op.cn.GetLength() == 0 || op.type.GetLength() == 0 || op.dbname.GetLength() == 0) {
      throw std::logic_error("an operator with an empty value");
    }
    if (!set.ContainsOperator(op.dbname) || set.FindOperator(op.seq).seq != op.seq) {
      throw std::logic_error("an operator not found again");
    }
  }
  MastheadOperatorSet copy;
  copy = set;
  if (!(copy == set)) throw std::logic_error("a copy that differs");
  try {
    set.Operator(set.Count());
    throw std::logic_error("an index past the end accepted");
  } catch (const BadOperatorIndex&) {
  }
  return 0;
}
