// SHA-1 throughput of the library next to OpenSSL's EVP over the same 64 MiB buffer, and the
// cost of one WinZip AES key derivation (PBKDF2-HMAC-SHA1, 1000 iterations, 66 bytes) next to
// OpenSSL's PKCS5_PBKDF2_HMAC. The library runs twice: its automatic choice (the processor's SHA
// instructions where it has them) and its portable code, forced.
//
//   build/sha1_bench
//   OPENSSL_ia32cap=":~0x20000000" build/sha1_bench   # OpenSSL without the SHA extensions
//
// The second form hides the CPU's SHA instructions from OpenSSL (bit 29 of CPUID leaf 7 EBX), so
// its figure is that of its best vector code, the one to set the portable figures against.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/sha1.h"

namespace {

constexpr size_t kBufferSize = 64u << 20;

const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kBufferSize);
    std::mt19937 rng(42);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return data;
}

// Forces the library's portable code for one benchmark when `portable` is set.
class Road {
 public:
  explicit Road(bool portable) { qx::sha1ForcePortable(portable); }
  ~Road() { qx::sha1ForcePortable(false); }
};

void BM_Sha1(benchmark::State& state, bool portable) {
  const Road road(portable);
  const auto& data = buffer();
  uint8_t digest[qx::kSha1DigestSize];
  for (auto _ : state) {
    qx::sha1Digest(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

void BM_OpensslSha1(benchmark::State& state) {
  const auto& data = buffer();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBufferSize);
}

constexpr char kPassword[] = "correct horse battery staple";
constexpr uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int kIterations = 1000;
constexpr int kDerivedBytes = 66;  // WinZip AES-256: two 32-byte keys and the 2-byte verifier

void BM_Pbkdf2WinZipAes256(benchmark::State& state, bool portable) {
  const Road road(portable);
  uint8_t out[kDerivedBytes];
  for (auto _ : state) {
    qx::pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(kPassword), sizeof kPassword - 1, kSalt,
                       sizeof kSalt, kIterations, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_OpensslPbkdf2WinZipAes256(benchmark::State& state) {
  uint8_t out[kDerivedBytes];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, kIterations, EVP_sha1(),
                      sizeof out, out);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK_CAPTURE(BM_Sha1, automatic, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sha1, portable, true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslSha1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pbkdf2WinZipAes256, automatic, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Pbkdf2WinZipAes256, portable, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpensslPbkdf2WinZipAes256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
