// The qxpack program and the self-extractors it makes, run as a user runs them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "pack/pack_test_support.h"
#include "payload/stub_signature.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using packtest::readFileText;
using packtest::run;
using packtest::ScratchDir;
using packtest::shellQuote;
using packtest::writeFile;

#if !defined(QX_PACK_PATH) || !defined(QX_SFX_PATH)
#error "QX_PACK_PATH and QX_SFX_PATH must name the built qxpack and stub"
#endif
// Path of the built qxpack program, fixed at build time; every test runs this binary through the
// shell.
const char* const kPack = QX_PACK_PATH;
// Path of the built self-extractor stub; only the tests that run a real self-extractor need it,
// and each of them checks that it exists first.
const char* const kSfx = QX_SFX_PATH;

class QxpackCli : public ::testing::Test {
 protected:
  // Builds a fresh tree before each test: a name with a blank, a folder with non-ASCII letters, a
  // 300000-byte data file, and a setup script that would leave ran.txt if it ever ran. It also
  // writes a fake stub holding only the stub signature, plus a right and a wrong password file.
  // Both password files end in a newline, which the tests expect qxpack to drop.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kPack)) << kPack;
    writeFile(dir_.path() / "src/docs/read me.txt", "hello\n");
    writeFile(dir_.path() / "src/ünï/data.bin", packtest::mixedData(300000));
    writeFile(dir_.path() / "src/setup.sh", "#!/bin/sh\necho \"setup ran in $(pwd)\" > ran.txt\n");
    writeFile(dir_.path() / "stub", std::string("a test stub: ") + kStubSignature + "\n");
    writeFile(dir_.path() / "pw.txt", "correct horse\n");
    writeFile(dir_.path() / "wrong.txt", "wrong horse\n");
  }

  // Runs qxpack with `args` (already quoted where needed).
  int pack(const std::string& args, std::string* out = nullptr) {
    // The command line is built as one shell string, so every path in `args` must come through p()
    // or shellQuote(). Returns the exit code that run() reports and, when `out` is given, the text
    // it captured.
    return run(shellQuote(kPack) + " " + args, out);
  }
  // Quotes the scratch path of `rel` for the shell, so names with blanks such as "read me.txt"
  // reach qxpack as one argument.
  std::string p(const std::string& rel) { return shellQuote(dir_.str(rel)); }

  // Each test gets its own scratch folder; every relative path below is taken inside it.
  ScratchDir dir_;
};

