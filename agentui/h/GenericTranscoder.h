// Streaming conversion between UTF-8 and UTF-32: the decoder
// GenericTranscoder<UTF32, UTF8> and the encoder GenericTranscoder<UTF8, UTF32>.
//
// A transcoder is a receiver of one encoding that passes the text on, in the
// other, to a target receiver it does not own; the target must outlive it.
// Input may come in any chunks: a UTF-8 sequence cut by a chunk end is
// completed by the next chunk. Output goes through a fixed 4096-byte buffer,
// handed on when full and at the end of every chunk.
//
// The decoder accepts every sequence whose bit pattern is that of a one- to
// four-byte form and does not check the value further: overlong forms,
// surrogate values and values up to 21 bits pass. Anything else (a lead byte
// 0xF8 to 0xFF, a stray continuation byte, a sequence broken by another
// byte, a text ending inside a sequence) throws InvalidTextEncoding. The
// encoder throws InvalidTextEncoding for a surrogate value (0xD800 to 0xDFFF)
// or a value of 0x110000 or more. After a throw the stream is abandoned.
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "UTextReceiver.h"

// The text is not valid in its encoding.
DECLARE_SIGNAL(InvalidTextEncoding);

template <class To, class From>
class StreamTranscoder : public UTextReceiver<From> {
 public:
  explicit StreamTranscoder(UTextReceiver<To>& target) : m_target(&target) {}

 protected:
  UTextReceiver<To>* m_target;
};

template <class To, class From>
class GenericTranscoder;

template <>
class GenericTranscoder<UTF32, UTF8> : public StreamTranscoder<UTF32, UTF8> {
 public:
  explicit GenericTranscoder(UTextReceiver<UTF32>& target) : StreamTranscoder(target) {}

  void Start() override;
  void Receive(ConstArrayOf<unsigned char> chunk) override;
  void ReceiveEnd() override;

 private:
  unsigned m_pendingCount = 0;  // bytes of a sequence cut by the last chunk's end
  unsigned char m_pending[3] = {};
};

template <>
class GenericTranscoder<UTF8, UTF32> : public StreamTranscoder<UTF8, UTF32> {
 public:
  explicit GenericTranscoder(UTextReceiver<UTF8>& target) : StreamTranscoder(target) {}

  void Start() override;
  void Receive(ConstArrayOf<std::uint32_t> chunk) override;
  void ReceiveEnd() override;
};
