// Test helpers for zip interchange with real peers (zip, unzip, 7z): a minimal writer of
// one-entry zip files around entry bytes the library encrypted, a reader that finds each entry's
// raw bytes in a zip file through its central directory, and command running. Layouts follow
// the zip application note (local header 4.3.7, central header 4.3.12, end record 4.3.16) and
// WinZip's AES extra field (id 0x9901).
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/byte_order.h"

namespace qx::testkit {

struct ZipEntry {
  std::string name;
  uint16_t versionNeeded = 20;
  uint16_t flags = 0;         // bit 0 encrypted, bit 3 data descriptor
  uint16_t method = 0;        // 0 stored, 8 deflated, 99 WinZip AES
  uint16_t dosTime = 0x6000;  // 12:00:00
  uint16_t dosDate = 0x5921;  // 2024-09-01
  uint32_t crc = 0;
  uint32_t size = 0;           // uncompressed
  std::vector<uint8_t> extra;  // extra field as stored
  std::vector<uint8_t> data;   // the entry's raw (encrypted) bytes
};

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndRecordSig = 0x06054b50;
constexpr size_t kLocalHeaderBytes = 30;
constexpr size_t kCentralHeaderBytes = 46;
constexpr size_t kEndRecordBytes = 22;
constexpr uint16_t kMethodWinZipAes = 99;
constexpr uint16_t kWinZipAesExtraId = 0x9901;

inline void put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(static_cast<uint8_t>(x));
  v->push_back(static_cast<uint8_t>(x >> 8));
}
inline void put32(std::vector<uint8_t>* v, uint32_t x) {
  put16(v, static_cast<uint16_t>(x));
  put16(v, static_cast<uint16_t>(x >> 16));
}

// The AES extra field: id, size 7, vendor version (1 = AE-1 with CRC, 2 = AE-2 without), "AE",
// strength (1, 2, 3), the method of the data before encryption.
inline std::vector<uint8_t> winZipAesExtra(uint16_t vendorVersion, uint8_t strength,
                                           uint16_t actualMethod) {
  std::vector<uint8_t> e;
  put16(&e, kWinZipAesExtraId);
  put16(&e, 7);
  put16(&e, vendorVersion);
  e.push_back('A');
  e.push_back('E');
  e.push_back(strength);
  put16(&e, actualMethod);
  return e;
}