// Each case packs the same tree, then lists, tests and extracts it with the matching password, and
// compares the extracted tree with the source.
TEST_F(QxpackCli, CreateListTestExtractPlainAndEncrypted) {
  struct Case {
    const char* name;
    const char* createPassword;
    const char* readPassword;
  };
  // The third case sets the password from the file "correct horse\n" on standard input and reads
  // it back with --password 'correct horse', so the trailing newline must not become part of the
  // password.
  const Case cases[] = {
      {"plain", "", ""},
      {"password file", "--password-file PW", "--password-file PW"},
      {"password on stdin", "--password-stdin <PW", "--password 'correct horse'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the first "PW" with the quoted password file. Each case string holds it at most
    // once, and the plain case has none, so it stays empty.
    auto withPw = [&](std::string s) {
      const size_t at = s.find("PW");
      if (at != std::string::npos) s.replace(at, 2, p("pw.txt"));
      return s;
    };
    std::string out;
    // run() gives the command /dev/null as input; the stdin case redirects after it.
    ASSERT_EQ(pack("create -o " + p("app.run") + " --stub " + p("stub") +
                       " --title 'Hello there' --setup setup.sh " + withPw(c.createPassword) +
                       " " + p("src"),
                   &out),
              0)
        << out;
    ASSERT_EQ(pack("list " + withPw(c.readPassword) + " " + p("app.run"), &out), 0) << out;
    EXPECT_NE(out.find("appTitle = Hello there"), std::string::npos) << out;
    EXPECT_NE(out.find("ünï/data.bin"), std::string::npos) << out;
    // The list output must report an integrity record that matches the payload.
    EXPECT_NE(out.find("Integrity record: present, matches"), std::string::npos) << out;
    ASSERT_EQ(pack("test " + withPw(c.readPassword) + " " + p("app.run"), &out), 0) << out;
    EXPECT_NE(out.find(": OK ("), std::string::npos) << out;
    // Each case extracts into its own folder, e.g. "out-password file", so files from one case
    // cannot satisfy the next case's comparison.
    const std::string dest = std::string("out-") + c.name;
    ASSERT_EQ(pack("extract " + withPw(c.readPassword) + " " + p("app.run") + " -d " + p(dest),
                   &out),
              0)
        << out;
    packtest::expectSameTree(dir_.path() / "src", dir_.path() / dest);
    // setup.sh writes ran.txt in its working folder, so its absence shows that extract only
    // unpacks.
    EXPECT_FALSE(fs::exists(dir_.path() / dest / "ran.txt")) << "extract must not run setup";
  }
}

// Every case must fail with its own exit code, print its message and the "qxpack: " prefix, and
// leave neither x.run nor x behind.
TEST_F(QxpackCli, BadInputGetsAMessageAndANonZeroExit) {
  // An encrypted archive made up front, for the wrong-password and missing-password cases.
  ASSERT_EQ(pack("create -o " + p("enc.run") + " --stub " + p("stub") + " --password-file " +
                 p("pw.txt") + " " + p("src")),
            0);
  // A file with no payload, which list, test and extract must each reject.
  writeFile(dir_.path() / "plain.txt", "no payload here");
  struct Case {
    const char* name;
    std::string args;
    int exitCode;
    const char* message;
  };
  // Mistakes in the command line itself exit with 2; failures found while doing the work exit with
  // 1.
  const Case cases[] = {
      {"no arguments", "", 2, "no command"},
      {"unknown option", "create -o " + p("x.run") + " --nope " + p("src"), 2, "unknown option"},
      {"missing folder", "create -o " + p("x.run") + " --stub " + p("stub") + " " + p("nope"), 1,
       "Folder not found"},
      {"setup outside", "create -o " + p("x.run") + " --stub " + p("stub") + " --setup ../stub " +
                            p("src"),
       1, "setup program must be a file inside the folder"},
      {"missing password file", "create -o " + p("x.run") + " --stub " + p("stub") +
                                    " --password-file " + p("nope") + " " + p("src"),
       1, "cannot read the password file"},
      {"no password on stdin", "create -o " + p("x.run") + " --stub " + p("stub") +
                                   " --password-stdin " + p("src"),
       1, "no password on standard input"},
      {"list, wrong password", "list --password-file " + p("wrong.txt") + " " + p("enc.run"), 1,
       "wrong password"},
      {"test, wrong password", "test --password-file " + p("wrong.txt") + " " + p("enc.run"), 1,
       "wrong password"},
      {"test, no password", "test " + p("enc.run"), 1, "is encrypted: give the password"},
      {"extract, wrong password", "extract --password-file " + p("wrong.txt") + " " +
                                      p("enc.run") + " -d " + p("x"),
       1, "wrong password"},
      {"list, no payload", "list " + p("plain.txt"), 1, "holds no payload"},
      {"test, no payload", "test " + p("plain.txt"), 1, "holds no payload"},
      {"extract, no payload", "extract " + p("plain.txt") + " -d " + p("x"), 1,
       "holds no payload"},
      {"test, missing file", "test " + p("missing.run"), 1, "Failed to open file"},
      {"test, a folder", "test " + p("src"), 1, "is a directory"},
      {"stub that is another program",
       "create -o " + p("x.run") + " --stub /bin/ls " + p("src"), 1, "no stub signature"},
      {"unknown target", "create -o " + p("x.run") + " --target dos " + p("src"), 2,
       "unknown --target 'dos'"},
      {"stub and target", "create -o " + p("x.run") + " --stub " + p("stub") +
                              " --target linux " + p("src"),
       2, "give --stub or --target, not both"},
      {"setting by option and by --arg",
       "create -o " + p("x.run") + " --arg appTitle=X --title Y " + p("src"), 2,
       "appTitle is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(pack(c.args, &out), c.exitCode) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find("qxpack: "), std::string::npos) << out;
    // No failing case may leave its output file or its extraction folder, not even half-written.
    EXPECT_FALSE(fs::exists(dir_.path() / "x.run"));
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  }
}

// --target takes the stub for that system from qxpack's own folder; the payload behind it is
// the same byte for byte whatever the stub, and a Windows self-extractor is named ".exe".
TEST_F(QxpackCli, TargetPicksTheStubBesideQxpackAndKeepsThePayload) {
  // A private bin folder holding a copy of qxpack and its stubs, since --target looks for stubs
  // beside the qxpack that is running.
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(kPack, bin / "qxpack");
  // Both stubs carry the stub signature, which qxpack requires of any stub; only their leading
  // text differs.
  const std::string linuxStub = std::string("\x7f" "ELF, a test stub: ") + kStubSignature + "\n";
  const std::string windowsStub = std::string("MZ, a test stub for Windows: ") + kStubSignature;
  writeFile(bin / "qxsfx", linuxStub);
  writeFile(bin / "qxsfx-windows32.exe", windowsStub);
  const std::string qxpack = shellQuote((bin / "qxpack").string());
  // For windows32, ".exe" is added to the output name unless the name already ends so, in either
  // letter case: "app" becomes app.exe, while "setup.EXE" stays as it is.
  struct Case {
    const char* target;
    const char* output;
    const char* written;  // the file made
    const std::string& stub;
  } cases[] = {
      {"linux", "app", "app", linuxStub},
      {"windows32", "app", "app.exe", windowsStub},
      {"windows32", "setup.EXE", "setup.EXE", windowsStub},
  };
  // Holds the payload of the first case; each later case must give the same bytes after its own
  // stub. For example, the windows32 app.exe must end exactly as the linux app does.
  std::string payload;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.output);
    std::string out;
    ASSERT_EQ(run(qxpack + " create -o " + p(c.output) + " --target " + c.target + " " +
                      p("src/docs"),
                  &out),
              0)
        << out;
    const std::string made = readFileText(dir_.path() / c.written);
    // The file made must start with exactly the chosen stub.
    ASSERT_EQ(made.compare(0, c.stub.size(), c.stub), 0);
    if (payload.empty()) payload = made.substr(c.stub.size());
    EXPECT_EQ(made.substr(c.stub.size()), payload);
    // Removed so the next case's output cannot be mistaken for this one.
    fs::remove(dir_.path() / c.written);
  }
  // No 64-bit Windows stub lies beside this qxpack.
  std::string out;
  // windows64 asks for qxsfx-windows64.exe, which was never written into bin, so create fails with
  // 1 and names the missing stub.
  EXPECT_EQ(run(qxpack + " create -o " + p("x") + " --target windows64 " + p("src/docs"), &out),
            1);
  EXPECT_NE(out.find("qxsfx-windows64.exe"), std::string::npos) << out;
  // Not even the ".exe" name that a windows64 output would get may be left behind.
  EXPECT_FALSE(fs::exists(dir_.path() / "x.exe"));
}

