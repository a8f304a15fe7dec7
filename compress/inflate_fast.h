// The deflate decoder's fast loop (RFC 1951, 3.2.5): decodes literals and matches of one Huffman
// block while the input has a margin left and the output has not reached its limit, so that no
// iteration needs an input or output check of its own. InflateState2 runs it, and decodes the
// rest (the last bytes of the input, block ends at the output limit) with a careful loop.
//
// How it stays fast: a 64-bit bit buffer refilled once per iteration without a branch (one
// unaligned word load); one table lookup per literal or length (with its extra bits) and one per
// distance (with its extra bits), two for codes longer than the primary bits; the next litlen
// entry is looked up before the current output is written, so the table load overlaps it; up to
// three literals per refill; match copies 8 or 16 bytes at a time, overlapping ones included,
// with a source in the ring's other half found without a branch. On x86 a copy compiled for BMI2
// (shifts by a register without flag dependencies) runs when the CPU has it, chosen once at run
// time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/inflate_tables.h"

namespace qx::inflate {

// The bit buffer after a word refill holds at least this many bits (56 to 63).
constexpr uint32_t kRefilledBits = 56;

// Bytes of input the loop needs at the start of an iteration beyond the input pointer: a refill
// loads 8 bytes at the pointer and advances it by at most 7, once per iteration.
constexpr ptrdiff_t kFastInputMargin = 16;

// A match copy stores whole words: its stores end at most this many bytes after its start (48
// for the shortest matches, 16 past the end of the longest).
constexpr uint32_t kMatchStoreReach = kMaxMatchLength + 16;

// Bytes an iteration may write past the output limit when it starts just before it: a match.
constexpr uint32_t kFastOutputOverrun = kMatchStoreReach;

// The output lies in a ring of this many bytes: a match whose source would start before the
// ring continues from the ring's end (the decoder fills the ring's two 32 KB halves in turn).
constexpr uint32_t kRingBytes = 2 * kMaxMatchDistance;

// The decoding state the loop takes over and hands back.
struct FastLoopState {
  const uint8_t* in;         // next input byte to load into the bit buffer
  const uint8_t* inFastEnd;  // the loop runs while in <= inFastEnd
  uint64_t bitBuf;           // unconsumed bits, next bit lowest; bits above bitsLeft zero or
                             // the bytes at in
  uint32_t bitsLeft;         // valid bits in bitBuf
  uint8_t* out;              // next output byte
  uint8_t* outLimit;         // the loop runs while out < outLimit
  uint8_t* ring;             // start of the output ring
};

// The current block's lookup tables (compress/inflate_tables.h) and their primary bits. The fast
// loop needs the standard primary bits (kLitlenPrimaryBits, kDistancePrimaryBits), which
// buildTable gives when asked for them.
struct CodeTables {
  const uint32_t* litlen;
  uint32_t litlenBits;
  const uint32_t* distance;
  uint32_t distanceBits;
};

enum class FastLoopEnd {
  kLimit,       // the input margin or the output limit was reached
  kEndOfBlock,  // the end-of-block code was consumed
  kBadCode,     // an invalid litlen or distance code: nothing of it was written
};

// Decodes from *s until a limit, the end of the block or a bad code, and updates *s.
// Requires: in + kFastInputMargin readable for every in <= inFastEnd; the 32,768 bytes of
// history before out in the ring, out < ring + kRingBytes; outLimit + kFastOutputOverrun writable;
// tables with the standard primary bits.
FastLoopEnd runFastLoop(FastLoopState* s, const CodeTables& tables);

// Copies a match inside the ring, with the result of a byte-by-byte copy: a source that would
// start before the ring continues from the ring's end. Stores reach up to kMatchStoreReach
// bytes past out.
// Requires: out + kMatchStoreReach <= ring + kRingBytes + kFastOutputOverrun; dist <= 32,768.
void copyMatchInRing(uint8_t* ring, uint8_t* out, uint32_t dist, uint32_t length);

}  // namespace qx::inflate
