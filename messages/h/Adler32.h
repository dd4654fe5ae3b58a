// Adler32: the check value of a zlib stream (RFC 1950), computed sixteen
// bytes at a time with SSSE3 where the processor has it (looked up once),
// else by zlib's own adler32. Both give zlib's value for every length and
// alignment; the compressed file reader checks its streams with it, so
// that zlib need not.
#pragma once

#include <cstddef>
#include <cstdint>

// The check value after adding count bytes to adler (1 for no bytes).
std::uint32_t Adler32(std::uint32_t adler, const unsigned char* bytes, std::size_t count);
// The same through zlib, and through the vector code (only where
// Adler32VectorAvailable() is true); declared so that each can be checked.
std::uint32_t Adler32ByZlib(std::uint32_t adler, const unsigned char* bytes, std::size_t count);
std::uint32_t Adler32ByVectors(std::uint32_t adler, const unsigned char* bytes, std::size_t count);
bool Adler32VectorAvailable();