TEST_F(QxpackCli, UnreadableFileFailsTheWholeRun) {
  // Permission bits do not stop root, so for root the unreadable file could not make the run fail.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeFile(dir_.path() / "src/secret", "x");
  // Mode 0 removes every permission, so opening this file fails partway through packing.
  chmod(dir_.str("src/secret").c_str(), 0);
  std::string out;
  EXPECT_EQ(pack("create -o " + p("x.run") + " --stub " + p("stub") + " " + p("src"), &out), 1);
  EXPECT_NE(out.find("Failed to open file for reading"), std::string::npos) << out;
  // One unreadable file fails the whole run, and no output file is left.
  EXPECT_FALSE(fs::exists(dir_.path() / "x.run"));
}

TEST_F(QxpackCli, DamagedFilesAreNotExtracted) {
  // Packed without a password, so test and extract can read it with no further options.
  ASSERT_EQ(pack("create -o " + p("app.run") + " --stub " + p("stub") + " " + p("src")), 0);
  std::string bytes = readFileText(dir_.path() / "app.run");
  // Flips the lowest bit of the byte halfway through the file; the stub is one short line, so this
  // byte lies in the payload.
  bytes[bytes.size() / 2] ^= 1;
  writeFile(dir_.path() / "bad.run", bytes);
  std::string out;
  EXPECT_EQ(pack("test " + p("bad.run"), &out), 1);
  EXPECT_NE(out.find("DAMAGED"), std::string::npos) << out;
  EXPECT_EQ(pack("extract " + p("bad.run") + " -d " + p("x"), &out), 1);
  EXPECT_NE(out.find("not extracted"), std::string::npos) << out;
  // Extract must refuse before it creates the destination folder.
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
}

