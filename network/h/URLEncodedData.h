// URLEncodedData: a range of URL text that is already percent-encoded.
//
// It marks text that the builder copies unchanged and that URL parts hand out
// without decoding. It owns nothing: the text it views must outlive it. Two
// ranges compare equal when their decoded bytes are equal, so %41, %61 and a
// compare as the bytes A, a and a; a "%" not followed by two hexadecimal
// digits stands for itself.
#pragma once

#include "Ascii.h"
#include "Buffer.h"
#include "Data.h"

class URLEncodedData {
public:
  URLEncodedData() = default;
  explicit URLEncodedData(ConstData encoded) : m_text(encoded) {}

  ConstData EncodedText() const { return m_text; }
  bool IsEmpty() const { return m_text.Empty(); }
  // Every byte is in the set or is "%".
  bool IsEncodedIn(const ByteSet& allowed) const;

  // Decodes the whole range into out with a fresh decoder, then writes what an
  // escape cut at the end left behind when out still has room. An out at least
  // as long as the range always takes the whole result.
  void DecodeInto(Buffer& out) const;

private:
  ConstData m_text;
};

bool operator==(const URLEncodedData& a, const URLEncodedData& b);
inline bool operator!=(const URLEncodedData& a, const URLEncodedData& b) { return !(a == b); }
