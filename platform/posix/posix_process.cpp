// Starting the setup program on POSIX: posix_spawn in the work folder, then wait.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_error.h"

extern char** environ;

namespace qx::platform {
namespace {

// Splits at blanks and tabs; a double quote starts or ends a group in which blanks are kept.
std::vector<std::string> splitParams(const char* params) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char* p = params ? params : ""; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += *p;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string resolve(const char* program, const char* workDir) {
  std::string path = program;
  if (!path.empty() && path[0] != '/' && workDir && *workDir) {
    std::string dir = workDir;
    if (dir.back() != '/') dir += '/';
    path = dir + path;
  }
  return path;
}

// True when execve can run the file itself: it is executable and, being a script, it names
// its interpreter in a "#!" line. Anything else goes through /bin/sh.
bool directlyExecutable(const std::string& path) {
  if (access(path.c_str(), X_OK) != 0) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  bool elf = n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  bool shebang = n >= 2 && head[0] == '#' && head[1] == '!';
  return elf || shebang;
}

}  // namespace

bool runProgramAndWait(const char* utf8Program, const char* params, const char* workDir,
                       uint32_t* exitCode) {
  std::string path = resolve(utf8Program, workDir);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    setLastError(kErrorFileNotFound);
    return false;
  }
  std::vector<std::string> args;
  if (!directlyExecutable(path)) args.push_back("/bin/sh");
  args.push_back(path);
  for (auto& w : splitParams(params)) args.push_back(w);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (workDir && *workDir) posix_spawn_file_actions_addchdir_np(&actions, workDir);
  // The stub ignores SIGPIPE so that a closed output cannot kill it; the setup program starts
  // with the default action, as it would from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int err = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    setLastErrorFromErrno(err);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (exitCode) {
    *exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                  : 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  return true;
}

}  // namespace qx::platform
