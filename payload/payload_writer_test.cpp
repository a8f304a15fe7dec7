/*
 * Tests PayloadWriter by reading its output back with an independent reader built on OpenSSL and
 * zlib rather than the project's own reader. parseEntries walks entry records from a given offset,
 * decrypting names and chunks with the key from oracleKey, and Entry::content inflates compressed
 * chunks one by one. Each test sets options such as password and piece size, then calls
 * writeStart, adds entries and calls writeEndRecord. It then checks exact bytes, record fields,
 * refusals, agreement with SimpleArchive, or that file output matches the in-memory bytes.
 */
#include "payload/payload_writer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/memory_data_source.h"
#include "payload/payload_marker.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"
#include "tests/support/sample_bytes.h"
#include "text/data_buffer.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;
using testkit::randomBytes;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Takes `a` by value and appends to that copy, so neither argument changes; the tests use it to
// build expected byte strings piece by piece.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The marker bytes as the library produces them, so the expected layouts do not spell them out.
Bytes marker() {
  uint8_t m[kPayloadMarkerBytes];
  payloadMarkerBytes(m);
  return Bytes(m, m + kPayloadMarkerBytes);
}

// ---- An independent reading of the records, with OpenSSL and zlib -----------------------------

Bytes md5(const Bytes& b) {
  Bytes d(16);
  unsigned int n = 0;
  EVP_Digest(b.data(), b.size(), d.data(), &n, EVP_md5(), nullptr);
  return d;
}

// The key is the MD5 of the password for 128 bits; for 192 or 256 bits it is followed by the first
// 8 or 16 bytes of the MD5 of the password with "2" appended, giving 24 or 32 bytes.
Bytes oracleKey(const std::string& password, uint32_t bits) {
  Bytes key = md5(text(password));
  if (bits == 128) return key;
  Bytes second = md5(text(password + "2"));
  return key + Bytes(second.begin(), second.begin() + (bits == 192 ? 8 : 16));
}

// AES-CBC decryption from a zero IV with PKCS#7 checked by OpenSSL; fails the test on bad
// padding, which a wrong key or a chained IV would give.
Bytes oracleDecrypt(const Bytes& key, const Bytes& in) {
  const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_cbc()
                        : key.size() == 24 ? EVP_aes_192_cbc()
                                           : EVP_aes_256_cbc();
  // Every call starts from a zero IV, so each name, chunk and verifier must have been encrypted on
  // its own for the padding check to pass.
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Room for one block more than the input, which EVP_DecryptUpdate may need before the final
  // block is stripped.
  Bytes out(in.size() + 16);
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, c, nullptr, key.data(), iv);
  EVP_DecryptUpdate(ctx, out.data(), &n1, in.data(), int(in.size()));
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2), 1) << "bad padding";
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n1 + n2));
  return out;
}

