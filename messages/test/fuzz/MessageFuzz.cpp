// libFuzzer target for the message reader, the content type reader and the
// multipart splitter, chained as a whole message tree is read.
//
// Any input may be refused only with MessageNestingTooDeep (containers past
// the nesting bound) or DataOverflow (an overlong micalg name). Reading it
// in pieces, cut at places the input picks, must give exactly what reading
// it whole gives, both for the tree of parts and for the calls a message
// receiver sees; those calls come in the documented order; and the values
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

  const std::vector<std::string> events = Events({input});
  Check(events == Events(pieces), "the receiver sees the same calls whatever the pieces");
  Check(!events.empty() && events.front() == "start 0", "a message starts at 0");
  Check(events.back() == "end " + std::to_string(size), "a message ends at the end of the input");
  for (const std::string& event : events) Check(event.rfind("error", 0) != 0, "receiver calls come in order");
}

}  // namespace messagefuzz

// The corpus replay in the test program defines KLD_FUZZ_REPLAY and calls
// messagefuzz::Run, so that several replays can share one program.
#ifndef KLD_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  messagefuzz::Run(data, size);
  return 0;
}
#endif
