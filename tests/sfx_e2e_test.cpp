// End-to-end runs of real self-extractors: the built stub followed by a payload, started as child
// processes with piped standard input, their output, exit codes, log files and extracted files
// checked afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "app/sfx_test_support.h"
#include "payload/payload_marker.h"
#include "tests/support/child_process.h"
#include "tests/support/sample_bytes.h"

#ifndef QX_SFX_PATH
#error "QX_SFX_PATH must name the built stub"
#endif

namespace qx {
namespace {

namespace fs = std::filesystem;
using testkit::FixtureEntry;
using testkit::RunOutput;
using testkit::runChild;
using testkit::readFileText;
using testkit::splitLines;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A setup program that records its arguments and working folder, and takes a moment before it
// writes its last line, so that a stub that does not wait for it would end first.
const FixtureEntry kRecorderScript = {
    "setup.sh", "echo \"args=$*\" > record.txt\npwd >> record.txt\nsleep 0.3\necho done >> record.txt\n"};

class SfxEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = readFileText(QX_SFX_PATH);
    ASSERT_FALSE(stub_.empty()) << QX_SFX_PATH;
    exe_ = dir_ / "app.run";
    dest_ = dir_ / "dest";
    logPath_ = dir_ / "run.log";
    work_ = dir_ / "work";
    tmp_ = dir_ / "tmp";
    fs::create_directory(work_);
    fs::create_directory(tmp_);
  }

  void build(const std::vector<PayloadArgument>& args, const std::vector<FixtureEntry>& entries,
             const std::string& password = "", bool withEndRecord = true) {
    writeExe(testkit::makePayload(args, entries, password, withEndRecord));
  }

  // The self-extractor: the stub followed by `payload`.
  void writeExe(const std::vector<uint8_t>& payload) {
    testkit::writeFileBytes(exe_, stub_, payload);
    chmod(exe_.c_str(), 0755);
  }

  RunOutput run(const std::vector<std::string>& args, const std::string& input = "",
                bool closedStdout = false) {
    return runChild(exe_, args, input, work_, tmp_, closedStdout);
  }

  std::vector<std::string> logLines() { return splitLines(readFileText(logPath_)); }

  testkit::ScratchDir dir_;
  std::string stub_;
  std::string exe_;
  std::string dest_;
  std::string logPath_;
  std::string work_;  // the child's current directory
  std::string tmp_;   // its temporary folder
};

TEST_F(SfxEndToEnd, StubHoldsNoMarker) {
  uint8_t marker[kPayloadMarkerBytes];
  payloadMarkerBytes(marker);
  const std::string whole(reinterpret_cast<const char*>(marker), kPayloadMarkerBytes);
  const std::string firstHalf = whole.substr(0, kPayloadMarkerHalfBytes);
  // The reader searches for the first half, then checks the second: either in the stub would
  // make a self-extractor find its own code.
  EXPECT_FALSE(contains(stub_, whole));
  EXPECT_FALSE(contains(stub_, firstHalf));
}

TEST_F(SfxEndToEnd, HelpVersionAndUnknownOptionsAreAnsweredWithoutRunning) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}, {"setupFilename", "setup.sh"}},
        {kRecorderScript});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  } cases[] = {
      {"help", {"--help"}, 0, "--check", ""},
      {"version", {"--version"}, 0, "qxsfx " QX_VERSION "\n", ""},
      {"unknown", {"--target", "/x"}, 2, "", "Usage: "},
      {"unknown, makeself style", {"--keep"}, 2, "", "--noexec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutput r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    EXPECT_FALSE(fs::exists(dest_));
  }
}

