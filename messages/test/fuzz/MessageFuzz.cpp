// libFuzzer target for the message reader, the content type reader, the
// multipart splitter and the nested-part maker, chained as a whole message
// tree (multipart bodies and encapsulated messages inside one another) is
// read.
//
// Any input may be refused only with MessageNestingTooDeep (containers past
// the nesting bound) or DataOverflow (an overlong micalg name). Reading it
// in pieces, cut at places the input picks, must give exactly what reading
// it whole gives, both for the tree of parts and for the calls a message
// receiver sees; MessagePartMaker must read the same tree as the plain
// chain of makers and splitters, and release every splitter, also after a
// refusal; those calls come in the documented order; and the values
// and bodies together never hold more bytes than the input (nothing is
// invented or duplicated). A broken rule throws std::logic_error, which the
// fuzzer reports as a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "../MimeWalk.h"

namespace messagefuzz {

inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

// The tree of parts, or the name of the refusal.
inline std::string ReadTree(const std::string& input, const std::vector<std::string>& pieces, std::size_t& bytes) {
  try {
    mimetest::Walker walker(input);
    const std::vector<mimetest::Part> parts = walker.Read(pieces);
    bytes = 0;
    for (const mimetest::Part& part : parts) {
      bytes += part.body.size();
      for (const auto& field : part.fields) bytes += field.second.size();
    }
    return mimetest::Describe(parts);
  } catch (const MessageNestingTooDeep&) {
    return "refused: nesting";
  } catch (const DataOverflow&) {
    return "refused: overflow";
  }
}

// The same tree read through MessagePartMaker, or the name of the refusal.
inline std::string ReadParts(const std::string& input, const std::vector<std::string>& pieces) {
  mimetest::PartWalker walker(input);
  std::string tree;
  try {
    tree = mimetest::Describe(walker.Read(pieces));
    Check(walker.OpenContainers() == 0 && walker.OpenSplitters() == 0, "a whole tree leaves no level open");
  } catch (const MessageNestingTooDeep&) {
    tree = "refused: nesting";
  } catch (const DataOverflow&) {
    tree = "refused: overflow";
  }
  walker.Reset();
  Check(walker.OpenContainers() == 0 && walker.OpenSplitters() == 0, "Reset releases every splitter");
  return tree;
}

inline std::vector<std::string> Events(const std::vector<std::string>& pieces) {
  mimetest::MessageTrace trace;
  MessageMaker maker(trace);
  LineMaker lines(maker);
  mimetest::Feed(lines, pieces);
  return trace.Events();
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Cut points taken from the input itself, so the fuzzer explores them.
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (start < size) {
    const std::size_t length = 1 + (size ? data[i++ % size] % 17 : 0);
    pieces.push_back(input.substr(start, length));
    start += length;
  }

  std::size_t wholeBytes = 0;
  std::size_t pieceBytes = 0;
  const std::string whole = ReadTree(input, {input}, wholeBytes);
  const std::string cut = ReadTree(input, pieces, pieceBytes);
  Check(whole == cut, "a message read in pieces reads as a whole");
  if (whole.rfind("refused", 0) != 0) Check(wholeBytes <= size, "values and bodies hold no more bytes than the input");

  // The part maker bounds every kind of container alike, the plain chain
  // counts splitters and encapsulations apart: where either refuses, the
  // two readings may differ.
  const std::string parts = ReadParts(input, pieces);
  if (whole.rfind("refused", 0) != 0 && parts.rfind("refused", 0) != 0) {
    Check(parts == whole, "the part maker reads the tree the makers read");
  }

  const std::vector<std::string> events = Events({input});
  Check(events == Events(pieces), "the receiver sees the same calls whatever the pieces");
  Check(!events.empty() && events.front() == "start 0", "a message starts at 0");
  Check(events.back() == "end " + std::to_string(size), "a message ends at the end of the input");
  for (const std::string& event : events) Check(event.rfind("error", 0) != 0, "receiver calls come in order");
}

}  // namespace messagefuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  messagefuzz::Run(data, size);
  return 0;
}
