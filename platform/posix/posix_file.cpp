// POSIX files: open with emulated Windows sharing, read, write, seek, size, close.
//
// Sharing is emulated with open-file-description locks on the whole file: an open with write
// access whose sharing excludes other readers or writers takes an exclusive lock, a read-only
// open takes a shared lock. A conflicting lock is a sharing violation, also between processes.
// Truncation happens only after the lock is held, so a refused open never empties a file, and
// only when the file is not empty already. A create-always open first tries to create the file
// exclusively: a new file needs neither the checks of an existing one nor a truncation.
#include "platform/platform.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/posix_error.h"

namespace qx::platform {
namespace {

enum class LockKind { kNone, kShared, kExclusive };

LockKind lockFor(uint32_t access, uint32_t share) {
  bool writes = (access & kAccessWrite) != 0;
  bool reads = (access & kAccessRead) != 0;
  if (writes) {
    bool sharesAll = (share & kShareRead) && (share & kShareWrite);
    return sharesAll ? LockKind::kNone : LockKind::kExclusive;
  }
  return reads ? LockKind::kShared : LockKind::kNone;
}

// Takes the lock; false with the last error set when another open holds a conflicting one.
// Lock errors other than a conflict (kernels or file systems without OFD locks) mean "no lock".
bool takeLock(int fd, LockKind kind) {
  if (kind == LockKind::kNone) return true;
  struct flock fl = {};
  fl.l_type = kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) {
    setLastError(kErrorSharingViolation);
    return false;
  }
  return true;
}

int openFlags(uint32_t access, Disposition disposition) {
  int flags = O_CLOEXEC;
  bool reads = (access & kAccessRead) != 0;
  bool writes = (access & kAccessWrite) != 0;
  flags |= writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case Disposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::kCreateAlways: flags |= O_CREAT; break;
    case Disposition::kOpenAlways: flags |= O_CREAT; break;
    case Disposition::kOpenExisting: break;
    case Disposition::kTruncateExisting: break;
  }
  return flags;
}

bool truncatesExisting(Disposition d) {
  return d == Disposition::kCreateAlways || d == Disposition::kTruncateExisting;
}

// A backup-semantics open of a directory: read-only, unlocked, so its times can be set.
FileHandle openDirectory(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) setLastErrorFromErrno(errno);
  return fd < 0 ? kInvalidHandle : fd;
}

// What an open of a file may reach: regular files and devices such as /dev/null.
bool isFileLike(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing regular file without any write permission bit. Windows refuses to open a
// read-only file for writing to everyone; POSIX lets root through, so the stub would overwrite
// what the user protected.
bool isReadOnlyFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool endsWithSeparator(const char* path) { return path[std::strlen(path) - 1] == '/'; }

// openat2() of a relative path that follows no symbolic link in any component, in one call.
// -1 with errno ENOSYS (or what a filter of system calls answers) where the kernel lacks it.
int openResolvingNoLinks(const char* path, int flags, mode_t mode) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(static_cast<unsigned>(flags));
  how.mode = (flags & O_CREAT) ? mode : 0;  // openat2 refuses a mode without O_CREAT
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// openat2 is missing or filtered: the component walk stands in for it.
bool openat2Unavailable(int err) { return err == ENOSYS || err == EPERM || err == E2BIG; }

// The same by a walk: each directory component is entered with O_NOFOLLOW from the current
// directory, and the last one is opened with it.
int openWalkingNoLinks(const char* path, int flags, mode_t mode) {
  int dir = AT_FDCWD;
  const char* name = path;
  for (const char* slash; (slash = std::strchr(name, '/')) != nullptr; name = slash + 1) {
    if (slash == name) continue;  // "a//b"
    const std::string component(name, size_t(slash - name));
    const int next =
        openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    if (dir != AT_FDCWD) close(dir);
    if (next < 0) {
      errno = err;
      return -1;
    }
    dir = next;
  }
  const int fd = openat(dir, name, flags | O_NOFOLLOW, mode);
  const int err = errno;
  if (dir != AT_FDCWD) close(dir);
  errno = err;
  return fd;
}

// open() of a relative path that follows no symbolic link: a link in the way fails with ELOOP
// (or ENOTDIR). Absolute paths are opened as they are.
int openNoFollow(const char* path, int flags, mode_t mode) {
  if (path[0] == '/') return open(path, flags, mode);
  if (!endsWithSeparator(path)) {  // a name that ends in "/" keeps the walk's answer
    const int fd = openResolvingNoLinks(path, flags, mode);
    if (fd >= 0 || !openat2Unavailable(errno)) return fd;
  }
  return openWalkingNoLinks(path, flags, mode);
}

int openPath(const char* path, int flags, mode_t mode, uint32_t flagsAndAttributes) {
  return (flagsAndAttributes & kFlagNoFollow) ? openNoFollow(path, flags, mode)
                                              : open(path, flags, mode);
}

// The failure of an open: a symbolic link in the way is a blocked path, not a missing one.
FileHandle openFailed(int err) {
  setLastErrorFromErrno(err == ELOOP ? EACCES : err);
  return kInvalidHandle;
}

// The first step of a create-always open: creates the file exclusively. A new file is a regular,
// empty one (nothing planted can be opened this way), so it is only locked. *taken tells that the
// name exists already and the open of an existing file must follow.
FileHandle createExclusive(const char* path, uint32_t access, uint32_t share, mode_t mode,
                           uint32_t flagsAndAttributes, bool* taken) {
  const int flags = openFlags(access, Disposition::kCreateNew);
  const int fd = openPath(path, flags, mode, flagsAndAttributes);
  *taken = fd < 0 && errno == EEXIST;
  if (fd < 0) return *taken ? kInvalidHandle : openFailed(errno);
  if (!takeLock(fd, lockFor(access, share))) {
    close(fd);
    return kInvalidHandle;
  }
  return fd;
}

}  // namespace

