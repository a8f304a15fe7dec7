/*
 * Tests of the path helpers and of runExtraction, each run silent (ui::kNoWindow) against a
 * self-extractor the fixture writes from payload arguments and entries. ExtractionRunTest starts
 * every test in an empty "elsewhere" folder, so files written outside the destination show up
 * there. The checks compare the extracted files, the record the setup script leaves, the log
 * lines, and the message boxes the scripted UI has captured.
 */
#include "app/extraction_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/settings.h"
#include "app/sfx_test_support.h"
#include "platform/ui_scripted.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testkit::FixtureEntry;
using testkit::readFileText;

// A setup program that records its arguments and working folder, as a script without an
// execute bit (the platform runs it with /bin/sh).
const FixtureEntry kRecorderScript = {"setup.sh", "echo \"args=$*\" > record.txt\npwd >> record.txt\n"};

// dir_, dest_, ui_, logLines and loadSelfExtractor come from testkit::FrontEndTest; this fixture
// adds only the folder that catches stray writes.
class ExtractionRunTest : public testkit::FrontEndTest {
 protected:
  // The current directory is set here, so a relative unzipDir resolves below elsewhere_;
  // RelativeDestinationRunsSetupThere expects elsewhere_/rel/out.
  void SetUp() override {
    elsewhere_ = dir_ / "elsewhere";
    fs::create_directory(elsewhere_);
    // Anything extracted into the wrong folder would land here.
    platform::setCurrentDirectory(elsewhere_.c_str());
  }

  // Writes a self-extractor file and reads its configuration, with a log open.
  void load(const std::vector<PayloadArgument>& args, const std::vector<FixtureEntry>& entries,
            const std::string& password = "", bool withEndRecord = true) {
    // The args become the payload's settings (unzipDir, setupFilename, setupParams); a non-empty
    // password makes the payload encrypted, and withEndRecord false leaves the payload cut short.
    loadSelfExtractor("#!stub\n", args, entries, password, withEndRecord);
    // A fatal assertion inside loadSelfExtractor ends only that helper, so load stops here too
    // instead of checking a log that was never opened.
    if (HasFatalFailure()) return;
    ASSERT_NE(frontEnd().log, nullptr);
  }

  bool elsewhereIsEmpty() { return fs::is_empty(elsewhere_); }

  std::string elsewhere_;
};

// Traced: "a///b" has its first "//" replaced, and the pass then moves on past it, so the result
// is "a//b". The literal "\\\\server" is two backslashes, so it becomes "//server" and then
// "/server".
TEST(ExtractionPaths, SeparatorNormalisation) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"backslashes and doubles", "C:/a//b/", "C:/a/b/"},
      {"mixed", "a\\b/c\\\\d", "a/b/c/d"},
      {"network path loses one", "\\\\server\\share\\dir", "/server/share/dir"},
      {"one pass only", "a///b", "a//b"},
      {"plain", "/tmp/x", "/tmp/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringBuffer sb(c.in);
    normaliseSeparators(&sb);
    EXPECT_STREQ(sb.getString(), c.out);
  }
}

// The temporary folder ends in "/", so "%TEMP%\\pkg" first becomes temp + "\\pkg", then temp +
// "//pkg", then temp + "pkg". The separator between the two collapses each time.
TEST(ExtractionPaths, TempPlaceholderInAnyCaseGivesTempFolderWithOneSeparator) {
  const std::string temp = platform::tempFolder();  // ends in "/"
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"%TEMP%\\pkg", temp + "pkg"},
      {"%temp%/a/%Temp%", temp + "a" + temp},
      {"/no/placeholder", "/no/placeholder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    StringBuffer sb(c.in);
    expandTempPlaceholder(&sb);
    normaliseSeparators(&sb);
    EXPECT_EQ(std::string(sb.getString()), c.out);
  }
}

// Parameters reach the script through the shell: $* loses the quotes, so the record reads
// "args=one two three". pwd writes dest_ on the second line.
TEST_F(ExtractionRunTest, SilentRunExtractsIntoUnzipDirAndWaitsForSetup) {
  load({{"unzipDir", dest_}, {"setupFilename", "setup.sh"}, {"setupParams", "one \"two three\""}},
       {{"sub/", "", true}, {"sub/a.txt", "alpha"}, {"b.txt", std::string(300000, 'b')},
        kRecorderScript});
  EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kCompleted);

  EXPECT_EQ(readFileText(dest_ + "/sub/a.txt"), "alpha");
  EXPECT_EQ(readFileText(dest_ + "/b.txt"), std::string(300000, 'b'));
  // Started in the destination with its parameters, and finished before the run ended.
  EXPECT_EQ(readFileText(dest_ + "/record.txt"), "args=one two three\n" + dest_ + "\n");
  // One line per step, in order: the destination, then the setup program's name, parameters,
  // working folder, program, and finally its exit status.
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "unzipDir = [" + dest_ + "]",
                            "setup filename: [setup.sh]",
                            "setup params: [one \"two three\"]",
                            "working dir: [" + dest_ + "]",
                            "running exe: [setup.sh]",
                            "setup exit code: 0",
                        }));
  EXPECT_TRUE(ui_.lines().empty());
  EXPECT_TRUE(elsewhereIsEmpty());
  // With unzipDir set, no cleanup happens, so the process stays in the destination after the run.
  std::string cwd;
  platform::getCurrentDirectory(&cwd);
  EXPECT_EQ(cwd, dest_);
}