// Checks the exclude patterns, that qxpack leaves its own output out of the folder it packs, and
// that it refuses to overwrite a file of that folder.
TEST_F(QxpackCli, ExcludedEntriesAndTheOutputItselfStayOut) {
  writeFile(dir_.path() / "src/.git/config", "[core]\n");
  // A file named .git: the pattern ".git/", with its trailing slash, matches folders only, so this
  // file must be packed.
  writeFile(dir_.path() / "src/docs/.git", "a file, not a folder: kept by \".git/\"\n");
  writeFile(dir_.path() / "src/obj/main.o", "object");
  writeFile(dir_.path() / "src/obj/main.c", "int main;");
  // Three pattern forms: a folder pattern, a glob that must match obj/main.o below the top, and a
  // path anchored by "./" that holds a blank inside its quotes.
  const std::string excludes = " --exclude .git/ --exclude '*.o' --exclude './docs/read me.txt'";
  const std::string create = "create -q --stub " + p("stub") + excludes + " -o " + p("src/self.run") + " " + p("src");
  std::string out;
  ASSERT_EQ(pack(create, &out), 0) << out;
  // self.run did not exist during the first walk; the second run will find it inside src.
  const auto firstBytes = fs::file_size(dir_.path() / "src/self.run");
  // Packing again into the folder replaces the earlier self-extractor without packing it.
  ASSERT_EQ(pack(create, &out), 0) << out;
  // An equal size shows that the first self.run was not packed on the second run.
  EXPECT_EQ(fs::file_size(dir_.path() / "src/self.run"), firstBytes);
  ASSERT_EQ(pack("list " + p("src/self.run"), &out), 0) << out;
  // Only the text from "Entries:" on is searched, so nothing printed before the entry list can
  // match.
  const std::string entries = out.substr(out.find("Entries:"));
  for (const char* kept : {" docs/.git\n", " obj/main.c\n", " setup.sh\n"}) {
    EXPECT_NE(entries.find(kept), std::string::npos) << kept << "\n" << out;
  }
  // The output's temporary ".qxpack-partial" file must not be packed either.
  for (const char* left : {".git/", "main.o", "read me", "self.run", "qxpack-partial"}) {
    EXPECT_EQ(entries.find(left), std::string::npos) << left << "\n" << out;
  }

  // An existing file of the folder that is not a self-extractor is never overwritten.
  EXPECT_EQ(pack("create -q --stub " + p("stub") + " -o " + p("src/setup.sh") + " " + p("src"), &out), 1);
  EXPECT_NE(out.find("would replace a file of the folder"), std::string::npos) << out;
  // The file keeps its exact earlier content.
  EXPECT_EQ(readFileText(dir_.path() / "src/setup.sh"),
            "#!/bin/sh\necho \"setup ran in $(pwd)\" > ran.txt\n");
}

// One file under one folder, to check the singular wording of each count.
TEST_F(QxpackCli, CountsAreWordedForOneAndForMany) {
  writeFile(dir_.path() / "one/dir/file.txt", "x");
  std::string out;
  // With -v and -q together, the summary line checked below is still printed.
  ASSERT_EQ(pack("create -v -q --stub " + p("stub") + " -o " + p("one.run") + " " + p("one"), &out), 0);
  EXPECT_NE(out.find("Packed 1 file and 1 folder "), std::string::npos) << out;
  ASSERT_EQ(pack("list " + p("one.run"), &out), 0);
  EXPECT_NE(out.find("1 folder, 1 file,"), std::string::npos) << out;
  ASSERT_EQ(pack("test " + p("one.run"), &out), 0);
  // test counts the folder and the file together: 2 entries.
  EXPECT_NE(out.find("(2 entries,"), std::string::npos) << out;
}

