#include "PercentEncoding.h"

#include <memory>

#include "URLEncoder.h"

namespace {

const ByteSet& StoredValueSet() {
  static const ByteSet set = ByteSet(Ascii::Alphanumeric_()).Add(' ').Add('-');
  return set;
}

// One decoding step into a buffer as long as the text, without a flush.
Stringy DecodeWithoutFlush(ConstData text) {
  if (text.Empty()) return Stringy();
  std::unique_ptr<u8[]> bytes(new u8[text.Length()]);
  Buffer out(bytes.get(), text.Length());
  ConstBuffer in(text);
  URLDecoder decoder;
  decoder(in, out);
  return Stringy(bytes.get(), out.UsedLength());
}

}  // namespace

Stringy PercentEncode(const ConstData& text) {
  if (text.Empty()) return Stringy();
  const ByteSet& allowed = StoredValueSet();
  // The exact length, so a hostile size is refused before anything is made.
  std::uint32_t length = URLEncoder::EncodedLength(text, allowed);
  std::unique_ptr<u8[]> bytes(new u8[length]);
  Buffer out(bytes.get(), length);
  ConstBuffer in(text);
  URLEncoder encoder(allowed);
  encoder(in, out);
  return Stringy(bytes.get(), out.UsedLength());
}

Stringy PercentDecode(const ConstData& text) { return DecodeWithoutFlush(text); }

Stringy URLToStringy(ConstData text) { return DecodeWithoutFlush(text); }
