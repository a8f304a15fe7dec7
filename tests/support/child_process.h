// Runs a program as a child process with a scripted standard input and its output captured:
// the self-extractors of the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/sfx_test_support.h"

namespace qx::testkit {

// The longest a child may run before it is killed with SIGALRM.
constexpr unsigned kChildSeconds = 120;

struct RunOutput {
  int exitCode = -1;  // -1 when it did not exit
  int signal = 0;     // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Runs `exe` with `args` in the folder `cwd`, `input` piped to its standard input and TMPDIR set
// to `tmpDir`. With `closedStdout` its standard output is a pipe nobody reads (as in
// `./app.run | head -0`): every write to it fails.
inline RunOutput runChild(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& input, const std::string& cwd,
                          const std::string& tmpDir, bool closedStdout = false) {
  const std::string inPath = tmpDir + "/.stdin";
  const std::string outPath = tmpDir + "/.stdout";
  const std::string errPath = tmpDir + "/.stderr";
  std::ofstream(inPath, std::ios::binary) << input;
  RunOutput result;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    int unread[2];
    if (closedStdout && pipe(unread) == 0) {
      close(unread[0]);
      dup2(unread[1], 1);
    }
    setenv("TMPDIR", tmpDir.c_str(), 1);
    alarm(kChildSeconds);  // a child that hangs is killed, and the test sees the signal
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  result.out = readFileText(outPath);
  result.err = readFileText(errPath);
  std::filesystem::remove(inPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

}  // namespace qx::testkit
