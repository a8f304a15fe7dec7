// The library's own pass-phrase encryption of zip entry data: the whole data encrypted with one
// of the framework's block ciphers keyed by the entry password as a pass phrase (key bytes
// MD5(P) || MD5(base64(P))). Cipher types: 1 AES (Rijndael2, CBC from the zero IV), 2 Twofish
// (CBC from its fixed IV), 3 Blowfish (ECB). There is no salt and no check value: the same data
// and pass phrase always give the same ciphertext, and a wrong pass phrase is not detected.
//
// Two forms with different ciphertexts:
//  - memory form: PKCS#7 padding is applied twice (once to the plaintext, once more by the
//    cipher's encryptBuffer), so 1 byte becomes 32 and 16 bytes become 48;
//  - file form: the file is read in pieces of kPieceBytes and padded once at its end; AES chains
//    CBC across pieces, which makes it equal to one encryptBuffer over the whole file, Blowfish
//    is ECB anyway. Twofish has no piece operations: it encrypts files of at most kPieceBytes
//    (800,016 bytes of ciphertext) and decrypts ciphertexts of at most kTwofishMaxFileCipherBytes,
//    each as one piece.
//
// Decrypting a memory-form ciphertext with the file form leaves the inner padding at the end of
// the plaintext; the other way round also strips the plaintext's last p bytes whenever its last
// byte p is 1 to 16.
#pragma once

#include <cstdint>

namespace qx {

class DataBuffer;
class LogBase;
class ProgressMonitor;

// Cipher types.
constexpr int kPassPhraseAes = 1;
constexpr int kPassPhraseTwofish = 2;
constexpr int kPassPhraseBlowfish = 3;

// Plaintext (or ciphertext) bytes read from the input file per step; a multiple of 16.
constexpr uint32_t kPassPhrasePieceBytes = 800000;
// The read buffer: 64 bytes of room beyond a piece, so padding a piece never moves it.
constexpr uint32_t kPassPhraseReadBufferBytes = kPassPhrasePieceBytes + 64;
// Longest Twofish ciphertext the file form decrypts: what a file of one whole piece encrypts to.
constexpr uint32_t kTwofishMaxFileCipherBytes = kPassPhrasePieceBytes + 16;

// Memory form. Length 0: *out emptied, true (even with null data or phrase). Otherwise false for
// null data, a null pass phrase or an unknown cipher type; on success *out receives the result
// (its old content replaced). keyBits is given to the cipher's setKeyLength.
// Requires: out is not null.
bool encryptMemoryWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                                 const uint8_t* data, uint32_t nBytes, DataBuffer* out);
// Decrypts with decryptBuffer (one padding layer removed) and removes the second layer.
bool decryptMemoryWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                                 const uint8_t* data, uint32_t nBytes, DataBuffer* out);

// File form: reads inPath, creates (or truncates) outPath. The monitor (may be null) is told the
// bytes of each piece read; a monitor that asks to stop ends the operation with false. False
// when the input's information cannot be read or it cannot be opened, the output cannot be
// created, a read or write fails, a piece cannot be encrypted, the cipher type is unknown, or a
// Twofish input is over the limit above (then with a log sentence and before anything is
// created). A failure after the output was created leaves a partial output file for the caller
// to delete.
bool encryptFileWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                               const char* inPath, const char* outPath, ProgressMonitor* monitor,
                               LogBase* log);
bool decryptFileWithPassPhrase(int cipherType, int keyBits, const char* passPhrase,
                               const char* inPath, const char* outPath, ProgressMonitor* monitor,
                               LogBase* log);

}  // namespace qx
