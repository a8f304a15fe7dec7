/*
 * Exercises SimpleArchive on payloads built by PayloadWriter, mostly held in memory through the
 * Reader helper, with one case on a real file. The first group follows the configuration steps
 * (marker search, header, argument table) and checks where each step leaves the reader, often by
 * asking whether the next record is the end record. The password group checks key derivation and
 * the verifier against an MD5 and AES built from OpenSSL, so the writer and the reader cannot
 * agree on a shared mistake. The marker is assembled at run time in these helpers, and one test
 * checks that neither half of it appears in this program's own image.
 */
#include "payload/simple_archive.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/file_data_source.h"
#include "io/memory_data_source.h"
#include "payload/payload_marker.h"
#include "payload/payload_writer.h"
#include "platform/platform.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// The marker is only ever assembled at run time, here as in the product, so that no test
// object carries it either.
Bytes firstHalf() {
  // Builds the whole marker and keeps its first kPayloadMarkerHalfBytes; the search cases below
  // set the halves apart to make partial matches.
  uint8_t m[kPayloadMarkerBytes];
  payloadMarkerBytes(m);
  return Bytes(m, m + kPayloadMarkerHalfBytes);
}
Bytes secondHalf() {
  uint8_t m[kPayloadMarkerBytes];
  payloadMarkerBytes(m);
  return Bytes(m + kPayloadMarkerHalfBytes, m + kPayloadMarkerBytes);
}
// Concatenation: `a` is taken by value, so each use builds a new vector and leaves both operands
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Bytes before the marker, as a stub program would have; the search must skip them, and the
// expected positions below count them.
const Bytes kStub = text(
    "\x7f"
    "ELF pretend stub code and data");

// A reader over bytes held in memory.
struct Reader {
  // The source points into `bytes`, this object's own copy, so the caller's vector may be a
  // temporary. Members are destroyed in reverse order, so the archive goes before the source and
  // the source before the bytes it reads.
  explicit Reader(const Bytes& b) : bytes(b) {
    source.setSourceData(bytes.data(), uint32_t(bytes.size()));
    archive.setSource(&source);
  }
  // The three configuration steps in the order they need; && stops at the first failure, leaving
  // the reader where that step stopped.
  bool readConfiguration() {
    return archive.findPayloadMarker() && archive.readHeader() && archive.readArguments();
  }
  // True when the next record is the end record, which proves where the reader stopped.
  bool atEndRecord() {
    bool done = false;
    return archive.extractNextEntry(done, nullptr) && done;
  }
  Bytes bytes;
  MemoryDataSource source;
  SimpleArchive archive;
};

// Stub, then the marker, header and argument table from writeStart, then the end record; an entry
// reader standing right after the table finds the end record at once.
Bytes payloadWith(const std::vector<PayloadArgument>& args) {
  PayloadWriter w;
  EXPECT_TRUE(w.writeRaw(kStub.data(), kStub.size(), nullptr));
  EXPECT_TRUE(w.writeStart(args, nullptr));
  EXPECT_TRUE(w.writeEndRecord(nullptr));
  return w.bytes();
}

