// The codec of the certificate and CRL set forms: one DER element
// [1] IMPLICIT SET OF, identifier octet 0xA1, a definite length of one to
// five octets, then the elements' encodings back to back in DER SET OF
// order (ascending as byte strings; on an equal common prefix the shorter
// first). An empty set is the two octets 0xA1 0x00.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Buffer.h"
#include "Data.h"

namespace der_set_of {

// The size of the element around contents of that length; 0 when the
// length does not fit four length octets.
std::size_t WrittenSize(std::size_t contentLength);
// Writes the element around the encodings (sorted here) at the cursor and
// advances it. The buffer must hold WrittenSize bytes: anything less is a
// caller's error that stops the process.
void Write(Buffer& out, std::vector<std::string> encodings);
// The contents of the element at the start of bytes, and the rest after it
// through rest; false on an empty range, another identifier, an indefinite
// or too long a length, or contents that run past the end.
bool Open(ConstData bytes, ConstData& contents, ConstData& rest);

}  // namespace der_set_of
