#include "ExtensibleArray.h"

#include "Bits.h"

#include <cstdint>
#include <new>

namespace {

constexpr std::uint64_t kOffsetLimit = 0xFFFFFFFFu;  // byte offsets are 32-bit

}  // namespace

ExtensibleArrayBase::ExtensibleArrayBase(unsigned elementSize, Data firstSection)
    : m_elementSize(elementSize), m_initialSize(0), m_length(0), m_sections{} {
  std::size_t length = firstSection.Length();
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", elementSize > 0);
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", length > 0 && length <= kOffsetLimit);
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", length % elementSize == 0);
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", reinterpret_cast<std::uintptr_t>(firstSection.m_start) % 8 == 0);
  m_initialSize = static_cast<std::uint32_t>(length);
  m_sections[0] = firstSection.m_start;
}

ExtensibleArrayBase::~ExtensibleArrayBase() { FreeSectionsFrom(1); }

std::uint32_t ExtensibleArrayBase::SectionNumber(std::uint32_t offset) const {
  // The index of the highest one bit of offset / initialSize + 1, which stays
  // below 2^32 because the first section holds at least one byte.
  return Bits::LastZero(static_cast<std::uint32_t>(~(offset / m_initialSize + 1)));
}

void* ExtensibleArrayBase::Allocate(unsigned elementSize) {
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", elementSize == m_elementSize);
  std::uint64_t offset = std::uint64_t{m_length} * m_elementSize;
  // The new element's end must stay a 32-bit offset, and its section one of the 24.
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", offset + m_elementSize <= kOffsetLimit);
  std::uint32_t k = SectionNumber(static_cast<std::uint32_t>(offset));
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", k < kSections);
  if (m_sections[k] == nullptr) m_sections[k] = ::operator new(static_cast<std::size_t>(SectionSize(k)));
  ++m_length;
  return static_cast<u8*>(m_sections[k]) + Remainder(static_cast<std::uint32_t>(offset), k);
}

void ExtensibleArrayBase::Release(void*) { Release(std::size_t{1}); }

void ExtensibleArrayBase::Release(std::size_t n) {
  KLD_CONTAINER_ASSERT("c/ExtensibleArray.cpp", n <= m_length);
  m_length -= static_cast<std::uint32_t>(n);
  std::uint64_t remaining = std::uint64_t{m_length} * m_elementSize;
  // Keep room for twice what remains, when that doubling fits 32 bits.
  if (remaining <= 0x7FFFFFFFu) FreeSectionsFrom(SectionNumber(static_cast<std::uint32_t>(2 * remaining)) + 1);
}

void ExtensibleArrayBase::ReleaseAll() {
  m_length = 0;
  FreeSectionsFrom(1);
}

void ExtensibleArrayBase::FreeSectionsFrom(std::uint32_t first) {
  for (std::uint32_t k = first; k < kSections && m_sections[k] != nullptr; ++k) {
    ::operator delete(m_sections[k]);
    m_sections[k] = nullptr;
  }
}
