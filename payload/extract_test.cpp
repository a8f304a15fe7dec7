#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/memory_data_source.h"
#include "payload/entry_extractor.h"
#include "payload/payload_marker.h"
#include "payload/payload_writer.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/zlib_oracle.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kWindowBytes = 32768;  // the decoder's output piece
constexpr const char* kPassword = "s3cret pass";
// 2020-01-02 03:04:05 UTC and a day later, as FILETIMEs (whole seconds, which every file
// system keeps exactly).
constexpr uint64_t kTime1 = platform::kFileTimeUnixEpoch + 1577934245ull * 10000000ull;
constexpr uint64_t kTime2 = kTime1 + 86400ull * 10000000ull;

using testkit::randomBytes;
using testkit::zlibDeflateRaw;

Bytes textBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon "};
  return testkit::wordBytes(n, seed, kWords);
}


Bytes readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

uint64_t writeTimeOf(const fs::path& p) {
  platform::PathInfo info{};
  EXPECT_TRUE(platform::getPathInfo(p.c_str(), &info)) << p;
  return info.writeTime;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A payload writer that has written the start (marker, header, arguments, verifier), plain or
// with kPassword.
struct Payload {
  explicit Payload(bool encrypted) {
    if (encrypted) w.setPassword(kPassword, 256);
    EXPECT_TRUE(w.writeStart({{"appTitle", "test"}}, nullptr));
  }
  PayloadWriter w;
};

struct RecordingProgress : SaProgress {
  void reportProgress(uint32_t consumed, uint32_t produced) override {
    reports.push_back({consumed, produced});
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports;
};

// Writes the entries the progress tests count: the folder "dir/", the file "0123456789" as the
// stored chunks `first` and `second`, and the file "z" as the single compressed chunk `stream`.
void writeCountedEntries(PayloadWriter& w, const Bytes& first, const Bytes& second,
                         const Bytes& stream) {
  ASSERT_TRUE(w.addDirectory("dir/", kTime1, 0x10, nullptr));
  ASSERT_TRUE(w.writeEntryHeader(2, "0123456789", kTime1, 0x20, nullptr));
  ASSERT_TRUE(w.writeStoredChunk(first.data(), first.size(), nullptr));
  ASSERT_TRUE(w.writeStoredChunk(second.data(), second.size(), nullptr));
  ASSERT_TRUE(w.writeChunkEnd(nullptr));
  ASSERT_TRUE(w.writeEntryHeader(2, "z", kTime1, 0x20, nullptr));
  ASSERT_TRUE(w.writeCompressedChunk(stream.data(), stream.size(), nullptr));
  ASSERT_TRUE(w.writeChunkEnd(nullptr));
}

// Expects the files of writeCountedEntries in the current folder, "z" holding `text`.
void expectCountedFiles(const Bytes& first, const Bytes& second, const Bytes& text) {
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(readFile("0123456789"), both);
  EXPECT_EQ(readFile("z"), text);
}

// Every test runs in a fresh folder inside a sandbox folder and makes it current, as the
// extraction run does with the destination; names that escape would land in the sandbox.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = platform::tempFolder() + "qx_extract_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    sandbox_ = tmpl;
    dest_ = sandbox_ / "dest";
    fs::create_directory(dest_);
    saved_ = fs::current_path();
    fs::current_path(dest_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    // Read-only files and directories without write bits must not stop the clean-up.
    for (auto& e : fs::recursive_directory_iterator(sandbox_)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(sandbox_);
  }

  // Opens the payload with a new reader, as the front end does (marker, header, arguments,
  // password).
  void open(const Bytes& bytes) {
    bytes_ = bytes;
    source_ = std::make_unique<MemoryDataSource>();
    source_->setSourceData(bytes_.data(), uint32_t(bytes_.size()));
    archive_ = std::make_unique<SimpleArchive>();
    archive_->setSource(source_.get());
    ASSERT_TRUE(archive_->findPayloadMarker());
    ASSERT_TRUE(archive_->readHeader());
    ASSERT_TRUE(archive_->readArguments());
    if (archive_->isEncrypted()) {
      archive_->setPassword(kPassword);
      ASSERT_TRUE(archive_->verifyPassword());
    }
  }

  // Calls extractNextEntry until the end record or a failure. Returns the results of the
  // calls, as "t" (true, more), "e" (true, done) and "f" (false; done must then be set).
  std::string extractAll(SaProgress* progress = nullptr) {
    std::string calls;
    for (int i = 0; i < 100; ++i) {
      bool done = false;
      const bool ok = archive_->extractNextEntry(done, progress);
      if (!ok) {
        EXPECT_TRUE(done);
        return calls + "f";
      }
      if (done) return calls + "e";
      calls += "t";
    }
    return calls + "?";
  }

  fs::path sandbox_, dest_, saved_;
  Bytes bytes_;
  std::unique_ptr<MemoryDataSource> source_;
  std::unique_ptr<SimpleArchive> archive_;
};

TEST_F(Extract, RecreatesTreeContentsTimesAndAttributes) {
  const Bytes text = textBytes(300000, 1);    // compresses: three compressed chunks
  const Bytes noise = randomBytes(70000, 2);  // does not: stored chunks
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const fs::path here = fs::current_path() / (encrypted ? "enc" : "plain");
    fs::create_directory(here);
    fs::current_path(here);

    Payload p(encrypted);
    ZeeChunkCompressor zee;
    p.w.setCompressor(&zee);
    ASSERT_TRUE(p.w.setPieceBytes(128 * 1024));
    ASSERT_TRUE(p.w.addDirectory("a/b/", kTime1, 0x10, nullptr));
    ASSERT_TRUE(p.w.addFile("d/e.txt", kTime2, 0x20, text.data(), text.size(), nullptr));
    ASSERT_TRUE(p.w.addFile("noise.bin", kTime1, 0x20, noise.data(), noise.size(), nullptr));
    ASSERT_TRUE(p.w.addFile("empty", kTime2, 0x20, nullptr, 0, nullptr));
    ASSERT_TRUE(p.w.addFile("ro.txt", kTime1, 0x21, "r", 1, nullptr));
    ASSERT_TRUE(p.w.addFile(".hidden", kTime1, 0x22, "h", 1, nullptr));
    // Unix mode 0100750 in bits 16-31 (regular file, rwxr-x---) over the archive bit.
    ASSERT_TRUE(p.w.addFile("run.sh", kTime1, 0x81E80020, "#!/bin/sh\n", 10, nullptr));
    // An unknown record type is read and skipped; the entry after it is made as usual.
    ASSERT_TRUE(p.w.writeEntryHeader(5, "ignored", kTime1, 0x20, nullptr));
    ASSERT_TRUE(p.w.addFile("after5", kTime1, 0x20, "x", 1, nullptr));
    ASSERT_TRUE(p.w.writeEndRecord(nullptr));
    open(p.w.bytes());

    EXPECT_EQ(extractAll(), "ttttttttte");
    EXPECT_EQ(fs::current_path(), here);  // directory entries leave the current one as it was

    EXPECT_TRUE(fs::is_directory("a/b"));
    EXPECT_EQ(writeTimeOf("a/b"), kTime1);
    EXPECT_EQ(readFile("d/e.txt"), text);
    EXPECT_EQ(writeTimeOf("d/e.txt"), kTime2);
    EXPECT_EQ(readFile("noise.bin"), noise);
    EXPECT_TRUE(fs::is_regular_file("empty"));
    EXPECT_EQ(fs::file_size("empty"), 0u);
    EXPECT_EQ(writeTimeOf("empty"), kTime2);
    EXPECT_EQ(modeOf("ro.txt") & 0222, 0u);   // 0x21: read-only
    EXPECT_NE(modeOf("d/e.txt") & 0200, 0u);  // 0x20: left writable
    EXPECT_EQ(readFile(".hidden"), Bytes{'h'});
    EXPECT_EQ(modeOf("run.sh"), 0750u);
    EXPECT_FALSE(fs::exists("ignored"));
    EXPECT_EQ(readFile("after5"), Bytes{'x'});
    fs::current_path(dest_);
  }
}

TEST_F(Extract, EndRecordFirstCreatesNothing) {
  Payload p(false);
  ASSERT_TRUE(p.w.writeEndRecord(nullptr));
  open(p.w.bytes());
  EXPECT_EQ(extractAll(), "e");
  EXPECT_TRUE(fs::is_empty(dest_));
}

TEST_F(Extract, ReportsRecordAndChunkBytes) {
  const Bytes hundred = randomBytes(100, 3), fifty = randomBytes(50, 4);
  const Bytes text = textBytes(50000, 5);
  const Bytes stream = zlibDeflateRaw(text, 9);
  Payload p(false);
  // The folder's 4 name bytes make 21. The 10-byte name with stored chunks of 100 and 50 bytes
  // makes 10 + 17 + 4 + 100, then 4 + 50. The compressed chunk's consumed counts its S,
  // produced what it decoded to.
  ASSERT_NO_FATAL_FAILURE(writeCountedEntries(p.w, hundred, fifty, stream));
  // No chunks: nothing reported.
  ASSERT_TRUE(p.w.addFile("none", kTime1, 0x20, nullptr, 0, nullptr));
  ASSERT_TRUE(p.w.writeEndRecord(nullptr));
  open(p.w.bytes());

  RecordingProgress progress;
  EXPECT_EQ(extractAll(&progress), "tttte");
  const uint32_t s = uint32_t(stream.size());
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {21, 21}, {131, 131}, {54, 54}, {1 + 17 + 4 + s, 1 + 17 + 4 + 50000}};
  EXPECT_EQ(progress.reports, expected);
  expectCountedFiles(hundred, fifty, text);
}