TEST(SimpleArchive, ReadsArgumentsByExactName) {
  // Names that differ only in case are separate keys, an empty value is still found, the later of
  // the two unzipDir pairs wins, and a name and a value of kMaxArgumentTextBytes each are stored
  // whole.
  Reader r(payloadWith(
      {{"appTitle", "Setup"},
       {"AppTitle", "other case"},
       {"setupParams", ""},
       {"unzipDir", "/first"},
       {"unzipDir", "/second"},
       {std::string(kMaxArgumentTextBytes, 'n'), std::string(kMaxArgumentTextBytes, 'v')}}));
  ASSERT_TRUE(r.readConfiguration());
  EXPECT_FALSE(r.archive.isEncrypted());
  EXPECT_EQ(r.archive.keyBits(), 128u);
  struct Case {
    std::string name;
    bool found;
    std::string value;
  } cases[] = {
      {"appTitle", true, "Setup"},
      {"AppTitle", true, "other case"},
      {"APPTITLE", false, ""},
      {"setupParams", true, ""},
      {"unzipDir", true, "/second"},
      {"defaultDir", false, ""},
      {std::string(kMaxArgumentTextBytes, 'n'), true, std::string(kMaxArgumentTextBytes, 'v')},
  };
  for (const Case& c : cases) {
    // Only the first 20 characters go into the trace, so the long name does not flood the failure
    // message.
    SCOPED_TRACE(c.name.substr(0, 20));
    // Pre-filled, so each case checks that getArgument clears `out` before it answers, also when
    // the name is absent.
    StringBuffer out("stale");
    EXPECT_EQ(r.archive.getArgument(c.name.c_str(), out), c.found);
    EXPECT_EQ(std::string(out.getString(), size_t(out.getSize())), c.value);
  }
  StringBuffer out("stale");
  EXPECT_FALSE(r.archive.getArgument(nullptr, out));
  EXPECT_EQ(out.getSize(), 0);
  // Every pair was read and the terminator consumed, so the entry reader meets the end record
  // next.
  EXPECT_TRUE(r.atEndRecord());
}

TEST(SimpleArchive, EmptyTableAnswersNothing) {
  // With no pairs the reader meets a name length of 0 at once; the lookup then fails with `out`
  // cleared.
  Reader r(payloadWith({}));
  ASSERT_TRUE(r.readConfiguration());
  StringBuffer out("stale");
  EXPECT_FALSE(r.archive.getArgument("appTitle", out));
  EXPECT_EQ(out.getSize(), 0);
  EXPECT_TRUE(r.atEndRecord());
}

std::vector<PayloadArgument> numberedArguments(int n) {
  std::vector<PayloadArgument> args;
  // Names n0, n1, ... with values v0, v1, ...; their digit counts grow at 10 and 100, which the
  // size check below relies on.
  for (int i = 0; i < n; ++i) args.push_back({"n" + std::to_string(i), "v" + std::to_string(i)});
  return args;
}

TEST(SimpleArchive, TwoHundredPairsNeedNoTerminator) {
  Reader r(payloadWith(numberedArguments(kMaxArgumentPairs)));
  // The size shows that the writer puts no terminator after 200 pairs: each pair is a 2-byte
  // length and the name, then a 2-byte length and the value, so n0..n9 take 8 bytes each, n10..n99
  // take 10 and n100..n199 take 12, and the end record follows directly.
  ASSERT_EQ(r.bytes.size(), kStub.size() + kPayloadMarkerBytes + kHeaderBytes +
                                (2 + 2 + 2 + 2) * 10 + (2 + 3 + 2 + 3) * 90 +
                                (2 + 4 + 2 + 4) * 100 + kEndRecordBytes);
  ASSERT_TRUE(r.readConfiguration());
  StringBuffer out;
  // The last pair stored; the end-record check shows that the reader stopped right after it and
  // read no terminator.
  EXPECT_TRUE(r.archive.getArgument("n199", out));
  EXPECT_STREQ(out.getString(), "v199");
  EXPECT_TRUE(r.atEndRecord());
}

TEST(SimpleArchive, TheTwoHundredFirstPairIsReadAsTheNextElement) {
  PayloadWriter w;
  ASSERT_TRUE(w.writeMarker(nullptr) && w.writeHeader(nullptr));
  // 201 pairs and a terminator; the reader stops after the 200th, so pair n200 and the terminator
  // stay in the stream.
  for (const PayloadArgument& a : numberedArguments(kMaxArgumentPairs + 1)) {
    ASSERT_TRUE(w.writeArgument(a.first, a.second, nullptr));
  }
  ASSERT_TRUE(w.writeArgumentTerminator(nullptr) && w.writeEndRecord(nullptr));
  Reader r(w.bytes());
  ASSERT_TRUE(r.readConfiguration());
  StringBuffer out;
  EXPECT_TRUE(r.archive.getArgument("n199", out));
  EXPECT_FALSE(r.archive.getArgument("n200", out));
  EXPECT_FALSE(r.atEndRecord());  // the entry reader would meet "n200" instead of a record
}

