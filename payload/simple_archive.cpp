/*
 * SimpleArchive reads a payload through its reader in stages: setSource, findPayloadMarker,
 * readHeader and readArguments. For encrypted payloads, setPassword and verifyPassword come next,
 * then repeated extractNextEntry calls. Header values decide key size and whether a verifier
 * exists. Arguments go into a table queried by getArgument. Extraction reuses one chunk buffer
 * owned by the archive.
 */
#include "payload/simple_archive.h"

#include "crypto/secure_memory.h"
#include "payload/entry_extractor.h"
#include "payload/payload_marker.h"

namespace qx {

SimpleArchive::SimpleArchive()
    : arguments_(kArgumentBuckets),
      chunkBuffer_(new uint8_t[kChunkBufferBytes + kChunkBufferSpareBytes]) {}

SimpleArchive::~SimpleArchive() {
  secureWipe(password_);
  delete[] chunkBuffer_;
}

void SimpleArchive::setSource(DataSource* source) { reader_.attach(source); }

bool SimpleArchive::findPayloadMarker() { return reader_.findMarker(); }

bool SimpleArchive::readHeader() {
  PayloadHeader header;
  if (!reader_.readHeader(&header)) return false;
  encrypted_ = header.encrypted;
  keyBits_ = header.keyBits;
  return true;
}

bool SimpleArchive::readArguments() {
  for (;;) {
    StringBuffer name;
    // The value is handed to the table on insert; on failure or at the table's end it was never
    // stored, so it is deleted here.
    auto* value = new StringBuffer();
    bool tableEnd = false;
    const bool ok = reader_.readArgument(&name, value, &tableEnd);
    if (!ok || tableEnd) {
      delete value;
      return ok;
    }
    arguments_.insertOrReplace(name, value);
  }
}

bool SimpleArchive::getArgument(const char* name, StringBuffer& out) const {
  // Cleared first so a missing name leaves `out` empty.
  out.clear();
  return arguments_.getValueInto(name, out);
}

void SimpleArchive::setPassword(const char* password) {
  // Copied first: `password` may point into the stored one, which is wiped before it goes.
  StringBuffer copy(password ? password : "");
  secureWipe(password_);
  password_.setFromSb(copy);
  secureWipe(copy);
}

void SimpleArchive::deriveKey(const char* password, DataBuffer& out) const {
  derivePayloadKey(password, keyBits_, out);
}

bool SimpleArchive::verifyPassword() {
  // A plain payload has no verifier, so there is nothing to check.
  if (!encrypted_) return false;
  keyPayloadCipher(password_.getString(), keyBits_, &cipher_);
  // The cipher must be keyed and attached before the verifier is read, since the verifier is
  // encrypted.
  reader_.setCipher(&cipher_);
  bool matches = false;
  return reader_.readVerifier(&matches) && matches;
}

bool SimpleArchive::extractNextEntry(bool& done, SaProgress* progress) {
  // Pending links are passed only when link support is on; otherwise the extractor gets null.
  EntryExtractor extractor(&reader_, chunkBuffer_, progress, linkSupport_ ? &links_ : nullptr);
  const bool ok = extractor.extractNext(&done);
  lastEntryName_.setFromSb(extractor.entryName());
  lastEntry_ = extractor.entry();
  lastEntrySkipped_ = extractor.skipped();
  return ok;
}

}  // namespace qx
