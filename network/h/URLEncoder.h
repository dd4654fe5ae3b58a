// Streaming percent-encoding of URL components (RFC 2396 section 2.4).
//
// URLEncoder copies the bytes of its allowed set and writes every other byte
// as "%" and two lower-case hexadecimal digits; URLDecoder turns every "%"
// followed by two hexadecimal digits (either case) back into its byte and
// copies any other "%" literally with the bytes after it. Both are filters:
// they move bytes from a ConstBuffer into a Buffer, stop when either runs out
// and keep a half-written or half-read escape in their state, so the next call
// (or Flush) continues it. Neither allocates.
//
// The character classes are the RFC 2396 sets each URL part may hold
// unescaped. Each holds the ASCII letters and digits and the characters listed
// beside it; no class holds a control byte, the blank, a byte above 126, or
// any of " < > # [ ] \ ^ ` { | }, and only the two PlusPercent classes hold
// "%". They are built once, on first use, and shared by every thread.
#pragma once

#include <cstdint>

#include "Ascii.h"
#include "Buffer.h"
#include "DataReceiver.h"
#include "Exceptions.h"

// A URL text, or the encoded form of one, whose length plus one would not fit
// in 32 bits.
DECLARE_EXCEPTION(URLTooLong, DebuggableException);

class URLEncoder final : public DataFilter {
public:
  explicit URLEncoder(const ByteSet& allowed) : m_allowed(allowed) {}

  using DataFilter::operator();
  // Encodes as much of in as fits into out; an escape cut by a full out is
  // completed by the next call or by Flush.
  void operator()(ConstBuffer& in, Buffer& out) override;
  // Writes the hexadecimal digits still pending, as far as out has room.
  void Flush(Buffer& out);

  // The length of text plus 2 for every byte outside allowed; URLTooLong when
  // that count plus one does not fit in 32 bits.
  static std::uint32_t EncodedLength(ConstData text, const ByteSet& allowed);
  // True when every byte is in allowed or is "%" (the bytes after a "%" are
  // not inspected); true for the empty text.
  static bool IsEncoded(ConstData text, const ByteSet& allowed);

  static const ByteSet& Unreserved();             // ! ' ( ) * - . _ ~
  static const ByteSet& PChar();                  // ! $ & ' ( ) * + , - . : = @ _ ~
  static const ByteSet& PCharNoColon();           // ! $ & ' ( ) * + , - . = @ _ ~
  static const ByteSet& UricNoSlash();            // ! $ & ' ( ) * + , - . : ; = ? @ _ ~
  static const ByteSet& Uric();                   // ! $ & ' ( ) * + , - . / : ; = ? @ _ ~
  static const ByteSet& Regname();                // ! $ & ' ( ) * + , - . : ; = @ _ ~
  static const ByteSet& UserInfo();               // ! $ & ' ( ) * + , - . : ; = _ ~
  static const ByteSet& RelSegment();             // ! $ & ' ( ) * + , - . ; = @ _ ~
  static const ByteSet& RelPChar();               // the same set as PCharNoColon
  static const ByteSet& RelSegmentPlusPercent();  // RelSegment and "%"
  static const ByteSet& RelPCharPlusPercent();    // RelPChar and "%"

private:
  const ByteSet& m_allowed;
  u8 m_pendingByte = 0;
  u8 m_pendingHexDigits = 0;  // digits of m_pendingByte still to write: 0, 1 or 2
};

class URLDecoder final : public DataFilter {
public:
  enum State : std::int32_t {
    Copying = 0,          // between escapes
    AfterPercent = 1,     // "%" read, nothing written for it
    AfterFirstDigit = 2,  // "%" and the digit in m_firstDigit read
    PercentWritten = 3,   // a "%" that began no escape written; m_firstDigit still to write
  };

  URLDecoder() = default;

  using DataFilter::operator();
  // Decodes as much of in as fits into out. An out at least as long as in
  // never overflows. A call that starts inside an escape with out already
  // full may throw DataOverflow; nothing is consumed or lost then.
  void operator()(ConstBuffer& in, Buffer& out) override;
  // Writes what a pending escape left behind ("%", or "%" and its one digit),
  // as far as out has room.
  void Flush(Buffer& out);

  State GetState() const { return m_state; }

private:
  State m_state = Copying;
  u8 m_firstDigit = 0;
};