TEST(SimpleArchive, FindsTheMarkerOnlyWhereAllEightBytesOccur) {
  const Bytes f = firstHalf(), s = secondHalf(), m = f + s;
  struct Case {
    const char* name;
    Bytes data;
    bool found;
    size_t positionAfter;  // where the source stands after a successful search
  } cases[] = {
      {"at the start", m, true, 8},
      {"after other bytes", kStub + m, true, kStub.size() + 8},
      {"no marker", kStub, false, 0},
      {"first half at the very end", kStub + f, false, 0},
      {"cut inside the second half", f + Bytes(s.begin(), s.begin() + 3), false, 0},
      {"second half alone", s + kStub, false, 0},
      {"false hit, then the marker", f + text("wxyz") + m, true, 16},
      {"first half twice", f + m, true, 12},
      {"false hit running into the marker", f + text("\x01") + m, true, 13},
      {"first half, three bytes of it, marker", f + Bytes(f.begin(), f.begin() + 3) + m, true, 15},
      {"false hit, second half later", f + text("abcd") + s + m, true, 20},
  };
  // The expected position is the offset just past the marker. For "first half twice" the data is f
  // (4 bytes), then f and s, so the search must restart inside the false hit and ends at 4 + 8 =
  // 12; for "false hit, second half later" the marker starts at 4 + 4 + 4 = 12 and ends at 20.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "tail" follows every case, so after a hit bytes remain in the source, and the position must
    // come from reader(), which may stand behind the source's own position.
    Reader r(c.data + text("tail"));
    EXPECT_EQ(r.archive.findPayloadMarker(), c.found);
    if (c.found) {
      EXPECT_EQ(r.archive.reader().position(), c.positionAfter);
    }
  }
}

TEST(SimpleArchive, FindsTheMarkerInAFileAcrossSearchWindows) {
  // Around the 20,000-byte window of the file search: a false hit whose 4 following bytes lie
  // in the next window, then the marker straddling the following window boundary.
  const Bytes f = firstHalf(), s = secondHalf();
  // With W = kFindWindowBytes: the first half starts at W - 2 and so spans the first window
  // boundary, its false continuation "abcd" lies wholly in the second window, and padding to 2W -
  // 5 puts the real marker at 2W - 5 through 2W + 2, across the next boundary.
  Bytes data(FileDataSource::kFindWindowBytes - 2, 'x');
  data = data + f + text("abcd");
  data.resize(2 * FileDataSource::kFindWindowBytes - 5, 'y');
  data = data + f + s + Bytes{1, 0, 0, 0, 1, 2};  // header: encrypted, 256-bit key
  // The bytes go through a real file, so the search tested is FileDataSource's, with its window of
  // kFindWindowBytes.
  const std::string path = platform::tempFolder() + "qx_payload_marker_test.bin";
  platform::FileHandle h = platform::createFile(path.c_str(), platform::kAccessWrite, 0,
                                                platform::Disposition::kCreateAlways, 0);
  ASSERT_NE(h, platform::kInvalidHandle);
  uint32_t written = 0;
  ASSERT_TRUE(platform::writeFile(h, data.data(), uint32_t(data.size()), &written));
  platform::closeFile(h);

  FileDataSource source;
  source.attachOwnedHandle(platform::createFile(path.c_str(), platform::kAccessRead,
                                                platform::kShareRead,
                                                platform::Disposition::kOpenExisting, 0));
  SimpleArchive archive;
  archive.setSource(&source);
  EXPECT_TRUE(archive.findPayloadMarker());
  // Reading the header right after the hit shows that the search left the reader just past the
  // marker's last byte across a window boundary; a wrong position would not yield flag 1 and code
  // 2.
  EXPECT_TRUE(archive.readHeader());
  EXPECT_TRUE(archive.isEncrypted());
  EXPECT_EQ(archive.keyBits(), 256u);
  platform::deleteFile(path.c_str());
}

