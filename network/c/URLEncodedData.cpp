#include "URLEncodedData.h"

#include "URLEncoder.h"

namespace {

// The value the byte at p stands for, and the position after it: a "%" with
// two hexadecimal digits inside the text is one escaped byte, anything else is
// itself.
u8 NextDecoded(const u8*& p, const u8* end) {
  const ByteSet& hex = Ascii::HexDigits();
  if (*p == '%' && end - p >= 3 && hex.Contains(p[1]) && hex.Contains(p[2])) {
    u8 value = static_cast<u8>(Ascii::HexDigitValue(p[1]) * 16 + Ascii::HexDigitValue(p[2]));
    p += 3;
    return value;
  }
  return *p++;
}

}  // namespace

bool URLEncodedData::IsEncodedIn(const ByteSet& allowed) const { return URLEncoder::IsEncoded(m_text, allowed); }

void URLEncodedData::DecodeInto(Buffer& out) const {
  URLDecoder decoder;
  ConstBuffer in(m_text);
  decoder(in, out);
  if (!out.Exhausted()) decoder.Flush(out);
}

bool operator==(const URLEncodedData& a, const URLEncodedData& b) {
  ConstData x = a.EncodedText();
  ConstData y = b.EncodedText();
  const u8* p = x.m_start;
  const u8* q = y.m_start;
  for (;;) {
    if (p == x.m_end || q == y.m_end) return p == x.m_end && q == y.m_end;
    if (NextDecoded(p, x.m_end) != NextDecoded(q, y.m_end)) return false;
  }
}