// On a terminal (given by script(1)) the password is asked twice; a mistyped second one
// refuses to encrypt.
TEST_F(QxpackCli, PasswordFromATerminalIsAskedTwice) {
  // This test needs a terminal, which script(1) provides.
  if (run("command -v script") != 0) GTEST_SKIP() << "script(1) is not installed";
  struct Case {
    const char* typed;
    int exitCode;
  };
  // The shell's printf turns each "\n" into a newline. The first case types "abc" and then "abd"
  // and must fail with 1; the second types "abc" twice and must succeed with 0.
  const Case cases[] = {{"abc\\nabd\\n", 1}, {"abc\\nabc\\n", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Clears the previous case's output, because the check below expects tty.run to exist only
    // after a success.
    fs::remove(dir_.path() / "tty.run");
    const std::string create = shellQuote(kPack) + " create -q --password-stdin --stub " +
                               p("stub") + " -o " + p("tty.run") + " " + p("src") +
                               "; echo exit=$?";
    std::string out;
    run("printf '" + std::string(c.typed) + "' | script -qec " + shellQuote(create) +
            " /dev/null",
        &out);
    EXPECT_NE(out.find("Password again: "), std::string::npos) << out;
    EXPECT_NE(out.find("exit=" + std::to_string(c.exitCode)), std::string::npos) << out;
    EXPECT_EQ(fs::exists(dir_.path() / "tty.run"), c.exitCode == 0);
    if (c.exitCode == 0) {
      // The archive made from the terminal must open with the password that was typed, "abc".
      EXPECT_EQ(pack("test --password abc " + p("tty.run"), &out), 0) << out;
    } else {
      EXPECT_NE(out.find("the two passwords differ"), std::string::npos) << out;
    }
  }
}

// Ctrl-C while packing: the signal is sent to qxpack itself, as a terminal does.
TEST_F(QxpackCli, InterruptedCreateLeavesNoPartialFile) {
  // 60 MiB of data (60 << 20 bytes), packed at level 9 on one thread, so that packing lasts long
  // enough to be interrupted.
  writeFile(dir_.path() / "slow/random.bin", packtest::mixedData(60u << 20, 5));
  const std::string output = dir_.str("slow.run");
  // The temporary file written beside the output; when it appears, packing has begun.
  const std::string partial = output + ".qxpack-partial";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only standard error is silenced; the child keeps the test's other streams.
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    execl(kPack, kPack, "create", "-q", "--level", "9", "--threads", "1", "--stub",
          dir_.str("stub").c_str(), "-o", output.c_str(), dir_.str("slow").c_str(), nullptr);
    // Reached only if execl fails; exiting with 127 keeps the child from running the rest of the
    // test.
    _exit(127);
  }
  bool started = false;
  // Polls every 10 ms, up to 2000 times (about 20 seconds), for the temporary file to appear.
  for (int i = 0; i < 2000 && !started; ++i) {
    started = fs::exists(partial);
    if (!started) usleep(10000);
  }
  // Sent whether or not packing has started, so the child never outlives the test.
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Checked only after waitpid, so the child is reaped even when it never started writing.
  ASSERT_TRUE(started) << "qxpack never began to write";
  // qxpack must end as killed by SIGINT, not with an ordinary exit code.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_FALSE(fs::exists(partial));
  // Neither the temporary file nor the final output may remain.
  EXPECT_FALSE(fs::exists(output));
}