Bytes rawInflate(const Bytes& in) {
  z_stream z{};
  // Negative window bits select raw deflate, with no zlib header or checksum, so a chunk must be a
  // bare deflate stream.
  inflateInit2(&z, -15);
  // A fixed 4 MiB output; a chunk that inflates to more would stop short of Z_STREAM_END and fail
  // the check below.
  Bytes out(1 << 22);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

struct Chunk {
  bool stored;
  Bytes data;  // decrypted when a key was given
};
struct Entry {
  uint8_t type;
  Bytes name;
  uint64_t time;
  uint32_t attributes;
  std::vector<Chunk> chunks;
  Bytes content() const {
    Bytes all;
    // Each compressed chunk is inflated separately, so the test fails unless every chunk is a
    // complete deflate stream of its own.
    for (const Chunk& c : chunks) all = all + (c.stored ? c.data : rawInflate(c.data));
    return all;
  }
};

struct Parser {
  const Bytes& b;
  size_t pos;
  // Reads an n-byte little-endian integer; reading past the end is flagged, but the loop stops at
  // the last byte so it never reads out of range.
  uint64_t get(int n) {
    EXPECT_LE(pos + size_t(n), b.size());
    uint64_t v = 0;
    for (int i = 0; i < n && pos < b.size(); ++i) v |= uint64_t(b[pos++]) << (8 * i);
    return v;
  }
  Bytes take(size_t n) {
    EXPECT_LE(pos + n, b.size());
    // Clamped so a bad length fails the test instead of reading past the buffer.
    n = std::min(n, b.size() - pos);
    Bytes r(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    return r;
  }
};

// Reads records from `pos` up to and including the end record; nothing may follow it.
std::vector<Entry> parseEntries(const Bytes& b, size_t pos, const Bytes* key) {
  Parser p{b, pos};
  std::vector<Entry> entries;
  for (;;) {
    EXPECT_EQ(p.get(4), kEntryMarker);
    Entry e{uint8_t(p.get(1)), {}, 0, 0, {}};
    // Stopping at the first failure keeps a misparsed length from driving the loop through
    // garbage.
    if (e.type == kEntryTypeEnd || ::testing::Test::HasFailure()) break;
    e.name = p.take(p.get(2));
    if (key) e.name = oracleDecrypt(*key, e.name);
    e.time = p.get(8);
    e.attributes = uint32_t(p.get(4));
    if (e.type == kEntryTypeFile) {
      // Chunk headers are read until a zero word, which closes the file's chunk stream; a file
      // with no data has only that word.
      for (uint32_t h; (h = uint32_t(p.get(4))) != 0 && !::testing::Test::HasFailure();) {
        // The low bits give the chunk's byte count and the stored flag marks data kept without
        // deflate.
        Chunk c{(h & kChunkStoredFlag) != 0, p.take(h & kChunkSizeMask)};
        EXPECT_LE(c.data.size(), kMaxChunkDataBytes);
        if (key) {
          // With PKCS#7 every encrypted chunk is a whole number of AES blocks.
          EXPECT_EQ(c.data.size() % kAesBlockBytes, 0u);
          c.data = oracleDecrypt(*key, c.data);
        }
        e.chunks.push_back(c);
      }
    }
    entries.push_back(e);
  }
  // Nothing may follow the end record.
  EXPECT_EQ(p.pos, b.size());
  return entries;
}

// ---- Tests -------------------------------------------------------------------------------------

TEST(PayloadWriter, WritesTheLayoutByteForByte) {
  PayloadWriter w;
  // A piece size of 3 makes "hello" split into a 3-byte and a 2-byte chunk.
  ASSERT_TRUE(w.setPieceBytes(3));
  ASSERT_TRUE(w.writeStart({{"k", "v"}, {"empty", ""}}, nullptr));
  ASSERT_TRUE(w.addDirectory("d/", 0x0102030405060708ull, 0x10, nullptr));
  ASSERT_TRUE(w.addFile("d/f", 1, 0x21, "hello", 5, nullptr));
  ASSERT_TRUE(w.addFile("e", 2, 0x20, nullptr, 0, nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  const Bytes entry = {0x9B, 0xE5, 0x27, 0x6D};
  // Each entry record is the entry marker, a type byte, a two-byte name length and the name, an
  // 8-byte time and 4-byte attributes. A file record then has its chunk headers and data, ending
  // with a zero word; the end record is the marker and type 0.
  const Bytes expected =
      marker() + Bytes{1, 0, 0, 0, 0, 0} +  // header: format 1, plain, 128
      Bytes{1, 0, 'k', 1, 0, 'v'} + Bytes{5, 0} + text("empty") + Bytes{0, 0} +  // arguments
      Bytes{0, 0} +                                                              // terminator
      entry + Bytes{1, 2, 0, 'd', '/', 8, 7, 6, 5, 4, 3, 2, 1, 0x10, 0, 0, 0} + entry +
      Bytes{2, 3, 0, 'd', '/', 'f', 1, 0, 0, 0, 0, 0, 0, 0, 0x21, 0, 0, 0} + Bytes{3, 0, 0, 0x80} +
      text("hel") + Bytes{2, 0, 0, 0x80} + text("lo") + Bytes{0, 0, 0, 0} + entry +
      Bytes{2, 1, 0, 'e', 2, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0} + entry + Bytes{0};
  EXPECT_EQ(w.bytes(), expected);
  EXPECT_EQ(w.bytesWritten(), expected.size());
}

TEST(PayloadWriter, EncryptsNamesChunksAndVerifierEachFromAZeroIv) {
  const Bytes data = randomBytes(40, 1);
  for (uint32_t bits : {128u, 192u, 256u}) {
    SCOPED_TRACE(bits);
    PayloadWriter w;
    w.setPassword("s3cret", bits);
    ASSERT_TRUE(w.setPieceBytes(16));
    ASSERT_TRUE(w.writeStart({{"appTitle", "plain text"}}, nullptr));
    ASSERT_TRUE(w.addDirectory("dir/", 5, 0x10, nullptr));
    ASSERT_TRUE(w.addFile("dir/file.bin", 6, 0x20, data.data(), data.size(), nullptr));
    ASSERT_TRUE(w.addFile("empty", 7, 0x20, nullptr, 0, nullptr));
    ASSERT_TRUE(w.writeEndRecord(nullptr));
    const Bytes& out = w.bytes();
    const Bytes key = oracleKey("s3cret", bits);

    // Header and arguments stay plain.
    const size_t argsAt = kPayloadMarkerBytes + kHeaderBytes;
    // The last two header bytes: the encrypted flag, then the key size code 0, 1 or 2 for 128, 192
    // or 256 bits.
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + argsAt),
              (Bytes{1, uint8_t(bits == 128   ? 0
                                : bits == 192 ? 1
                                              : 2)}));
    const Bytes args =
        Bytes{8, 0} + text("appTitle") + Bytes{10, 0} + text("plain text") + Bytes{0, 0};
    ASSERT_EQ(Bytes(out.begin() + argsAt, out.begin() + argsAt + args.size()), args);
    size_t pos = argsAt + args.size();
    // The verifier is a length byte and its encrypted text: 4 characters pad to one 16-byte block,
    // so the entries start 17 bytes later.
    ASSERT_EQ(out[pos], 16);
    EXPECT_EQ(oracleDecrypt(key, Bytes(out.begin() + pos + 1, out.begin() + pos + 17)),
              text("mgqz"));

    const std::vector<Entry> entries = parseEntries(out, pos + 17, &key);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, text("dir/"));
    EXPECT_EQ(entries[1].name, text("dir/file.bin"));
    EXPECT_EQ(entries[1].time, 6u);
    // No compressor is set, so every piece is stored: 40 bytes at a piece size of 16 give 16, 16
    // and 8.
    ASSERT_EQ(entries[1].chunks.size(), 3u);  // 16 + 16 + 8
    for (const Chunk& c : entries[1].chunks) EXPECT_TRUE(c.stored);
    EXPECT_EQ(entries[1].content(), data);
    EXPECT_EQ(entries[2].name, text("empty"));
    EXPECT_TRUE(entries[2].chunks.empty());
  }
}

// A link record is an entry record of a type the format does not know, without a chunk
// stream: a reader built to the format (the one above) reads its fields and goes on to the next
// record. Its name field is the link's name, 0xFF and the target, encrypted like any name.
TEST(PayloadWriter, LinkRecordsAreRecordsAReaderBuiltToTheFormatSkips) {
  for (const std::string& password : {std::string(), std::string("s3cret")}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    PayloadWriter w;
    w.setPassword(password.c_str(), 128);
    ASSERT_TRUE(w.writeStart({}, nullptr));
    ASSERT_TRUE(w.addDirectory("d/", 5, 0x10, nullptr));
    ASSERT_TRUE(w.addLink("d/l", "../f", 6, 0xA1FF0020, nullptr));
    ASSERT_TRUE(w.addFile("f", 7, 0x20, "abc", 3, nullptr));
    ASSERT_TRUE(w.writeEndRecord(nullptr));
    const Bytes key = oracleKey(password, 128);
    // The header is followed by the empty argument table's two-byte terminator and, when
    // encrypted, the 17-byte verifier.
    const size_t entriesAt = kPayloadMarkerBytes + kHeaderBytes + 2 + (password.empty() ? 0 : 17);
    const std::vector<Entry> entries =
        parseEntries(w.bytes(), entriesAt, password.empty() ? nullptr : &key);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].type, 0x4C);
    EXPECT_EQ(entries[1].name, text("d/l\xFF../f"));
    EXPECT_EQ(entries[1].time, 6u);
    EXPECT_EQ(entries[1].attributes, 0xA1FF0020u);
    EXPECT_TRUE(entries[1].chunks.empty());
    EXPECT_EQ(entries[2].content(), text("abc"));
  }
  PayloadWriter w;
  // Refused because 0xFF separates name and target in the record's name field, and a link needs a
  // non-empty target.
  EXPECT_FALSE(w.addLink("a\xFF", "b", 0, 0x20, nullptr));
  EXPECT_FALSE(w.addLink("a", "", 0, 0x20, nullptr));
}