TEST(SimpleArchive, HeaderFlagAndKeySizeCode) {
  struct Case {
    const char* name;
    uint32_t formatWord;
    uint8_t flag, code;
    bool encrypted;
    uint32_t bits;
  } cases[] = {
      {"plain", 1, 0, 0, false, 128},
      {"format word ignored", 0xDEADBEEF, 0, 1, false, 192},
      {"flag 1, code 0", 1, 1, 0, true, 128},
      {"flag 2, code 7", 1, 2, 7, true, 256},
      {"flag 255, code 2", 0, 255, 2, true, 256},
  };
  // Any non-zero flag means encrypted (1, 2, 255); code 0 gives 128 bits, 1 gives 192, and both 2
  // and 7 give 256; the format word, whatever its value, changes nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadWriter w;
    w.setHeaderFields(c.formatWord, c.flag, c.code);
    ASSERT_TRUE(w.writeMarker(nullptr) && w.writeHeader(nullptr));
    Reader r(w.bytes());
    ASSERT_TRUE(r.archive.findPayloadMarker());
    ASSERT_TRUE(r.archive.readHeader());
    EXPECT_EQ(r.archive.isEncrypted(), c.encrypted);
    EXPECT_EQ(r.archive.keyBits(), c.bits);
  }
}

TEST(SimpleArchive, EveryCutOfTheConfigurationFails) {
  Bytes full = payloadWith({{"a", "1"}, {"bb", ""}, {"ccc", "333"}});
  // Without the end record the bytes end right after the argument terminator, so every shorter cut
  // leaves the configuration incomplete.
  full.resize(full.size() - kEndRecordBytes);
  const size_t pairsStart = kStub.size() + kPayloadMarkerBytes + kHeaderBytes;
  // Cuts from the end of the stub on: inside the marker the search fails, inside the header
  // readHeader fails, inside the table readArguments fails.
  for (size_t cut = kStub.size(); cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    Reader r(Bytes(full.begin(), full.begin() + cut));
    EXPECT_FALSE(r.readConfiguration());
    // Pairs read before the cut are kept.
    StringBuffer out;
    // The first pair, "a" = "1", takes 2 + 1 + 2 + 1 = 6 bytes, so it is stored once the cut
    // reaches pairsStart + 6 and not before.
    EXPECT_EQ(r.archive.getArgument("a", out), cut >= pairsStart + 6);
  }
  // The uncut bytes, terminator included, pass.
  Reader r(full);
  EXPECT_TRUE(r.readConfiguration());
}

TEST(SimpleArchive, WithoutSourceEveryStepFails) {
  // A fresh archive: every step fails for want of a source, and the header accessors keep their
  // defaults.
  SimpleArchive archive;
  bool done = false;
  EXPECT_FALSE(archive.findPayloadMarker());
  EXPECT_FALSE(archive.readHeader());
  EXPECT_FALSE(archive.readArguments());
  EXPECT_FALSE(archive.extractNextEntry(done, nullptr));
  EXPECT_FALSE(archive.isEncrypted());
  EXPECT_EQ(archive.keyBits(), 128u);
  // False here also because the payload is not marked encrypted, so nothing is read.
  EXPECT_FALSE(archive.verifyPassword());
}

