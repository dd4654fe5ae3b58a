/*
 * Owns the text of one URL as a heap block with a 32-bit length and no terminating NUL. Copies and
 * assignments from text go through Assign, while moves hand over the block and leave the source
 * null with length 0, which is also how an empty URL is held.
 */
#include "URL.h"

#include <cstring>
#include <utility>

#include "URLInfo.h"

namespace {

// Tested before the cast, which would otherwise cut a longer length down to its low 32 bits.
std::uint32_t CheckedLength(ConstData text) {
  if (text.Length() >= UINT32_MAX) throw URLTooLong();
  return static_cast<std::uint32_t>(text.Length());
}

}  // namespace

URL::URL(ConstData text) { Assign(text); }

URL::URL(const URL& other) { Assign(other.TextWithFragment()); }

URL::URL(URL&& other) noexcept
    : m_text(std::exchange(other.m_text, nullptr)), m_length(std::exchange(other.m_length, 0)) {}

URL::~URL() { delete[] m_text; }

URL& URL::operator=(const URL& other) {
  if (this != &other) Assign(other.TextWithFragment());
  return *this;
}

URL& URL::operator=(URL&& other) noexcept {
  if (this != &other) {
    delete[] m_text;
    m_text = std::exchange(other.m_text, nullptr);
    m_length = std::exchange(other.m_length, 0);
  }
  return *this;
}

URL& URL::operator=(ConstData text) {
  Assign(text);
  return *this;
}

// The text may lie inside this URL's own block.
void URL::Assign(ConstData text) {
  std::uint32_t length = CheckedLength(text);
  if (length == 0) {
    delete[] m_text;
    m_text = nullptr;
    m_length = 0;
  } else if (length <= m_length) {
    std::memmove(m_text, text.m_start, length);
    m_length = length;
  } else {
    // The new block is filled before the old one is freed, because the text may point into the old
    // one; if the allocation throws, the URL keeps its value.
    unsigned char* block = new unsigned char[length];
    std::memcpy(block, text.m_start, length);
    delete[] m_text;
    m_text = block;
    m_length = length;
  }
}

bool operator==(const URL& a, const URL& b) {
  if (a.TextWithFragment() == b.TextWithFragment()) return true;
  return URLInfo(a) == URLInfo(b);
}