TEST_F(Extract, EncryptedRecordsReportTheirCiphertextBytes) {
  // What the payload holds is counted, not what it decrypts to: a 10-byte name is 16 bytes of
  // ciphertext, stored chunks of 100 and 50 bytes are 112 and 64; a stored chunk's produced
  // value is its S as well, a compressed chunk's what it decoded to.
  const Bytes hundred = randomBytes(100, 10), fifty = randomBytes(50, 11);
  const Bytes text = textBytes(50000, 12);
  const Bytes stream = zlibDeflateRaw(text, 9);
  Payload p(true);
  ASSERT_NO_FATAL_FAILURE(writeCountedEntries(p.w, hundred, fifty, stream));
  ASSERT_TRUE(p.w.writeEndRecord(nullptr));
  open(p.w.bytes());

  RecordingProgress progress;
  EXPECT_EQ(extractAll(&progress), "ttte");
  const uint32_t s = uint32_t(stream.size() / 16 + 1) * 16;  // PKCS#7 adds 1 to 16 bytes
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {16 + 17, 16 + 17},
      {16 + 17 + 4 + 112, 16 + 17 + 4 + 112},
      {4 + 64, 4 + 64},
      {16 + 17 + 4 + s, 16 + 17 + 4 + 50000}};
  EXPECT_EQ(progress.reports, expected);
  expectCountedFiles(hundred, fifty, text);
}

