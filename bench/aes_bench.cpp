// AES-256-CBC decryption throughput of Rijndael2 (decryptInto, the payload reader's call) next to
// libcrypto's EVP on the same 64 MiB ciphertext. Run: build/aes_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/rijndael.h"

namespace {

constexpr size_t kDataBytes = size_t{64} << 20;  // 64 MiB, a whole number of blocks
constexpr int kKeyBytes = 32;

const std::vector<uint8_t>& ciphertext() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kDataBytes);
    std::mt19937 rng(42);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return data;
}

const uint8_t* key() {
  static uint8_t k[kKeyBytes];
  for (int i = 0; i < kKeyBytes; ++i) k[i] = static_cast<uint8_t>(i * 7 + 1);
  return k;
}

void BM_Rijndael2_Aes256CbcDecrypt(benchmark::State& state) {
  qx::DataBuffer in;
  in.borrowData(const_cast<uint8_t*>(ciphertext().data()), static_cast<uint32_t>(kDataBytes));
  qx::DataBuffer keyBuffer;
  keyBuffer.append(key(), kKeyBytes);
  qx::Rijndael2 aes;
  aes.setKeyBytes(keyBuffer);
  aes.setKeyLength(256);
  aes.setModeCbc();
  qx::DataBuffer out;
  for (auto _ : state) {
    aes.decryptInto(in, &out);
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kDataBytes));
}
BENCHMARK(BM_Rijndael2_Aes256CbcDecrypt)->Unit(benchmark::kMillisecond);

void BM_OpenSslEvp_Aes256CbcDecrypt(benchmark::State& state) {
  const std::vector<uint8_t>& in = ciphertext();
  std::vector<uint8_t> out(kDataBytes + 32);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key(), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kDataBytes));
}
BENCHMARK(BM_OpenSslEvp_Aes256CbcDecrypt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