FileHandle createFile(const char* utf8Path, uint32_t access, uint32_t share, Disposition disposition,
                      uint32_t flagsAndAttributes) {
  if (utf8Path == nullptr || *utf8Path == '\0') {
    setLastError(kErrorPathNotFound);
    return kInvalidHandle;
  }
  mode_t mode = (flagsAndAttributes & kAttrReadOnly) ? 0444 : 0666;
  if (disposition == Disposition::kCreateAlways && !endsWithSeparator(utf8Path)) {
    bool taken = false;
    const FileHandle h = createExclusive(utf8Path, access, share, mode, flagsAndAttributes, &taken);
    if (!taken) return h;
  }
  if (isDirectory(utf8Path)) {
    if (flagsAndAttributes & kFlagBackupSemantics) return openDirectory(utf8Path);
    setLastError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  if ((access & kAccessWrite) && isReadOnlyFile(utf8Path)) {
    setLastError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  // Non-blocking for the open alone: a named pipe planted under a file's name must not hang us.
  const int flags = openFlags(access, disposition) | O_NONBLOCK;
  const int fd = openPath(utf8Path, flags, mode, flagsAndAttributes);
  if (fd < 0) return openFailed(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !isFileLike(st.st_mode)) {  // a directory, pipe or socket
    close(fd);
    setLastError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!takeLock(fd, lockFor(access, share))) {
    close(fd);
    return kInvalidHandle;
  }
  // Only a file that already held data is truncated: on ext4 and similar file systems a
  // truncation to zero makes the close flush the file to disk, which for a file we have just
  // created (always empty) would cost a disk write per file for nothing.
  if (truncatesExisting(disposition) && st.st_size > 0 && ftruncate(fd, 0) != 0) {
    setLastErrorFromErrno(errno);
    close(fd);
    return kInvalidHandle;
  }
  return fd;
}

bool readFile(FileHandle h, void* buf, uint32_t nBytes, uint32_t* nRead) {
  *nRead = 0;
  auto* out = static_cast<char*>(buf);
  while (*nRead < nBytes) {
    ssize_t n = read(static_cast<int>(h), out + *nRead, nBytes - *nRead);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) break;
    *nRead += static_cast<uint32_t>(n);
  }
  return true;
}

bool writeFile(FileHandle h, const void* buf, uint32_t nBytes, uint32_t* nWritten) {
  *nWritten = 0;
  auto* in = static_cast<const char*>(buf);
  while (*nWritten < nBytes) {
    ssize_t n = write(static_cast<int>(h), in + *nWritten, nBytes - *nWritten);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setLastErrorFromErrno(errno);
      return false;
    }
    *nWritten += static_cast<uint32_t>(n);
  }
  return true;
}

bool seekFile(FileHandle h, int64_t offset, SeekOrigin origin, int64_t* newPosition) {
  int whence = origin == SeekOrigin::kBegin ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t pos = lseek(static_cast<int>(h), static_cast<off_t>(offset), whence);
  if (pos < 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  if (newPosition) *newPosition = pos;
  return true;
}

bool getFileSize(FileHandle h, uint64_t* nBytes) {
  struct stat st;
  if (fstat(static_cast<int>(h), &st) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  *nBytes = static_cast<uint64_t>(st.st_size);
  return true;
}

bool closeFile(FileHandle h) {
  if (h == kInvalidHandle || close(static_cast<int>(h)) != 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

}  // namespace qx::platform