// The self-extractor itself, silent: its exit code 1 is the silent run's success.
TEST_F(QxpackCli, SelfExtractorRoundTripSilent) {
  ASSERT_TRUE(fs::exists(kSfx)) << kSfx;
  // 20 MiB (20 << 20 bytes) of data, plus names with a blank and a non-ASCII letter.
  writeFile(dir_.path() / "big/large.bin", packtest::mixedData(20u << 20, 3));
  writeFile(dir_.path() / "big/é dir/x y.txt", "x y\n");
  // Together with the executable script and the empty folder below, this read-only file gives the
  // compared tree each of these kinds of entry.
  chmod(dir_.str("big/é dir/x y.txt").c_str(), 0444);
  writeFile(dir_.path() / "big/tool.sh", "#!/bin/sh\n");
  chmod(dir_.str("big/tool.sh").c_str(), 0755);
  fs::create_directories(dir_.path() / "big/empty");
  const std::string dest = dir_.str("silent out");
  std::string out;
  ASSERT_EQ(pack("create -o " + p("app.run") + " --stub " + shellQuote(kSfx) +
                     " --no-interface --unzip-dir " +
                     shellQuote(dest) + " " + p("big"),
                 &out),
            0)
      << out;
  // The stub was packed with --no-interface and --unzip-dir, so running it with no arguments
  // extracts into "silent out".
  EXPECT_EQ(run(p("app.run"), &out), 1) << out;
  packtest::expectSameTree(dir_.path() / "big", dest);
  // -unzipDir on the command line replaces the payload's folder (a path without blanks).
  const std::string other = dir_.str("other");
  // The folder is passed unquoted, which is why it must hold no blank.
  EXPECT_EQ(run(p("app.run") + " -unzipDir " + other, &out), 1) << out;
  packtest::expectSameTree(dir_.path() / "big", other);
}

// A tree as shipped software has it: a library chain, a link to a folder, an absolute link
// that lands inside the tree. Links pointing outside or to nothing are refused by name, or
// with --follow-links packed as what they point to or left out with a warning. The
// self-extractor makes the inside links again, exactly.
TEST_F(QxpackCli, LinksInsideTheTreeComeBackAsLinks) {
  ASSERT_TRUE(fs::exists(kSfx)) << kSfx;
  const fs::path tree = dir_.path() / "tree";
  // The chain libz.so -> libz.so.1 -> libz.so.1.2 uses relative targets, which are stored as
  // written.
  writeFile(tree / "lib/libz.so.1.2", "elf");
  fs::create_symlink("libz.so.1.2", tree / "lib/libz.so.1");
  fs::create_symlink("libz.so.1", tree / "lib/libz.so");
  fs::create_directory(tree / "docs");
  // A link to a folder that climbs one level but still stays inside the tree.
  fs::create_symlink("../lib", tree / "docs/lib");
  // An absolute link into the tree, which qxpack must store relative to docs/.
  fs::create_symlink(tree / "lib/libz.so.1.2", tree / "docs/abs");
  writeFile(dir_.path() / "outside.txt", "o");
  const std::string create = "create --stub " + shellQuote(kSfx) + " -o " + p("app.run") + " ";

  struct Case {
    const char* why;
    fs::path target;
    const char* refusal;
    const char* followed;  // what --follow-links says on standard error
  } cases[] = {
      {"outside", dir_.path() / "outside.txt", "Symbolic link points outside the folder", ""},
      {"dangling", "nothing", "Symbolic link points to nothing",
       "qxpack: warning: symbolic link to nothing left out: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case adds one bad link named "bad" and removes it at the end, leaving the tree clean
    // for the next case and for the round trip below.
    fs::create_symlink(c.target, tree / "bad");
    std::string out;
    EXPECT_EQ(pack(create + p("tree"), &out), 1);
    EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    // The refusal must name the link's full path.
    EXPECT_NE(out.find(dir_.str("tree/bad")), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_.path() / "app.run"));
    // With --follow-links the same tree packs: the outside file is packed as a file, and the
    // dangling link is left out.
    EXPECT_EQ(pack(create + "--follow-links " + p("tree"), &out), 0) << out;
    // For "outside" the expected text is empty, which any output contains, so only the exit code
    // is checked in that case.
    EXPECT_NE(out.find(c.followed), std::string::npos) << out;
    fs::remove(tree / "bad");
    fs::remove(dir_.path() / "app.run");
  }

  std::string out;
  // The self-extractor made here runs silently into dest.
  ASSERT_EQ(pack(create + "--no-interface --unzip-dir " + p("dest") + " " + p("tree"), &out), 0)
      << out;
  ASSERT_EQ(pack("list " + p("app.run"), &out), 0) << out;
  // docs/abs holds an absolute target; its name has one "/", so it is stored as one "../" followed
  // by lib/libz.so.1.2.
  EXPECT_NE(out.find("docs/abs -> ../lib/libz.so.1.2"), std::string::npos) << out;
  // The folders are lib and docs, the file is libz.so.1.2, and the four links are libz.so.1,
  // libz.so, docs/lib and docs/abs.
  EXPECT_NE(out.find("2 folders, 1 file, 4 links"), std::string::npos) << out;
  ASSERT_EQ(pack("test " + p("app.run"), &out), 0) << out;
  // The self-extractor itself lists its entries with --list and exits with 0.
  ASSERT_EQ(run(p("app.run") + " --list", &out), 0) << out;
  EXPECT_NE(out.find("lib/libz.so -> libz.so.1"), std::string::npos) << out;

  EXPECT_EQ(run(p("app.run"), &out), 1) << out;
  const fs::path dest = dir_.path() / "dest";
  packtest::expectSameTree(tree, dest);
  // Each link must come back with the stored target text, not as a copy of what it points to.
  EXPECT_EQ(fs::read_symlink(dest / "lib/libz.so"), "libz.so.1");
  EXPECT_EQ(fs::read_symlink(dest / "lib/libz.so.1"), "libz.so.1.2");
  EXPECT_EQ(fs::read_symlink(dest / "docs/lib"), "../lib");
  EXPECT_EQ(fs::read_symlink(dest / "docs/abs"), "../lib/libz.so.1.2");
  // qxpack extract makes them too.
  ASSERT_EQ(pack("extract " + p("app.run") + " -d " + p("extracted"), &out), 0) << out;
  // Checked here for the folder link only.
  EXPECT_EQ(fs::read_symlink(dir_.path() / "extracted/docs/lib"), "../lib");
}

