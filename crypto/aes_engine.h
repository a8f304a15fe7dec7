// The AES block function (FIPS-197) behind one interface, with two implementations: the
// table-driven one, portable and always present, and one on the processor's AES instructions
// (x86 AES-NI), chosen at run time when the CPU has them. Both give identical results on every
// input; Rijndael2 builds on whichever is active.
//
// An engine expands a key into a schedule of its own layout and runs the bulk ECB and CBC loops
// over whole runs of blocks, so that the hardware engine can keep several independent blocks in
// flight (ECB both ways, CBC decryption). `in` and `out` may be the same storage; the CBC `chain`
// enters as the IV and leaves as the last ciphertext block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Room for any schedule: one 16-byte round key per round plus the initial one, 14 rounds at most.
constexpr int kAesMaxScheduleWords = 4 * (14 + 1);

struct AesEngine {
  const char* name;
  // Expands a 16-, 24- or 32-byte key (rounds 10, 12 or 14) for one direction.
  void (*expandKey)(const uint8_t* key, int rounds, bool forDecryption, uint32_t* schedule);
  void (*encryptEcb)(const uint32_t* schedule, int rounds, const uint8_t* in, uint8_t* out,
                     size_t nBlocks);
  void (*decryptEcb)(const uint32_t* schedule, int rounds, const uint8_t* in, uint8_t* out,
                     size_t nBlocks);
  void (*encryptCbc)(const uint32_t* schedule, int rounds, uint8_t* chain, const uint8_t* in,
                     uint8_t* out, size_t nBlocks);
  void (*decryptCbc)(const uint32_t* schedule, int rounds, uint8_t* chain, const uint8_t* in,
                     uint8_t* out, size_t nBlocks);
};

// The key expansion of FIPS-197 section 5.2: words w[0 .. 4 * (rounds + 1) - 1], each word's
// first key byte the most significant.
void aesExpandKeyWords(const uint8_t* key, int rounds, uint32_t* w);

// The table-driven engine.
const AesEngine& aesTableEngine();

// The engine on the processor's AES instructions; null when this build or this CPU has none.
const AesEngine* aesHardwareEngine();

// The engine in use: the hardware one when present and not overridden, else the table one.
const AesEngine& aesActiveEngine();

// Forces the table engine (true) or returns to the automatic choice (false). Lets every machine
// exercise the fallback; schedules built before the switch keep working with their own engine.
// Not thread-safe: set it before ciphers run.
void aesForceTableEngine(bool force);

}  // namespace qx