// A zip file holding exactly one entry.
inline std::vector<uint8_t> makeZip(const ZipEntry& e) {
  std::vector<uint8_t> z;
  auto common = [&](std::vector<uint8_t>* v) {
    put16(v, e.versionNeeded);
    put16(v, e.flags);
    put16(v, e.method);
    put16(v, e.dosTime);
    put16(v, e.dosDate);
    put32(v, e.crc);
    put32(v, static_cast<uint32_t>(e.data.size()));
    put32(v, e.size);
    put16(v, static_cast<uint16_t>(e.name.size()));
    put16(v, static_cast<uint16_t>(e.extra.size()));
  };
  put32(&z, kLocalHeaderSig);
  common(&z);
  z.insert(z.end(), e.name.begin(), e.name.end());
  z.insert(z.end(), e.extra.begin(), e.extra.end());
  z.insert(z.end(), e.data.begin(), e.data.end());
  const uint32_t centralOffset = static_cast<uint32_t>(z.size());
  put32(&z, kCentralHeaderSig);
  put16(&z, 0x0314);  // made by: Unix, 2.0
  common(&z);
  put16(&z, 0);               // comment length
  put16(&z, 0);               // disk number start
  put16(&z, 0);               // internal attributes
  put32(&z, 0100644u << 16);  // external attributes: a regular file, rw-r--r--
  put32(&z, 0);               // local header offset
  z.insert(z.end(), e.name.begin(), e.name.end());
  z.insert(z.end(), e.extra.begin(), e.extra.end());
  const uint32_t centralBytes = static_cast<uint32_t>(z.size()) - centralOffset;
  put32(&z, kEndRecordSig);
  put16(&z, 0);
  put16(&z, 0);
  put16(&z, 1);
  put16(&z, 1);
  put32(&z, centralBytes);
  put32(&z, centralOffset);
  put16(&z, 0);
  return z;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The entries of a zip file (no zip64, no multi-disk), with their raw data taken from behind
// each local header. Fails the test and answers empty on a malformed file.
inline std::vector<ZipEntry> readZip(const std::string& path) {
  const std::vector<uint8_t> z = readBytes(path);
  std::vector<ZipEntry> entries;
  if (z.size() < kEndRecordBytes) {
    ADD_FAILURE() << path << " is too short for a zip file";
    return entries;
  }
  size_t end = z.size() - kEndRecordBytes;
  while (end > 0 && loadLe32(&z[end]) != kEndRecordSig) --end;
  if (loadLe32(&z[end]) != kEndRecordSig) {
    ADD_FAILURE() << path << " has no end record";
    return entries;
  }
  const uint16_t count = loadLe16(&z[end + 10]);
  size_t p = loadLe32(&z[end + 16]);
  for (uint16_t i = 0; i < count; ++i) {
    if (p + kCentralHeaderBytes > z.size() || loadLe32(&z[p]) != kCentralHeaderSig) {
      ADD_FAILURE() << path << ": bad central header " << i;
      return {};
    }
    ZipEntry e;
    e.versionNeeded = loadLe16(&z[p + 6]);
    e.flags = loadLe16(&z[p + 8]);
    e.method = loadLe16(&z[p + 10]);
    e.dosTime = loadLe16(&z[p + 12]);
    e.dosDate = loadLe16(&z[p + 14]);
    e.crc = loadLe32(&z[p + 16]);
    const uint32_t compressed = loadLe32(&z[p + 20]);
    e.size = loadLe32(&z[p + 24]);
    const uint16_t nameLen = loadLe16(&z[p + 28]);
    const uint16_t extraLen = loadLe16(&z[p + 30]);
    const uint16_t commentLen = loadLe16(&z[p + 32]);
    const uint32_t local = loadLe32(&z[p + 42]);
    e.name.assign(z.begin() + static_cast<long>(p + kCentralHeaderBytes),
                  z.begin() + static_cast<long>(p + kCentralHeaderBytes + nameLen));
    e.extra.assign(z.begin() + static_cast<long>(p + kCentralHeaderBytes + nameLen),
                   z.begin() + static_cast<long>(p + kCentralHeaderBytes + nameLen + extraLen));
    const size_t dataStart =
        local + kLocalHeaderBytes + loadLe16(&z[local + 26]) + loadLe16(&z[local + 28]);
    if (dataStart + compressed > z.size()) {
      ADD_FAILURE() << path << ": entry data beyond the end";
      return {};
    }
    e.data.assign(z.begin() + static_cast<long>(dataStart),
                  z.begin() + static_cast<long>(dataStart + compressed));
    entries.push_back(std::move(e));
    p += kCentralHeaderBytes + nameLen + extraLen + commentLen;
  }
  return entries;
}

// The strength byte (1, 2, 3) of an entry's AES extra field, or 0 when it has none.
inline int winZipAesStrength(const ZipEntry& e) {
  for (size_t p = 0; p + 4 <= e.extra.size();) {
    const uint16_t id = loadLe16(&e.extra[p]);
    const uint16_t len = loadLe16(&e.extra[p + 2]);
    if (id == kWinZipAesExtraId && len >= 7 && p + 4 + len <= e.extra.size()) {
      return e.extra[p + 8];
    }
    p += 4 + len;
  }
  return 0;
}

// Runs a shell command, returns its exit status (-1 when it did not end normally) and, when
// `out` is not null, what it wrote to standard output.
inline int runCommand(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  const int status = pclose(pipe);
  if (out != nullptr) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the program is on PATH.
inline bool haveProgram(const std::string& name) {
  return runCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

}  // namespace qx::testkit
