// The byte layout of a payload appended to the self-extractor's executable, and the 8-byte
// marker that starts it. All integers are little-endian. A payload is, in order:
//
//   marker          8 bytes   48 12 90 BF 49 FF 91 AA (two 32-bit halves, see below)
//   header          6 bytes   format word (u32, writers put 1), encryption flag (u8),
//                             key-size code (u8: 0 = 128, 1 = 192, other = 256 bits)
//   argument table  0 to 200 pairs [u16 name length N >= 1, N bytes, u16 value length V,
//                   V bytes], then a u16 0 terminator, which is absent after the 200th pair
//   verifier        encrypted payloads only: u8 length L, then L bytes of AES-CBC ciphertext
//                   (zero IV, PKCS#7) of "mgqz"
//   entry records   u32 entry marker, u8 type, u16 name length N, N name bytes, u64 FILETIME,
//                   u32 attributes; a file record (type 2) is followed by a chunk stream
//   end record      u32 entry marker, u8 type 0
//
// Ours, beyond that: a link record (type kEntryTypeLink) has the fields of any entry record and
// no chunk stream; its name field holds the link's name, the byte 0xFF and the link's target
// (payload/link_record.h). Readers built to the format read the fields of a type other than 0,
// 1 and 2 and create nothing, so they skip it.
//
// A chunk stream is a sequence of [u32 chunk header, S data bytes], ended by a header of 0.
// Bit 31 of the header marks a stored chunk (else the data is one raw deflate stream), bits
// 0-30 give S. In an encrypted payload each name, chunk and the verifier is encrypted on its
// own from the zero IV; nothing else is.
//
// The marker's whole value must not occur in the stub's own image, or the stub would find its
// own code instead of the payload. So neither the reader nor the writer holds it as a constant:
// payloadMarkerFirstHalf() and payloadMarkerSecondHalf() join volatile pieces (each half's
// high byte apart from its three low bytes) at run time, which no optimiser can fold back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// ---- Marker ----------------------------------------------------------------------------------

constexpr size_t kPayloadMarkerHalfBytes = 4;
constexpr size_t kPayloadMarkerBytes = 2 * kPayloadMarkerHalfBytes;

// The first half as a little-endian 32-bit value (bytes 48 12 90 BF), joined at run time.
uint32_t payloadMarkerFirstHalf();
// The second half as a little-endian 32-bit value (bytes 49 FF 91 AA), joined at run time.
uint32_t payloadMarkerSecondHalf();
// Writes the 8 marker bytes to `out`. Requires: `out` has room for kPayloadMarkerBytes.
void payloadMarkerBytes(uint8_t* out);

// ---- Header ----------------------------------------------------------------------------------

constexpr size_t kHeaderFormatWordBytes = 4;
constexpr size_t kHeaderEncryptionFlagBytes = 1;
constexpr size_t kHeaderKeySizeCodeBytes = 1;
constexpr size_t kHeaderBytes =
    kHeaderFormatWordBytes + kHeaderEncryptionFlagBytes + kHeaderKeySizeCodeBytes;  // 6
constexpr size_t kHeaderEncryptionFlagOffset = kHeaderFormatWordBytes;              // 4
constexpr size_t kHeaderKeySizeCodeOffset = kHeaderEncryptionFlagOffset + 1;        // 5

constexpr uint32_t kPayloadFormatWord = 1;  // what writers put; readers ignore it
constexpr uint8_t kKeySizeCode128 = 0;
constexpr uint8_t kKeySizeCode192 = 1;
constexpr uint8_t kKeySizeCode256 = 2;  // any value other than 0 and 1 reads as 256

// ---- Argument table --------------------------------------------------------------------------

constexpr size_t kArgumentLengthBytes = 2;   // the u16 before a name and before a value
constexpr uint32_t kMaxArgumentPairs = 200;  // no terminator follows the 200th pair
constexpr uint32_t kMaxArgumentTextBytes = 0xFFFF;

// ---- Verifier --------------------------------------------------------------------------------

// The plaintext whose encryption proves the password: the 4 ASCII bytes "mgqz".
constexpr char kVerifierPlaintext[] = "mgqz";
constexpr size_t kVerifierPlaintextBytes = sizeof(kVerifierPlaintext) - 1;  // 4
constexpr size_t kVerifierLengthBytes = 1;
constexpr size_t kMaxVerifierBytes = 0xFF;

// ---- Entry records ---------------------------------------------------------------------------

constexpr uint32_t kEntryMarker = 0x6D27E59Bu;  // bytes 9B E5 27 6D
constexpr uint8_t kEntryTypeEnd = 0;
constexpr uint8_t kEntryTypeDirectory = 1;
constexpr uint8_t kEntryTypeFile = 2;
// A symbolic link (ours). "L", far from 1 and 2: no single flipped bit turns a directory or
// file record into a link.
constexpr uint8_t kEntryTypeLink = 0x4C;
constexpr size_t kEntryMarkerBytes = 4;
constexpr size_t kEntryTypeBytes = 1;
constexpr size_t kEntryNameLengthBytes = 2;
constexpr size_t kEntryTimeBytes = 8;  // FILETIME: 100 ns units since 1601-01-01 UTC
constexpr size_t kEntryAttributesBytes = 4;
constexpr size_t kEndRecordBytes = kEntryMarkerBytes + kEntryTypeBytes;  // 5
// Every byte of a directory or file record except the name itself: 4 + 1 + 2 + 8 + 4 = 19.
constexpr size_t kEntryFixedBytes = kEntryMarkerBytes + kEntryTypeBytes + kEntryNameLengthBytes +
                                    kEntryTimeBytes + kEntryAttributesBytes;
constexpr uint32_t kMaxEntryNameBytes = 0xFFFF;

// ---- Chunk stream ----------------------------------------------------------------------------

constexpr size_t kChunkHeaderBytes = 4;
constexpr uint32_t kChunkStoredFlag = 0x80000000u;  // bit 31: the data are the file's bytes
constexpr uint32_t kChunkSizeMask = 0x7FFFFFFFu;    // bits 0-30: S
constexpr uint32_t kChunkEnd = 0;                   // the header that ends a chunk stream
// The reader's chunk buffer; S must stay below it, so at most 2,048,575 data bytes.
constexpr uint32_t kChunkBufferBytes = 2048576;
constexpr uint32_t kMaxChunkDataBytes = kChunkBufferBytes - 1;

// ---- Encryption ------------------------------------------------------------------------------

constexpr size_t kAesBlockBytes = 16;

}  // namespace qx
