#include "payload/simple_archive.h"

#include <cstring>

#include "crypto/md5.h"
#include "crypto/secure_memory.h"
#include "io/data_source.h"
#include "payload/entry_extractor.h"
#include "payload/payload_marker.h"
#include "text/byte_order.h"

namespace qx {

namespace {

constexpr size_t kDigestBytes = 16;
constexpr char kSecondDigestSuffix = '2';  // MD5(P "2") supplies key bytes 17 to 32
constexpr uint32_t kKeyBits128 = 128;
constexpr uint32_t kKeyBits192 = 192;
constexpr uint32_t kKeyBits256 = 256;
constexpr size_t kSecondDigestBytes192 = kKeyBits192 / 8 - kDigestBytes;  // 8

void wipeBuffer(DataBuffer& b) {
  if (b.getData() && b.getCapacity()) secureWipe(b.getData(), b.getCapacity());
  b.clear();
}

void wipeString(StringBuffer& s) {
  if (s.getSize() > 0) secureWipe(const_cast<char*>(s.getString()), size_t(s.getSize()));
  s.clear();
}

}  // namespace

uint32_t keyBitsForCode(uint8_t keySizeCode) {
  switch (keySizeCode) {
    case kKeySizeCode128:
      return kKeyBits128;
    case kKeySizeCode192:
      return kKeyBits192;
    default:
      return kKeyBits256;
  }
}

void derivePayloadKey(const char* password, uint32_t keyBits, DataBuffer& out) {
  out.clear();
  DigestMD5 md5;
  uint8_t digest[kDigestBytes];
  StringBuffer text(password ? password : "");
  md5.digestString(text, digest);
  out.append(digest, kDigestBytes);
  if (keyBits != kKeyBits128) {
    text.appendChar(kSecondDigestSuffix);
    md5.digestString(text, digest);
    out.append(digest, keyBits == kKeyBits192 ? kSecondDigestBytes192 : kDigestBytes);
  }
  secureWipe(digest, sizeof digest);
  wipeString(text);
}

SimpleArchive::SimpleArchive()
    : arguments_(kArgumentBuckets),
      chunkBuffer_(new uint8_t[kChunkBufferBytes + kChunkBufferSpareBytes]) {}

SimpleArchive::~SimpleArchive() {
  wipeString(password_);
  delete[] chunkBuffer_;
  source_ = nullptr;
}

void SimpleArchive::setSource(DataSource* source) { source_ = source; }

bool SimpleArchive::readExact(void* buf, uint32_t nBytes) {
  if (!source_) return false;
  uint8_t* p = static_cast<uint8_t*>(buf);
  uint32_t total = 0;
  while (total < nBytes) {
    uint32_t got = 0;
    if (!source_->readSource(p + total, nBytes - total, &got, nullptr) || got == 0) return false;
    total += got;
  }
  return true;
}

bool SimpleArchive::findPayloadMarker() {
  if (!source_) return false;
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  const uint32_t firstHalf = payloadMarkerFirstHalf();

  // findUint32 leaves the source just after a first half. The bytes after it are collected in
  // `window`, which always starts at a position where the marker may still begin. When the
  // window is full and is not the marker, it drops bytes from its front until what remains is
  // a prefix of the marker again, and is refilled from the source. So a false hit never hides
  // a real marker that starts inside the bytes read after it (48 12 90 BF 48 12 90 BF 49 FF
  // 91 AA is found at its second copy). An empty window hands the search back to findUint32.
  uint8_t window[kPayloadMarkerBytes];
  for (;;) {
    uint32_t skipped = 0;
    if (!source_->findUint32(firstHalf, &skipped, nullptr)) return false;
    std::memcpy(window, marker, kPayloadMarkerHalfBytes);
    size_t filled = kPayloadMarkerHalfBytes;
    while (filled > 0) {
      if (!readExact(window + filled, uint32_t(kPayloadMarkerBytes - filled))) return false;
      if (std::memcmp(window, marker, kPayloadMarkerBytes) == 0) return true;
      size_t drop = 1;
      while (drop < kPayloadMarkerBytes &&
             std::memcmp(window + drop, marker, kPayloadMarkerBytes - drop) != 0) {
        ++drop;
      }
      filled = kPayloadMarkerBytes - drop;
      std::memmove(window, window + drop, filled);
    }
  }
}

bool SimpleArchive::readHeader() {
  uint8_t header[kHeaderBytes];
  if (!readExact(header, kHeaderBytes)) return false;
  encrypted_ = header[kHeaderEncryptionFlagOffset] != 0;
  keyBits_ = keyBitsForCode(header[kHeaderKeySizeCodeOffset]);
  return true;
}

bool SimpleArchive::readArguments() {
  if (!source_) return false;
  uint8_t length[kArgumentLengthBytes];
  for (uint32_t pair = 0; pair < kMaxArgumentPairs; ++pair) {
    if (!readExact(length, kArgumentLengthBytes)) return false;
    const uint16_t nameBytes = loadLe16(length);
    if (nameBytes == 0) return true;  // the terminator

    StringBuffer name;
    if (!readExact(chunkBuffer_, nameBytes)) return false;
    name.appendN(chunkBuffer_, nameBytes);

    if (!readExact(length, kArgumentLengthBytes)) return false;
    const uint16_t valueBytes = loadLe16(length);
    auto* value = new StringBuffer();
    if (valueBytes != 0) {
      if (!readExact(chunkBuffer_, valueBytes)) {
        delete value;
        return false;
      }
      value->appendN(chunkBuffer_, valueBytes);
    }
    arguments_.insertOrReplace(name, value);
  }
  // After the 200th pair there is no terminator: what follows is the next element.
  return true;
}

bool SimpleArchive::getArgument(const char* name, StringBuffer& out) const {
  out.clear();
  return arguments_.getValueInto(name, out);
}

void SimpleArchive::setPassword(const char* password) {
  // Copied first: `password` may point into the stored one, which is wiped before it goes.
  StringBuffer copy(password ? password : "");
  wipeString(password_);
  password_.setFromSb(copy);
  wipeString(copy);
}

void SimpleArchive::deriveKey(const char* password, DataBuffer& out) const {
  derivePayloadKey(password, keyBits_, out);
}

bool SimpleArchive::extractNextEntry(bool& done, SaProgress* progress) {
  EntryExtractor extractor(*this);
  return extractor.extractNext(done, progress);
}

bool SimpleArchive::verifyPassword() {
  if (!encrypted_) return false;
  cipher_.setKeyLength(int32_t(keyBits_));
  cipher_.setModeCbc();
  DataBuffer key;
  deriveKey(password_.getString(), key);
  cipher_.setKeyBytes(key);
  wipeBuffer(key);

  uint8_t verifierBytes = 0;
  if (!readExact(&verifierBytes, kVerifierLengthBytes)) return false;
  if (verifierBytes == 0) return false;
  uint8_t ciphertext[kMaxVerifierBytes];
  if (!readExact(ciphertext, verifierBytes)) return false;
  // A ciphertext that is not whole AES blocks cannot come from a writer; its tail would decrypt
  // to undefined bytes, so the verifier is taken as corrupt rather than half-checked.
  if (verifierBytes % kAesBlockBytes != 0) return false;

  DataBuffer in;
  in.append(ciphertext, verifierBytes);
  DataBuffer plain;
  cipher_.decryptInto(in, &plain);
  const bool ok =
      plain.getSize() == kVerifierPlaintextBytes &&
      equalConstantTime(plain.getData(), reinterpret_cast<const uint8_t*>(kVerifierPlaintext),
                        kVerifierPlaintextBytes);
  wipeBuffer(plain);
  return ok;
}

}  // namespace qx