TEST(PayloadWriter, CompressesPiecesThatShrinkAndStoresTheRest) {
  Bytes compressible;
  for (int i = 0; compressible.size() < 2500; ++i)
    compressible = compressible + text("line " + std::to_string(i % 7) + "\n");
  compressible.resize(2500);
  const Bytes data = compressible + randomBytes(1000, 2);  // pieces: 1000, 1000, 500+500, 500
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    ZeeChunkCompressor zee;
    PayloadWriter w;
    if (encrypted) w.setPassword("pw", 256);
    w.setCompressor(&zee);
    ASSERT_TRUE(w.setPieceBytes(1000));
    ASSERT_TRUE(w.writeStart({}, nullptr));
    // Fed in uneven steps: pieces are cut by size, not by call.
    ASSERT_TRUE(w.beginFile("f", 0, 0x20, nullptr));
    // Steps of 333 bytes cross piece boundaries: 10 calls of 333, then one of 170.
    for (size_t at = 0; at < data.size(); at += 333) {
      ASSERT_TRUE(
          w.appendFileData(data.data() + at, std::min<size_t>(333, data.size() - at), nullptr));
    }
    ASSERT_TRUE(w.endFile(nullptr));
    ASSERT_TRUE(w.writeEndRecord(nullptr));

    const Bytes key = oracleKey("pw", 256);
    const size_t entriesAt = kPayloadMarkerBytes + kHeaderBytes + 2 + (encrypted ? 17 : 0);
    const std::vector<Entry> entries =
        parseEntries(w.bytes(), entriesAt, encrypted ? &key : nullptr);
    ASSERT_EQ(entries.size(), 1u);
    const std::vector<Chunk>& chunks = entries[0].chunks;
    ASSERT_EQ(chunks.size(), 4u);
    // The first three pieces hold compressible text (the third half text, half random) and shrink;
    // the last is 500 random bytes, which deflate would not shrink.
    const bool expectStored[] = {false, false, false, true};
    for (size_t i = 0; i < chunks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(chunks[i].stored, expectStored[i]);
    }
    // Each compressed chunk inflates on its own to exactly its piece.
    EXPECT_EQ(rawInflate(chunks[0].data), Bytes(data.begin(), data.begin() + 1000));
    EXPECT_EQ(entries[0].content(), data);
  }
}

