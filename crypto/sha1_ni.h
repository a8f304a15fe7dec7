// SHA-1's compression function on the x86 SHA extensions (SHA1RNDS4, SHA1NEXTE, SHA1MSG1,
// SHA1MSG2), which crypto/sha1.cpp chooses at run time when the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// True when this build carries the code and the processor reports the SHA extensions with the
// SSSE3 and SSE4.1 instructions the code also uses.
bool sha1NiPresent();

// Compresses nBlocks consecutive 64-byte blocks at p into the chaining words.
// Requires: sha1NiPresent().
void sha1NiCompressBlocks(uint32_t state[5], const uint8_t* p, size_t nBlocks);

// Compresses one block given as its 16 message words. Requires: sha1NiPresent().
void sha1NiCompressWords(uint32_t state[5], const uint32_t w[16]);

}  // namespace qx
