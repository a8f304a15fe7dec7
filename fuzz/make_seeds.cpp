// Writes the seed corpora of the fuzz targets: fuzz_seeds DIR fills DIR/<target>/ with small
// inputs made by our own writers (ZeeStream, ContentCoding, the converter, the compiled
// code-page tables) and by zlib. The committed fuzz/corpus/ is its output; run it again after a
// format change and commit what it writes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress/zee_stream.h"
#include "crypto/passphrase_crypt.h"
#include "crypto/winzip_aes.h"
#include "crypto/zip_crypt.h"
#include "fuzz/codepage_list.h"
#include "fuzz/payload_road.h"
#include "fuzz/xstring_program.h"
#include "io/output.h"
#include "payload/chunk_maker.h"
#include "payload/integrity_record.h"
#include "payload/payload_writer.h"
#include "text/content_coding.h"
#include "text/data_buffer.h"
#include "text/encoding_convert.h"
#include "text/string_buffer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Root of every seed file written. main sets it before any writer runs, and each file lands in
// gRoot/<target>/<name>.
fs::path gRoot;

// Creates the target folder on every call; create_directories is a no-op when it already exists.
// The file is opened in binary mode and truncated, so running again replaces each seed rather than
// appending to it.
void write(const char* target, const std::string& name, const Bytes& bytes) {
  const fs::path dir = gRoot / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the characters without a terminating zero, so the seed holds exactly the string's length
// in bytes.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Text that compresses well but not trivially: a few words in a fixed, irregular order.
Bytes sampleText(size_t nBytes) {
  // Nine words, so a word index is always one of 0 to 8. Some words end in a newline, which breaks
  // the text into lines.
  static const char* const kWords[] = {"setup ", "unzip ", "folder ", "archive ", "chunk ",
                                       "entry\n", "payload ", "\xCE\xA9mega ", "0123 "};
  Bytes out;
  // The generator starts from a fixed value on every call, so the same nBytes always gives the
  // same text and the committed corpus can be rebuilt byte for byte.
  uint32_t x = 12345;
  while (out.size() < nBytes) {
    x = x * 1103515245u + 12345u;
    // Uses the state's upper bits, from bit 16 up, to pick the word.
    const char* w = kWords[(x >> 16) % std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  // The last word usually overshoots, so the text is cut to exactly nBytes. With nBytes 0 the loop
  // never runs and the result is empty.
  out.resize(nBytes);
  return out;
}

// ---- deflate ------------------------------------------------------------------------------------

// Our compressor: ZeeStream (zlib underneath, with the pipeline's fixed parameters).
Bytes zeeDeflate(const Bytes& in, int level) {
  qx::ZeeStream z(level);
  // Room for incompressible input plus framing. For 3000 bytes that is 3000 + 375 + 64 = 3439;
  // empty input still gets 64 bytes for the final block.
  Bytes out(in.size() + in.size() / 8 + 64);
  z.setInput(in.data(), static_cast<uint32_t>(in.size()));
  z.setOutput(out.data(), static_cast<uint32_t>(out.size()));
  bool finished = false;
  // Steps with the finish flag set until ZeeStream reports the stream finished or a step answers
  // false. Only totalOutput bytes are kept.
  while (!finished && z.deflateStep(true, &finished)) {
  }
  out.resize(z.totalOutput());
  return out;
}

// zlib with a chosen strategy; `flushAt` > 0 ends a block there with a full flush (which also
// writes an empty stored block).
Bytes zlibDeflate(const Bytes& in, int level, int strategy, size_t flushAt = 0) {
  z_stream z{};
  // windowBits -15 gives a raw deflate stream with no zlib header or checksum, the same form that
  // zeeDeflate's seeds share in the "inflate" target. 8 is the memory level.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  // The 64 spare bytes also cover the empty stored block that the full flush adds, which
  // deflateBound does not count.
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // zlib advances next_in past the first flushAt bytes, so the second call continues where the
  // first stopped. flushAt must not exceed in.size(). For 3000 bytes and flushAt 1000, the first
  // block holds 1000 bytes and the rest holds 2000.
  if (flushAt > 0) {
    z.avail_in = static_cast<uInt>(flushAt);
    deflate(&z, Z_FULL_FLUSH);
  }
  // With flushAt 0 this hands over the whole input at once.
  z.avail_in = static_cast<uInt>(in.size() - flushAt);
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void writeInflateSeeds() {
  const Bytes text = sampleText(3000);
  // 40,000 bytes: the output crosses a 32,768-byte window.
  const Bytes longRun = [] {
    // A period-5 pattern, so matches reach back across the 32,768-byte window boundary.
    Bytes b(40000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>("abcab"[i % 5]);
    return b;
  }();
  // Level 0 makes ZeeStream emit stored blocks only.
  write("inflate", "zee_level0_stored", zeeDeflate(sampleText(300), 0));
  write("inflate", "zee_level1_text", zeeDeflate(text, 1));
  write("inflate", "zee_level9_text", zeeDeflate(text, 9));
  write("inflate", "zee_empty", zeeDeflate(Bytes(), 6));
  write("inflate", "zee_window_crossing", zeeDeflate(longRun, 6));
  write("inflate", "zlib_fixed", zlibDeflate(sampleText(500), 6, Z_FIXED));
  write("inflate", "zlib_huffman_only", zlibDeflate(sampleText(500), 6, Z_HUFFMAN_ONLY));
  write("inflate", "zlib_rle", zlibDeflate(sampleText(500), 6, Z_RLE));
  write("inflate", "zlib_two_blocks", zlibDeflate(text, 6, Z_DEFAULT_STRATEGY, 1000));
}

// ---- base64 -------------------------------------------------------------------------------------

std::string base64(const Bytes& b) {
  qx::StringBuffer sb;
  qx::ContentCoding().encodeBase64(b.data(), static_cast<unsigned int>(b.size()), sb);
  return sb.getString();
}

void writeBase64Seeds() {
  write("base64", "three_bytes", bytesOf(base64(bytesOf("abc"))));
  write("base64", "pad_one", bytesOf(base64(bytesOf("ab"))));
  write("base64", "pad_two", bytesOf(base64(bytesOf("a"))));
  const std::string text = base64(sampleText(200));
  // The 200 bytes encode to 268 characters. They are split at 76 and 136 with CRLF, a bare LF, a
  // blank and a tab between them, so the seed carries line breaks and whitespace inside the
  // encoded text.
  write("base64", "lines", bytesOf(text.substr(0, 76) + "\r\n" + text.substr(76, 60) +
                                   "\n \t" + text.substr(136)));
  // Adding 1 to the const char* skips one character before the std::string is built.
  write("base64", "table_text", bytesOf(qx::tableText(1252) + 1));  // without the type letter
}

// ---- code pages ---------------------------------------------------------------------------------

// The text in `codePage`, made by our converter from UTF-8.
Bytes encodeIn(int codePage, const std::string& utf8) {
  qx::DataBuffer out;
  // Converts from UTF-8 into codePage; the result is copied out of the DataBuffer.
  qx::EncodingConvert().convert(qx::EncodingConvert::kCodePageUtf8, codePage, utf8.data(),
                                static_cast<int>(utf8.size()), out);
  return Bytes(out.getData(), out.getData() + out.getSize());
}

void writeCodePageSeed(int from, int to, const std::string& utf8) {
  // Seed layout: the source code page's index byte, then the target's, then the text already
  // encoded in the source code page.
  Bytes seed = {qx::fuzz::fuzzCodePageIndex(from), qx::fuzz::fuzzCodePageIndex(to)};
  const Bytes text = encodeIn(from, utf8);
  seed.insert(seed.end(), text.begin(), text.end());
  write("codepage", std::to_string(from) + "_to_" + std::to_string(to), seed);
}

void writeCodePageSeeds() {
  const std::string latin = "Caf\xC3\xA9 \xE2\x82\xAC 12 \xC3\x9F";            // Café € 12 ß
  const std::string greek = "\xCE\xA9\xCE\xB1 \xD9\xA3 \xF0\x9F\x98\x80 x";  // Ωα ٣ 😀 x
  writeCodePageSeed(65001, 1200, greek);
  writeCodePageSeed(1200, 65001, greek);
  writeCodePageSeed(1200, 1252, latin);
  writeCodePageSeed(1252, 65001, latin);
  writeCodePageSeed(37, 1252, latin);
  writeCodePageSeed(1253, 1256, greek);
  writeCodePageSeed(65001, 932, latin);
  // Built by hand instead of through encodeIn, so the bytes after the two index bytes are exactly
  // these four.
  Bytes bom = {qx::fuzz::fuzzCodePageIndex(1200), qx::fuzz::fuzzCodePageIndex(65001), 0xFE,
               0xFF, 0x00, 0x41};
  write("codepage", "utf16_big_endian_mark", bom);
}

// ---- bzip2 frames -------------------------------------------------------------------------------

// The compressed block of a compiled table text ("c" + base64 of a frame).
Bytes tableFrame(int codePage) {
  const char* text = qx::tableText(codePage);
  int length = 0;
  // decodeBase64 returns a buffer the caller owns; its bytes are copied out and the buffer is
  // released with std::free.
  unsigned char* frame =
      qx::ContentCoding().decodeBase64(text + 1, static_cast<int>(std::strlen(text + 1)), &length);
  Bytes out(frame, frame + length);
  std::free(frame);
  return out;
}

void writeBzip2Seeds() {
  write("bzip2", "table_1252", tableFrame(1252));
  write("bzip2", "table_37", tableFrame(37));
  write("bzip2", "table_20127", tableFrame(20127));
}

// ---- XString programs ---------------------------------------------------------------------------

// A program: the code page index, then steps given as bytes.
void writeXStringSeed(const char* name, uint8_t codePageIndex, const Bytes& steps) {
  // Layout: one code-page index byte, then the step bytes as given.
  Bytes seed = {codePageIndex};
  seed.insert(seed.end(), steps.begin(), steps.end());
  write("xstring", name, seed);
}

Bytes textArg(const std::string& s) {
  // One length byte, so an argument holds at most 255 bytes.
  Bytes b = {static_cast<uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void writeXStringSeeds() {
  using namespace qx::fuzz;
  // The literal is split in two because otherwise the hex escape \xA9 would go on to swallow the
  // following 'a'.
  const std::string path = "dir/\xCE\xA9" "a.txt";
  // UTF-16 of "d/\u00e9": little-endian units.
  const std::string wide("d\0/\0\xE9\0", 6);
  writeXStringSeed("path_1252", 1,
                   concat({{kSetUtf8}, textArg(path), {kReplaceChar, '/', '\\'}, {kIsAnsiOk},
                           {kGetUtf16}, {kNumChars}}));
  writeXStringSeed("append_utf8", 0,
                   concat({{kSetAnsi}, textArg("abc"), {kAppendUtf8}, textArg(path),
                           {kAppendWide}, textArg(wide), {kGetAnsi}}));
  writeXStringSeed("wide_ebcdic", 3,
                   concat({{kSetWide}, textArg(wide), {kIsAnsiOk}, {kAppendAnsi}, textArg("x"),
                           {kCopy}, {kAppendXString}, textArg(path), {1}, {kGetUtf8}}));
  writeXStringSeed("clear_932", 4,
                   concat({{kSetUtf8}, textArg("abc"), {kGetAnsi}, {kClear}, {kAppendWide},
                           textArg(wide), {kIsAnsiOk}}));
}

}  // namespace

// ---- payloads -----------------------------------------------------------------------------------

// A small payload: arguments, a folder, a file of three compressed chunks, an empty file, a
// stored file in a subfolder; encrypted under the fuzz password when `encrypted`, with the
// integrity record when `withRecord`.
Bytes smallPayload(bool encrypted, uint32_t keyBits, bool withRecord) {
  qx::PayloadWriter w;
  qx::ZeeChunkCompressor zee;
  w.setCompressor(&zee);
  // 64-byte pieces split the 180-byte text into three chunks of 64, 64 and 52 bytes.
  w.setPieceBytes(64);
  if (encrypted) w.setPassword(qx::fuzz::kPayloadPassword, keyBits);
  const Bytes text = sampleText(180);
  const Bytes noise = {0x01, 0x7f, 0x33, 0xc4, 0x90, 0x12, 0xee, 0x5a, 0x61, 0x08};
  // startCrc runs before anything is written, so the CRC covers the whole payload that the
  // integrity record describes.
  w.startCrc();
  w.writeStart({{"appTitle", "Fuzz"}, {"unzipDir", "out"}, {"noInterface", "true"}}, nullptr);
  w.addDirectory("docs/", 1, 0x10, nullptr);
  w.addFile("docs/readme.txt", 2, 0x20, text.data(), text.size(), nullptr);
  w.addFile("empty", 3, 0x21, "", 0, nullptr);
  // This entry is written by hand, header then one stored chunk then the chunk end, so its data
  // stays uncompressed.
  w.writeEntryHeader(qx::kEntryTypeFile, "bin/noise.bin", 4, 0x20, nullptr);
  w.writeStoredChunk(noise.data(), noise.size(), nullptr);
  w.writeChunkEnd(nullptr);
  w.writeEndRecord(nullptr);
  Bytes out = w.bytes();
  if (withRecord) {
    qx::IntegrityRecord record;
    // The record counts only the payload bytes before it and is appended after them.
    record.payloadBytes = out.size();
    record.payloadCrc = w.crc();
    uint8_t bytes[qx::kIntegrityRecordBytes];
    qx::encodeIntegrityRecord(record, bytes);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
  }
  return out;
}

void writePayloadSeeds() {
  for (const char* target : {"payload", "scanner"}) {
    write(target, "plain", smallPayload(false, 128, false));
    write(target, "encrypted_128", smallPayload(true, 128, false));
    write(target, "encrypted_256", smallPayload(true, 256, false));
  }
  // Only the scanner target gets payloads followed by an integrity record; the second one uses
  // 192-bit keys, a size none of the loop's seeds use.
  write("scanner", "plain_with_record", smallPayload(false, 128, true));
  write("scanner", "encrypted_with_record", smallPayload(true, 192, true));
}

// ---- the stub's command line ---------------------------------------------------------------------

void writeCommandLineSeeds() {
  write("cmdline", "unzipdir_and_log", bytesOf("-unzipDir \"my out\" -log run.log"));
  write("cmdline", "quoted_blanks", bytesOf("  -UNZIPDIR\t'a b'  -Log  x.log -log y.log"));
  write("cmdline", "own_option", bytesOf("--noexec -unzipDir d"));
  write("cmdline", "list", bytesOf("--list"));
  write("cmdline", "missing_value", bytesOf("-unzipDir"));
}

// ---- zip entry decryption ------------------------------------------------------------------------

// The selector byte of crypto_fuzz: method 0 (WinZip AES), 1 (traditional), 2 (pass phrase).
Bytes withSelector(uint8_t selector, const Bytes& rest) {
  Bytes out{selector};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

Bytes traditionalEntry(const Bytes& plain) {
  qx::PwdProtect p;
  p.setPassword(qx::fuzz::kPayloadPassword);
  p.initKeys();
  Bytes out(qx::PwdProtect::kHeaderBytes);
  // The header goes first and the body is encrypted after it with the same PwdProtect object.
  p.makeHeader(0x56789ABC, out.data());
  Bytes body = plain;
  p.encryptBytes(body.data(), body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void writeCryptoSeeds() {
  const Bytes text = sampleText(100);
  const qx::StringBuffer password(qx::fuzz::kPayloadPassword);
  for (int keyCode = 1; keyCode <= 3; ++keyCode) {
    qx::DataBuffer sealed;
    qx::OutputDataBuffer out(&sealed);
    qx::WinZipAes().encryptMemory(text.data(), static_cast<uint32_t>(text.size()), password,
                                  keyCode, &out, nullptr);
    // The low two bits choose the method and the bits above hold keyCode - 1. keyCode 3 gives (2
    // << 2) | 0 = 8.
    const uint8_t selector = static_cast<uint8_t>((keyCode - 1) << 2 | 0);
    write("crypto", "winzip_aes_" + std::to_string(keyCode),
          withSelector(selector, Bytes(sealed.getData(), sealed.getData() + sealed.getSize())));
  }
  write("crypto", "traditional", withSelector(1, traditionalEntry(text)));
  for (int cipherType = 1; cipherType <= 3; ++cipherType) {
    qx::DataBuffer sealed;
    qx::encryptMemoryWithPassPhrase(cipherType, 128, qx::fuzz::kPayloadPassword, text.data(),
                                    static_cast<uint32_t>(text.size()), &sealed);
    // Same layout with method 2: cipherType 3 gives (2 << 2) | 2 = 10.
    const uint8_t selector = static_cast<uint8_t>((cipherType - 1) << 2 | 2);
    write("crypto", "passphrase_" + std::to_string(cipherType),
          withSelector(selector, Bytes(sealed.getData(), sealed.getData() + sealed.getSize())));
  }
}

// ---- the pipeline's decoding roads ---------------------------------------------------------------

void writePipelineSeeds() {
  const Bytes text = sampleText(2000);
  // pipeline_fuzz tests the selector's lowest bit, so 0 reaches the inflate roads and 1 the
  // decryption roads.
  write("pipeline", "inflate_zee", withSelector(0, zeeDeflate(text, 6)));
  write("pipeline", "inflate_zlib_fixed", withSelector(0, zlibDeflate(text, 6, Z_FIXED)));
  write("pipeline", "inflate_empty", withSelector(0, zeeDeflate(Bytes(), 6)));
  write("pipeline", "decrypt_traditional", withSelector(1, traditionalEntry(sampleText(300))));
}

int main(int argc, char** argv) {
  // Exits with 2 and writes nothing unless exactly one folder is given.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  // Must be set before the writers run, since each of them writes under gRoot.
  gRoot = argv[1];
  writeInflateSeeds();
  writeBase64Seeds();
  writeCodePageSeeds();
  writeBzip2Seeds();
  writeXStringSeeds();
  writePayloadSeeds();
  writeCommandLineSeeds();
  writeCryptoSeeds();
  writePipelineSeeds();
  return 0;
}