TEST_F(SfxEndToEnd, SilentRunsEndWithOne) {
  const std::string spaced = dir_ / "with space";
  struct Case {
    const char* name;
    std::vector<PayloadArgument> args;
    std::vector<std::string> commandLine;
    std::string folder;  // empty: a new folder in the temporary folder
  } cases[] = {
      {"unzipDir in payload", {{"noInterface", "true"}, {"unzipDir", dest_}}, {}, dest_},
      {"-unzipDir with a blank",
       {{"noInterface", "TRUE"}, {"unzipDir", dest_}},
       {"-UnzipDir", spaced},
       spaced},
      {"unzipToTemp", {{"noInterface", "true"}, {"unzipToTemp", "true"}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_);
    fs::create_directory(tmp_);
    build(c.args, {{"sub/", "", true}, {"sub/a.txt", "alpha"}, {"b.bin", std::string(70000, 'x')}});
    const RunOutput r = run(c.commandLine);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    std::string folder = c.folder;
    if (folder.empty()) {
      for (const auto& e : fs::directory_iterator(tmp_)) {
        if (testkit::isTempDestination(e.path().string(), tmp_ + "/")) {
          folder = e.path().string();
        }
      }
    }
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(readFileText(folder + "/sub/a.txt"), "alpha");
    EXPECT_EQ(readFileText(folder + "/b.bin"), std::string(70000, 'x'));
    EXPECT_TRUE(fs::is_empty(work_));
  }
}

TEST_F(SfxEndToEnd, SetupProgramStartsInDestinationAndIsWaitedFor) {
  build({{"noInterface", "true"},
         {"unzipDir", dest_},
         {"setupFilename", "setup.sh"},
         {"setupParams", "-x \"two words\""}},
        {kRecorderScript, {"data.txt", "d"}});
  const RunOutput r = run({"-log", logPath_});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(readFileText(dest_ + "/record.txt"), "args=-x two words\n" + dest_ + "\ndone\n");
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "No Interface = 1",
                            "unzipDir = [" + dest_ + "]",
                            "setup filename: [setup.sh]",
                            "setup params: [-x \"two words\"]",
                            "working dir: [" + dest_ + "]",
                            "running exe: [setup.sh]",
                            "setup exit code: 0",
                        }));
}

// The setup program's exit status goes to the log; the stub's own code tells the extraction.
TEST_F(SfxEndToEnd, SetupExitStatusIsLoggedAndNoExecSkipsIt) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}, {"setupFilename", "setup.sh"}},
        {{"setup.sh", "echo ran > ran.txt\nexit 3\n"}, {"data.txt", "d"}});
  RunOutput r = run({"-log", logPath_});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(fs::exists(dest_ + "/ran.txt"));
  EXPECT_EQ(logLines().back(), "setup exit code: 3");

  fs::remove_all(dest_);
  r = run({"--noexec", "-unzipDir", dest_, "-log", logPath_});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(readFileText(dest_ + "/data.txt"), "d");
  EXPECT_FALSE(fs::exists(dest_ + "/ran.txt"));
  EXPECT_EQ(logLines().back(), "setup program not started (--noexec)");
}

TEST_F(SfxEndToEnd, MissingSetupProgramIsReported) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}, {"setupFilename", "nothere.sh"}},
        {{"data.txt", "d"}});
  const RunOutput r = run({"-log", logPath_});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "Error: Failed to run nothere.sh, working dir = " + dest_ +
                                  " (check to see if this file is in the EXE)"))
      << r.err;
  EXPECT_EQ(logLines().back(), "failed to run: [nothere.sh]");
}

// An entry that cannot be created (a file stands where its folder must go) stops the run:
// reported, logged, no setup program, exit code 2.
TEST_F(SfxEndToEnd, FailedExtractionIsNotReportedAsSuccess) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}, {"setupFilename", "setup.sh"}},
        {kRecorderScript, {"sub/data.txt", "d"}});
  fs::create_directory(dest_);
  std::ofstream(dest_ + "/sub") << "in the way";
  const RunOutput r = run({"-log", logPath_});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "Error: Extraction failed: sub/data.txt")) << r.err;
  EXPECT_EQ(logLines(), (std::vector<std::string>{"No Interface = 1",
                                                  "unzipDir = [" + dest_ + "]",
                                                  "extraction failed"}));
  EXPECT_FALSE(fs::exists(dest_ + "/record.txt"));
}
TEST_F(SfxEndToEnd, SilentRunOfEncryptedPayloadEndsWithTwo) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}}, {{"data.txt", "d"}}, "secret");
  const RunOutput r = run({"-log", logPath_});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_EQ(logLines(), (std::vector<std::string>{"No Interface = 1",
                                                  "Password required: the payload is encrypted."}));
}