TEST(PayloadWriter, ReaderAcceptsWhatItWrites) {
  for (uint32_t bits : {128u, 192u, 256u}) {
    SCOPED_TRACE(bits);
    PayloadWriter w;
    w.setPassword("pw", bits);
    std::vector<PayloadArgument> args;
    // Argument i has an i-byte value, so values run from empty to 199 bytes.
    for (int i = 0; i < 200; ++i)
      args.push_back({"name" + std::to_string(i), std::string(size_t(i), 'v')});
    ASSERT_TRUE(w.writeStart(args, nullptr));
    ASSERT_TRUE(w.writeEndRecord(nullptr));
    MemoryDataSource source;
    source.setSourceData(w.bytes().data(), uint32_t(w.bytes().size()));
    SimpleArchive archive;
    archive.setSource(&source);
    ASSERT_TRUE(archive.findPayloadMarker() && archive.readHeader() && archive.readArguments());
    EXPECT_EQ(archive.keyBits(), bits);
    StringBuffer out;
    EXPECT_TRUE(archive.getArgument("name0", out));
    EXPECT_EQ(out.getSize(), 0);
    EXPECT_TRUE(archive.getArgument("name199", out));
    EXPECT_EQ(out.getSize(), 199);
    archive.setPassword("pw");
    EXPECT_TRUE(archive.verifyPassword());
    // After the verifier only the end record should remain, which shows the reader consumed the
    // arguments and verifier exactly.
    EXPECT_EQ(source.size() - archive.reader().position(), kEndRecordBytes);
  }
}