// In C++ the unzipDir literal ends in "\\\\nested\\", which is two backslashes, "nested" and one
// backslash. After normalising it is dest_ + "/nested/". It is logged with that trailing
// separator, while pwd prints it without.
TEST_F(ExtractionRunTest, SetupInSubfolderIsNormalisedAndRunWithoutParameters) {
  load({{"unzipDir", dest_ + "\\\\nested\\"}, {"setupFilename", "bin\\setup.sh"}},
       {{"bin/setup.sh", kRecorderScript.data}});
  EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kCompleted);
  const std::string nested = dest_ + "/nested/";
  // The working folder is the destination, not the program's folder.
  EXPECT_EQ(readFileText(nested + "record.txt"), "args=\n" + dest_ + "/nested\n");
  const auto lines = logLines();
  EXPECT_EQ(lines.front(), "unzipDir = [" + nested + "]");
  // Without setupParams no "setup params" line is logged, so the program line comes just before
  // the exit code.
  EXPECT_EQ(lines[lines.size() - 2], "running exe: [bin/setup.sh]");
  EXPECT_EQ(lines.back(), "setup exit code: 0");
}

// A relative destination ("-unzipDir out") is entered before the setup program starts, so
// the program and its working folder must not be looked up relative to it a second time.
TEST_F(ExtractionRunTest, RelativeDestinationRunsSetupThere) {
  // The log keeps "rel/out" as given, but the script runs in the folder actually entered, the
  // absolute elsewhere_/rel/out.
  load({{"unzipDir", "rel\\out"}, {"setupFilename", "setup.sh"}}, {kRecorderScript});
  EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kCompleted);
  const std::string out = elsewhere_ + "/rel/out";
  EXPECT_TRUE(ui_.lines().empty());
  EXPECT_EQ(readFileText(out + "/record.txt"), "args=\n" + out + "\n");
  const auto lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "working dir: [rel/out]"), lines.end());
}

// The entries are written before the start is tried, so a.txt exists even though the result is
// kSetupNotStarted.
TEST_F(ExtractionRunTest, MissingSetupProgramIsReported) {
  load({{"unzipDir", dest_}, {"setupFilename", "nothere.sh"}}, {{"a.txt", "a"}});
  EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kSetupNotStarted);
  EXPECT_EQ(ui_.lines(), std::vector<std::string>{
                             "messagebox Error: Failed to run nothere.sh, working dir = " + dest_ +
                             " (check to see if this file is in the EXE)"});
  EXPECT_EQ(logLines().back(), "failed to run: [nothere.sh]");
  EXPECT_EQ(readFileText(dest_ + "/a.txt"), "a");
}

// A silent run with no supplied password stops before the destination is settled, so dest_ is
// never created and nothing else is logged.
TEST_F(ExtractionRunTest, SilentRunOfEncryptedPayloadExtractsNothingButSaysWhy) {
  load({{"unzipDir", dest_}, {"setupFilename", "setup.sh"}}, {kRecorderScript, {"a.txt", "a"}},
       "secret");
  EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kPasswordRequired);
  EXPECT_FALSE(fs::exists(dest_));
  EXPECT_EQ(logLines(), std::vector<std::string>{"Password required: the payload is encrypted."});
  EXPECT_TRUE(elsewhereIsEmpty());
}

// The test relies on the temporary folder following TMPDIR. The old value is restored before any
// assertion, so a failing ASSERT cannot leave it changed for later tests.
TEST_F(ExtractionRunTest, EmptyUnzipDirGivesNewFolderInTemp) {
  const char* oldTmp = getenv("TMPDIR");
  const std::string saved = oldTmp ? oldTmp : "";
  setenv("TMPDIR", dir_.path().c_str(), 1);
  load({}, {{"a.txt", "a"}});
  const RunResult result = runExtraction(ui::kNoWindow);
  if (oldTmp) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(result, RunResult::kCompleted);
  const auto lines = logLines();
  // No setupFilename is set, so the only log line is the one naming the new folder. The path is
  // cut out from between "temp unzipDir = [" and "]".
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "temp unzipDir = [";
  ASSERT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  ASSERT_EQ(lines[0].back(), ']');
  const std::string folder = lines[0].substr(head.size(), lines[0].size() - head.size() - 1);
  EXPECT_TRUE(testkit::isTempDestination(folder, dir_.str() + "/")) << folder;
  EXPECT_EQ(readFileText(folder + "/a.txt"), "a");
}

