// Fuzz target: the zip entry decryptions on arbitrary bytes. The first byte chooses the method
// and its parameters; the rest is the encrypted entry, and, taken as a plaintext, what is
// encrypted and decrypted back.
//
// Properties checked on every input:
//  - WinZip AES (key code 1 to 3): decryptEntry of the bytes answers true only with the
//    plaintext's length (the bytes less salt, verifier and code), and a wrong password leaves
//    the output untouched; the bytes encrypted with encryptMemory decrypt back to themselves.
//  - Traditional PKWARE (PwdProtect): decrypting the bytes and encrypting the result again with
//    fresh keys gives the bytes back, and checkHeader of the first 12 bytes agrees with the
//    decrypted header's last byte.
//  - Pass-phrase method (AES, Twofish, Blowfish; 128, 192 or 256 bits): decrypting the bytes
//    does not fail for want of anything but a cipher, and the bytes encrypted with
//    encryptMemoryWithPassPhrase decrypt back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/passphrase_crypt.h"
#include "crypto/winzip_aes.h"
#include "crypto/zip_crypt.h"
#include "fuzz/fuzz_check.h"
#include "io/output.h"
#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace {

using qx::fuzz::check;

constexpr char kPassword[] = "fuzz";

bool sameBytes(const qx::DataBuffer& b, const uint8_t* data, size_t size) {
  return b.getSize() == size && (size == 0 || std::memcmp(b.getData(), data, size) == 0);
}

void winZipAes(int keyCode, const uint8_t* data, size_t size) {
  const qx::StringBuffer password(kPassword);
  qx::WinZipAes aes;
  qx::DataBuffer out;
  out.append("x", 1);
  bool wrongPassword = false, wrongCode = false;
  const bool ok = aes.decryptEntry(data, static_cast<uint32_t>(size), password, keyCode, &out,
                                   nullptr, &wrongPassword, &wrongCode);
  if (ok) {
    check(out.getSize() == size - size_t(qx::WinZipAes::overhead(keyCode)),
          "a WinZip AES entry decrypts to its bytes less the overhead");
  }
  if (wrongPassword)
    check(sameBytes(out, reinterpret_cast<const uint8_t*>("x"), 1),
          "a wrong password leaves the output untouched");

  qx::DataBuffer sealed;
  qx::OutputDataBuffer sealedOut(&sealed);
  check(
      aes.encryptMemory(data, static_cast<uint32_t>(size), password, keyCode, &sealedOut, nullptr),
      "WinZip AES encrypts any bytes");
  qx::DataBuffer opened;
  check(aes.decryptEntryBuffer(sealed, password, keyCode, &opened, nullptr, nullptr, nullptr),
        "a WinZip AES entry of our own decrypts");
  check(sameBytes(opened, data, size), "a WinZip AES entry decrypts to what was encrypted");
}

void traditional(bool useTime, const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  qx::PwdProtect decryptor;
  decryptor.setPassword(kPassword);
  decryptor.initKeys();
  bool headerOk = false;
  uint8_t lastHeaderByte = 0;
  if (size >= qx::PwdProtect::kHeaderBytes) {
    headerOk = decryptor.checkHeader(data, 0x1234, 0x56789ABC, useTime);
    qx::PwdProtect again;
    again.setPassword(kPassword);
    again.initKeys();
    std::vector<uint8_t> header(data, data + qx::PwdProtect::kHeaderBytes);
    again.decryptBytes(header.data(), header.size());
    lastHeaderByte = header.back();
    check(headerOk == (lastHeaderByte == (useTime ? 0x12 : 0x56)),
          "checkHeader compares the decrypted header's last byte");
    bytes.erase(bytes.begin(), bytes.begin() + qx::PwdProtect::kHeaderBytes);
  }
  std::vector<uint8_t> plain = bytes;
  decryptor.decryptBytes(plain.data(), plain.size());
  qx::PwdProtect encryptor;
  encryptor.setPassword(kPassword);
  encryptor.initKeys();
  if (size >= qx::PwdProtect::kHeaderBytes) {
    std::vector<uint8_t> header(data, data + qx::PwdProtect::kHeaderBytes);
    encryptor.decryptBytes(header.data(), header.size());  // steps the keys as the header did
  }
  encryptor.encryptBytes(plain.data(), plain.size());
  check(plain == bytes, "traditional decryption is undone by encryption with the same keys");
}

void passPhrase(int cipherType, int keyBits, const uint8_t* data, size_t size) {
  qx::DataBuffer out;
  const bool ok = qx::decryptMemoryWithPassPhrase(cipherType, keyBits, kPassword, data,
                                                  static_cast<uint32_t>(size), &out);
  check(ok, "pass-phrase decryption of any bytes answers true");
  qx::DataBuffer sealed;
  check(qx::encryptMemoryWithPassPhrase(cipherType, keyBits, kPassword, data,
                                        static_cast<uint32_t>(size), &sealed),
        "pass-phrase encryption of any bytes answers true");
  qx::DataBuffer opened;
  check(qx::decryptMemoryWithPassPhrase(cipherType, keyBits, kPassword, sealed.getData(),
                                        sealed.getSize(), &opened),
        "a pass-phrase ciphertext of our own decrypts");
  check(sameBytes(opened, data, size), "pass-phrase decryption gives back what was encrypted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  ++data;
  --size;
  static constexpr int kKeyBits[] = {128, 192, 256};
  switch (selector % 3) {
    case 0:
      winZipAes(1 + (selector >> 2) % 3, data, size);
      break;
    case 1:
      traditional((selector & 4) != 0, data, size);
      break;
    default:
      passPhrase(1 + (selector >> 2) % 3, kKeyBits[(selector >> 4) % 3], data, size);
      break;
  }
  return 0;
}