TEST(PayloadMarker, NeitherHalfIsInThisProgram) {
  // The program links the reader and the writer; a half stored whole would be found here.
  const uint32_t first = payloadMarkerFirstHalf(), second = payloadMarkerSecondHalf();
  EXPECT_EQ(first & 0x00FFFFFFu, 0x00901248u);
  EXPECT_EQ(first >> 24, 0xBFu);
  EXPECT_EQ(second & 0x00FFFFFFu, 0x0091FF49u);
  EXPECT_EQ(second >> 24, 0xAAu);

  // The running test's own executable, read whole in 64 KiB blocks until a read fails or returns 0
  // bytes; finding either half anywhere in it would mean that the marker's bytes are stored in the
  // program.
  std::string self;
  ASSERT_TRUE(platform::ownExecutablePath(&self));
  platform::FileHandle h =
      platform::createFile(self.c_str(), platform::kAccessRead, platform::kShareRead,
                           platform::Disposition::kOpenExisting, 0);
  ASSERT_NE(h, platform::kInvalidHandle);
  Bytes image;
  uint8_t buf[65536];
  uint32_t got = 0;
  while (platform::readFile(h, buf, sizeof buf, &got) && got > 0)
    image.insert(image.end(), buf, buf + got);
  platform::closeFile(h);
  ASSERT_GT(image.size(), 0u);
  for (const Bytes& half : {firstHalf(), secondHalf()}) {
    EXPECT_EQ(std::search(image.begin(), image.end(), half.begin(), half.end()), image.end());
  }
}

// ---- Password ----------------------------------------------------------------------------------

Bytes md5(const std::string& s) {
  // MD5 by OpenSSL, apart from the code under test; the digest is always 16 bytes.
  Bytes d(16);
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d.data(), &n, EVP_md5(), nullptr);
  return d;
}

// Reference key: the MD5 of the password for 128 bits; for 192 and 256 it appends the first 8 or
// all 16 bytes of the MD5 of the password followed by "2", giving 24 or 32 bytes.
Bytes oracleKey(const std::string& password, uint32_t bits) {
  Bytes key = md5(password);
  if (bits == 128) return key;
  Bytes second = md5(password + "2");
  return key + Bytes(second.begin(), second.begin() + (bits == 192 ? 8 : 16));
}

// AES-CBC with a zero IV and PKCS#7, by OpenSSL.
Bytes oracleEncrypt(const Bytes& key, const Bytes& plain) {
  // The key length picks the AES variant: 16 bytes for 128, 24 for 192, anything else for 256.
  const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_cbc()
                        : key.size() == 24 ? EVP_aes_192_cbc()
                                           : EVP_aes_256_cbc();
  const unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // PKCS#7 adds 1 to 16 bytes, so plain + 16 always has room; the vector is then cut to what was
  // written, e.g. 16 bytes for "mgqz" (4 bytes and 12 of padding).
  Bytes out(plain.size() + 16);
  int n1 = 0, n2 = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv);
  EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), int(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n1 + n2));
  return out;
}

// The header's key-size code for each key size, matching codes 0, 1 and 2 in
// HeaderFlagAndKeySizeCode.
uint8_t codeFor(uint32_t bits) { return bits == 128 ? 0 : bits == 192 ? 1 : 2; }

TEST(PayloadPassword, KeyIsTheMd5Construction) {
  for (uint32_t bits : {128u, 192u, 256u}) {
    for (const std::string& password :
         {std::string(), std::string("secret"), std::string("p\xe4ss w0rd")}) {
      SCOPED_TRACE(std::to_string(bits) + " " + password);
      PayloadWriter w;
      // Flag 1 marks the payload encrypted, and the code sets the key bits that deriveKey uses.
      w.setHeaderFields(1, 1, codeFor(bits));
      ASSERT_TRUE(w.writeMarker(nullptr) && w.writeHeader(nullptr));
      Reader r(w.bytes());
      ASSERT_TRUE(r.archive.findPayloadMarker() && r.archive.readHeader());
      DataBuffer key;
      // Stale bytes first, to show that deriveKey clears `out` rather than appending to it.
      key.append("stale", 5);
      r.archive.deriveKey(password.c_str(), key);
      EXPECT_EQ(Bytes(key.getData(), key.getData() + key.getSize()), oracleKey(password, bits));
    }
  }
}

