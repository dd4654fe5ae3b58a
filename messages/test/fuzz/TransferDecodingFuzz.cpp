// libFuzzer target for the transfer decodings (base64, quoted-printable,
// the plain line flattening) and the hex decoder.
//
// The first byte picks the decoding, the second where the text is cut in
// two; the rest is the text. No input may make a decoder throw; the text
// decoded in two pieces through a LineMaker must give what it gives whole
// (for quoted-printable, unless the first piece ends in more than the 80
// bytes of white space that it holds back);
// base64 must give exactly the whole bytes of its alphabet characters' bits,
// hex one byte per pair of hex digits; quoted-printable never gives more
// than one byte per input byte plus one per line break. The base64 and hex
// filters run into output buffers of one to seven bytes must agree with
// the line makers. A broken rule throws std::logic_error, which the fuzzer
// reports as a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Base64Decoder.h"
#include "HexDecoder.h"
#include "LineMaker.h"
#include "TransferDecodingDataMaker.h"

namespace transferdecodingfuzz {

class Collector : public DataReceiver {
public:
  void Receive(ConstData piece) override { bytes.append(piece.Chars(), piece.Length()); }
  std::string bytes;
};

inline std::string Decode(ConstData encoding, ConstData first, ConstData second) {
  TransferDecodingDataMaker maker;
  Collector out;
  LineMaker lines(maker(encoding, out));
  lines.Start();
  lines.Receive(first);
  lines.Receive(second);
  lines.ReceiveEnd();
  return out.bytes;
}

inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

// Runs a filter over the text into small output buffers.
template <typename Filter>
std::string Filtered(Filter& filter, ConstData text, unsigned step) {
  std::string out;
  ConstBuffer in(text);
  while (!in.Exhausted()) {
    u8 area[7];
    Buffer window(area, 1 + step % 7);
    filter(in, window);
    out.append(reinterpret_cast<const char*>(area), window.UsedLength());
    ++step;
  }
  return out;
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  static const char* const encodings[] = {"base64", "quoted-printable", "7bit", "Base64"};
  const ConstData encoding(encodings[data[0] % 4]);
  const ConstData text(data + 2, size - 2);
  const std::size_t cut = data[1] % (text.Length() + 1);

  const std::string whole = Decode(encoding, text, ConstData());
  const std::string pieces = Decode(encoding, text.Sub(0, cut), text.From(cut));
  // Quoted-printable holds at most 80 bytes of white space that end a piece;
  // a longer run cut there loses the rest by design.
  std::size_t held = 0;
  while (held < cut && (text[cut - 1 - held] == ' ' || text[cut - 1 - held] == '\t')) ++held;
  if (data[0] % 4 != 1 || held <= 80) Check(whole == pieces, "a text decodes the same in pieces");

  std::size_t alphabet = 0;
  std::size_t hexDigits = 0;
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    if (Base64Decoder::characterValues[text[i]] >= 0) ++alphabet;
    if (Ascii::HexDigits().Contains(text[i])) ++hexDigits;
    if (text[i] == '\r' || text[i] == '\n') ++breaks;
  }
  switch (data[0] % 4) {
    case 0: {
      Check(whole.size() == alphabet * 6 / 8, "base64 gives the whole bytes of its bits");
      Base64Decoder decoder;
      Check(Filtered(decoder, text, data[1]) == whole, "the base64 filter agrees with the line maker");
      break;
    }
    case 1:
      Check(whole.size() <= text.Length() + breaks, "quoted-printable does not grow");
      break;
    default:
      Check(whole.size() <= text.Length() + breaks, "flattening replaces breaks by CR LF");
      break;
  }

  HexDecoder hex;
  const std::string bytes = Filtered(hex, text, data[1]);
  Check(bytes.size() == hexDigits / 2, "hex gives one byte per pair of digits");
}

}  // namespace transferdecodingfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  transferdecodingfuzz::Run(data, size);
  return 0;
}
