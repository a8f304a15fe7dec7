/*
 * Tests that Packager::create turns a scratch folder into a self-extractor and that the result
 * reads back correctly through the qxpack command's extract and list paths and through
 * PayloadScanner. They also check markerOffsetAfterStub on its own. The PackagerTest fixture
 * writes a stub in SetUp, and settings() points the folder, output and stub into the same scratch
 * directory. Most tests loop over a table of cases under SCOPED_TRACE, so a failure names the case
 * it came from.
 */
#include "pack/packager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pack/pack_commands.h"
#include "pack/pack_test_support.h"
#include "pack/payload_scanner.h"
#include "payload/payload_marker.h"
#include "payload/stub_signature.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using packtest::readFileText;
using packtest::ScratchDir;
using packtest::writeFile;

constexpr int64_t kSomeInstant = 1700000000;  // 2023-11-14, whole seconds since 1970

// The tree of the round trips: nested and empty folders, an empty file, a large file of mixed
// data, names with spaces and non-ASCII characters, read-only and executable files, and times
// with sub-second parts.
void makeTree(const fs::path& root, size_t largeBytes) {
  writeFile(root / "a/b/c/deep.txt", "deep\n");
  fs::create_directories(root / "empty folder");
  fs::create_directories(root / "a/also empty");
  writeFile(root / "zero", "");
  writeFile(root / "large.bin", packtest::mixedData(largeBytes));
  writeFile(root / "dossier é/naïve file ☃.txt", "unicode\n");
  writeFile(root / "read only.txt", "do not touch\n");
  // A mode of 0444 and, below, 0755 give the round trip both a read-only file and an executable
  // one to carry across.
  chmod((root / "read only.txt").c_str(), 0444);
  writeFile(root / "bin/run.sh", "#!/bin/sh\necho run\n");
  chmod((root / "bin/run.sh").c_str(), 0755);
  writeFile(root / ".hidden", "dot\n");
  long nanos = 123456700;  // FILETIME keeps 100 ns units
  // Each file's sub-second part differs by 1000 ns: 123456700 for the first, up to 123462700 for
  // the seventh. All of these are multiples of 100, so each one can survive exactly.
  for (const char* f : {"a/b/c/deep.txt", "zero", "large.bin", "dossier é/naïve file ☃.txt",
                        "read only.txt", "bin/run.sh", ".hidden"}) {
    packtest::setWriteTime(root / f, kSomeInstant, nanos);
    nanos += 1000;
  }
}

// Runs the command with captured streams and drops stdout; stderr is handed back only so that
// assertions can print it.
int qxpack(const std::vector<std::string>& args, std::string* err = nullptr) {
  std::ostringstream out, errs;
  const int rc = runQxpack(args, out, errs);
  if (err) *err = errs.str();
  return rc;
}

class PackagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ordinary bytes followed by the signature: holdsStubSignature accepts it, and it holds no
    // payload marker, so create takes it as a stub.
    writeFile(dir_.path() / "stub", std::string("STUB-BYTES ") + kStubSignature);
  }

  CreateSettings settings(const std::string& folder = "src") {
    CreateSettings s;
    s.folder = dir_.str(folder);
    // The output sits beside src rather than inside it, so the walk never meets it.
    s.output = dir_.str("app.run");
    s.stub = dir_.str("stub");
    // Two threads, so that even tests that leave the count alone run the pipeline in parallel.
    s.threads = 2;
    return s;
  }

  ScratchDir dir_;
};

