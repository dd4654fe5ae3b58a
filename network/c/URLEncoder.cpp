/*
 * Converts between raw bytes and percent escapes, working from an input buffer to an output buffer
 * that may each run out at any point. Both converters keep their position inside an escape as
 * member state, so a later call with more input or room carries on where the last one stopped. The
 * decoder needs a Flush after the last input to release an unfinished escape, and the encoder
 * needs one only if the output filled up inside an escape. The byte classes say which bytes the
 * encoder leaves alone.
 */
#include "URLEncoder.h"

namespace {

// Letters, digits and the given characters.
ByteSet ClassOf(const char* others) {
  ByteSet set;
  set.AddRange('A', 'Z').AddRange('a', 'z').AddRange('0', '9').Add(others);
  return set;
}

constexpr const char* kPCharNoColon = "!$&'()*+,-.=@_~";
constexpr const char* kRelSegment = "!$&'()*+,-.;=@_~";

bool HasRoom(const Buffer& out) { return out.m_next != out.m_end; }

}  // namespace

void URLEncoder::operator()(ConstBuffer& in, Buffer& out) {
  for (;;) {
    // The pending count is the number of hex digits still owed. A space with two bytes of room
    // writes "%2" and leaves one owed, and the next call begins with the "0".
    if (m_pendingHexDigits == 2) {
      if (!HasRoom(out)) return;
      out << Ascii::HexDigit(m_pendingByte >> 4);
      m_pendingHexDigits = 1;
    }
    if (m_pendingHexDigits == 1) {
      if (!HasRoom(out)) return;
      out << Ascii::HexDigit(m_pendingByte & 0x0F);
      m_pendingHexDigits = 0;
    }
    for (;;) {
      if (in.m_next == in.m_end || !HasRoom(out)) return;
      m_pendingByte = *in.m_next++;
      if (!m_allowed.Contains(m_pendingByte)) break;
      out << m_pendingByte;
    }
    out << '%';
    m_pendingHexDigits = 2;
  }
}

void URLEncoder::Flush(Buffer& out) {
  ConstBuffer nothing;
  (*this)(nothing, out);
}

std::uint32_t URLEncoder::EncodedLength(ConstData text, const ByteSet& allowed) {
  // Counted in 64 bits so that the additions cannot wrap before the limit is tested. With PChar,
  // "a b" counts 3 + 2 = 5, for "a%20b".
  std::uint64_t length = text.Length();
  for (const u8* p = text.m_start; p != text.m_end; ++p) {
    if (!allowed.Contains(*p)) length += 2;
  }
  if (length >= UINT32_MAX) throw URLTooLong();
  return static_cast<std::uint32_t>(length);
}

// A '%' passes whatever follows it, and an empty text passes too.
bool URLEncoder::IsEncoded(ConstData text, const ByteSet& allowed) {
  for (const u8* p = text.m_start; p != text.m_end; ++p) {
    if (*p != '%' && !allowed.Contains(*p)) return false;
  }
  return true;
}

const ByteSet& URLEncoder::Unreserved() {
  static const ByteSet set = ClassOf("!'()*-._~");
  return set;
}

// Lacks '/', '?' and ';', which would end a path component or its name; they are escaped when they
// occur in raw text. '%' is missing as well, so a raw "50%" becomes "50%25".
const ByteSet& URLEncoder::PChar() {
  static const ByteSet set = ClassOf("!$&'()*+,-.:=@_~");
  return set;
}

const ByteSet& URLEncoder::PCharNoColon() {
  static const ByteSet set = ClassOf(kPCharNoColon);
  return set;
}

const ByteSet& URLEncoder::UricNoSlash() {
  static const ByteSet set = ClassOf("!$&'()*+,-.:;=?@_~");
  return set;
}

const ByteSet& URLEncoder::Uric() {
  static const ByteSet set = ClassOf("!$&'()*+,-./:;=?@_~");
  return set;
}

const ByteSet& URLEncoder::Regname() {
  static const ByteSet set = ClassOf("!$&'()*+,-.:;=@_~");
  return set;
}

// Has no '@', since a raw one would be taken for the end of the user information.
const ByteSet& URLEncoder::UserInfo() {
  static const ByteSet set = ClassOf("!$&'()*+,-.:;=_~");
  return set;
}

const ByteSet& URLEncoder::RelSegment() {
  static const ByteSet set = ClassOf(kRelSegment);
  return set;
}

const ByteSet& URLEncoder::RelPChar() {
  static const ByteSet set = ClassOf(kPCharNoColon);
  return set;
}

const ByteSet& URLEncoder::RelSegmentPlusPercent() {
  // Letting '%' through keeps existing escapes intact while a colon is still escaped.
  static const ByteSet set = ClassOf(kRelSegment).Add('%');
  return set;
}

const ByteSet& URLEncoder::RelPCharPlusPercent() {
  static const ByteSet set = ClassOf(kPCharNoColon).Add('%');
  return set;
}

// Every byte is written before the input byte it stands for is taken, so a
// DataOverflow leaves both buffers and the state as they were.
void URLDecoder::operator()(ConstBuffer& in, Buffer& out) {
  const ByteSet& hex = Ascii::HexDigits();
  for (;;) {
    switch (m_state) {
      case Copying:
        if (in.m_next == in.m_end || !HasRoom(out)) return;
        if (*in.m_next == '%') {
          ++in.m_next;
          m_state = AfterPercent;
        } else {
          out << *in.m_next++;
        }
        break;
      // The next byte is only looked at until it proves to be a digit. In "%%41" the first '%' is
      // written as itself and the second starts a fresh escape, giving "%A".
      case AfterPercent:
        if (in.m_next == in.m_end) return;
        m_firstDigit = *in.m_next;
        if (hex.Contains(m_firstDigit)) {
          ++in.m_next;
          m_state = AfterFirstDigit;
        } else {
          out << '%';
          m_state = Copying;
        }
        break;
      case AfterFirstDigit:
        if (in.m_next == in.m_end) return;
        if (hex.Contains(*in.m_next)) {
          out << static_cast<u8>(Ascii::HexDigitValue(m_firstDigit) * 16 + Ascii::HexDigitValue(*in.m_next));
          ++in.m_next;
          m_state = Copying;
        } else {
          out << '%';
          m_state = PercentWritten;
        }
        break;
      case PercentWritten:
        // The room checked in Copying covered one byte, and the '%' has used it, so the digit that
        // follows needs its own check.
        if (!HasRoom(out)) return;
        out << m_firstDigit;
        m_state = Copying;
        break;
    }
  }
}

// Writes an escape cut off by the end of input as plain text: "%4" comes out as '%' and then '4'.
// If only the '%' fits, the digit waits for another call.
void URLDecoder::Flush(Buffer& out) {
  while (m_state != Copying && HasRoom(out)) {
    switch (m_state) {
      case AfterPercent:
        out << '%';
        m_state = Copying;
        break;
      case AfterFirstDigit:
        out << '%';
        m_state = PercentWritten;
        break;
      case PercentWritten:
        out << m_firstDigit;
        m_state = Copying;
        break;
      case Copying:
        break;
    }
  }
}