// Chunk streams out of the ordinary: each file entry is followed by `after`, and the file and
// the sequence of call results are checked.
TEST_F(Extract, ChunkStreamEdges) {
  const Bytes big = randomBytes(kMaxChunkDataBytes, 6);
  const Bytes text = textBytes(100000, 7);
  Bytes cut = zlibDeflateRaw(text, 9);
  cut.resize(cut.size() / 2);  // decodes to more than one window, not to the end
  Bytes endRecord;             // entry marker + type 0
  for (int i = 0; i < 4; ++i) endRecord.push_back(uint8_t(kEntryMarker >> (8 * i)));
  endRecord.push_back(kEntryTypeEnd);

  struct Case {
    const char* name;
    std::function<void(PayloadWriter&)> chunks;  // after the file's record header
    Bytes content;
    const char* calls;
  };
  const Case cases[] = {
      {"stored chunk of 0 bytes, then one of 3",
       [&](PayloadWriter& w) {
         w.writeStoredChunk("", 0, nullptr);
         w.writeStoredChunk("abc", 3, nullptr);
         w.writeChunkEnd(nullptr);
         w.writeRaw(endRecord.data(), endRecord.size(), nullptr);
       },
       Bytes{'a', 'b', 'c'}, "te"},
      {"largest chunk",
       [&](PayloadWriter& w) {
         w.writeStoredChunk(big.data(), big.size(), nullptr);
         w.writeChunkEnd(nullptr);
         w.writeRaw(endRecord.data(), endRecord.size(), nullptr);
       },
       big, "te"},
      {"chunk of 2,048,576 bytes ends the file; the next record is not found",
       [&](PayloadWriter& w) {
         w.writeStoredChunk("ab", 2, nullptr);
         w.writeUint32(kChunkStoredFlag | kChunkBufferBytes, nullptr);
         w.writeRaw(big.data(), 64, nullptr);
         w.writeRaw(endRecord.data(), endRecord.size(), nullptr);
       },
       Bytes{'a', 'b'}, "tf"},
      {"payload ends inside the chunk stream",
       [](PayloadWriter& w) { w.writeStoredChunk("ab", 2, nullptr); }, Bytes{'a', 'b'}, "tf"},
      {"chunk data cut short",
       [](PayloadWriter& w) {
         w.writeStoredChunk("ab", 2, nullptr);
         w.writeUint32(kChunkStoredFlag | 10, nullptr);
         w.writeRaw("xyz", 3, nullptr);
       },
       Bytes{'a', 'b'}, "tf"},
      {"truncated deflate stream keeps its whole windows",
       [&](PayloadWriter& w) {
         w.writeCompressedChunk(cut.data(), cut.size(), nullptr);
         w.writeChunkEnd(nullptr);
         w.writeRaw(endRecord.data(), endRecord.size(), nullptr);
       },
       Bytes(text.begin(), text.begin() + kWindowBytes), "te"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path here = dest_ / std::to_string(&c - cases);
    fs::create_directory(here);
    fs::current_path(here);
    Payload p(false);
    ASSERT_TRUE(p.w.writeEntryHeader(2, "f", kTime1, 0x20, nullptr));
    c.chunks(p.w);
    open(p.w.bytes());
    EXPECT_EQ(extractAll(), c.calls);
    EXPECT_EQ(readFile("f"), c.content);
    EXPECT_EQ(writeTimeOf("f"), kTime1);  // also a file cut short gets its time
  }
}

// Bytes after a chunk header of 2,048,576 or more are the middle of a chunk stream; crafted to
// look like records, they must not create entries that no listing shows.
TEST_F(Extract, NothingIsExtractedAfterAnOversizedChunk) {
  Payload p(false);
  ASSERT_TRUE(p.w.writeEntryHeader(2, "f", kTime1, 0x20, nullptr));
  ASSERT_TRUE(p.w.writeStoredChunk("ab", 2, nullptr));
  ASSERT_TRUE(p.w.writeUint32(kChunkStoredFlag | kChunkBufferBytes, nullptr));
  ASSERT_TRUE(p.w.addFile("hidden.txt", kTime1, 0x20, "smuggled", 8, nullptr));
  ASSERT_TRUE(p.w.writeEndRecord(nullptr));
  open(p.w.bytes());
  EXPECT_EQ(extractAll(), "tf");
  EXPECT_EQ(readFile("f"), (Bytes{'a', 'b'}));
  EXPECT_FALSE(fs::exists("hidden.txt"));
  EXPECT_EQ(archive_->reader().failedCheck(), PayloadCheck::kAfterBrokenChunks);
}

// The name rule refuses these before anything is created; a file and a folder of one name
// cannot both be made, in either order.
TEST_F(Extract, RefusesNamesItCannotCreate) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, std::string>> entries;
    const char* calls;
  };
  const Case cases[] = {
      {"NUL in the name", {{2, std::string("a\0/../../escaped.txt", 20)}}, "f"},
      {"invalid UTF-8 only", {{2, "\xFF\xFE"}}, "f"},
      {"file name ending in /", {{2, "f/"}}, "f"},
      {"component of 256 bytes", {{2, std::string(256, 'c')}}, "f"},
      {"file, then a folder of its name", {{2, "a"}, {1, "a/"}}, "tf"},
      {"folder, then a file of its name", {{1, "a/"}, {2, "a"}}, "tf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path here = dest_ / std::to_string(&c - cases);
    fs::create_directory(here);
    fs::current_path(here);
    for (const bool encrypted : {false, true}) {
      Payload p(encrypted);
      for (const auto& [type, name] : c.entries) {
        ASSERT_TRUE(p.w.writeEntryHeader(type, name, kTime1, 0x20, nullptr));
        if (type == 2) {
          ASSERT_TRUE(p.w.writeChunkEnd(nullptr));
        }
      }
      ASSERT_TRUE(p.w.writeEndRecord(nullptr));
      open(p.w.bytes());
      EXPECT_EQ(extractAll(), c.calls);
      fs::remove_all(here / "a");
    }
    EXPECT_TRUE(fs::is_empty(here));
    EXPECT_FALSE(fs::exists(sandbox_ / "escaped.txt"));
  }
}