TEST_F(SfxEndToEnd, InteractiveRunScriptedThroughStandardInput) {
  struct Case {
    const char* name;
    std::string password;
    bool extracted;
  } cases[] = {
      {"right password", "secret", true},
      {"wrong password", "wrong", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    build({{"appTitle", "Demo Setup"}, {"defaultDir", dir_ / "proposed"}}, {{"data.txt", "d"}},
          "secret");
    const RunOutput r = run({"-log", logPath_}, dest_ + "\n" + c.password + "\n");
    EXPECT_EQ(r.exitCode, c.extracted ? 0 : 2) << r.err;
    EXPECT_EQ(contains(r.out, "Finished!"), c.extracted) << r.out;
    EXPECT_TRUE(contains(r.out, "Demo Setup")) << r.out;
    EXPECT_TRUE(contains(r.out, "[" + dir_ / "proposed" + "]")) << r.out;
    EXPECT_TRUE(contains(r.out, "Enter a password to unzip:")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, c.password));
    EXPECT_EQ(fs::exists(dest_ + "/data.txt"), c.extracted);
    EXPECT_EQ(contains(r.err, "Error: Incorrect password."), !c.extracted) << r.err;
    const std::string expectedLast =
        c.extracted ? "unzipDir = [" + dest_ + "]" : "Password is incorrect.";
    EXPECT_EQ(logLines(), (std::vector<std::string>{"No Interface = 0", expectedLast}));
  }
}

TEST_F(SfxEndToEnd, StubWithoutPayloadShowsMessageThenEmptyDialogAndFails) {
  testkit::writeFileBytes(exe_, stub_, {});
  chmod(exe_.c_str(), 0755);
  const RunOutput r = run({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(contains(r.out, "Finished!"));
  EXPECT_TRUE(contains(r.err, "Error: Failed to find marker.")) << r.err;
  EXPECT_TRUE(contains(r.out, "Quorvex Zip Self-Extractor")) << r.out;
  // No settings: the folder field proposes the current directory.
  EXPECT_TRUE(contains(r.out, "[" + work_ + "]")) << r.out;
  EXPECT_TRUE(fs::is_empty(work_));
}

// Bytes that do not compress, so that they are stored as they are and can be found and damaged
// in the payload.
std::string incompressible(size_t nBytes) {
  const std::vector<uint8_t> bytes = testkit::randomBytes(nBytes, 12345);
  return std::string(bytes.begin(), bytes.end());
}

size_t offsetOf(const std::vector<uint8_t>& bytes, const std::string& text) {
  const std::vector<uint8_t> part(text.begin(), text.end());
  const auto it = std::search(bytes.begin(), bytes.end(), part.begin(), part.end());
  EXPECT_TRUE(it != bytes.end()) << "not in the payload";
  return size_t(it - bytes.begin());
}

// Damage of every kind, in files with and without the integrity record, in a silent and in a
// scripted interactive run. With the record nothing may be created and no setup program run;
// without it a flipped bit cannot be seen and the run goes on as it always did, but a cut file
// cannot be read to its end record and is refused all the same (cutting took its record away).
TEST_F(SfxEndToEnd, DamagedSelfExtractorIsRefusedBeforeAnythingIsWritten) {
  const std::string data = incompressible(5000);
  enum class Damage { kChunkData, kEntryRecord, kArgumentTable, kCut };
  struct Case {
    const char* name;
    Damage damage;
    bool refusedWithoutRecord;
  } cases[] = {
      {"bit flipped in chunk data", Damage::kChunkData, false},
      {"bit flipped in an entry record", Damage::kEntryRecord, false},
      {"bit flipped in the argument table", Damage::kArgumentTable, false},
      {"cut file", Damage::kCut, true},
  };
  for (const Case& c : cases) {
    for (const bool silent : {true, false}) {
      for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (silent ? ", silent" : ", interactive") +
                     (withRecord ? ", with record" : ", without record"));
        fs::remove_all(dest_);
        std::vector<PayloadArgument> args = {{"appTitle", "Demo Title"},
                                             {"setupFilename", "setup.sh"}};
        if (silent) {
          args.push_back({"noInterface", "true"});
          args.push_back({"unzipDir", dest_});
        }
        std::vector<uint8_t> payload =
            testkit::makePayload(args, {kRecorderScript, {"data.txt", data}});
        if (withRecord) testkit::appendIntegrityRecord(&payload);
        switch (c.damage) {
          case Damage::kChunkData: payload[offsetOf(payload, data.substr(0, 16)) + 100] ^= 0x04; break;
          case Damage::kEntryRecord: payload[offsetOf(payload, "data.txt") + 1] ^= 0x02; break;
          case Damage::kArgumentTable: payload[offsetOf(payload, "Demo Title") + 2] ^= 0x01; break;
          case Damage::kCut: payload.resize(offsetOf(payload, data.substr(0, 16)) + 2000); break;
        }
        writeExe(payload);
        const RunOutput r = run({"-log", logPath_}, silent ? "" : dest_ + "\n");
        const auto log = logLines();
        if (withRecord || c.refusedWithoutRecord) {
          EXPECT_EQ(r.exitCode, 2);
          EXPECT_FALSE(fs::exists(dest_));
          EXPECT_TRUE(contains(r.err, "Error: The self-extractor is damaged: ")) << r.err;
          ASSERT_FALSE(log.empty());
          EXPECT_EQ(log.back().rfind("The self-extractor is damaged: ", 0), 0u) << log.back();
          EXPECT_FALSE(contains(r.out, "Demo Title")) << "no dialog after the check";
        } else {
          EXPECT_EQ(r.exitCode, silent ? 1 : 0) << r.err;
          EXPECT_TRUE(fs::exists(dest_ + "/record.txt"));
        }
        EXPECT_TRUE(fs::is_empty(work_));
      }
    }
  }
}

