#include "crypto/symmetric_algorithm.h"

#include <cstring>

#include "crypto/md5.h"
#include "text/content_coding.h"
#include "text/string_buffer.h"

namespace qx {

namespace {

// Appends n bytes at p to an empty dst in storage of exactly the needed size
// (the 20000-byte growth of append would leave large copies of key material to wipe).
void copyExact(DataBuffer& dst, const uint8_t* p, uint32_t n) {
  dst.ensureCapacity(n);
  dst.append(p, n);
}

}  // namespace

SymmetricAlgorithm2::SymmetricAlgorithm2() { setPassPhrase(kDefaultPassPhrase); }

SymmetricAlgorithm2::~SymmetricAlgorithm2() { wipeKeyMaterial(); }

void SymmetricAlgorithm2::wipeKeyMaterial() {
  secureWipe(passPhrase_);
  secureWipe(keyBytes_);
}

void SymmetricAlgorithm2::setPassPhrase(const char* text) {
  if (text == nullptr) return;
  DataBuffer bytes;
  copyExact(bytes, reinterpret_cast<const uint8_t*>(text),
            static_cast<uint32_t>(std::strlen(text)));
  setPassPhraseBytes(bytes);
  secureWipe(bytes);
}

void SymmetricAlgorithm2::setPassPhraseBytes(const DataBuffer& bytes) {
  // Work on a copy first: `bytes` may be passPhrase_ itself, which is emptied below.
  DataBuffer phrase;
  copyExact(phrase, bytes.getData(), bytes.getSize());

  DigestMD5 md5;
  uint8_t digests[kPassPhraseKeyBytes];
  // D1 = MD5(P).
  md5.digestBytes(phrase, digests);
  // D2 = MD5(base64(P)); the base64 text is empty for an empty phrase.
  StringBuffer text;
  ContentCoding coding;
  coding.encodeBase64(phrase.getData(), phrase.getSize(), text);
  md5.digestString(text, digests + kDigestBytes);
  // The base64 text is the phrase in another form: wipe it before StringBuffer frees it.
  secureWipe(text);

  wipeKeyMaterial();
  copyExact(passPhrase_, phrase.getData(), phrase.getSize());
  copyExact(keyBytes_, digests, static_cast<uint32_t>(kPassPhraseKeyBytes));
  secureWipe(digests, sizeof digests);
  secureWipe(phrase);
}

void SymmetricAlgorithm2::setKeyBytes(const DataBuffer& key) {
  DataBuffer copy;  // `key` may be keyBytes_ itself
  copyExact(copy, key.getData(), key.getSize());
  wipeKeyMaterial();
  copyExact(keyBytes_, copy.getData(), copy.getSize());
  secureWipe(copy);
}

bool SymmetricAlgorithm2::setModeEcb() { return false; }
bool SymmetricAlgorithm2::setModeCbc() { return false; }
bool SymmetricAlgorithm2::setModeExtra1() { return false; }
bool SymmetricAlgorithm2::setModeExtra2() { return false; }
int32_t SymmetricAlgorithm2::setKeyLength(int32_t) { return kBaseKeyLengthBits; }
std::unique_ptr<DataBuffer> SymmetricAlgorithm2::encryptBuffer(const DataBuffer&) {
  return nullptr;
}
bool SymmetricAlgorithm2::encryptBlocks(const BlockBuffer&, BlockBuffer*) { return false; }
std::unique_ptr<DataBuffer> SymmetricAlgorithm2::decryptBuffer(const DataBuffer&) {
  return nullptr;
}
bool SymmetricAlgorithm2::decryptBlocks(const BlockBuffer&, BlockBuffer*) { return false; }
bool SymmetricAlgorithm2::encryptBlocksInto(const BlockBuffer&, BlockBuffer*) { return false; }
bool SymmetricAlgorithm2::decryptBlocksInto(const BlockBuffer&, BlockBuffer*) { return false; }
void SymmetricAlgorithm2::describe(CipherDescriptor*) {}
void SymmetricAlgorithm2::configure(const CipherDescriptor&) {}

}  // namespace qx