TEST(PayloadWriter, RefusesWhatTheFormatCannotHold) {
  const std::string longText(kMaxArgumentTextBytes + 1, 'x');
  std::vector<PayloadArgument> tooMany(kMaxArgumentPairs + 1, {"n", "v"});
  struct Case {
    const char* name;
    std::vector<PayloadArgument> args;
  } cases[] = {
      {"201 arguments", tooMany},
      {"empty name", {{"ok", "1"}, {"", "v"}}},
      {"name too long", {{longText, "v"}}},
      {"value too long", {{"n", longText}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadWriter w;
    LogRecorder log;
    EXPECT_FALSE(w.writeStart(c.args, &log));
    EXPECT_TRUE(w.bytes().empty());
    EXPECT_FALSE(log.sentences().empty());
  }

  PayloadWriter w;
  EXPECT_FALSE(w.setPieceBytes(0));
  EXPECT_FALSE(w.setPieceBytes(PayloadWriter::kMaxPieceBytes + 1));
  // writeVerifier needs a password; appendFileData and endFile need an open file, and an entry
  // name may be neither empty nor longer than kMaxEntryNameBytes.
  EXPECT_FALSE(w.writeVerifier(nullptr));  // no password
  EXPECT_FALSE(w.appendFileData("x", 1, nullptr));
  EXPECT_FALSE(w.endFile(nullptr));
  EXPECT_FALSE(w.writeEntryHeader(kEntryTypeFile, "", 0, 0, nullptr));
  EXPECT_FALSE(
      w.writeEntryHeader(kEntryTypeFile, std::string(kMaxEntryNameBytes + 1, 'n'), 0, 0, nullptr));
  // The verifier length is a single byte, so 256 bytes cannot be written.
  EXPECT_FALSE(w.writeRawVerifier(std::string(256, 'v').data(), 256, nullptr));
  const Bytes big(kMaxChunkDataBytes + 1);
  EXPECT_FALSE(w.writeStoredChunk(big.data(), big.size(), nullptr));
  // None of the refused calls has written anything.
  EXPECT_TRUE(w.bytes().empty());
  ASSERT_TRUE(w.beginFile("f", 0, 0, nullptr));
  EXPECT_FALSE(w.beginFile("g", 0, 0, nullptr));
  EXPECT_FALSE(w.writeEndRecord(nullptr));
  EXPECT_TRUE(w.endFile(nullptr));

  // An encrypted name of 65,520 bytes pads to 65,536, one more than the field holds.
  w.setPassword("pw", 128);
  EXPECT_FALSE(w.writeEntryHeader(kEntryTypeFile, std::string(65520, 'n'), 0, 0, nullptr));
  // 65,519 bytes pad to 65,520, which fits.
  EXPECT_TRUE(w.writeEntryHeader(kEntryTypeFile, std::string(65519, 'n'), 0, 0, nullptr));
}

TEST(PayloadWriter, LargestPieceFitsTheChunkLimitWhenEncrypted) {
  // One byte more than a piece, giving a full piece and a 1-byte chunk. The full piece, padded by
  // a whole block when encrypted, must still pass parseEntries' kMaxChunkDataBytes check.
  const Bytes data = randomBytes(PayloadWriter::kMaxPieceBytes + 1, 3);
  PayloadWriter w;
  w.setPassword("pw", 256);
  ASSERT_TRUE(w.setPieceBytes(PayloadWriter::kMaxPieceBytes));
  ASSERT_TRUE(w.writeStart({}, nullptr));
  ASSERT_TRUE(w.addFile("big", 0, 0x20, data.data(), data.size(), nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  const Bytes key = oracleKey("pw", 256);
  const std::vector<Entry> entries =
      parseEntries(w.bytes(), kPayloadMarkerBytes + kHeaderBytes + 2 + 17, &key);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].chunks.size(), 2u);
  EXPECT_EQ(entries[0].content(), data);
}

TEST(PayloadWriter, WritesMalformedPiecesOnRequest) {
  PayloadWriter w;
  w.setHeaderFields(0xCAFEF00D, 2, 7);
  // The header is written with the fixed values, including format 2, yet the names and verifier
  // after it are encrypted.
  w.setPassword("pw", 128);  // keeps the fixed header fields
  ASSERT_TRUE(w.writeHeader(nullptr));
  ASSERT_TRUE(w.writeRawVerifier("abc", 3, nullptr));
  ASSERT_TRUE(w.writeVerifierOf("mgqzmore", nullptr));
  ASSERT_TRUE(w.writeEntryHeader(9, "x", 3, 4, nullptr));
  ASSERT_TRUE(w.writeUint32(kChunkStoredFlag | kChunkBufferBytes, nullptr));
  const Bytes& b = w.bytes();
  // Header 6, raw verifier 1+3, verifier 1+16, then marker 4, type 1, name length 2, "x" padded to
  // 16, time 8, attributes 4, and the raw chunk header 4.
  ASSERT_EQ(b.size(), 6u + 4 + 17 + 4 + 1 + 2 + 16 + 8 + 4 + 4);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0x0D, 0xF0, 0xFE, 0xCA, 2, 7}));
  EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 10), (Bytes{3, 'a', 'b', 'c'}));
  EXPECT_EQ(b[10], 16);
  EXPECT_EQ(oracleDecrypt(oracleKey("pw", 128), Bytes(b.begin() + 11, b.begin() + 27)),
            text("mgqzmore"));
  // 6 + 4 + 17 bytes, then the 4-byte entry marker, puts the type at offset 31.
  EXPECT_EQ(b[31], 9);  // the record's type
}

