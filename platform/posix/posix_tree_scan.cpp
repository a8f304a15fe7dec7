// POSIX directory listing, lstat/stat, rename and console queries for the packager.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/echo_off.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/posix_filetime.h"
#include "platform/tree_scan.h"

namespace qx::platform {
namespace {

// The enumerators 0, 1 and 2 are the POSIX descriptors of standard input, output and error, so the
// cast is the descriptor itself.
int fdOf(StdStream s) { return static_cast<int>(s); }

}  // namespace

bool getNodeInfo(const char* utf8Path, bool followLinks, NodeInfo* info) {
  struct stat st;
  // lstat describes a link itself, so kSymlink can only come out when followLinks is false; stat
  // on a dangling link fails here.
  if ((followLinks ? stat(utf8Path, &st) : lstat(utf8Path, &st)) != 0) return failWithErrno();
  if (S_ISREG(st.st_mode)) {
    info->kind = NodeKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info->kind = NodeKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info->kind = NodeKind::kSymlink;
  } else {
    info->kind = NodeKind::kOther;
  }
  info->unixMode = static_cast<uint32_t>(st.st_mode);
  info->writeTime = toFileTime(st.st_mtim);
  // Directories, links and other nodes report size 0.
  info->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool readSymbolicLink(const char* utf8Path, std::string* target) {
  struct stat st;
  if (lstat(utf8Path, &st) != 0) return failWithErrno();
  // st_size is the target's length, except for links whose file system does not say (0).
  std::string buf(st.st_size > 0 ? size_t(st.st_size) + 1 : PATH_MAX, '\0');
  // readlink adds no terminating zero and cuts silently, so the buffer is one byte longer than
  // expected; a completely filled buffer means the target did not fit.
  const ssize_t n = readlink(utf8Path, buf.data(), buf.size());
  if (n < 0) return failWithErrno();
  if (size_t(n) == buf.size()) {  // the link grew since lstat
    setLastErrorFromErrno(ENAMETOOLONG);
    return false;
  }
  target->assign(buf.data(), size_t(n));
  return true;
}

bool listDirectory(const char* utf8Path, std::vector<std::string>* names) {
  DIR* dir = opendir(utf8Path);
  if (!dir) return failWithErrno();
  names->clear();
  // readdir returns null both at the end and on error; only errno set during the loop tells them
  // apart, so it is cleared first.
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names->emplace_back(e->d_name);
  }
  // Saved before closedir, which may change errno.
  const int err = errno;
  closedir(dir);
  if (err != 0) {
    setLastErrorFromErrno(err);
    return false;
  }
  return true;
}

bool renamePath(const char* fromUtf8, const char* toUtf8) {
  return std::rename(fromUtf8, toUtf8) == 0 || failWithErrno();
}

bool isTerminal(StdStream stream) { return isatty(fdOf(stream)) == 1; }

bool readSecretLine(const char* prompt, std::string* line) {
  const int fd = fdOf(StdStream::kInput);
  const bool terminal = isatty(fd) == 1;
  if (terminal && prompt) std::fputs(prompt, stderr);
  std::fflush(stderr);
  EchoOff echoOff(terminal ? fd : -1);
  line->clear();
  bool any = false;
  bool ok = true;
  for (;;) {
    char c;
    // One byte per read stops exactly at the newline, so input after it stays in the descriptor
    // for later reads.
    const ssize_t n = read(fd, &c, 1);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = failWithErrno();
      break;
    }
    if (n == 0) break;
    // An empty line ("\n" alone) sets any and returns true; end of input with no byte read returns
    // false.
    any = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  if (echoOff.active()) std::fputs("\n", stderr);
  // A CRLF ending leaves '\r' before the '\n'; dropping it turns "abc\r\n" into "abc".
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return ok && any;
}

}  // namespace qx::platform