TEST_F(PackagerTest, RoundTripThroughExtractKeepsContentModesAndTimes) {
  // 20 MiB spans many pieces at every piece size in the table below.
  makeTree(dir_.path() / "src", 20u << 20);
  struct Case {
    const char* name;
    const char* password;
    uint32_t keyBits;
    uint32_t chunkBytes;
    int32_t level;
  };
  // Between them the cases cover no encryption and both key sizes, the default and largest pieces
  // and an uneven size of 100000, and levels 6, 1 and 0 (stored).
  const Case cases[] = {
      {"plain, default pieces", "", 256, 1u << 20, 6},
      {"AES-256, largest pieces", "pw ünïcode", 256, PayloadWriter::kMaxPieceBytes, 1},
      {"AES-128, stored", "pw", 128, 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateSettings s = settings();
    s.password = c.password;
    s.keyBits = c.keyBits;
    s.chunkBytes = c.chunkBytes;
    s.level = c.level;
    Packager p;
    CreateSummary summary;
    LogRecorder log;
    ASSERT_TRUE(p.create(s, &summary, &log)) << log.dump();
    EXPECT_EQ(summary.numFiles, 7u);
    // Seven folders are counted: a, a/b, a/b/c, a/also empty, empty folder, dossier é and bin.
    EXPECT_EQ(summary.numDirectories, 7u);

    const std::string dest = dir_.str(std::string("out ") + c.name);
    std::vector<std::string> args = {"extract", s.output, "-d", dest, "-q"};
    // The password is passed only when it is non-empty; the test checks this by looking at its
    // first character.
    if (*c.password) args.insert(args.end(), {"--password", c.password});
    std::string err;
    ASSERT_EQ(qxpack(args, &err), kExitOk) << err;
    packtest::expectSameTree(dir_.path() / "src", dest);
  }
}

TEST_F(PackagerTest, OutputIsTheSameWhateverTheNumberOfThreads) {
  writeFile(dir_.path() / "src/big.bin", packtest::mixedData(3u << 20, 7));
  writeFile(dir_.path() / "src/small.txt", "small");
  std::string first;
  // The test expects byte-identical output for 1, 2 and 5 threads even with a password, so the
  // output must not depend on how many threads run the pipeline.
  for (uint32_t threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    CreateSettings s = settings();
    s.threads = threads;
    s.chunkBytes = 200000;
    s.password = "pw";
    Packager p;
    CreateSummary summary;
    ASSERT_TRUE(p.create(s, &summary, nullptr));
    const std::string bytes = readFileText(s.output);
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_TRUE(bytes == first);
    }
  }
  struct stat st;
  // Checked once after the loop: the 0755 mode comes from kExecutableMode, set by writeAll before
  // the rename.
  ASSERT_EQ(stat(dir_.str("app.run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(PackagerTest, FailuresLeaveNothingUnderTheOutputName) {
  writeFile(dir_.path() / "src/setup.sh", "echo\n");
  writeFile(dir_.path() / "src/data.txt", "data\n");
  writeFile(dir_.path() / "outside.sh", "echo\n");
  // A stub that is a self-extractor already would hide the new payload behind its own.
  std::string markedStub = std::string("stub") + kStubSignature;
  // The marker starts right after the signature, so markerOffsetAfterStub returns markerAt, which
  // is less than the stub's size, and create refuses this stub.
  const size_t markerAt = markedStub.size();
  markedStub.resize(markerAt + kPayloadMarkerBytes);
  payloadMarkerBytes(reinterpret_cast<uint8_t*>(&markedStub[markerAt]));
  writeFile(dir_.path() / "marked-stub", markedStub);
  // Any other program: what it runs is not ours.
  writeFile(dir_.path() / "other-program", "#!/bin/sh\nls\n");

  struct Case {
    const char* name;
    const char* folder;
    const char* setup;
    const char* stub;
    bool unreadable;
    const char* expected;  // part of the logged sentence
  };
  // Setup names are rejected in different ways. "../outside.sh" and "." fail in normaliseSetupName
  // on a ".." or "." component, and "/bin/sh" fails there for being absolute. "nothere.sh"
  // normalises but matches no entry. In the unreadable case, setup.sh is valid, so the failure
  // comes from the opener refusing data.txt.
  const Case cases[] = {
      {"missing folder", "nope", "", "stub", false, "Folder not found"},
      {"folder is a file", "outside.sh", "", "stub", false, "Not a folder"},
      {"setup outside the folder", "src", "../outside.sh", "stub", false, "setup program"},
      {"setup absolute", "src", "/bin/sh", "stub", false, "setup program"},
      {"setup missing", "src", "nothere.sh", "stub", false, "setup program"},
      {"setup is a folder", "src", ".", "stub", false, "setup program"},
      {"unreadable file", "src", "setup.sh", "stub", true, "Failed to open file"},
      {"missing stub", "src", "", "no-stub", false, "Failed to read the stub"},
      {"stub with a marker", "src", "", "marked-stub", false, "marker"},
      {"not a stub", "src", "", "other-program", false, "no stub signature"},
  };
  // Every case runs twice, once with no output file and once over a file saying "previous". Either
  // way the output name must end up as it was, since only the final rename writes it.
  for (const bool outputExisted : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (outputExisted ? ", output existed" : ""));
      // Removing the output clears what the previous case left behind.
      fs::remove(dir_.path() / "app.run");
      if (outputExisted) writeFile(dir_.path() / "app.run", "previous");
      CreateSettings s = settings(c.folder);
      s.setup = c.setup;
      s.stub = dir_.str(c.stub);
      Packager p;
      if (c.unreadable) {
        p.setOpener([](const std::string& path) {
          if (path.find("data.txt") != std::string::npos) {
            platform::setLastError(platform::kErrorAccessDenied);
            return platform::kInvalidHandle;
          }
          return platform::createFile(path.c_str(), platform::kAccessRead, platform::kShareRead,
                                      platform::Disposition::kOpenExisting, 0);
        });
      }
      CreateSummary summary;
      LogRecorder log;
      EXPECT_FALSE(p.create(s, &summary, &log));
      EXPECT_NE(describeLog(log).find(c.expected), std::string::npos) << describeLog(log);
      if (outputExisted) {
        EXPECT_EQ(readFileText(dir_.path() / "app.run"), "previous");
      } else {
        EXPECT_FALSE(fs::exists(dir_.path() / "app.run"));
      }
      // Every failure path deletes the temporary file, whose name is the output's name with the
      // suffix added.
      EXPECT_FALSE(fs::exists(dir_.str("app.run") + ".qxpack-partial"));
    }
  }
}

// Pieces are sized by the listing; a file that changed since is still packed whole, in
// pieces of the piece size after a first short one, never in a flood of tiny ones.
TEST_F(PackagerTest, FilesThatChangedSinceTheListingArePackedAsTheyAreRead) {
  // Worked through with 100000-byte pieces: a file listed empty or as "small" gets a first piece
  // of 1 or 6 bytes. That piece proves the file grew, so the remaining 1048575 or 1048570 bytes go
  // out as 11 more pieces, 12 in all.
  const std::string grown = packtest::mixedData(1u << 20, 11);
  struct Case {
    const char* name;
    std::string listed;
    std::string read;
    uint32_t maxChunks;
  };
  // For the shrunk file, a piece of 100000 bytes is allocated but only 5 are read, which ends the
  // file. For exactly one piece, a second room of 1 byte reads nothing, so there is still one
  // chunk.
  const Case cases[] = {
      {"empty when listed, then grown", "", grown, 12},
      {"grown", "small", grown, 12},
      {"shrunk", grown, "small", 1},
      {"exactly one piece", std::string(100000, 'p'), std::string(100000, 'p'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "src");
    writeFile(dir_.path() / "src/f.bin", c.listed);
    CreateSettings s = settings();
    s.chunkBytes = 100000;
    Packager p;
    const std::string path = dir_.str("src/f.bin");
    const std::string read = c.read;
    p.setOpener([path, read](const std::string& opened) {
      // The file is rewritten on open, after the walk listed it, so the listed size and the bytes
      // actually read disagree.
      if (opened == path) writeFile(path, read);  // after the listing, before the reading
      return platform::createFile(opened.c_str(), platform::kAccessRead, platform::kShareRead,
                                  platform::Disposition::kOpenExisting, 0);
    });
    CreateSummary summary;
    LogRecorder log;
    ASSERT_TRUE(p.create(s, &summary, &log)) << log.dump();
    ScanOptions so;
    // requireDecoding makes the scanner decode each chunk, so an entry's size is the decoded byte
    // count.
    so.requireDecoding = true;
    ScanReport report;
    ASSERT_EQ(PayloadScanner().scan(s.output, so, &report, nullptr), ScanStatus::kClean);
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].size, c.read.size());
    EXPECT_LE(report.entries[0].numChunks, c.maxChunks);
    const std::string dest = dir_.str(std::string("out ") + c.name);
    ASSERT_EQ(qxpack({"extract", s.output, "-d", dest, "-q"}), kExitOk);
    EXPECT_TRUE(readFileText(dest + "/f.bin") == c.read);
  }
}