TEST(EntryName, StaysInsideTheDestination) {
  struct Case {
    const char* name;
    bool contained;
  };
  const Case cases[] = {
      {"file.txt", true},
      {"a/b/", true},
      {"a/b/c.txt", true},
      {"./x", true},
      {"a..b/c", true},
      {"..a", true},
      {"a../b", true},
      {".hidden", true},
      {"a/C:b", true},
      {"", true},
      {"/etc/passwd", false},
      {"\\win", false},
      {"\\\\server\\share", false},
      {"C:x", false},
      {"c:\\x", false},
      {"z:", false},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a\\..\\x", false},
      {"a/..", false},
      {"...", false},
      {".. /x", false},
      {"a/. ./x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isContainedEntryName(c.name), c.contained);
  }
  EXPECT_FALSE(isContainedEntryName(nullptr));
}

TEST_F(Extract, RefusesNamesThatEscapeBeforeCreatingAnything) {
  struct Case {
    std::string name;
    uint8_t type;
    bool encrypted;
  };
  const Case cases[] = {
      {"../escaped.txt", 2, false},
      {"../escaped/", 1, false},
      {"sub/../../escaped.txt", 2, true},
      {"..\\escaped.txt", 2, false},
      {"C:escaped.txt", 2, false},
      {(sandbox_ / "escaped").string() + "/", 1, true},
      {(sandbox_ / "escaped.txt").string(), 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p(c.encrypted);
    ASSERT_TRUE(p.w.writeEntryHeader(c.type, c.name, kTime1, 0x20, nullptr));
    if (c.type == 2) {
      ASSERT_TRUE(p.w.writeStoredChunk("boo", 3, nullptr));
      ASSERT_TRUE(p.w.writeChunkEnd(nullptr));
    }
    ASSERT_TRUE(p.w.writeEndRecord(nullptr));
    open(p.w.bytes());
    EXPECT_EQ(extractAll(), "f");
    EXPECT_TRUE(fs::is_empty(dest_));
    EXPECT_FALSE(fs::exists(sandbox_ / "escaped.txt"));
    EXPECT_FALSE(fs::exists(sandbox_ / "escaped"));
  }
}

TEST_F(Extract, EncryptedNamesAndChunksMustBeWholeBlocks) {
  const Bytes block(16, 0xAB);
  struct Case {
    const char* name;
    std::function<void(PayloadWriter&)> entry;
  };
  const Case cases[] = {
      {"name of 15 bytes",
       [&](PayloadWriter& w) {
         w.writeUint32(kEntryMarker, nullptr);
         w.writeRaw("\x02", 1, nullptr);
         w.writeUint16(15, nullptr);
         w.writeRaw(block.data(), 15, nullptr);
         w.writeRaw(block.data(), kEntryTimeBytes + kEntryAttributesBytes, nullptr);
         w.writeChunkEnd(nullptr);
       }},
      {"chunk of 17 bytes",
       [&](PayloadWriter& w) {
         w.writeEntryHeader(2, "f", kTime1, 0x20, nullptr);
         w.writeUint32(kChunkStoredFlag | 17, nullptr);
         w.writeRaw(block.data(), 16, nullptr);
         w.writeRaw("x", 1, nullptr);
         w.writeChunkEnd(nullptr);
       }},
      {"stored chunk of 0 bytes",
       [&](PayloadWriter& w) {
         w.writeEntryHeader(2, "f", kTime1, 0x20, nullptr);
         w.writeUint32(kChunkStoredFlag, nullptr);
         w.writeChunkEnd(nullptr);
       }},
      {"compressed chunk of 20 bytes",
       [&](PayloadWriter& w) {
         w.writeEntryHeader(2, "f", kTime1, 0x20, nullptr);
         w.writeUint32(20, nullptr);
         w.writeRaw(block.data(), 16, nullptr);
         w.writeRaw("abcd", 4, nullptr);
         w.writeChunkEnd(nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p(true);
    c.entry(p.w);
    ASSERT_TRUE(p.w.writeEndRecord(nullptr));
    open(p.w.bytes());
    EXPECT_EQ(extractAll(), "f");
  }
}

// Runs `body` in a child process whose files may not grow beyond `limitBytes` (with SIGXFSZ
// ignored, so a write beyond the limit fails with EFBIG instead of killing the process), and
// returns the child's exit status, or -1 when it did not exit normally.
int runWithFileSizeLimit(rlim_t limitBytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{limitBytes, limitBytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Extract, FailedWriteStopsTheExtraction) {
  const Bytes noise = randomBytes(200000, 8);
  const Bytes text = textBytes(200000, 9);
  struct Case {
    const char* name;
    const Bytes* content;
    bool compress;
  };
  const Case cases[] = {{"stored chunks", &noise, false}, {"compressed chunks", &text, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p(false);
    ZeeChunkCompressor zee;
    if (c.compress) p.w.setCompressor(&zee);
    ASSERT_TRUE(p.w.addFile(c.name, kTime1, 0x20, c.content->data(), c.content->size(), nullptr));
    ASSERT_TRUE(p.w.addFile("next", kTime1, 0x20, "n", 1, nullptr));
    ASSERT_TRUE(p.w.writeEndRecord(nullptr));
    open(p.w.bytes());
    // Exit code 0: the first call failed with done set.
    const int status = runWithFileSizeLimit(64 * 1024, [&] {
      bool done = false;
      const bool ok = archive_->extractNextEntry(done, nullptr);
      return !ok && done ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_LE(fs::file_size(c.name), 64u * 1024);
    EXPECT_FALSE(fs::exists("next"));
  }
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

std::string linkText(const fs::path& p) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(p, ec);
  return ec ? "(not a link)" : target.string();
}

// A tree of links as libraries and documentation have them: a chain to a file, a link to a
// folder, a link to the destination itself. The links come first in the payload, before the
// folders and files they point to and lie in: they are still made, after everything else.
TEST_F(Extract, LinksAreMadeLastExactlyAsStored) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    fs::current_path(sandbox_);
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    fs::current_path(dest_);
    Payload p(encrypted);
    ASSERT_TRUE(p.w.addLink("lib/libz.so", "libz.so.1", kTime1, 0x20, nullptr));
    ASSERT_TRUE(p.w.addLink("lib/libz.so.1", "libz.so.1.2", kTime2, 0x20, nullptr));
    ASSERT_TRUE(p.w.addLink("docs/lib", "../lib", kTime1, 0x20, nullptr));
    ASSERT_TRUE(p.w.addLink("here", ".", kTime1, 0x20, nullptr));
    ASSERT_TRUE(p.w.addDirectory("lib/", kTime1, 0x10, nullptr));
    ASSERT_TRUE(p.w.addFile("lib/libz.so.1.2", kTime1, 0x20, "elf", 3, nullptr));
    ASSERT_TRUE(p.w.addDirectory("docs/", kTime1, 0x10, nullptr));
    ASSERT_TRUE(p.w.writeEndRecord(nullptr));
    open(p.w.bytes());
    EXPECT_EQ(extractAll(), "ttttttte");
    EXPECT_EQ(linkText("lib/libz.so"), "libz.so.1");
    EXPECT_EQ(linkText("lib/libz.so.1"), "libz.so.1.2");
    EXPECT_EQ(linkText("docs/lib"), "../lib");
    EXPECT_EQ(linkText("here"), ".");
    EXPECT_EQ(readFile("docs/lib/libz.so"), (Bytes{'e', 'l', 'f'}));
    struct stat st;
    ASSERT_EQ(lstat("lib/libz.so.1", &st), 0);
    EXPECT_EQ(uint64_t(st.st_mtim.tv_sec), (kTime2 - platform::kFileTimeUnixEpoch) / 10000000);
  }
}

// Links that would lead out of the destination, alone or through another link (whose ".."
// would be taken from its target), are refused; the extraction fails naming the link and no
// link of the payload is made.
TEST_F(Extract, LinksLeadingOutOfTheDestinationAreRefused) {
  const std::string outside = (sandbox_ / "outside").string();
  struct Link {
    const char* name;
    std::string target;
  };
  struct Case {
    const char* why;
    std::vector<Link> links;
    std::string calls;  // as extractAll answers
    const char* named;  // the entry the failure names
  } cases[] = {
      {"climbs", {{"up", "../outside"}}, "tf", "up"},
      {"absolute", {{"abs", outside}}, "tf", "abs"},
      {"climbs from a folder", {{"a/b", "../../outside"}}, "tf", "a/b"},
      {"backslash", {{"back", "..\\outside"}}, "tf", "back"},
      // "d" lies at p/q and points to "a" at the top: from inside it, "../../.." is two
      // levels above the destination, though the text from p/q stays inside.
      {"through a link", {{"p/q/d", "../../a"}, {"p/q/x", "d/../../../outside"}}, "ttttf",
       "p/q/x"},
      {"named through a link", {{"l", "sub"}, {"l/x", "y"}}, "ttttf", "l/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::current_path(sandbox_);
    fs::remove_all(dest_);
    fs::create_directory(dest_);
    fs::create_directory(dest_ / "a");
    fs::create_directory(dest_ / "sub");
    fs::current_path(dest_);
    Payload p(false);
    ASSERT_TRUE(p.w.addFile("file.txt", kTime1, 0x20, "f", 1, nullptr));
    for (const Link& l : c.links) ASSERT_TRUE(p.w.addLink(l.name, l.target, kTime1, 0x20, nullptr));
    ASSERT_TRUE(p.w.addDirectory("late/", kTime1, 0x10, nullptr));
    ASSERT_TRUE(p.w.writeEndRecord(nullptr));
    open(p.w.bytes());
    const std::string calls = extractAll();
    EXPECT_EQ(calls, c.calls);
    EXPECT_STREQ(archive_->lastEntryName(), c.named);
    for (const Link& l : c.links) EXPECT_FALSE(fs::is_symlink(l.name)) << l.name;
    EXPECT_FALSE(fs::exists(sandbox_ / "outside"));
  }
}

// With link support off the extractor is a reader built to the format: it reads a link record's
// fields, creates nothing for it and goes on with the next entry.
TEST_F(Extract, WithLinksOffLinkRecordsAreSkipped) {
  Payload p(true);
  ASSERT_TRUE(p.w.addLink("up", "../outside", kTime1, 0x20, nullptr));
  ASSERT_TRUE(p.w.addFile("file.txt", kTime1, 0x20, "f", 1, nullptr));
  ASSERT_TRUE(p.w.addLink("link", "file.txt", kTime1, 0x20, nullptr));
  ASSERT_TRUE(p.w.writeEndRecord(nullptr));
  open(p.w.bytes());
  archive_->setLinkSupport(false);
  bool done = false;
  ASSERT_TRUE(archive_->extractNextEntry(done, nullptr));
  EXPECT_TRUE(archive_->lastEntrySkipped());
  EXPECT_EQ(archive_->lastEntry().type, kEntryTypeLink);
  EXPECT_EQ(archive_->lastEntry().linkTarget, "../outside");
  EXPECT_EQ(extractAll(), "tte");
  EXPECT_EQ(readFile("file.txt"), (Bytes{'f'}));
  EXPECT_FALSE(fs::is_symlink("link"));
  EXPECT_FALSE(fs::is_symlink("up"));
}

}  // namespace
}  // namespace qx
