/*
 * Decodes base64 text that may arrive in pieces cut anywhere, because leftover bits stay in the
 * decoder between calls. Start clears those bits, and Receive passes each piece through an 80-byte
 * buffer to the next receiver until the piece is used up.
 */
#include "Base64Decoder.h"

bool Base64Decoder::TableIsCorrect() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<signed char, 256> expected{};
  for (auto& entry : expected) entry = -1;
  for (int i = 0; i < 64; ++i) expected[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return expected == characterValues;
}

void Base64Decoder::operator()(ConstBuffer& in, Buffer& out) {
  while (in.m_next < in.m_end) {
    const signed char value = characterValues[*in.m_next++];
    // A negative entry marks a character outside the alphabet, such as a line break or '='; it
    // adds no bits.
    if (value < 0) continue;
    m_bits = (m_bits << 6) | static_cast<std::uint32_t>(value);
    m_bitCount = static_cast<unsigned char>(m_bitCount + 6);
    // "TW" gives 19 and 22, so 12 bits holding 1238; shifting right by 4 yields 77, 'M', and 4
    // bits wait.
    if (m_bitCount >= 8) {
      m_bitCount = static_cast<unsigned char>(m_bitCount - 8);
      out << static_cast<unsigned char>(m_bits >> m_bitCount);
      if (out.Exhausted()) return;
    }
  }
}

void Base64DecodingDataMaker::Start(std::uint32_t) {
  m_decoder.Reset();
  Out().Start();
}

void Base64DecodingDataMaker::Receive(ConstData text) {
  DataReceiver& out = Out();
  ConstBuffer in(text);
  while (!in.Exhausted()) {
    BufferOfSize<80> decoded;
    m_decoder(in, decoded);
    if (decoded.UsedLength() > 0) out.Receive(decoded.Written());
  }
}

void Base64DecodingDataMaker::ReceiveEnd(std::uint32_t) { Out().ReceiveEnd(); }