TEST_F(PackagerTest, SetupNamesAreTakenRelativeToTheFolder) {
  writeFile(dir_.path() / "src/sub/setup.sh", "echo\n");
  // Both spellings must be accepted, because normaliseSetupName strips a leading "./".
  for (const char* setup : {"sub/setup.sh", "./sub/setup.sh"}) {
    SCOPED_TRACE(setup);
    CreateSettings s = settings();
    s.setup = setup;
    Packager p;
    CreateSummary summary;
    LogRecorder log;
    EXPECT_TRUE(p.create(s, &summary, &log)) << log.dump();
  }
}

TEST(ListCommand, ControlCharactersFromThePayloadNeverReachTheTerminal) {
  ScratchDir dir;
  PayloadWriter w;
  // The title carries an escape sequence ended by BEL, and the file name carries a colour
  // sequence; list must print neither byte.
  ASSERT_TRUE(w.writeStart({{"appTitle", "t\x1b]0;owned\x07"}}, nullptr));
  ASSERT_TRUE(w.addFile("red\x1b[31m.txt", 0, 0x20, "x", 1, nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  // The file holds only the payload, with no stub in front; list still finds its marker.
  writeFile(dir.path() / "esc.run", std::string(w.bytes().begin(), w.bytes().end()));
  std::ostringstream out, err;
  EXPECT_EQ(runQxpack({"list", dir.str("esc.run")}, out, err), kExitOk) << err.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out.str().find('\x07'), std::string::npos);
  // The escape byte is printed as '?', and the text after it is kept.
  EXPECT_NE(out.str().find("red?[31m.txt"), std::string::npos) << out.str();
}

TEST(StubCheck, FindsWhereTheStubsSearchWouldLand) {
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  struct Case {
    const char* name;
    std::vector<uint8_t> stub;
    bool fit;
  };
  std::vector<uint8_t> withMarker = {1, 2, 3};
  withMarker.insert(withMarker.end(), marker, marker + kPayloadMarkerBytes);
  std::vector<uint8_t> firstHalfThenOther(marker, marker + kPayloadMarkerHalfBytes);
  firstHalfThenOther.insert(firstHalfThenOther.end(), {9, 9, 9, 9, 7});
  // A case is fit when markerOffsetAfterStub returns the stub's own length: an empty stub gives 0
  // == 0. Half a marker followed by other bytes does not count as a marker.
  const Case cases[] = {
      {"empty", {}, true},
      {"ordinary bytes", {0x7F, 'E', 'L', 'F', 0, 0}, true},
      {"first half followed by other bytes inside", firstHalfThenOther, true},
      {"whole marker", withMarker, false},
      // The stub finds the first whole marker, so the appended one still wins.
      {"ends with the first half", std::vector<uint8_t>(marker, marker + kPayloadMarkerHalfBytes),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(markerOffsetAfterStub(c.stub.data(), c.stub.size()) == c.stub.size(), c.fit);
  }
}

}  // namespace
}  // namespace qx
