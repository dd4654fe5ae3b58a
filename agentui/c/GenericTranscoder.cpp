/*
 * Converts text between UTF-8 and 32-bit code points as a stream: Start, then Receive for each
 * chunk, then ReceiveEnd, with the results passed on to m_target. Output gathers in a stack buffer
 * that is handed over when it runs short of room and at the end of each chunk. The decoder also
 * carries state between chunks: the bytes of a character that a chunk boundary has split.
 */
#include "GenericTranscoder.h"

namespace {

constexpr std::size_t kOutputBytes = 4096;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// --- decoder -----------------------------------------------------------------

void GenericTranscoder<UTF32, UTF8>::Start() {
  // Bytes left by an earlier run must not join the new text.
  m_pendingCount = 0;
  m_target->Start();
}

void GenericTranscoder<UTF32, UTF8>::Receive(ConstArrayOf<unsigned char> chunk) {
  if (chunk.Empty()) return;
  std::uint32_t area[kOutputBytes / sizeof(std::uint32_t)];
  BufferOf<std::uint32_t> output(area, area + sizeof area / sizeof area[0]);
  ConstBufferOf<unsigned char> input(chunk);

  unsigned char b[4];
  unsigned taken = m_pendingCount;
  // At most three bytes wait here, since four either decode or throw.
  for (unsigned i = 0; i < taken; ++i) b[i] = m_pending[i];
  m_pendingCount = 0;

  // Takes bytes until count are there; false (the bytes kept pending) when
  // the chunk ends first.
  auto take = [&](unsigned count) {
    while (taken < count) {
      if (!input.Unfinished()) {
        // If a chunk ends after the bytes E2 82, both are saved, and AC at the start of the next
        // chunk completes the character.
        for (unsigned i = 0; i < taken; ++i) m_pending[i] = b[i];
        m_pendingCount = taken;
        return false;
      }
      b[taken++] = input.Take();
    }
    return true;
  };

  while (taken > 0 || input.Unfinished()) {
    if (output.Room() == 0) {
      m_target->Receive(output.Written());
      output.Clear();
    }
    if (!take(1)) break;
    std::uint32_t unit;
    // The length is found by trying one, two, three and then four bytes, so a bad first byte
    // throws only once four are there, or in ReceiveEnd if the text stops sooner.
    if (b[0] < 0x80) {
      unit = b[0];
    } else {
      if (!take(2)) break;
      if ((b[0] & 0xE0) == 0xC0 && IsContinuation(b[1])) {
        unit = std::uint32_t(b[0] & 0x1F) << 6 | (b[1] & 0x3F);
      } else {
        if (!take(3)) break;
        if ((b[0] & 0xF0) == 0xE0 && IsContinuation(b[1]) && IsContinuation(b[2])) {
          // In hex, E2 82 AC gives 2000 | 80 | 2C = 20AC.
          unit = std::uint32_t(b[0] & 0x0F) << 12 | std::uint32_t(b[1] & 0x3F) << 6 | (b[2] & 0x3F);
        } else {
          if (!take(4)) break;
          if ((b[0] & 0xF8) == 0xF0 && IsContinuation(b[1]) && IsContinuation(b[2]) && IsContinuation(b[3])) {
            unit = std::uint32_t(b[0] & 0x07) << 18 | std::uint32_t(b[1] & 0x3F) << 12 |
                   std::uint32_t(b[2] & 0x3F) << 6 | (b[3] & 0x3F);
          } else {
            throw InvalidTextEncoding();
          }
        }
      }
    }
    output.Put(unit);
    taken = 0;
  }
  if (output.m_count) m_target->Receive(output.Written());
}

void GenericTranscoder<UTF32, UTF8>::ReceiveEnd() {
  if (m_pendingCount) throw InvalidTextEncoding();
  m_target->ReceiveEnd();
}

// --- encoder -----------------------------------------------------------------

void GenericTranscoder<UTF8, UTF32>::Start() { m_target->Start(); }

void GenericTranscoder<UTF8, UTF32>::Receive(ConstArrayOf<std::uint32_t> chunk) {
  if (chunk.Empty()) return;
  unsigned char area[kOutputBytes];
  BufferOf<unsigned char> output(area, area + sizeof area);
  for (const std::uint32_t c : chunk) {
    // One code point takes up to four bytes.
    if (output.Room() < 4) {
      m_target->Receive(output.Written());
      output.Clear();
    }
    // The mask clears the low 11 bits, so the surrogates D800 to DFFF all match, while 1D800 keeps
    // its high bit and passes.
    if ((c & 0x1FF800) == 0xD800 || c >= 0x110000) throw InvalidTextEncoding();
    if (c < 0x80) {
      output.Put(static_cast<unsigned char>(c));
    } else if (c < 0x800) {
      // E9 becomes C3 A9: the upper bits, 3, go into the lead byte and the low six bits, 29, into
      // the next.
      output.Put(static_cast<unsigned char>(0xC0 | c >> 6));
      output.Put(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      output.Put(static_cast<unsigned char>(0xE0 | c >> 12));
      output.Put(static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F)));
      output.Put(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else {
      output.Put(static_cast<unsigned char>(0xF0 | c >> 18));
      output.Put(static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F)));
      output.Put(static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F)));
      output.Put(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    }
  }
  if (output.m_count) m_target->Receive(output.Written());
}

void GenericTranscoder<UTF8, UTF32>::ReceiveEnd() { m_target->ReceiveEnd(); }
