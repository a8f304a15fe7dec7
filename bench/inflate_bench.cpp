// Whole-buffer raw deflate decoding: InflateState2 next to zlib's raw inflate and libdeflate, on
// corpora cut into 1 MiB pieces (as a payload's chunks are), each compressed by zlib at level 6
// into a raw deflate stream of its own and decoded in one call:
//   source  - C and C++ headers from /usr/include (text, very compressible)
//   binary  - executables from /usr/bin
//   gz      - already-compressed .gz files from /usr/share/doc (literal-heavy Huffman blocks)
//   random  - random bytes (zlib stores them: stored-block copying)
// Throughput is counted in decompressed bytes. For stable ratios on a busy machine run interleaved:
//   build/inflate_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "tests/support/zlib_deflate.h"

// libdeflate (Debian's libdeflate-dev) is a reference point only; the benchmark builds without it.
#if __has_include(<libdeflate.h>)
#include <libdeflate.h>
#define QX_BENCH_LIBDEFLATE 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kCorpusBytes = 8u << 20;

// Appends files below `dir` whose names pass `want` until `limit` bytes are collected, in a
// fixed (sorted) order so that runs compare.
Bytes collect(const char* dir, bool (*want)(const std::filesystem::path&), size_t limit) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && want(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  Bytes out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() >= limit) break;
  }
  out.resize(std::min(out.size(), limit));
  return out;
}

constexpr size_t kPieceBytes = size_t{1} << 20;

struct Piece {
  size_t rawOffset = 0;
  size_t rawBytes = 0;
  Bytes packed;  // followed by the decoder's 4 spare bytes
  size_t packedBytes = 0;
};

struct Corpus {
  Bytes raw;
  std::vector<Piece> pieces;
  size_t packedBytes = 0;
};

const Corpus& corpus(int which) {
  static Corpus c[4];
  static bool made[4] = {};
  if (!made[which]) {
    made[which] = true;
    Bytes raw;
    switch (which) {
      case 0:
        raw = collect(
            "/usr/include",
            [](const std::filesystem::path& p) {
              return p.extension() == ".h" || p.extension() == ".hpp";
            },
            kCorpusBytes);
        break;
      case 1:
        raw = collect(
            "/usr/bin", [](const std::filesystem::path&) { return true; }, kCorpusBytes);
        break;
      case 2:
        raw = collect(
            "/usr/share/doc", [](const std::filesystem::path& p) { return p.extension() == ".gz"; },
            kCorpusBytes);
        break;
      default: {
        std::mt19937_64 rng(1);
        raw.resize(kCorpusBytes);
        for (auto& b : raw) b = static_cast<uint8_t>(rng());
      }
    }
    c[which].raw = raw;
    for (size_t at = 0; at < raw.size(); at += kPieceBytes) {
      Piece piece;
      piece.rawOffset = at;
      piece.rawBytes = std::min(kPieceBytes, raw.size() - at);
      Bytes slice(raw.begin() + static_cast<ptrdiff_t>(at),
                  raw.begin() + static_cast<ptrdiff_t>(at + piece.rawBytes));
      qx::testkit::zlibDeflateRawInto(slice, &piece.packed, 6);
      piece.packedBytes = piece.packed.size();
      piece.packed.resize(piece.packedBytes + qx::InflateState2::kInputSpareBytes, 0);
      c[which].packedBytes += piece.packedBytes;
      c[which].pieces.push_back(std::move(piece));
    }
  }
  return c[which];
}

const char* kNames[] = {"source", "binary", "gz", "random"};

// Copies each piece into one flat buffer, as inflation into a DataBuffer does.
class FlatSink : public qx::DataSink {
 public:
  explicit FlatSink(uint8_t* out) : out_(out) {}
  bool writeBytes(const uint8_t* p, uint32_t n) override {
    std::memcpy(out_ + written_, p, n);
    written_ += n;
    return true;
  }
  bool roomAvailable(uint32_t* room) override {
    *room = 0xFFFFFFFFu;
    return true;
  }

 private:
  uint8_t* out_;
};

void finish(benchmark::State& state, const Corpus& c, const Bytes& out, const std::string& label) {
  if (out != c.raw) state.SkipWithError("wrong output");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.raw.size()));
  state.SetLabel(label);
}

void BM_InflateState2(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  Bytes out(c.raw.size());
  auto dec = std::make_unique<qx::InflateState2>();
  for (auto _ : state) {
    for (const Piece& piece : c.pieces) {
      FlatSink sink(out.data() + piece.rawOffset);
      dec->setSink(&sink);
      dec->inflateMemory(piece.packed.data(), static_cast<uint32_t>(piece.packedBytes));
      if (sink.totalWritten() != piece.rawBytes) state.SkipWithError("wrong size");
    }
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, c, out,
         std::string(kNames[state.range(0)]) + " ratio " +
             std::to_string(100 * c.packedBytes / std::max<size_t>(1, c.raw.size())) + "%");
}

void BM_ZlibInflate(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  Bytes out(c.raw.size());
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    for (const Piece& piece : c.pieces) {
      inflateReset(&z);
      z.next_in = const_cast<uint8_t*>(piece.packed.data());
      z.avail_in = static_cast<uInt>(piece.packedBytes);
      z.next_out = out.data() + piece.rawOffset;
      z.avail_out = static_cast<uInt>(piece.rawBytes);
      if (::inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  finish(state, c, out, kNames[state.range(0)]);
}

BENCHMARK(BM_InflateState2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef QX_BENCH_LIBDEFLATE
void BM_Libdeflate(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  Bytes out(c.raw.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    for (const Piece& piece : c.pieces) {
      if (libdeflate_deflate_decompress(d, piece.packed.data(), piece.packedBytes,
                                        out.data() + piece.rawOffset, piece.rawBytes,
                                        nullptr) != LIBDEFLATE_SUCCESS) {
        state.SkipWithError("libdeflate failed");
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  finish(state, c, out, kNames[state.range(0)]);
}
BENCHMARK(BM_Libdeflate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
