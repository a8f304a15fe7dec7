// Throughput of the library's CRC-32 and MD5 next to zlib's crc32 and OpenSSL's EVP MD5, all
// over the same 64 MiB buffer of random bytes.
//
//   build/bench/checksum_bench   (or build/checksum_bench, depending on the generator)
//
// bytes_per_second is the figure to compare.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "compress/zip_crc.h"
#include "crypto/md5.h"

namespace {

// 64u << 20 is 67,108,864 bytes, which still fits the uint32_t length that crcBuffer and md5Update
// take.
constexpr size_t kBufferSize = 64u << 20;

const std::vector<uint8_t>& buffer() {
  // The buffer is built once, on the first call, from the fixed seed 42. Every benchmark therefore
  // hashes the same bytes, and building it happens before any timed loop starts.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kBufferSize);
    std::mt19937_64 gen(42);
    // Each 64-bit draw fills 8 bytes, low byte first. The size is a multiple of 8, so 8,388,608
    // draws cover every byte and no tail stays zero.
    for (size_t i = 0; i + 8 <= v.size(); i += 8) {
      const uint64_t r = gen();
      for (int b = 0; b < 8; ++b) v[i + b] = static_cast<uint8_t>(r >> (8 * b));
    }
    return v;
  }();
  return data;
}

// The byte count is iterations × 64 MiB, so bytes_per_second reflects whole passes over the
// buffer.
void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kBufferSize));
}

void BM_ZipCrc(benchmark::State& state) {
  const auto& data = buffer();
  qx::ZipCRC crc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc.crcBuffer(data.data(), static_cast<uint32_t>(data.size())));
  }
  finish(state);
}

void BM_ZipCrcPortable(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) {
    // This starts from kZipCrcPreset and calls the portable routine directly, so this figure never
    // depends on what crcBuffer selects.
    benchmark::DoNotOptimize(
        qx::ZipCRC::updateRegisterPortable(qx::kZipCrcPreset, data.data(), data.size()));
  }
  finish(state);
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) {
    // Zero is zlib's initial CRC value, so each pass computes the checksum of the whole buffer
    // from scratch.
    benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  }
  finish(state);
}

void BM_Md5(benchmark::State& state) {
  const auto& data = buffer();
  qx::HmacMD5 engine;
  uint8_t digest[qx::kMd5DigestSize];
  for (auto _ : state) {
    // A fresh context each iteration makes every pass hash exactly the 64 MiB from the start,
    // rather than extending the previous pass.
    qx::Md5Context ctx;
    engine.md5Init(&ctx);
    engine.md5Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    engine.md5Final(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  finish(state);
}

void BM_OpensslMd5(benchmark::State& state) {
  const auto& data = buffer();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // EVP_Digest does init, update and final in one call. length receives the digest size, which
    // is not used here.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  finish(state);
}

BENCHMARK(BM_ZipCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipCrcPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslMd5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
