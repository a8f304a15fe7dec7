// AES-256-CBC decryption throughput of Rijndael2 (decryptInto, the payload reader's call) next to
// libcrypto's EVP, on 1 MiB pieces decrypted one call each (each call starts from the zero IV and
// sets its key up again, as the extractor does per chunk). Rijndael2 runs with the engine the CPU
// allows and with the table engine forced. For stable ratios on a busy machine run interleaved:
//   build/aes_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/aes_engine.h"
#include "crypto/rijndael.h"

namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;  // a whole number of blocks
constexpr size_t kPieces = 16;
constexpr int kKeyBytes = 32;

const std::vector<uint8_t>& ciphertext() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kPieceBytes * kPieces);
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

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kPieceBytes * kPieces));
}

void BM_Rijndael2_Aes256CbcDecrypt(benchmark::State& state) {
  qx::aesForceTableEngine(state.range(0) != 0);
  std::vector<qx::DataBuffer> pieces(kPieces);
  for (size_t i = 0; i < kPieces; ++i) {
    pieces[i].borrowData(const_cast<uint8_t*>(ciphertext().data() + i * kPieceBytes),
                         static_cast<uint32_t>(kPieceBytes));
  }
  qx::DataBuffer keyBuffer;
  keyBuffer.append(key(), kKeyBytes);
  qx::Rijndael2 aes;
  aes.setKeyBytes(keyBuffer);
  aes.setKeyLength(256);
  aes.setModeCbc();
  qx::DataBuffer out;
  for (auto _ : state) {
    for (const qx::DataBuffer& piece : pieces) {
      aes.decryptInto(piece, &out);
      benchmark::DoNotOptimize(out.getData());
    }
  }
  setBytes(state);
  state.SetLabel(qx::aesActiveEngine().name);
  qx::aesForceTableEngine(false);
}
BENCHMARK(BM_Rijndael2_Aes256CbcDecrypt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenSslEvp_Aes256CbcDecrypt(benchmark::State& state) {
  const std::vector<uint8_t>& in = ciphertext();
  std::vector<uint8_t> out(kPieceBytes + 32);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    for (size_t i = 0; i < kPieces; ++i) {
      int n1 = 0, n2 = 0;
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key(), iv);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      EVP_DecryptUpdate(ctx, out.data(), &n1, in.data() + i * kPieceBytes,
                        static_cast<int>(kPieceBytes));
      EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2);
      benchmark::DoNotOptimize(out.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  setBytes(state);
}
BENCHMARK(BM_OpenSslEvp_Aes256CbcDecrypt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
