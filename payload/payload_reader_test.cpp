/*
 * Tests PayloadReader against payloads that PayloadWriter builds in memory. walk drives the reader
 * in extraction order: findMarker, readHeader, readArgument until the table ends, then setCipher
 * and readVerifier when the header is encrypted, then readEntry, with readChunkHeader and
 * readChunkData for file entries until their end chunk. Each test then checks one or more of the
 * reader's position, payload start and CRC, its failed check and failure offset, how
 * CountingSource saw it read, and what Recorder heard. The cases cover block-buffered reading,
 * marker search across block boundaries, one broken rule per payload, the reader's state after a
 * broken chunk stream, and the verifier rules.
 */
#include "payload/payload_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/zip_crc.h"
#include "crypto/rijndael.h"
#include "io/memory_data_source.h"
#include "payload/payload_key.h"
#include "payload/payload_writer.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// Both the writer's setPassword and keyPayloadCipher take this password, so the reader's cipher
// holds the key the writer encrypted with.
constexpr char kPassword[] = "pw";

// Concatenates byte vectors for the verifier cases: Bytes(1, 15) + Bytes(15, 7) is a length byte
// of 15 followed by fifteen bytes of 7. `a` is taken by value, so the copy is extended and
// returned.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A memory source that counts the reads it answers and remembers the largest one asked for.
class CountingSource : public MemoryDataSource {
 public:
  explicit CountingSource(const Bytes& bytes) {
    setSourceData(bytes.data(), uint32_t(bytes.size()));
  }
  // The read is counted before delegating, so reads that fail count too; largestRequest records
  // the size asked for, not the size returned.
  bool readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead, LogBase* log) override {
    ++reads;
    largestRequest = std::max(largestRequest, maxBytes);
    return MemoryDataSource::readSource(buf, maxBytes, nBytesRead, log);
  }
  uint32_t reads = 0;
  uint32_t largestRequest = 0;
};

// Remembers every failed check it is told of.
struct Recorder : PayloadReporter {
  // Both vectors grow together, so index i of each describes the same report.
  void corruption(uint64_t payloadOffset, PayloadCheck check) override {
    offsets.push_back(payloadOffset);
    checks.push_back(check);
  }
  std::vector<uint64_t> offsets;
  std::vector<PayloadCheck> checks;
};

// Reads a whole payload the way the extractor does; false at the first failed step.
bool walk(PayloadReader& reader, Rijndael2* cipher, std::vector<std::string>* names) {
  PayloadHeader header;
  // The marker must be found before the header can be read; && stops at the first step that fails.
  if (!reader.findMarker() || !reader.readHeader(&header)) return false;
  for (;;) {
    StringBuffer name, value;
    bool tableEnd = false;
    // The terminator sets tableEnd instead of filling name and value, so the loop ends there.
    if (!reader.readArgument(&name, &value, &tableEnd)) return false;
    if (tableEnd) break;
  }
  // The cipher is set only when the header says encrypted, which is why unencrypted callers may
  // pass null.
  if (header.encrypted) {
    reader.setCipher(cipher);
    bool matches = false;
    // A verifier that reads well but does not match ends the walk as a failure.
    if (!reader.readVerifier(&matches) || !matches) return false;
  }
  // Sized for any chunk the reader accepts plus its kDecryptSpareBytes; a chunk of exactly
  // kChunkBufferBytes is rejected as too large.
  std::vector<uint8_t> chunk(kChunkBufferBytes + PayloadReader::kDecryptSpareBytes);
  for (;;) {
    PayloadEntry entry;
    if (!reader.readEntry(&entry)) return false;
    if (entry.type == kEntryTypeEnd) return true;
    // Every entry except the end record is named, directories and links included.
    names->push_back(entry.name.getString());
    // Only file entries carry a chunk stream; the others go straight to the next record.
    if (entry.type != kEntryTypeFile) continue;
    for (;;) {
      PayloadChunk c;
      uint32_t nBytes = 0;
      if (!reader.readChunkHeader(&c)) return false;
      if (c.end) break;
      if (!reader.readChunkData(c, chunk.data(), &nBytes)) return false;
    }
  }
}

