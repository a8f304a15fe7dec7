// The small payload that the damage tables cut and flip, and the map of its chunk data: a
// folder, a file of several compressed chunks, an empty file, a file of one stored chunk and a
// link to the first file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/memory_data_source.h"
#include "payload/chunk_maker.h"
#include "payload/payload_reader.h"
#include "payload/payload_writer.h"

namespace qx::testkit {

// Writes the payload (marker, header, `args`, the verifier when `w` has a password, the entries
// and the end record) with `w`, cutting the readme into compressed chunks of 64 bytes of input.
inline void writeSmallPayload(PayloadWriter& w, const std::vector<PayloadArgument>& args) {
  ZeeChunkCompressor zee;
  w.setCompressor(&zee);
  w.setPieceBytes(64);
  std::string text;
  for (int i = 0; i < 8; ++i) text += "line " + std::to_string(i) + " of the readme\n";
  const std::string noise = "\x01\x7f\x33\xc4\x90\x12\xee\x5a\x61\x08\xd3\x4b\x2c\x99\xab\x10";
  EXPECT_TRUE(w.writeStart(args, nullptr));
  EXPECT_TRUE(w.addDirectory("docs/", 1, 0x10, nullptr));
  EXPECT_TRUE(w.addFile("docs/readme.txt", 2, 0x20, text.data(), text.size(), nullptr));
  EXPECT_TRUE(w.addFile("empty", 3, 0x20, "", 0, nullptr));
  EXPECT_TRUE(w.addFile("noise.bin", 4, 0x20, noise.data(), noise.size(), nullptr));
  EXPECT_TRUE(w.addLink("docs/link", "readme.txt", 5, 0x20, nullptr));
  EXPECT_TRUE(w.writeEndRecord(nullptr));
  w.setCompressor(nullptr);
}

// Marks the bytes of `file` that belong to chunk data, found by walking it (no cipher is needed:
// names and chunks stay encrypted, their lengths are what count).
inline std::vector<bool> chunkDataBytes(const std::vector<uint8_t>& file) {
  std::vector<bool> data(file.size(), false);
  MemoryDataSource source;
  source.setSourceData(file.data(), uint32_t(file.size()));
  PayloadReader reader;
  reader.attach(&source);
  PayloadHeader header;
  EXPECT_TRUE(reader.findMarker() && reader.readHeader(&header));
  for (bool tableEnd = false; !tableEnd;) {
    StringBuffer name, value;
    EXPECT_TRUE(reader.readArgument(&name, &value, &tableEnd));
  }
  bool matches = false;
  if (header.encrypted) {
    EXPECT_TRUE(reader.readVerifier(&matches));
  }
  std::vector<uint8_t> chunk(kChunkBufferBytes + PayloadReader::kDecryptSpareBytes);
  for (;;) {
    PayloadEntry e;
    if (!reader.readEntry(&e) || e.type == kEntryTypeEnd) break;
    if (e.type != kEntryTypeFile) continue;
    for (;;) {
      PayloadChunk c;
      uint32_t n = 0;
      if (!reader.readChunkHeader(&c) || c.end) break;
      const size_t begin = size_t(reader.position());
      if (!reader.readChunkData(c, chunk.data(), &n)) break;
      for (size_t i = begin; i < begin + c.dataBytes; ++i) data[i] = true;
    }
  }
  EXPECT_EQ(reader.failedCheck(), PayloadCheck::kNone);
  return data;
}

}  // namespace qx::testkit