TEST(PayloadWriter, AppendsToAFile) {
  const std::string path = platform::tempFolder() + "qx_payload_writer_test.run";
  const Bytes stub = text("#!/bin/sh\nstub\n");
  {
    PayloadWriter w;
    // Opening with the second argument false writes a new file holding just the stub.
    ASSERT_TRUE(w.openFile(path.c_str(), false, nullptr));
    ASSERT_TRUE(w.writeRaw(stub.data(), stub.size(), nullptr));
    ASSERT_TRUE(w.closeFile(nullptr));
  }
  PayloadWriter memory, file;
  // Opened with true, the writer appends after the stub.
  ASSERT_TRUE(file.openFile(path.c_str(), true, nullptr));
  for (PayloadWriter* w : {&memory, &file}) {
    ASSERT_TRUE(w->setPieceBytes(7));
    ASSERT_TRUE(w->writeStart({{"a", "b"}}, nullptr));
    ASSERT_TRUE(w->addFile("f", 0, 0x20, "some file content", 17, nullptr));
    ASSERT_TRUE(w->writeEndRecord(nullptr));
  }
  ASSERT_TRUE(file.closeFile(nullptr));
  // bytesWritten counts only this writer's own bytes, not the stub already in the file.
  EXPECT_EQ(file.bytesWritten(), memory.bytes().size());

  platform::FileHandle h =
      platform::createFile(path.c_str(), platform::kAccessRead, platform::kShareRead,
                           platform::Disposition::kOpenExisting, 0);
  ASSERT_NE(h, platform::kInvalidHandle);
  Bytes onDisk(4096);
  uint32_t got = 0;
  ASSERT_TRUE(platform::readFile(h, onDisk.data(), uint32_t(onDisk.size()), &got));
  onDisk.resize(got);
  platform::closeFile(h);
  platform::deleteFile(path.c_str());
  EXPECT_EQ(onDisk, stub + memory.bytes());

  LogRecorder log;
  PayloadWriter w;
  EXPECT_FALSE(w.openFile((platform::tempFolder() + "no/such/dir/x").c_str(), false, &log));
  // A path under a missing folder fails to open and logs the error.
  EXPECT_TRUE(log.hasError("Failed to open payload output file"));
}

// File output goes through a buffer: small records that fill it, a write larger than it and
// the bytes still in it at close must all land in order.
TEST(PayloadWriter, FileOutputMatchesMemoryAcrossTheOutputBuffer) {
  const std::string path = platform::tempFolder() + "qx_payload_writer_buffer_test.run";
  const size_t kBuf = PayloadWriter::kOutputBufferBytes;
  // Twice the output buffer plus 3 bytes, so the file's pieces fill and flush the buffer several
  // times.
  Bytes large(2 * kBuf + 3);
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7 + i / 251);
  PayloadWriter memory, file;
  ASSERT_TRUE(file.openFile(path.c_str(), false, nullptr));
  for (PayloadWriter* w : {&memory, &file}) {
    ASSERT_TRUE(w->setPieceBytes(1000));
    ASSERT_TRUE(w->writeStart({{"a", "b"}}, nullptr));
    ASSERT_TRUE(w->addFile("small pieces", 0, 0x20, large.data(), large.size(), nullptr));
    // A raw write of one and a half buffers, larger than the buffer itself, comes between buffered
    // records.
    ASSERT_TRUE(w->writeRaw(large.data(), kBuf + kBuf / 2, nullptr));
    ASSERT_TRUE(w->addFile("tail", 0, 0x20, "end", 3, nullptr));
    ASSERT_TRUE(w->writeEndRecord(nullptr));
  }
  ASSERT_TRUE(file.closeFile(nullptr));
  std::ifstream in(path, std::ios::binary);
  const Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  platform::deleteFile(path.c_str());
  EXPECT_EQ(file.bytesWritten(), memory.bytes().size());
  // "tail" and the end record are still in the buffer when closeFile runs, so they show up only if
  // close flushes them after the earlier bytes.
  EXPECT_TRUE(onDisk == memory.bytes());
}

}  // namespace
}  // namespace qx
