#include "crypto/passphrase_crypt.h"

#include <cstring>
#include <memory>

#include "crypto/blowfish.h"
#include "crypto/rijndael.h"
#include "crypto/twofish.h"
#include "io/data_source.h"
#include "io/file_system.h"
#include "io/output.h"
#include "text/data_buffer.h"
#include "text/log_base.h"

namespace qx {

namespace {

constexpr uint32_t kIvBytes = 16;

// A cipher of the type, set up as every operation of the method sets it up: key length, CBC,
// then the pass phrase. Null for an unknown type.
std::unique_ptr<SymmetricAlgorithm2> makeCipher(int type, int keyBits, const char* passPhrase) {
  std::unique_ptr<SymmetricAlgorithm2> c;
  switch (type) {
    case kPassPhraseAes:
      c = std::make_unique<Rijndael2>();
      break;
    case kPassPhraseTwofish:
      c = std::make_unique<TwoFish>();
      break;
    case kPassPhraseBlowfish:
      c = std::make_unique<BlowFish>();
      break;
    default:
      return nullptr;
  }
  c->setKeyLength(keyBits);
  c->setModeCbc();
  c->setPassPhrase(passPhrase);
  return c;
}

// Where a piece stands in the file.
struct PiecePlace {
  bool first;
  bool last;
};

// The last 16 bytes of a ciphertext piece: the CBC chaining value for the next piece.
void keepTail(const DataBuffer& piece, DataBuffer* iv) {
  iv->clear();
  if (piece.getSize() >= kIvBytes)
    iv->append(piece.getData() + piece.getSize() - kIvBytes, kIvBytes);
}

// Encrypts one piece; null when the cipher has no operation for this place (Twofish beyond one
// piece) or produced nothing.
std::unique_ptr<DataBuffer> encryptPiece(SymmetricAlgorithm2* c, int type, PiecePlace at,
                                         const DataBuffer& piece, DataBuffer* iv) {
  std::unique_ptr<DataBuffer> out;
  if (at.first && at.last) {
    out = c->encryptBuffer(piece);
  } else if (type == kPassPhraseAes) {
    auto* aes = static_cast<Rijndael2*>(c);
    out = at.first  ? aes->encryptFirstPiece(piece)
          : at.last ? aes->encryptLastPiece(piece, *iv)
                    : aes->encryptNextPiece(piece, *iv);
    if (!at.last) keepTail(*out, iv);
  } else if (type == kPassPhraseBlowfish) {
    auto* bf = static_cast<BlowFish*>(c);
    out = at.first  ? bf->encryptFirstPiece(piece)
          : at.last ? bf->encryptLastPiece(piece)
                    : bf->encryptNextPiece(piece);
  }
  if (out != nullptr && out->getSize() == 0) out.reset();
  return out;
}

std::unique_ptr<DataBuffer> decryptPiece(SymmetricAlgorithm2* c, int type, PiecePlace at,
                                         const DataBuffer& piece, uint8_t chain[kIvBytes]) {
  std::unique_ptr<DataBuffer> out;
  if ((at.first && at.last) || type == kPassPhraseTwofish) {
    out = c->decryptBuffer(piece);
  } else if (type == kPassPhraseAes) {
    auto* aes = static_cast<Rijndael2*>(c);
    out = at.first  ? aes->decryptFirstPiece(piece, chain)
          : at.last ? aes->decryptLastPiece(piece, chain)
                    : aes->decryptNextPiece(piece, chain);
  } else if (type == kPassPhraseBlowfish) {
    auto* bf = static_cast<BlowFish*>(c);
    out = at.first  ? bf->decryptFirstPiece(piece)
          : at.last ? bf->decryptLastPiece(piece)
                    : bf->decryptNextPiece(piece);
  }
  return out;
}

// Closes the two handles when the file operation ends, however it ends.
struct FilePair {
  std::unique_ptr<FileDataSource> in;
  platform::FileHandle out = platform::kInvalidHandle;
  ~FilePair() { closeFileHandle(out, nullptr); }
};

bool runFile(bool encrypt, int type, int keyBits, const char* passPhrase, const char* inPath,
             const char* outPath, ProgressMonitor* monitor, LogBase* log) {
  FileInfo info;
  if (inPath == nullptr || outPath == nullptr || !loadFileInfo(&info, inPath, log)) return false;
  // The whole 64-bit size: a size cut to 32 bits would put the padding of a file over 4 GiB
  // in the wrong piece.
  const uint64_t size = info.size();
  if (type == kPassPhraseTwofish) {
    // Twofish has no piece operations: one piece is all it can encrypt or decrypt.
    const uint64_t limit = encrypt ? kPassPhrasePieceBytes : kTwofishMaxFileCipherBytes;
    if (size > limit) {
      logError(log, encrypt ? "Twofish pass-phrase encryption is limited to 800000 bytes"
                            : "Twofish pass-phrase ciphertext is longer than 800016 bytes");
      return false;
    }
  }
  auto cipher = makeCipher(type, keyBits, passPhrase);
  if (cipher == nullptr || passPhrase == nullptr) return false;

  FilePair files;
  files.in.reset(createFileDataSource(inPath, log));
  if (files.in == nullptr) return false;
  bool created = false;
  files.out = createFileForWriteUtf8(outPath, &created, log);
  if (!created) return false;
  OutputFile output(files.out);

  // A Twofish ciphertext is read as one piece (the buffer holds it); everything else in pieces.
  const uint32_t readBytes =
      !encrypt && type == kPassPhraseTwofish ? kTwofishMaxFileCipherBytes : kPassPhrasePieceBytes;
  DataBuffer buffer(kPassPhraseReadBufferBytes);
  DataBuffer iv;
  uint8_t chain[kIvBytes] = {};
  uint64_t remaining = size;
  PiecePlace at{true, remaining <= kPassPhrasePieceBytes};
  if (files.in->endOfStream()) return true;
  for (;;) {
    uint32_t n = 0;
    if (!files.in->readSource(buffer.getData(), readBytes, &n, log)) return false;
    if (n == 0) break;
    buffer.setSize(n);
    if (monitor != nullptr) {
      bool abort = false;
      monitor->consumeProgress(n, &abort);
      if (abort) return false;
    }
    auto result = encrypt ? encryptPiece(cipher.get(), type, at, buffer, &iv)
                          : decryptPiece(cipher.get(), type, at, buffer, chain);
    if (result == nullptr) return false;
    const uint32_t outBytes = result->getSize();
    if (outBytes != 0 && output.writeItems(result->getData(), 1, outBytes, log) != outBytes) {
      return false;
    }
    remaining -= n < remaining ? n : remaining;
    at.first = false;
    if (remaining <= kPassPhrasePieceBytes) at.last = true;
    if (files.in->endOfStream()) break;
  }
  return true;
}

// The memory form. Encryption pads the plaintext, then encryptBuffer pads again; decryption
// removes one layer in decryptBuffer and the other here.
bool runMemory(bool encrypt, int type, int keyBits, const char* passPhrase, const uint8_t* data,
               uint32_t nBytes, DataBuffer* out) {
  if (nBytes == 0) {
    out->clear();
    return true;
  }
  if (data == nullptr || passPhrase == nullptr) return false;
  auto cipher = makeCipher(type, keyBits, passPhrase);
  if (cipher == nullptr) return false;
  std::unique_ptr<DataBuffer> result;
  if (encrypt) {
    DataBuffer work(nBytes + DataBuffer::kPaddingBlockSize);
    work.append(data, nBytes);
    work.appendPadding(SymmetricAlgorithm2::kPaddingPkcs7);
    result = cipher->encryptBuffer(work);
  } else {
    DataBuffer in;
    in.borrowData(const_cast<uint8_t*>(data), nBytes);  // only read
    result = cipher->decryptBuffer(in);
    result->removePadding(SymmetricAlgorithm2::kPaddingPkcs7);
  }
  out->takeFrom(*result);
  return true;
}

}  // namespace

bool encryptMemoryWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                                 const uint8_t* data, uint32_t nBytes, DataBuffer* out) {
  return runMemory(true, cipherType, keyBits, passPhrase, data, nBytes, out);
}

bool decryptMemoryWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                                 const uint8_t* data, uint32_t nBytes, DataBuffer* out) {
  return runMemory(false, cipherType, keyBits, passPhrase, data, nBytes, out);
}

bool encryptFileWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                               const char* inPath, const char* outPath, ProgressMonitor* monitor,
                               LogBase* log) {
  return runFile(true, cipherType, keyBits, passPhrase, inPath, outPath, monitor, log);
}

bool decryptFileWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                               const char* inPath, const char* outPath, ProgressMonitor* monitor,
                               LogBase* log) {
  return runFile(false, cipherType, keyBits, passPhrase, inPath, outPath, monitor, log);
}

}  // namespace qx
