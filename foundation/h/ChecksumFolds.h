// The two ways the CRC-32/BZIP2 register is folded over bytes, behind
// ChecksumReceiver and the free CRC functions, which pick one once per
// process: carry-less multiplication (PCLMULQDQ) where the processor has
// it, otherwise sixteen lookup tables. Both give exactly the register that
// the byte-at-a-time step gives, for every length and alignment; they are
// declared here so that each can be checked on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Data.h"

// The register after folding count bytes in with the tables.
std::uint32_t FoldByTables(std::uint32_t crc, const u8* bytes, std::size_t count);
// The same with carry-less multiplication; only where
// CarrylessMultiplyAvailable() is true (elsewhere it uses the tables).
std::uint32_t FoldByCarrylessMultiply(std::uint32_t crc, const u8* bytes, std::size_t count);
// True where this processor has PCLMULQDQ and SSE4.1.
bool CarrylessMultiplyAvailable();