// A regular file in the path makes every create fail. The native and ANSI attempts each log a
// line. The UTF-8 enter and create attempts log nothing, which gives the two identical "failed to
// create directory" lines.
TEST_F(ExtractionRunTest, DestinationThatCannotBeEnteredStopsTheRun) {
  std::ofstream(dir_ / "file.txt") << "x";
  const std::string blocked = dir_ / "file.txt/sub";
  load({{"unzipDir", blocked}, {"setupFilename", "setup.sh"}}, {kRecorderScript, {"a.txt", "a"}});
  EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kFailed);
  EXPECT_TRUE(elsewhereIsEmpty());
  EXPECT_EQ(ui_.lines(), std::vector<std::string>{"messagebox Error: Extraction failed: cannot "
                                                  "enter the folder " +
                                                  blocked});
  EXPECT_EQ(logLines(), (std::vector<std::string>{
                            "unzipDir = [" + blocked + "]",
                            "failed to set current directory to [" + blocked + "]",
                            "failed to create directory [" + blocked + "]",
                            "failed to create directory [" + blocked + "]",
                            "extraction failed",
                        }));
}

// Destinations a hostile or careless payload may name: a folder name longer than any file
// system takes, and a path longer than the system's path limit. Neither may crash the run or
// send the entries to the folder the process happened to be in.
TEST_F(ExtractionRunTest, OverlongDestinationFailsWithoutExtractingElsewhere) {
  // The loop appends 201-character segments until the path reaches at least 6000 characters.
  std::string deep = dest_;
  while (deep.size() < 6000) deep += "/" + std::string(200, 'd');
  struct Case {
    const char* name;
    std::string unzipDir;
  } cases[] = {
      {"name too long", dest_ + "/" + std::string(5000, 'n')},
      {"path too long", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own ScopedFrontEnd and a cleared ui_, so the lines counted belong to that
    // case alone.
    ScopedFrontEnd fresh;
    ui_.clear();
    load({{"unzipDir", c.unzipDir}, {"setupFilename", "setup.sh"}}, {kRecorderScript});
    EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kFailed);
    EXPECT_TRUE(elsewhereIsEmpty());
    ASSERT_EQ(ui_.lines().size(), 1u);
    EXPECT_EQ(ui_.lines()[0].rfind("messagebox Error: Extraction failed", 0), 0u);
    // The starting folder is entered again, so the next case's elsewhereIsEmpty looks at the same
    // place.
    platform::setCurrentDirectory(elsewhere_.c_str());
  }
}

// setup.sh is the first entry and is written before the failure; record.txt staying absent shows
// that the setup program never ran.
TEST_F(ExtractionRunTest, EntryFailureIsReportedAndSetupNotStarted) {
  struct Case {
    const char* name;
    std::vector<FixtureEntry> entries;
    bool withEndRecord;
    const char* message;  // the message box's start: the entry when one was read, and why
  } cases[] = {
      {"payload cut short", {kRecorderScript, {"a.txt", "a"}}, false,
       "messagebox Error: Extraction failed: payload ends without its end record at payload "
       "offset "},
      {"name leaving the folder", {kRecorderScript, {"../evil.txt", "x"}}, true,
       "messagebox Error: Extraction failed: ../evil.txt: entry name holds a NUL or leaves the "
       "destination at payload offset "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFrontEnd fresh;
    ui_.clear();
    // The destination is removed between cases, so the setup.sh found afterwards was written by
    // this case's run.
    fs::remove_all(dest_);
    load({{"unzipDir", dest_}, {"setupFilename", "setup.sh"}}, c.entries, "", c.withEndRecord);
    EXPECT_EQ(runExtraction(ui::kNoWindow), RunResult::kFailed);
    EXPECT_TRUE(fs::exists(dest_ + "/setup.sh"));
    EXPECT_FALSE(fs::exists(dest_ + "/record.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    ASSERT_EQ(ui_.lines().size(), 1u);
    // The offset follows: the record where reading stopped.
    EXPECT_EQ(ui_.lines()[0].rfind(c.message, 0), 0u) << ui_.lines()[0];
    EXPECT_EQ(logLines().back(), "extraction failed");
  }
}

}  // namespace
}  // namespace qx