TEST(PayloadReader, ReadsSmallRecordsInBlocksAndLargeChunksStraightThrough) {
  // 300 small files and one stored chunk larger than the block.
  PayloadWriter w;
  // The 4-byte stub is written before startCrc, so neither the writer's CRC nor the reader's
  // payloadStart counts it.
  ASSERT_TRUE(w.writeRaw("stub", 4, nullptr));
  w.startCrc();
  ASSERT_TRUE(w.writeStart({{"appTitle", "T"}}, nullptr));
  const std::string small(200, 's');
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(w.addFile("f" + std::to_string(i), 0, 0x20, small.data(), small.size(), nullptr));
  }
  // Three blocks and 5 bytes, so the chunk cannot come out of one block of buffered input.
  const Bytes big(3 * PayloadReader::kBlockBytes + 5, 0x5A);
  ASSERT_TRUE(w.writeEntryHeader(kEntryTypeFile, "big", 0, 0x20, nullptr));
  ASSERT_TRUE(w.writeStoredChunk(big.data(), big.size(), nullptr));
  ASSERT_TRUE(w.writeChunkEnd(nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  const uint32_t crc = w.crc();

  CountingSource source(w.bytes());
  PayloadReader reader;
  reader.attach(&source);
  // Without this the reader does not compute payloadCrc.
  reader.setCrcTracking(true);
  std::vector<std::string> names;
  ASSERT_TRUE(walk(reader, nullptr, &names));
  EXPECT_EQ(names.size(), 301u);
  // The position equals the total size: every byte was consumed, the stub and the end record
  // included.
  EXPECT_EQ(reader.position(), w.bytes().size());
  EXPECT_EQ(reader.payloadStart(), 4u);
  EXPECT_EQ(reader.payloadCrc(), crc);
  // One read per block of payload, plus the one that goes straight into the chunk's buffer.
  const uint64_t blocks = (w.bytes().size() + PayloadReader::kBlockBytes - 1) /
                          PayloadReader::kBlockBytes;
  EXPECT_LE(source.reads, blocks + 1);
  // At most one block of the big chunk came from the buffer; the rest was asked for in one direct
  // read.
  EXPECT_GE(source.largestRequest, big.size() - PayloadReader::kBlockBytes);
}

TEST(PayloadReader, FindsTheMarkerAcrossBlockBoundaries) {
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  // Offsets at, just before and past a block boundary, so the boundary falls inside the false half
  // or inside the real marker.
  for (size_t before : {PayloadReader::kBlockBytes - 8, PayloadReader::kBlockBytes - 5,
                        PayloadReader::kBlockBytes - 1, PayloadReader::kBlockBytes,
                        2 * PayloadReader::kBlockBytes - 3}) {
    SCOPED_TRACE(before);
    // A false first half just before the real marker, which straddles the boundary.
    Bytes bytes(before - 4, 'x');
    bytes.insert(bytes.end(), marker, marker + kPayloadMarkerHalfBytes);
    bytes.insert(bytes.end(), marker, marker + kPayloadMarkerBytes);
    bytes.push_back(1);
    CountingSource source(bytes);
    PayloadReader reader;
    reader.attach(&source);
    ASSERT_TRUE(reader.findMarker());
    // payloadStart is where the real marker begins, not the false half before it; the position is
    // just past the marker.
    EXPECT_EQ(reader.payloadStart(), before);
    EXPECT_EQ(reader.position(), before + kPayloadMarkerBytes);
  }
}

// Payloads that break one rule each: the check named, and the payload offset of the element.
TEST(PayloadReader, EachBrokenRuleNamesItsCheckAndOffset) {
  struct Case {
    const char* name;
    bool encrypted;
    // Writes what follows the configuration (marker, header, no arguments, verifier).
    void (*body)(PayloadWriter& w);
    PayloadCheck check;
    // Measured from the end of the configuration; 0 means the failing record starts right there.
    size_t offsetAfterStart;  // payload offset of the failing element after the configuration
  };
  const Case cases[] = {
      {"no end record", false, [](PayloadWriter&) {}, PayloadCheck::kNoEndRecord, 0},
      {"bad entry marker", false,
       [](PayloadWriter& w) { w.writeRaw("\x9B\xE5\x27\x6E\x01", 5, nullptr); },
       PayloadCheck::kBadEntryMarker, 0},
      {"record cut in its name", false,
       [](PayloadWriter& w) {
         // The payload ends inside this record; the offset reported is the record's start, not the
         // point where the bytes ran out.
         w.writeUint32(kEntryMarker, nullptr);
         w.writeRaw("\x02\x05\x00" "ab", 5, nullptr);
       },
       PayloadCheck::kRecordCutShort, 0},
      {"name length 0", false,
       [](PayloadWriter& w) {
         w.writeUint32(kEntryMarker, nullptr);
         w.writeRaw("\x01\x00\x00", 3, nullptr);
       },
       PayloadCheck::kNameLengthZero, 0},
      {"chunk of the chunk buffer's size", false,
       [](PayloadWriter& w) {
         w.writeEntryHeader(kEntryTypeFile, "f", 0, 0x20, nullptr);
         // A chunk the size of the chunk buffer is already too large; the offset is that of the
         // chunk header, after the fixed entry bytes and the 1-byte name "f".
         w.writeUint32(kChunkStoredFlag | kChunkBufferBytes, nullptr);
       },
       PayloadCheck::kChunkTooLarge, kEntryFixedBytes + 1},
      {"chunk data cut short", false,
       [](PayloadWriter& w) {
         w.writeEntryHeader(kEntryTypeFile, "f", 0, 0x20, nullptr);
         w.writeUint32(kChunkStoredFlag | 10, nullptr);
         w.writeRaw("abc", 3, nullptr);
       },
       PayloadCheck::kChunkDataCutShort, kEntryFixedBytes + 1},
      {"chunk stream cut short", false,
       [](PayloadWriter& w) { w.writeEntryHeader(kEntryTypeFile, "f", 0, 0x20, nullptr); },
       PayloadCheck::kChunkHeaderCutShort, kEntryFixedBytes + 1},
      {"encrypted name not whole blocks", true,
       [](PayloadWriter& w) {
         w.writeUint32(kEntryMarker, nullptr);
         w.writeRaw("\x02\x05\x00" "abcde", 8, nullptr);
       },
       PayloadCheck::kNameNotBlocks, 0},
      {"encrypted stored chunk of 0 bytes", true,
       [](PayloadWriter& w) {
         // Encrypted, the 1-byte name "f" is written as one AES block, so the chunk header follows
         // kEntryFixedBytes + kAesBlockBytes bytes.
         w.writeEntryHeader(kEntryTypeFile, "f", 0, 0x20, nullptr);
         w.writeStoredChunk("", 0, nullptr);
       },
       PayloadCheck::kChunkNotBlocks, kEntryFixedBytes + kAesBlockBytes},
      {"encrypted chunk not whole blocks", true,
       [](PayloadWriter& w) {
         w.writeEntryHeader(kEntryTypeFile, "f", 0, 0x20, nullptr);
         // A chunk header of 20 bytes without the stored flag; 20 is not a multiple of the 16-byte
         // AES block.
         w.writeUint32(20, nullptr);
       },
       PayloadCheck::kChunkNotBlocks, kEntryFixedBytes + kAesBlockBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadWriter w;
    // Only the encrypted cases set a password, so only their header flag leads walk to setCipher
    // and readVerifier.
    if (c.encrypted) w.setPassword(kPassword, 128);
    ASSERT_TRUE(w.writeStart({}, nullptr));
    // Offsets in the cases are relative to this, the size of marker, header, table and any
    // verifier.
    const size_t start = w.bytes().size();
    c.body(w);
    MemoryDataSource source;
    source.setSourceData(w.bytes().data(), uint32_t(w.bytes().size()));
    Rijndael2 cipher;
    keyPayloadCipher(kPassword, 128, &cipher);
    PayloadReader reader;
    Recorder recorder;
    reader.attach(&source);
    reader.setReporter(&recorder);
    std::vector<std::string> names;
    EXPECT_FALSE(walk(reader, &cipher, &names));
    EXPECT_EQ(reader.failedCheck(), c.check) << reader.failureReason();
    EXPECT_EQ(reader.failureOffset(), start + c.offsetAfterStart);
    // Exactly one report per failure, at the same offset the reader keeps as failureOffset.
    ASSERT_EQ(recorder.checks.size(), 1u);
    EXPECT_EQ(recorder.checks[0], c.check);
    EXPECT_EQ(recorder.offsets[0], reader.failureOffset());
  }
}

// A chunk stream that ends without its end header leaves the reader in the middle of the
// stream: whatever follows (here a well-formed record, as crafted bytes can make it) is not
// read as records, and the reason names the chunk header where the stream broke.
TEST(PayloadReader, NoRecordIsReadAfterABrokenChunkStream) {
  struct Case {
    const char* name;
    bool encrypted;
    uint32_t header;   // the second chunk's header
    bool cutAfter;     // the payload ends right after that header
    PayloadCheck check;
  };
  const Case cases[] = {
      {"chunk of the chunk buffer's size", false, kChunkStoredFlag | kChunkBufferBytes, false,
       PayloadCheck::kChunkTooLarge},
      {"chunk data cut short", false, kChunkStoredFlag | 64, true,
       PayloadCheck::kChunkDataCutShort},
      {"encrypted chunk not whole blocks", true, kChunkStoredFlag | 17, false,
       PayloadCheck::kChunkNotBlocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadWriter w;
    if (c.encrypted) w.setPassword(kPassword, 128);
    ASSERT_TRUE(w.writeStart({}, nullptr));
    ASSERT_TRUE(w.writeEntryHeader(kEntryTypeFile, "f", 0, 0x20, nullptr));
    ASSERT_TRUE(w.writeStoredChunk("ab", 2, nullptr));
    // The offset of the second chunk header, where the stream breaks.
    const size_t brokenAt = w.bytes().size();
    ASSERT_TRUE(w.writeUint32(c.header, nullptr));
    // In the cut case the payload ends right after the header; otherwise a well-formed record
    // follows that must never be read.
    if (!c.cutAfter) {
      ASSERT_TRUE(w.writeEntryHeader(kEntryTypeFile, "hidden", 0, 0x20, nullptr));
      ASSERT_TRUE(w.writeChunkEnd(nullptr));
      ASSERT_TRUE(w.writeEndRecord(nullptr));
    }
    MemoryDataSource source;
    source.setSourceData(w.bytes().data(), uint32_t(w.bytes().size()));
    Rijndael2 cipher;
    keyPayloadCipher(kPassword, 128, &cipher);
    PayloadReader reader;
    reader.attach(&source);
    std::vector<std::string> names;
    EXPECT_FALSE(walk(reader, &cipher, &names));
    EXPECT_EQ(reader.failedCheck(), c.check);
    PayloadEntry entry;
    // After a broken stream readEntry refuses with kAfterBrokenChunks and keeps the broken chunk
    // header as the failure offset.
    EXPECT_FALSE(reader.readEntry(&entry));
    EXPECT_EQ(reader.failedCheck(), PayloadCheck::kAfterBrokenChunks);
    EXPECT_EQ(reader.failureOffset(), brokenAt);
    // Only the record before the break was named; "hidden" never was.
    EXPECT_EQ(names, std::vector<std::string>{"f"});
    // A new source starts afresh.
    reader.attach(&source);
    source.setSourceData(w.bytes().data(), uint32_t(w.bytes().size()));
    ASSERT_TRUE(reader.findMarker());
    EXPECT_EQ(reader.failedCheck(), PayloadCheck::kNone);
  }
}

TEST(PayloadReader, VerifierRules) {
  struct Case {
    const char* name;
    Bytes verifier;  // length byte and bytes, as stored
    bool readOk;
    PayloadCheck check;
  };
  const Case cases[] = {
      {"length 0", {0}, false, PayloadCheck::kVerifierEmpty},
      {"not whole blocks", Bytes(1, 15) + Bytes(15, 7), false, PayloadCheck::kVerifierNotBlocks},
      {"cut short", {16, 1, 2}, false, PayloadCheck::kVerifierCutShort},
      {"whole block, wrong plaintext", Bytes(1, 16) + Bytes(16, 7), true, PayloadCheck::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadWriter w;
    w.setPassword(kPassword, 256);
    // Marker, header and terminator are written piece by piece so the verifier can be any raw
    // bytes.
    ASSERT_TRUE(w.writeMarker(nullptr) && w.writeHeader(nullptr) &&
                w.writeArgumentTerminator(nullptr));
    ASSERT_TRUE(w.writeRaw(c.verifier.data(), c.verifier.size(), nullptr));
    MemoryDataSource source;
    source.setSourceData(w.bytes().data(), uint32_t(w.bytes().size()));
    Rijndael2 cipher;
    keyPayloadCipher(kPassword, 256, &cipher);
    PayloadReader reader;
    reader.attach(&source);
    reader.setCipher(&cipher);
    PayloadHeader header;
    StringBuffer name, value;
    // matches starts true so the check below shows readVerifier clears it on every path, failures
    // included.
    bool tableEnd = false, matches = true;
    ASSERT_TRUE(reader.findMarker() && reader.readHeader(&header) &&
                reader.readArgument(&name, &value, &tableEnd) && tableEnd);
    EXPECT_EQ(reader.readVerifier(&matches), c.readOk);
    EXPECT_FALSE(matches);
    EXPECT_EQ(reader.failedCheck(), c.check);
  }
}

}  // namespace
}  // namespace qx