// Nothing extracted means no success: after a refused or missing password and without a
// payload the run fails, and the terminal never says "Finished!".
TEST_F(SfxEndToEnd, RunsThatExtractNothingFail) {
  struct Case {
    const char* name;
    std::string input;
    bool withPayload;
  } cases[] = {
      {"empty password", dest_ + "\n\n", true},
      {"cancel at the password prompt", dest_ + "\n", true},
      {"no payload", dest_ + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withPayload) {
      build({}, {{"data.txt", "d"}}, "secret");
    } else {
      writeExe({});
    }
    const RunOutput r = run({}, c.input);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_FALSE(contains(r.out, "Finished!")) << r.out;
    EXPECT_FALSE(contains(r.err, "100%")) << r.err;
    EXPECT_FALSE(fs::exists(dest_ + "/data.txt"));
  }
}

TEST_F(SfxEndToEnd, ListShowsSettingsAndEntriesAndCreatesNothing) {
  std::vector<uint8_t> payload = testkit::makePayload(
      {{"appTitle", "Demo Title"}, {"unzipDir", dest_}},
      {{"sub/", "", true}, {"sub/a.txt", "alpha"}, {"b.bin", std::string(70000, 'x')}});
  testkit::appendIntegrityRecord(&payload);
  writeExe(payload);
  const RunOutput r = run({"--list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> expected = {
      "Integrity record: present, matches\n",
      "appTitle = Demo Title\n",
      "unzipDir = " + dest_ + "\n",
      "dir              0  2023-11-14 22:13:20  sub/\n",
      "file             5  2023-11-14 22:13:20  sub/a.txt\n",
      "file         70000  2023-11-14 22:13:20  b.bin\n",
      "3 entries, 70005 bytes\n",
  };
  for (const std::string& line : expected) {
    EXPECT_TRUE(contains(r.out, line)) << line << r.out;
  }
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(SfxEndToEnd, ListOfEncryptedPayloadAsksForThePassword) {
  build({}, {{"secret-name.txt", "d"}}, "secret");
  RunOutput r = run({"--list"}, "secret\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Enter a password to unzip:")) << r.out;
  EXPECT_TRUE(contains(r.out, "secret-name.txt")) << r.out;
  r = run({"--list"}, "wrong\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(contains(r.out, "secret-name.txt")) << r.out;
  EXPECT_TRUE(contains(r.err, "Error: Incorrect password.")) << r.err;
}

TEST_F(SfxEndToEnd, CheckDecodesEverythingAndWritesNothing) {
  const std::string data = incompressible(5000);
  std::vector<uint8_t> payload =
      testkit::makePayload({{"noInterface", "true"}, {"unzipDir", dest_}},
                           {{"data.txt", data}, {"z.txt", std::string(9000, 'z')}});
  testkit::appendIntegrityRecord(&payload);
  writeExe(payload);
  RunOutput r = run({"--check"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "sound")) << r.out;

  std::vector<uint8_t> damaged = payload;
  damaged[offsetOf(damaged, data.substr(0, 16)) + 10] ^= 0x10;
  writeExe(damaged);
  r = run({"--check"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "the integrity record does not match the payload")) << r.err;

  // Without the record a deflate stream that breaks is still found by decoding it: its first
  // block gets the reserved block type 3.
  damaged.assign(payload.begin(), payload.end() - kIntegrityRecordBytes);
  const size_t firstDeflateByte = offsetOf(damaged, "z.txt") + 5 + kEntryTimeBytes +
                                  kEntryAttributesBytes + kChunkHeaderBytes;
  damaged[firstDeflateByte] |= 0x06;
  writeExe(damaged);
  r = run({"--check"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "z.txt: chunk 0 does not decode")) << r.err;
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_TRUE(fs::is_empty(work_));
}

// The check before writing reads the whole payload; for a large one it shows how far it is.
TEST_F(SfxEndToEnd, LargePayloadShowsItsCheckAsProgress) {
  std::vector<uint8_t> payload = testkit::makePayload(
      {{"noInterface", "true"}, {"unzipDir", dest_}}, {{"big.bin", incompressible(9 << 20)}});
  testkit::appendIntegrityRecord(&payload);
  writeExe(payload);
  const RunOutput r = run({});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "Checking: 100%\n")) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(fs::file_size(dest_ + "/big.bin"), 9u << 20);
}

