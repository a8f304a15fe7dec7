/*
 * Runs ZipPipeline end to end on every road and checks its output. The results are checked against
 * raw zlib, the encryption helpers and, when installed, the unzip and 7z tools. Most tests then
 * check that the driver's temporary folder is empty again. Others check that a failed step leaves
 * its inflated file readable only by the owner, and that a link planted under a predicted
 * temporary name is not followed. A forked child measures peak memory while 200 MB go through the
 * file roads.
 */
#include "compress/zip_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compress/zip_crc.h"
#include "compress/zlib_inflate_test_support.h"
#include "crypto/crypto_test_support.h"
#include "crypto/passphrase_crypt.h"
#include "crypto/quorvex_rand.h"
#include "crypto/winzip_aes.h"
#include "crypto/zip_test_archive.h"
#include "io/data_source.h"
#include "io/file_system.h"
#include "io/output.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/zlib_oracle.h"
#include "text/log_base.h"

namespace qx {
namespace {

using testkit::zlibInflateRaw;

namespace fs = std::filesystem;
using testkit::bytes;

// Vocabulary for testkit::wordBytes, which builds repetitive text from these words.
const char* const kWords[] = {"zip ", "entry ", "driver ", "road\n", "temp ", "file "};

std::vector<uint8_t> sample(size_t n, uint32_t seed) { return testkit::wordBytes(n, seed, kWords); }

// CRC-32 of a whole vector, computed with the library's ZipCRC. This is the value the tests
// compare *crc with.
uint32_t crcOf(const std::vector<uint8_t>& v) {
  return ZipCRC().crcBuffer(v.data(), static_cast<uint32_t>(v.size()));
}

class ZipPipelineTest : public testing::Test {
 protected:
  // A driver writing into out_, with its temporary files in a folder of the test's own.
  std::unique_ptr<ZipPipeline> driver() {
    auto d = std::make_unique<ZipPipeline>();
    d->setDestination(&output_);
    d->setTempDirectory(temp_.str().c_str());
    return d;
  }
  // Lists every entry in the fixture's folder, including files a test wrote there itself.
  std::vector<std::string> tempFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp_.path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  std::vector<uint8_t> out() const { return bytes(out_); }

