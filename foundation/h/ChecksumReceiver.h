// The system's 32-bit CRC, the one that guards compressed files, file items,
// archives and gathered files and that names a site by the checksum of its URL.
//
// It is the non-reflected CRC-32 known as CRC-32/BZIP2: polynomial
// 0x04C11DB7 taken most significant bit first, register preset to
// 0xFFFFFFFF, final value complemented, no reflection of input or output.
// The CRC of no bytes is 0; of the text 123456789 it is 0xFC891918.
//
// Two forms give identical results: ChecksumReceiver, which byte producers
// feed as a DataReceiver, and the free functions StartCRC, ReceiveCRC and
// FinalCRC on a caller's 32-bit register. Nothing here throws. Pieces of 64
// bytes or more are folded by carry-less multiplication where the processor
// has it (looked up once), all else through tables built at compile time;
// the register is the same either way. Any thread may use any of this at any
// time; one ChecksumReceiver object serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Data.h"
#include "DataReceiver.h"

class ChecksumReceiver : public DataReceiver {
public:
  ChecksumReceiver() { Reset(); }

  // Starts a new sum: register 0xFFFFFFFF, not finished.
  void Reset() {
    m_crc = 0xFFFFFFFFu;
    m_finished = false;
  }

  // Folds each byte of the view, in order, into the register.
  void Receive(ConstData bytes) override;

  // The sum: the first call after a reset complements the register, later
  // calls return the same value. Bytes received after GetSum fold into the
  // complemented register, so a caller resets before a new sum.
  const std::uint32_t& GetSum() {
    if (!m_finished) {
      m_crc = ~m_crc;
      m_finished = true;
    }
    return m_crc;
  }

  // One step of the CRC: the register after folding in byte b,
  // (crc << 8) XOR table[(crc >> 24) XOR b].
  static std::uint32_t FactorByte(std::uint32_t crc, u8 b);

private:
  std::uint32_t m_crc;
  bool m_finished;
};

// The same CRC on a register the caller keeps.
// crc = 0xFFFFFFFF.
void StartCRC(std::uint32_t& crc);
// Folds count bytes into crc.
void ReceiveCRC(std::uint32_t& crc, const unsigned char* bytes, std::size_t count);
// Complements crc, giving the sum.
void FinalCRC(std::uint32_t& crc);

// The CRC of a whole file, read in blocks of 32768 bytes. Returns 1 with the
// sum in crc when the file was read to its end; returns 0 with crc untouched
// for a null path or a file that cannot be opened for reading, and 0 with an
// unfinished value in crc when a read fails part way.
int CalcCRC(const char* path, std::uint32_t& crc);