// An encrypted payload: header, `args`, then `verifier` (length byte and bytes as given), then
// an end record.
Bytes encryptedPayload(uint32_t bits, const Bytes& verifier,
                       const std::vector<PayloadArgument>& args = {}) {
  // Format word 1, flag 1 and the code for `bits`; the verifier bytes go in raw, so malformed ones
  // can be written too.
  PayloadWriter w;
  w.setHeaderFields(1, 1, codeFor(bits));
  EXPECT_TRUE(w.writeStart(args, nullptr));
  EXPECT_TRUE(w.writeRaw(verifier.data(), verifier.size(), nullptr));
  EXPECT_TRUE(w.writeEndRecord(nullptr));
  return w.bytes();
}

// One length byte, then the bytes; only sizes below 256 fit in that byte.
Bytes lengthPrefixed(const Bytes& b) { return Bytes{uint8_t(b.size())} + b; }

// Runs the configuration steps, then keys the cipher from `password` and checks the verifier once;
// false when any step fails.
bool verify(const Bytes& payload, const char* password) {
  Reader r(payload);
  if (!r.readConfiguration()) return false;
  r.archive.setPassword(password);
  return r.archive.verifyPassword();
}

TEST(PayloadPassword, OnlyTheRightPasswordVerifies) {
  for (uint32_t bits : {128u, 192u, 256u}) {
    SCOPED_TRACE(bits);
    PayloadWriter w;
    // The writer encrypts under its own password; the reader must reach the same key from the
    // password it is given.
    w.setPassword("right", bits);
    ASSERT_TRUE(w.writeStart({{"appTitle", "x"}}, nullptr) && w.writeEndRecord(nullptr));
    // The writer's verifier is what OpenSSL makes of "mgqz" under the independent key.
    const Bytes expected = lengthPrefixed(oracleEncrypt(oracleKey("right", bits), text("mgqz")));
    const Bytes& out = w.bytes();
    EXPECT_TRUE(std::search(out.begin(), out.end(), expected.begin(), expected.end()) != out.end());

    struct Case {
      const char* password;
      bool ok;
    } cases[] = {
        {"right", true}, {"wrong", false}, {"", false}, {"Right", false}, {"right ", false}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.password);
      EXPECT_EQ(verify(out, c.password), c.ok);
    }
    Reader r(out);
    ASSERT_TRUE(r.readConfiguration());
    r.archive.setPassword("right");
    ASSERT_TRUE(r.archive.verifyPassword());
    EXPECT_TRUE(r.atEndRecord());  // exactly the verifier was consumed
  }
}

TEST(PayloadPassword, MalformedVerifiersAreRejected) {
  const Bytes key = oracleKey("pw", 256);
  // One block: "mgqz" plus 12 bytes of padding, under the reference 256-bit key.
  const Bytes good = oracleEncrypt(key, text("mgqz"));
  struct Case {
    const char* name;
    Bytes verifier;  // the length byte and what follows
  } cases[] = {
      {"length 0", {0}},
      {"mgqz followed by more text", lengthPrefixed(oracleEncrypt(key, text("mgqzmore")))},
      {"mgqz followed by a whole block",
       lengthPrefixed(oracleEncrypt(key, text("mgqz0123456789abcdef")))},
      {"empty plaintext", lengthPrefixed(oracleEncrypt(key, text("")))},
      // Ciphertexts that are not whole blocks: their tail bytes say "remove 13" and "remove 16",
      // which would leave exactly "mgqz" if the partial block were let through.
      {"17 bytes", lengthPrefixed(good + Bytes{13})},
      {"20 bytes", lengthPrefixed(good + Bytes{16, 16, 16, 16})},
      {"15 bytes", lengthPrefixed(Bytes(good.begin(), good.begin() + 15))},
  };
  // The well-formed verifier passes first, so each failure below comes from its one changed part:
  // other plaintext ("mgqzmore", or "mgqz" plus 16 bytes making two blocks), an empty plaintext, a
  // length of 0, or a length that is not a multiple of 16 (17, 20, 15).
  ASSERT_TRUE(verify(encryptedPayload(256, lengthPrefixed(good)), "pw"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verify(encryptedPayload(256, c.verifier), "pw"));
  }
  // A source that ends inside the verifier.
  Bytes cut = encryptedPayload(256, lengthPrefixed(good));
  // Drops the end record and the verifier's last byte, so the length byte promises 16 bytes where
  // the source holds 15.
  cut.resize(cut.size() - kEndRecordBytes - 1);
  EXPECT_FALSE(verify(cut, "pw"));
}