// A folder entry whose name is a link planted in the destination, pointing outside: neither
// the folder walk nor the file creation follows it, so nothing lands outside.
TEST_F(SfxEndToEnd, SymbolicLinkBelowDestinationIsNotFollowed) {
  const std::string outside = dir_ / "outside";
  fs::create_directory(outside);
  fs::create_directory(dest_);
  fs::create_directory_symlink(outside, dest_ + "/sub");
  build({{"noInterface", "true"}, {"unzipDir", dest_}},
        {{"sub/", "", true}, {"sub/evil.txt", "gotcha"}});
  const RunOutput r = run({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "Error: Extraction failed: sub/")) << r.err;
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_symlink(dest_ + "/sub"));
}

// A fixed destination in the shared temporary folder that someone else made is theirs: another
// user's folder, a link planted under its name, or a folder everyone may write to is refused,
// naming it, before anything is written.
TEST_F(SfxEndToEnd, ForeignFolderInTemporaryFolderIsRefused) {
  const std::string planted = tmp_ + "/pkg";
  const std::string elsewhere = dir_ / "elsewhere";
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<void()> plant;
  } cases[] = {
      {"another user's folder", true,
       [&] {
         fs::create_directory(planted);
         ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);  // nobody
       }},
      {"a link", false,
       [&] {
         fs::create_directory(elsewhere);
         fs::create_directory_symlink(elsewhere, planted);
       }},
      {"a folder everyone may write to", false,
       [&] {
         fs::create_directory(planted);
         chmod(planted.c_str(), 0777);
       }},
  };
  build({{"noInterface", "true"}, {"unzipDir", "%TEMP%/pkg"}, {"setupFilename", "setup.sh"}},
        {kRecorderScript});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(planted);
    fs::remove_all(elsewhere);
    c.plant();
    const RunOutput r = run({"-log", logPath_});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "not safe to use")) << r.err;
    EXPECT_TRUE(contains(r.err, planted)) << r.err;
    EXPECT_TRUE(fs::is_empty(planted));
    EXPECT_EQ(logLines().back(), "extraction failed");
  }
  // The same folder made by the user alone is used.
  fs::remove(planted);
  fs::create_directory(planted);
  chmod(planted.c_str(), 0755);
  EXPECT_EQ(run({}).exitCode, 1);
  EXPECT_TRUE(fs::exists(planted + "/record.txt"));
}