// An encrypted self-extractor without its dialog needs its password given to run: qxpack says
// so, and the password file does it.
TEST_F(QxpackCli, EncryptedSilentSelfExtractorRunsWithItsPasswordFile) {
  ASSERT_TRUE(fs::exists(kSfx)) << kSfx;
  std::string out;
  ASSERT_EQ(pack("create --stub " + shellQuote(kSfx) + " -o " + p("app.run") +
                     " --password-file " + p("pw.txt") + " --no-interface --unzip-dir " +
                     p("dest") + " " + p("src"),
                 &out),
            0)
      << out;
  // Creating still succeeds, but qxpack warns, naming the output, that this silent self-extractor
  // needs a password to run.
  EXPECT_NE(out.find("qxpack: warning: " + dir_.str("app.run") +
                     " is encrypted and runs without its dialog"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("--password-file FILE or --password-stdin"), std::string::npos) << out;
  // Exit 2: a wrong password here, or no password below, extracts nothing, and the destination
  // folder is never made.
  EXPECT_EQ(run(p("app.run") + " --password-file " + p("wrong.txt"), &out), 2) << out;
  EXPECT_FALSE(fs::exists(dir_.path() / "dest"));
  EXPECT_EQ(run(p("app.run"), &out), 2) << out;
  EXPECT_FALSE(fs::exists(dir_.path() / "dest"));
  // With the right password file, the silent run ends with its success code 1.
  EXPECT_EQ(run(p("app.run") + " --password-file " + p("pw.txt"), &out), 1) << out;
  packtest::expectSameTree(dir_.path() / "src", dir_.path() / "dest");
  // Removed so the stdin run below must make it again.
  fs::remove_all(dir_.path() / "dest");
  // The password reaches the self-extractor on standard input, with a trailing newline.
  EXPECT_EQ(run("printf 'correct horse\\n' | " + p("app.run") + " --password-stdin", &out), 1)
      << out;
  packtest::expectSameTree(dir_.path() / "src", dir_.path() / "dest");

  // A plain one, or one with its dialog, gets no warning.
  ASSERT_EQ(pack("create --stub " + shellQuote(kSfx) + " -o " + p("app2.run") +
                     " --password-file " + p("pw.txt") + " " + p("src"),
                 &out),
            0);
  // An encrypted self-extractor that keeps its dialog gets no "warning" text at all.
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

}  // namespace
}  // namespace qx