TEST(PayloadPassword, PlainPayloadReadsNoVerifier) {
  Reader r(payloadWith({{"k", "v"}}));
  ASSERT_TRUE(r.readConfiguration());
  // A password does not make a plain payload read a verifier: verifyPassword fails without
  // reading, and the end record still follows the table.
  r.archive.setPassword("anything");
  EXPECT_FALSE(r.archive.verifyPassword());
  EXPECT_TRUE(r.atEndRecord());
}

TEST(PayloadPassword, FlagTwoAndCodeSevenMeanA256BitKey) {
  const Bytes verifier = lengthPrefixed(oracleEncrypt(oracleKey("pw", 256), text("mgqz")));
  PayloadWriter w;
  // Flag 2 still means encrypted and code 7 reads as 256 bits, so the verifier made with the
  // 256-bit reference key verifies; no end record is needed, since verify stops after the
  // verifier.
  w.setHeaderFields(1, 2, 7);
  ASSERT_TRUE(w.writeStart({}, nullptr) && w.writeRaw(verifier.data(), verifier.size(), nullptr));
  EXPECT_TRUE(verify(w.bytes(), "pw"));
}

TEST(PayloadPassword, ATwoHundredFirstPairBreaksTheVerifier) {
  PayloadWriter w;
  w.setPassword("pw", 128);
  ASSERT_TRUE(w.writeMarker(nullptr) && w.writeHeader(nullptr));
  // 201 pairs: the reader keeps 200, so verifyPassword takes the bytes of pair n200 as the
  // verifier's length byte and data, and the check fails.
  for (const PayloadArgument& a : numberedArguments(kMaxArgumentPairs + 1)) {
    ASSERT_TRUE(w.writeArgument(a.first, a.second, nullptr));
  }
  ASSERT_TRUE(w.writeArgumentTerminator(nullptr) && w.writeVerifier(nullptr));
  EXPECT_FALSE(verify(w.bytes(), "pw"));
}

TEST(PayloadPassword, TheVerifiedKeyDecryptsEntryNames) {
  // A record of a type the extractor skips: its name is read and decrypted, nothing is created.
  constexpr uint8_t kSkippedType = 5;
  for (uint32_t bits : {128u, 192u, 256u}) {
    SCOPED_TRACE(bits);
    PayloadWriter w;
    w.setPassword("pw", bits);
    // Longer than one 16-byte block, so decrypting the name has to chain across blocks.
    const std::string name = "folder/a file name longer than one block.txt";
    ASSERT_TRUE(w.writeStart({}, nullptr));
    ASSERT_TRUE(w.writeEntryHeader(kSkippedType, name, 0, 0x20, nullptr));
    Reader r(w.bytes());
    ASSERT_TRUE(r.readConfiguration());
    r.archive.setPassword("pw");
    ASSERT_TRUE(r.archive.verifyPassword());
    // Preset to true, so the call must clear it for the skipped entry.
    bool done = true;
    ASSERT_TRUE(r.archive.extractNextEntry(done, nullptr));
    EXPECT_FALSE(done);
    EXPECT_EQ(std::string(r.archive.lastEntryName()), name);
  }
}

}  // namespace
}  // namespace qx
