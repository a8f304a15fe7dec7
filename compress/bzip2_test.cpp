#include "compress/bzip2.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// A compressible table-like payload: repeated records with a varying part.
Bytes samplePayload(size_t n, uint32_t seed) {
  Bytes out(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(i % 7 == 0 ? (x >> 24) : "au\x01\x02\x03"[i % 5]);
  }
  return out;
}

// One bzip2 stream as libbz2 writes it, block size 3 like the built-in tables.
Bytes bzStream(const Bytes& plain) {
  unsigned int n = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  Bytes out(n);
  char none = 0;  // libbz2 refuses a null source even for zero bytes
  char* src = plain.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(plain.data()));
  const int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, src,
                                          static_cast<unsigned int>(plain.size()), 3, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(n);
  return out;
}

void putLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Magic E1 A7 94 B3, declared length, then the given stream bytes.
Bytes frame(uint32_t declared, const Bytes& stream) {
  Bytes out;
  putLe32(out, QuorvexBzip2::kFrameMagic);
  putLe32(out, declared);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Fills a DataBuffer with bytes (owned copy).
void load(DataBuffer& db, const Bytes& b) {
  db.clear();
  db.append(b.data(), static_cast<uint32_t>(b.size()));
}

Bytes contents(const DataBuffer& db) {
  return db.getSize() ? Bytes(db.getData(), db.getData() + db.getSize()) : Bytes();
}

const Bytes kStale = {'s', 't', 'a', 'l', 'e'};

TEST(QuorvexBzip2, DeclaredLengthOnlySizesTheOutput) {
  const Bytes plain = samplePayload(10000, 7);
  const Bytes stream = bzStream(plain);
  const uint32_t size = static_cast<uint32_t>(plain.size());
  struct Case {
    const char* name;
    uint32_t declared;
    bool ok;
  };
  const Case cases[] = {
      {"exact", size, true},
      {"larger than real", size + 5000, true},
      {"short by the 20 bytes of slack", size - 20, true},
      {"short by 21", size - 21, false},
      {"zero", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer in, out;
    load(in, frame(c.declared, stream));
    load(out, kStale);
    EXPECT_EQ(QuorvexBzip2().decompressBuffer(in, out), c.ok);
    EXPECT_EQ(contents(out), c.ok ? plain : Bytes());
  }
}

TEST(QuorvexBzip2, EmptyInputIsSuccessWithEmptyOutput) {
  DataBuffer in, out;
  load(out, kStale);
  EXPECT_TRUE(QuorvexBzip2().decompressBuffer(in, out));
  EXPECT_EQ(out.getSize(), 0u);

  // A tiny payload and an empty one also round-trip.
  for (const Bytes& plain : {Bytes{'x'}, Bytes{}}) {
    load(in, frame(static_cast<uint32_t>(plain.size()), bzStream(plain)));
    EXPECT_TRUE(QuorvexBzip2().decompressBuffer(in, out));
    EXPECT_EQ(contents(out), plain);
  }
}

// Frames that are not frames at all leave the output as it was.
TEST(QuorvexBzip2, RejectsMissingFrameWithoutTouchingOutput) {
  const Bytes plain = samplePayload(300, 1);
  const Bytes stream = bzStream(plain);
  const Bytes good = frame(300, stream);
  Bytes wrongMagic = good;
  wrongMagic[3] ^= 0x01;
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"bare bzip2 stream", stream},
      {"wrong magic", wrongMagic},
      {"magic in big-endian order", [&] {
         Bytes b = {0xB3, 0x94, 0xA7, 0xE1};
         b.insert(b.end(), good.begin() + 4, good.end());
         return b;
       }()},
      {"one byte", Bytes(good.begin(), good.begin() + 1)},
      {"seven bytes", Bytes(good.begin(), good.begin() + 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer in, out;
    load(in, c.input);
    load(out, kStale);
    LogRecorder log;
    EXPECT_FALSE(QuorvexBzip2().decompressBuffer(in, out, &log));
    EXPECT_EQ(contents(out), kStale);
    EXPECT_FALSE(log.sentences().empty());
  }
}

// The declared size sizes the output before anything is decoded, so a frame may not declare more
// than the limit: such a frame is refused before any allocation, whatever its stream holds.
TEST(QuorvexBzip2, DeclaredSizeAboveTheLimitIsRefusedBeforeAllocating) {
  const Bytes plain = samplePayload(300, 5);
  const Bytes stream = bzStream(plain);
  struct Case {
    const char* name;
    uint32_t declared;
    bool ok;
  };
  const Case cases[] = {
      {"at the limit", QuorvexBzip2::kMaxDeclaredBytes, true},
      {"one past the limit", QuorvexBzip2::kMaxDeclaredBytes + 1, false},
      {"3.3 GB", 3300000000u, false},
      {"declared + 20 would wrap", UINT32_MAX - 19, false},
      {"maximal", UINT32_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer in, out;
    load(in, frame(c.declared, stream));
    load(out, kStale);
    const uint32_t capacityBefore = out.getCapacity();
    LogRecorder log;
    EXPECT_EQ(QuorvexBzip2().decompressBuffer(in, out, &log), c.ok);
    if (c.ok) {
      EXPECT_EQ(contents(out), plain);
    } else {
      EXPECT_EQ(contents(out), kStale);
      EXPECT_EQ(out.getCapacity(), capacityBefore);
      EXPECT_TRUE(log.hasError("Declared bzip2 output size is too large")) << log.dump();
    }
  }
}

// Every cut of the stream, from the bare header on, and damage inside the compressed data:
// libbz2 reports an error and the output is left empty.
TEST(QuorvexBzip2, TruncatedOrDamagedStreamFailsWithEmptyOutput) {
  const Bytes plain = samplePayload(2000, 3);
  const Bytes good = frame(static_cast<uint32_t>(plain.size()), bzStream(plain));
  std::vector<Bytes> inputs;
  for (size_t n = QuorvexBzip2::kFrameHeaderBytes; n < good.size(); ++n) {
    inputs.emplace_back(good.begin(), good.begin() + n);
  }
  Bytes damaged = good;
  damaged[good.size() / 2] ^= 0x10;
  inputs.push_back(damaged);

  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    DataBuffer in, out;
    load(in, input);
    load(out, kStale);
    LogRecorder log;
    EXPECT_FALSE(QuorvexBzip2().decompressBuffer(in, out, &log));
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_FALSE(log.sentences().empty());
  }
}

// libbz2's buffer call ends at the first end-of-stream marker; a second stream is ignored.
TEST(QuorvexBzip2, SecondConcatenatedStreamIsIgnored) {
  const Bytes first = samplePayload(500, 11);
  Bytes streams = bzStream(first);
  const Bytes second = bzStream(samplePayload(700, 12));
  streams.insert(streams.end(), second.begin(), second.end());

  DataBuffer in, out;
  load(in, frame(1200, streams));
  EXPECT_TRUE(QuorvexBzip2().decompressBuffer(in, out));
  EXPECT_EQ(contents(out), first);
}

}  // namespace
}  // namespace qx