// Windows refuses to overwrite a read-only file to everyone; root on POSIX is held to that.
TEST_F(SfxEndToEnd, ReadOnlyFileIsNotOverwritten) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}}, {{"ro.txt", "new"}});
  fs::create_directory(dest_);
  std::ofstream(dest_ + "/ro.txt") << "old";
  chmod((dest_ + "/ro.txt").c_str(), 0444);
  const RunOutput r = run({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "Error: Extraction failed: ro.txt")) << r.err;
  EXPECT_EQ(readFileText(dest_ + "/ro.txt"), "old");
}

// Captured standard error gets no redrawn bar, and its last figure is 100 once the last entry
// is written. A closed standard output does not kill the run either.
TEST_F(SfxEndToEnd, ProgressInACapturedStreamAndAClosedOutput) {
  build({{"setupFilename", "setup.sh"}}, {{"a.txt", "alpha"}, kRecorderScript});
  RunOutput r = run({}, dest_ + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  const auto lines = splitLines(r.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Progress: 100%") << r.err;

  fs::remove_all(dest_);
  r = run({}, dest_ + "\n", true);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFileText(dest_ + "/a.txt"), "alpha");
  EXPECT_TRUE(fs::exists(dest_ + "/record.txt"));
}

TEST_F(SfxEndToEnd, UnopenableLogIsSaidAndTheRunGoesOn) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}}, {{"a.txt", "alpha"}});
  const std::string log = dir_ / "missing/run.log";
  const RunOutput r = run({"-log", log});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.err, "Cannot open the log file: " + log)) << r.err;
  EXPECT_EQ(readFileText(dest_ + "/a.txt"), "alpha");
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A payload made by hand with a link whose target leaves the destination: the stub refuses it
// and makes none of the payload's links; the files before it stay as extracted.
TEST_F(SfxEndToEnd, CraftedLinkLeavingTheDestinationIsRefused) {
  PayloadWriter w;
  ASSERT_TRUE(w.writeStart({{"noInterface", "true"}, {"unzipDir", dest_}}, nullptr));
  ASSERT_TRUE(w.addFile("a.txt", testkit::kFixtureTime, 0x20, "a", 1, nullptr));
  ASSERT_TRUE(w.addLink("ok", "a.txt", testkit::kFixtureTime, 0x20, nullptr));
  ASSERT_TRUE(w.addLink("sub/up", "../../escaped", testkit::kFixtureTime, 0x20, nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  writeExe(w.bytes());
  const RunOutput r = run({"-log", logPath_});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(contains(r.err, "Error: Extraction failed: sub/up")) << r.err;
  EXPECT_EQ(readFileText(dest_ + "/a.txt"), "a");
  EXPECT_FALSE(fs::is_symlink(dest_ + "/ok"));
  EXPECT_FALSE(fs::exists(dest_ + "/sub"));
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
}

// A password given to the stub lets the silent run of an encrypted payload decrypt; a wrong
// one ends the run before anything is written.
TEST_F(SfxEndToEnd, EncryptedPayloadRunsSilentlyWithAGivenPassword) {
  build({{"noInterface", "true"}, {"unzipDir", dest_}, {"setupFilename", "setup.sh"}},
        {{"sub/", "", true}, {"sub/data.txt", "d"}, {"setup.sh", "echo ran > ran.txt\n"}},
        "secret words");
  std::ofstream(dir_ / "right.pw") << "secret words\r\nnext line\n";
  std::ofstream(dir_ / "wrong.pw") << "secret word\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    const char* message;  // expected in standard error
  } cases[] = {
      {"file", {"--password-file", dir_ / "right.pw"}, "", 1, ""},
      {"standard input, with --noexec", {"--noexec", "--password-stdin"}, "secret words\n", 1, ""},
      {"wrong file", {"--password-file", dir_ / "wrong.pw"}, "", 2, "Error: Incorrect password."},
      {"wrong input", {"--password-stdin"}, "secret\n", 2, "Error: Incorrect password."},
      {"missing file", {"--password-file", dir_ / "none.pw"}, "", 2,
       "Error: Cannot read the password file"},
      {"empty input", {"--password-stdin"}, "", 2, "Error: The password given is empty."},
      {"both", {"--password-stdin", "--password-file", dir_ / "right.pw"}, "", 2,
       "give the password one way only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest_);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-log", logPath_});
    const RunOutput r = run(args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(readFileText(dest_ + "/sub/data.txt"), "d");
      EXPECT_EQ(fs::exists(dest_ + "/ran.txt"), args[0] != "--noexec");
    } else {
      EXPECT_FALSE(fs::exists(dest_));
    }
  }
  // --list takes the password the same way.
  const RunOutput r = run({"--password-file", dir_ / "right.pw", "--list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "sub/data.txt")) << r.out;
}

// qx.cleanup removes the temporary folder the stub made, after the setup program, which still
// finds it in place; links inside are removed, not followed. A folder that the payload or the
// command line names is never removed, nor a temporary one without qx.cleanup.
TEST_F(SfxEndToEnd, CleanupRemovesOnlyATemporaryDestinationTheStubMade) {
  // The setup program notes where it ran and what it found there, outside that folder, and
  // leaves a link to a folder outside that must survive the removal.
  const FixtureEntry setup = {
      "setup.sh",
      "pwd > \"$TMPDIR/../seen.txt\"\n"
      "test -f data.txt && echo present >> \"$TMPDIR/../seen.txt\"\n"
      "ln -s \"$TMPDIR/../keep\" keep-link\n"};
  fs::create_directory(dir_ / "keep");
  std::ofstream(dir_ / "keep/kept.txt") << "k";
  struct Case {
    const char* name;
    std::vector<PayloadArgument> args;
    std::vector<std::string> commandLine;
    bool removed;
  } cases[] = {
      {"temporary, cleanup", {{"unzipToTemp", "true"}, {"qx.cleanup", "true"}}, {}, true},
      {"temporary, no cleanup", {{"unzipToTemp", "true"}}, {}, false},
      {"fixed, cleanup", {{"unzipDir", dest_}, {"qx.cleanup", "true"}}, {}, false},
      {"command line, cleanup",
       {{"unzipToTemp", "true"}, {"qx.cleanup", "true"}},
       {"-unzipDir", dest_},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp_);
    fs::create_directory(tmp_);
    fs::remove_all(dest_);
    std::vector<PayloadArgument> args = c.args;
    args.insert(args.end(), {{"noInterface", "true"}, {"setupFilename", "setup.sh"}});
    build(args, {setup, {"data.txt", "d"}});
    std::vector<std::string> commandLine = c.commandLine;
    commandLine.insert(commandLine.end(), {"-log", logPath_});
    const RunOutput r = run(commandLine);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> seen = splitLines(readFileText(dir_ / "seen.txt"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "present");
    EXPECT_EQ(fs::exists(seen[0]), !c.removed) << seen[0];
    EXPECT_EQ(contains(readFileText(logPath_), "removed the temporary folder [" + seen[0] + "]"),
              c.removed);
    EXPECT_EQ(readFileText(dir_ / "keep/kept.txt"), "k");
  }
}

}  // namespace
}  // namespace qx