  // Holds only what the tests or the driver write, so leftover temporary files show up in
  // tempFiles.
  testkit::ScratchDir temp_;
  DataBuffer out_;
  // Writes into out_. rewind lets one fixture be reused across scoped cases.
  OutputDataBuffer output_{&out_};
};

TEST_F(ZipPipelineTest, InflateRoadFromMemoryMakesNoFile) {
  const auto plain = sample(200000, 1);
  const auto stream = testkit::zlibDeflateRaw(plain, 6);
  auto d = driver();
  d->setMemoryInput(stream.data(), static_cast<uint32_t>(stream.size()));
  d->setInputDeflated(true);
  uint32_t crc = 0;
  ASSERT_TRUE(d->runDriver(&crc, nullptr));
  EXPECT_EQ(out(), plain);
  // Inflating memory input streams straight into output_ without a temporary file.
  EXPECT_TRUE(tempFiles().empty());

  DataBuffer empty;
  OutputDataBuffer emptyOut(&empty);
  ZipPipeline e;
  e.setDestination(&emptyOut);
  // nullptr with 0 bytes gives empty memory, which inflateRoad treats as success with nothing
  // written.
  e.setMemoryInput(nullptr, 0);
  e.setInputDeflated(true);
  EXPECT_TRUE(e.runDriver(&crc, nullptr));
  EXPECT_EQ(empty.getSize(), 0u);
}

TEST_F(ZipPipelineTest, StoreRoads) {
  const auto plain = sample(100000, 2);
  {
    SCOPED_TRACE("no encryption");
    output_.rewind();
    auto d = driver();
    d->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
    uint32_t crc = 0;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    EXPECT_EQ(out(), plain);
    // With no encryption the store road copies the bytes, and the CRC covers the plaintext.
    EXPECT_EQ(crc, crcOf(plain));
  }
  for (int method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    output_.rewind();
    auto d = driver();
    d->encryptionMethod = method;
    d->keyLengthBits = 192;
    d->password.setString("store pass");
    d->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
    uint32_t crc = 0;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    const auto cipher = out();
    // With methods 1 to 3 the CRC covers the ciphertext that was written, not the plaintext.
    EXPECT_EQ(crc, crcOf(cipher));
    DataBuffer back;
    ASSERT_TRUE(decryptMemoryWithPassPhrase(method, 192, "store pass", cipher.data(),
                                            static_cast<uint32_t>(cipher.size()), &back));
    EXPECT_EQ(bytes(back), plain);
  }
  {
    SCOPED_TRACE("WinZip AES");
    output_.rewind();
    auto d = driver();
    d->encryptionMethod = ZipCryptParams::kMethodWinZipAes;
    d->keyLengthBits = 256;
    d->password.setString("aes pass");
    d->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
    // Starts at 1 to prove that the road itself writes 0.
    uint32_t crc = 1;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    EXPECT_EQ(crc, 0u);
    // A 256-bit key adds 28 bytes to the entry.
    EXPECT_EQ(d->compressedSize(), plain.size() + 28);
    DataBuffer back;
    ASSERT_TRUE(WinZipAes().decryptEntryBuffer(out_, StringBuffer("aes pass"), 3, &back, nullptr,
                                               nullptr, nullptr));
    EXPECT_EQ(bytes(back), plain);
  }
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ZipPipelineTest, DeflateRoadWithoutEncryptionAndFromAFile) {
  const auto plain = sample(300000, 3);
  const std::string file = temp_ / "input.bin";
  testkit::writeBytes(file, plain);
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    output_.rewind();
    auto d = driver();
    if (fromFile) {
      d->setFileInput(file.c_str());
    } else {
      d->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
    }
    d->setDeflateOutput(true);
    uint32_t crc = 0;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    // The output must be a raw deflate stream that zlib inflates back to the input.
    EXPECT_EQ(zlibInflateRaw(out()), plain);
    EXPECT_EQ(crc, crcOf(plain));
    EXPECT_EQ(d->uncompressedSize(), plain.size());
    // compressedSize equals the number of bytes written to the destination.
    EXPECT_EQ(d->compressedSize(), out_.getSize());
  }
  EXPECT_TRUE(fs::exists(file));  // an input file of the caller's is never deleted
}

TEST_F(ZipPipelineTest, TraditionalDeflateIsAcceptedByUnzip) {
  if (!testkit::haveProgram("unzip")) GTEST_SKIP() << "unzip is not installed";
  const auto plain = sample(150000, 4);
  auto d = driver();
  // Method 0 with traditional set sends the deflate road through traditionalDeflate.
  d->traditional = 1;
  d->password.setString("unzip me");
  d->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
  d->setDeflateOutput(true);
  uint32_t crc = 0;
  ASSERT_TRUE(d->runDriver(&crc, nullptr));
  EXPECT_EQ(crc, crcOf(plain));
  testkit::ZipEntry e;
  e.name = "t.txt";
  // Bit 0 of the flags marks the entry as encrypted, and method 8 is deflate.
  e.flags = 1;
  e.method = 8;
  e.crc = crc;
  e.size = static_cast<uint32_t>(plain.size());
  e.data = out();
  const std::string zip = temp_ / "t.zip";
  testkit::writeBytes(zip, testkit::makeZip(e));
  std::string extracted;
  // -p writes the extracted entry to standard output, where runCommand captures it.
  ASSERT_EQ(testkit::runCommand("unzip -p -P 'unzip me' '" + zip + "' t.txt", &extracted), 0);
  EXPECT_EQ(std::vector<uint8_t>(extracted.begin(), extracted.end()), plain);
}

TEST_F(ZipPipelineTest, WinZipAesDeflateIsAcceptedBy7z) {
  if (!testkit::haveProgram("7z")) GTEST_SKIP() << "7z is not installed";
  const auto plain = sample(90000, 5);
  auto d = driver();
  d->encryptionMethod = ZipCryptParams::kMethodWinZipAes;
  // 128 bits maps to strength code 1.
  d->keyLengthBits = 128;
  d->password.setString("seven");
  d->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
  d->setDeflateOutput(true);
  uint32_t crc = 1;
  ASSERT_TRUE(d->runDriver(&crc, nullptr));
  EXPECT_EQ(crc, 0u);
  EXPECT_TRUE(tempFiles().empty());
  testkit::ZipEntry e;
  e.name = "a.txt";
  e.versionNeeded = 51;
  e.flags = 1;
  e.method = testkit::kMethodWinZipAes;
  e.crc = 0;  // AE-2: no CRC
  e.size = static_cast<uint32_t>(plain.size());
  e.extra = testkit::winZipAesExtra(2, 1, 8);
  e.data = out();
  const std::string zip = temp_ / "a.zip";
  testkit::writeBytes(zip, testkit::makeZip(e));
  std::string listing;
  // 7z t tests the archive, decrypting it and checking its authentication.
  EXPECT_EQ(testkit::runCommand("7z t -pseven '" + zip + "'", &listing), 0) << listing;
  std::string extracted;
  ASSERT_EQ(testkit::runCommand("7z x -so -pseven '" + zip + "' 2>/dev/null", &extracted), 0);
  EXPECT_EQ(std::vector<uint8_t>(extracted.begin(), extracted.end()), plain);
}

TEST_F(ZipPipelineTest, PassPhraseRoadsDecryptBack) {
  const auto plain = sample(120000, 6);
  for (int method : {1, 3}) {
    SCOPED_TRACE(method);
    output_.rewind();
    auto enc = driver();
    enc->encryptionMethod = method;
    enc->keyLengthBits = 256;
    enc->password.setString("phrase");
    enc->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
    enc->setDeflateOutput(true);
    uint32_t crc = 0;
    ASSERT_TRUE(enc->runDriver(&crc, nullptr));
    // Even the encrypting run, which goes through two temporary files, leaves none behind.
    EXPECT_TRUE(tempFiles().empty());
    const auto encrypted = out();

    // The decrypt-first stage takes the layers off again: inflate, decrypt the file form,
    // inflate; the store road then copies the plaintext out.
    output_.rewind();
    auto dec = driver();
    dec->setDecryption(method, 256, "phrase");
    dec->setDecryptFirst(true);
    dec->setInputDeflated(true);
    dec->setMemoryInput(encrypted.data(), static_cast<uint32_t>(encrypted.size()));
    ASSERT_TRUE(dec->runDriver(&crc, nullptr));
    EXPECT_EQ(out(), plain);
    // After the store road the CRC covers the recovered plaintext.
    EXPECT_EQ(crc, crcOf(plain));
    EXPECT_TRUE(tempFiles().empty());
  }
}

TEST_F(ZipPipelineTest, DecryptFirstWinZipAesThenInflate) {
  const auto plain = sample(70000, 7);
  const auto stream = testkit::zlibDeflateRaw(plain, 6);
  DataBuffer entry;
  OutputDataBuffer entryOut(&entry);
  ASSERT_TRUE(WinZipAes().encryptMemory(stream.data(), static_cast<uint32_t>(stream.size()),
                                        StringBuffer("w"), 2, &entryOut, nullptr));
  auto d = driver();
  d->setDecryption(ZipCryptParams::kMethodWinZipAes, 192, "w");
  d->setDecryptFirst(true);
  d->setInputDeflated(true);
  d->setMemoryInput(entry.getData(), entry.getSize());
  uint32_t crc = 0;
  ASSERT_TRUE(d->runDriver(&crc, nullptr));
  EXPECT_EQ(out(), plain);

  auto wrong = driver();
  wrong->setDecryption(ZipCryptParams::kMethodWinZipAes, 192, "not w");
  wrong->setDecryptFirst(true);
  wrong->setMemoryInput(entry.getData(), entry.getSize());
  LogRecorder log;
  EXPECT_FALSE(wrong->runDriver(&crc, &log));
  // The decryption's own sentence reaches the log passed to runDriver.
  EXPECT_TRUE(log.hasError("Invalid password for WinZip AES decryption"));
}

TEST_F(ZipPipelineTest, TraditionalInputIsCheckedDecodedAndInflated) {
  const auto plain = sample(80000, 8);
  auto enc = driver();
  enc->traditional = 1;
  enc->password.setString("old zip");
  enc->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
  enc->setDeflateOutput(true);
  uint32_t crc = 0;
  ASSERT_TRUE(enc->runDriver(&crc, nullptr));
  const auto entry = out();

  output_.rewind();
  auto dec = driver();
  // Method 0: only the password is used, by the traditional stage.
  dec->setDecryption(0, 0, "old zip");
  dec->setInputPwdProtected(true);
  // Checked against the high byte of crc, not against the time.
  dec->setCheckValues(crc, 0, false);
  dec->setInputDeflated(true);
  dec->setMemoryInput(entry.data(), static_cast<uint32_t>(entry.size()));
  uint32_t outCrc = 0;
  ASSERT_TRUE(dec->runDriver(&outCrc, nullptr));
  EXPECT_EQ(out(), plain);
  // The recovered data has the CRC that the encrypting run reported.
  EXPECT_EQ(outCrc, crc);
  EXPECT_TRUE(tempFiles().empty());

  auto wrong = driver();
  wrong->setDecryption(0, 0, "old zip");
  wrong->setInputPwdProtected(true);
  // The right password against another CRC: the check byte cannot match.
  wrong->setCheckValues(crc ^ 0x01000000u, 0, false);
  wrong->setMemoryInput(entry.data(), static_cast<uint32_t>(entry.size()));
  LogRecorder log;
  EXPECT_FALSE(wrong->runDriver(&outCrc, &log));
  EXPECT_TRUE(log.hasError("Password incorrect for password-protected Zip"));
  auto shortInput = driver();
  shortInput->setInputPwdProtected(true);
  // 11 bytes are one short of the 12-byte header, so the check is never reached.
  shortInput->setMemoryInput(entry.data(), 11);
  LogRecorder log2;
  EXPECT_FALSE(shortInput->runDriver(&outCrc, &log2));
  EXPECT_TRUE(log2.hasError("Source is password-protected, but less than 12 bytes"));
}

TEST_F(ZipPipelineTest, RecompressRoads) {
  const auto plain = sample(60000, 9);
  // Level 1 keeps the input stream distinct from what the driver's own deflate might produce, so
  // an unchanged copy can be told apart.
  const auto stream = testkit::zlibDeflateRaw(plain, 1);
  {
    SCOPED_TRACE("method 0: the deflated input is copied");
    output_.rewind();
    auto d = driver();
    d->setMemoryInput(stream.data(), static_cast<uint32_t>(stream.size()));
    d->setInputDeflated(true);
    d->setDeflateOutput(true);
    uint32_t crc = 0;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    // No encryption: the recompress road copies the deflate stream byte for byte.
    EXPECT_EQ(out(), stream);
    EXPECT_EQ(crc, crcOf(stream));
  }
  {
    SCOPED_TRACE("traditional: inflated, then deflated with the header");
    output_.rewind();
    auto d = driver();
    d->traditional = 1;
    d->password.setString("re");
    d->setMemoryInput(stream.data(), static_cast<uint32_t>(stream.size()));
    d->setInputDeflated(true);
    d->setDeflateOutput(true);
    uint32_t crc = 0;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    EXPECT_EQ(crc, crcOf(plain));
    auto data = out();
    PwdProtect p;
    p.setPassword("re");
    p.initKeys();
    // The header's check byte matches the high byte of the plaintext CRC.
    ASSERT_TRUE(p.checkHeader(data.data(), 0, crc, false));
    // The cipher stream starts right after the 12-byte header.
    p.decryptBytes(data.data() + 12, data.size() - 12);
    EXPECT_EQ(zlibInflateRaw(std::vector<uint8_t>(data.begin() + 12, data.end())), plain);
    EXPECT_TRUE(tempFiles().empty());
  }
  {
    SCOPED_TRACE("WinZip AES from a file input is refused");
    auto d = driver();
    const std::string file = temp_ / "in.deflate";
    testkit::writeBytes(file, stream);
    d->encryptionMethod = ZipCryptParams::kMethodWinZipAes;
    d->setFileInput(file.c_str());
    d->setInputDeflated(true);
    d->setDeflateOutput(true);
    LogRecorder log;
    uint32_t crc = 0;
    EXPECT_FALSE(d->runDriver(&crc, &log));
    // The WinZip AES check happens before any inflate step, so no temporary file is made.
    EXPECT_TRUE(log.hasError("Internal Error: source should not be a file (24)"));
    fs::remove(file);
  }
}

TEST_F(ZipPipelineTest, TemporaryFilesStayAfterAFailedStep) {
  // A Twofish layer longer than one piece cannot be decrypted: the first inflated temporary
  // file stays, the decryption's own file is deleted.
  const auto big = testkit::randomBytes(900000, 10);
  // Level 0 keeps the random bytes at full size inside the deflate stream.
  const auto stream = testkit::zlibDeflateRaw(big, 0);
  auto d = driver();
  d->setDecryption(2, 256, "tf");
  d->setDecryptFirst(true);
  d->setInputDeflated(true);
  d->setMemoryInput(stream.data(), static_cast<uint32_t>(stream.size()));
  LogRecorder log;
  uint32_t crc = 0;
  EXPECT_FALSE(d->runDriver(&crc, &log));
  EXPECT_TRUE(log.hasError("Failed to AES decrypt file"));
  const auto left = tempFiles();
  ASSERT_EQ(left.size(), 1u);
  // Only the inflated file, named from the "qxZ" prefix, is left.
  EXPECT_EQ(left[0].rfind("qxZ_", 0), 0u);
  // Only the owner may read it.
  struct stat st;
  ASSERT_EQ(stat((temp_ / left[0]).c_str(), &st), 0);
  // No permission bits for group or others.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(ZipPipelineTest, PlantedLinkUnderATemporaryNameIsNotFollowed) {
  // The first name the driver will draw is known from the generator's state; a dangling link
  // planted under it would make a create-always open create (or truncate) its target.
  const auto plain = sample(50000, 11);
  const auto stream = testkit::zlibDeflateRaw(plain, 6);
  // The same seed makes the driver draw the same first name as the one computed here.
  QuorvexRand::smallSeed(4242);
  StringBuffer first;
  makeTempNameIn(ZipPipeline::kTempInflated, temp_.str().c_str(), &first);
  const std::string victim = temp_ / "victim";
  // A dangling link: opening its name in a mode that creates the file would create the victim
  // file.
  ASSERT_EQ(symlink(victim.c_str(), first.getString()), 0);

  QuorvexRand::smallSeed(4242);
  auto d = driver();
  // Recompress with traditional encryption: an inflate-to-temp step comes first.
  d->traditional = 1;
  d->password.setString("p");
  d->setMemoryInput(stream.data(), static_cast<uint32_t>(stream.size()));
  d->setInputDeflated(true);
  d->setDeflateOutput(true);
  uint32_t crc = 0;
  // The exclusive create fails on the taken name, and the driver succeeds with a new one.
  ASSERT_TRUE(d->runDriver(&crc, nullptr));
  EXPECT_FALSE(fs::exists(victim));
  // The planted link itself is left in place.
  EXPECT_TRUE(fs::is_symlink(first.getString()));
  EXPECT_EQ(crc, crcOf(plain));
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Peak resident memory of this process in KiB.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is reported in kibibytes.
  return usage.ru_maxrss;
}

TEST(ZipPipelineMemory, FileRoadsStayBoundedFor200Megabytes) {
  // In a child process, so that the peak belongs to these roads alone: a 200 MB input file
  // (sparse, so it costs no disk) goes through the deflate, traditional-deflate and store roads
  // into /dev/null. Only work buffers, rings and output buffers may be held.
  testkit::ScratchDir dir;
  const std::string big = dir / "big.bin";
  {
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 200L << 20 is 209715200 bytes, all a hole in a sparse file.
    ASSERT_EQ(ftruncate(fd, 200L << 20), 0);
    close(fd);
  }
  // Forked, so that allocations made earlier by the test process do not count toward the peak.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const long before = peakKiB();
    int failures = 0;
    // Road 0 deflates, road 1 deflates with the traditional cipher, and road 2 stores.
    for (int road = 0; road < 3; ++road) {
      const platform::FileHandle sink = platform::createFile(
          "/dev/null", platform::kAccessWrite, platform::kShareRead | platform::kShareWrite,
          platform::Disposition::kOpenExisting, 0);
      OutputFile out(sink);
      ZipPipeline d;
      d.setDestination(&out);
      d.setTempDirectory(dir.str().c_str());
      d.setFileInput(big.c_str());
      d.setDeflateOutput(road != 2);
      if (road == 1) {
        d.traditional = 1;
        d.password.setString("p");
      }
      uint32_t crc = 0;
      // Each road must report the whole 200 MB as its uncompressed size.
      if (!d.runDriver(&crc, nullptr) || d.uncompressedSize() != (200u << 20)) ++failures;
      platform::closeFile(sink);
    }
    const long grownKiB = peakKiB() - before;
    // Exit code 2 means a road failed, 3 means the peak grew by more than 8 MiB, and 0 means both
    // held.
    _exit(failures != 0 ? 2 : grownKiB > 8 * 1024 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a road failed; 3: memory grew by more than 8 MiB";
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

class ZipPipelineRoads : public ZipPipelineTest {};

TEST_F(ZipPipelineRoads, InflateRoadFromAFileAndFromASource) {
  const auto plain = sample(150000, 20);
  const auto stream = testkit::zlibDeflateRaw(plain, 6);
  const std::string file = temp_ / "in.deflate";
  testkit::writeBytes(file, stream);
  {
    SCOPED_TRACE("file");
    auto d = driver();
    d->setFileInput(file.c_str());
    d->setInputDeflated(true);
    uint32_t crc = 0;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    EXPECT_EQ(out(), plain);
  }
  {
    SCOPED_TRACE("source");
    output_.rewind();
    MemoryDataSource source;
    source.setSourceData(stream.data(), static_cast<uint32_t>(stream.size()));
    ZipPipeline d;
    d.setDestination(&output_);
    // With a stream set and no memory or file, the inflate road reads the stream.
    d.setSource(&source);
    d.setInputDeflated(true);
    uint32_t crc = 0;
    ASSERT_TRUE(d.runDriver(&crc, nullptr));
    EXPECT_EQ(out(), plain);
  }
  fs::remove(file);
  // Only input.deflate was written by the test, and it has been removed, so nothing else may
  // remain.
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ZipPipelineRoads, WinZipAesEntryRecompressedToDeflate) {
  // Decrypt first (WinZip AES), inflate to a temporary file, then the deflate road.
  const auto plain = sample(80000, 21);
  const auto stream = testkit::zlibDeflateRaw(plain, 1);
  DataBuffer entry;
  OutputDataBuffer entryOut(&entry);
  ASSERT_TRUE(WinZipAes().encryptMemory(stream.data(), static_cast<uint32_t>(stream.size()),
                                        StringBuffer("k"), 1, &entryOut, nullptr));
  auto d = driver();
  d->setDecryption(ZipCryptParams::kMethodWinZipAes, 128, "k");
  d->setDecryptFirst(true);
  d->setInputDeflated(true);
  d->setDeflateOutput(true);
  d->setMemoryInput(entry.getData(), entry.getSize());
  uint32_t crc = 0;
  ASSERT_TRUE(d->runDriver(&crc, nullptr));
  EXPECT_EQ(zlibInflateRaw(out()), plain);
  // The deflate road's CRC covers the recovered plaintext.
  EXPECT_EQ(crc, crcOf(plain));
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ZipPipelineRoads, RecompressWithWinZipAesAndWithThePassPhraseMethod) {
  const auto plain = sample(90000, 22);
  const auto stream = testkit::zlibDeflateRaw(plain, 1);
  {
    SCOPED_TRACE("WinZip AES");
    auto d = driver();
    d->setEncryption(ZipCryptParams::kMethodWinZipAes, 192, "re aes");
    d->setMemoryInput(stream.data(), static_cast<uint32_t>(stream.size()));
    d->setInputDeflated(true);
    d->setDeflateOutput(true);
    uint32_t crc = 1;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    // WinZip AES output reports a CRC of 0 even when recompressing.
    EXPECT_EQ(crc, 0u);
    DataBuffer deflated;
    ASSERT_TRUE(WinZipAes().decryptEntryBuffer(out_, StringBuffer("re aes"), 2, &deflated, nullptr,
                                               nullptr, nullptr));
    // The AES layer wraps a fresh deflate stream of the plaintext.
    EXPECT_EQ(zlibInflateRaw(bytes(deflated)), plain);
  }
  {
    SCOPED_TRACE("pass phrase");
    output_.rewind();
    auto d = driver();
    d->setEncryption(1, 128, "re phrase");
    d->setMemoryInput(stream.data(), static_cast<uint32_t>(stream.size()));
    d->setInputDeflated(true);
    d->setDeflateOutput(true);
    uint32_t crc = 0;
    ASSERT_TRUE(d->runDriver(&crc, nullptr));
    // inflated, encrypted in the file form, deflated: undo in reverse order.
    const auto encrypted = zlibInflateRaw(out());
    EXPECT_EQ(crc, crcOf(encrypted));
    testkit::writeBytes(temp_ / "enc", encrypted);
    ASSERT_TRUE(decryptFileWithPassPhrase(1, 128, "re phrase", (temp_ / "enc").c_str(),
                                          (temp_ / "dec").c_str(), nullptr, nullptr));
    // Decrypting the file form gives the plaintext, because the inner deflate was already undone
    // by the first inflate.
    EXPECT_EQ(testkit::readBytes(temp_ / "dec"), plain);
    fs::remove(temp_ / "enc");
    fs::remove(temp_ / "dec");
  }
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(ZipPipelineRoads, TraditionalInputFromAStream) {
  const auto plain = sample(40000, 23);
  auto enc = driver();
  enc->setTraditional(true);
  enc->password.setString("stream pw");
  enc->setMemoryInput(plain.data(), static_cast<uint32_t>(plain.size()));
  enc->setDeflateOutput(true);
  uint32_t crc = 0;
  ASSERT_TRUE(enc->runDriver(&crc, nullptr));
  const auto entry = out();

  output_.rewind();
  MemoryDataSource source;
  source.setSourceData(entry.data(), static_cast<uint32_t>(entry.size()));
  auto dec = driver();
  // The stage reads the 12-byte header from the stream, then decodes the rest straight from it.
  dec->setSource(&source);
  dec->setDecryption(0, 0, "stream pw");
  dec->setInputPwdProtected(true);
  dec->setCheckValues(crc, 0, false);
  dec->setInputDeflated(true);
  uint32_t outCrc = 0;
  ASSERT_TRUE(dec->runDriver(&outCrc, nullptr));
  EXPECT_EQ(out(), plain);
  // Decoding and inflating both go through temporary files, and runDriver removes them.
  EXPECT_TRUE(tempFiles().empty());
}

}  // namespace
}  // namespace qx
