// POSIX file times, attributes, directories and well-known paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/posix_filetime.h"

namespace qx::platform {
namespace {

constexpr uint32_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

uint32_t attributesOf(const char* path, const struct stat& st) {
  uint32_t attrs = 0;
  if (S_ISDIR(st.st_mode)) {
    attrs |= kAttrDirectory;
  } else {
    attrs |= kAttrArchive;
  }
  if ((st.st_mode & kWriteBits) == 0) attrs |= kAttrReadOnly;
  const char* name = baseName(path);
  if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
    attrs |= kAttrHidden;
  }
  return attrs;
}

// The permission bits `attributes` give a file whose mode is `current`.
mode_t modeWith(mode_t current, uint32_t attributes) {
  mode_t mode = current & 07777;
  uint32_t unixMode = attributes >> kUnixModeShift;
  bool typeApplies = S_ISREG(unixMode) || S_ISDIR(unixMode);
  if (unixMode != 0 && typeApplies) mode = (mode & ~0777u) | (unixMode & 0777u);
  if (attributes & kAttrReadOnly) {
    mode &= ~kWriteBits;
  } else if (unixMode == 0 || !typeApplies) {
    mode |= S_IWUSR;
  }
  return mode;
}

// Opens the directory `utf8Path` (relative to the current directory; "" is the current
// directory itself, answered as AT_FDCWD) into *fd, making each missing component, and entering
// none through a symbolic link. False with the last error set when that fails.
bool openDirectoryPathNoFollow(const char* utf8Path, int* fd) {
  constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int dir = AT_FDCWD;
  const char* rest = utf8Path;
  while (*rest != '\0') {
    const char* end = std::strchr(rest, '/');
    if (end == nullptr) end = rest + std::strlen(rest);
    if (end != rest) {  // two separators in a row give an empty component: skipped
      const std::string name(rest, static_cast<size_t>(end - rest));
      int next = openat(dir, name.c_str(), kDirFlags);
      // A folder made by someone else between the two calls is as good as ours.
      if (next < 0 && errno == ENOENT &&
          (mkdirat(dir, name.c_str(), 0777) == 0 || errno == EEXIST)) {
        next = openat(dir, name.c_str(), kDirFlags);
      }
      int err = errno;
      // O_NOFOLLOW refuses a link with ELOOP, or ENOTDIR beside O_DIRECTORY: a link is in the
      // way, not a missing folder.
      struct stat st;
      if (next < 0 && (err == ELOOP || err == ENOTDIR) &&
          fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        err = EACCES;
      }
      if (dir != AT_FDCWD) close(dir);
      if (next < 0) {
        setLastErrorFromErrno(err == ELOOP ? EACCES : err);
        return false;
      }
      dir = next;
    }
    rest = *end ? end + 1 : end;
  }
  *fd = dir;
  return true;
}

// Removes everything in the open directory `dir` (which it closes): links and files are
// unlinked, folders are opened without following links and emptied first. False when anything
// stays.
bool removeContents(int dir) {
  DIR* stream = fdopendir(dir);
  if (stream == nullptr) {
    close(dir);
    return failWithErrno();
  }
  bool ok = true;
  // Entries are removed while the listing goes on; readdir may then skip or repeat names, so
  // the listing starts again until a pass removes nothing.
  for (bool removedAny = true; removedAny;) {
    removedAny = false;
    rewinddir(stream);
    while (const struct dirent* e = readdir(stream)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (unlinkat(dir, e->d_name, 0) == 0) {
        removedAny = true;
        continue;
      }
      if (errno != EISDIR && errno != EPERM) continue;  // reported after the last pass
      const int sub = openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      // A folder without write or search permission cannot be emptied: the owner gets them.
      fchmod(sub, 0700);
      if (removeContents(sub) && unlinkat(dir, e->d_name, AT_REMOVEDIR) == 0) removedAny = true;
    }
  }
  rewinddir(stream);
  while (const struct dirent* e = readdir(stream)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      setLastErrorFromErrno(ENOTEMPTY);
      ok = false;
      break;
    }
  }
  closedir(stream);
  return ok;
}

}  // namespace

bool getFileTimes(FileHandle h, uint64_t* creation, uint64_t* access, uint64_t* write) {
  struct stat st;
  if (fstat(static_cast<int>(h), &st) != 0) return failWithErrno();
  if (creation) *creation = toFileTime(st.st_ctim);
  if (access) *access = toFileTime(st.st_atim);
  if (write) *write = toFileTime(st.st_mtim);
  return true;
}

bool setFileTimes(FileHandle h, const uint64_t*, const uint64_t* access, const uint64_t* write) {
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (access) times[0] = fromFileTime(*access);
  if (write) times[1] = fromFileTime(*write);
  if (futimens(static_cast<int>(h), times) != 0) return failWithErrno();
  return true;
}

uint32_t getFileAttributes(const char* utf8Path) {
  struct stat st;
  if (stat(utf8Path, &st) != 0) {
    setLastErrorFromErrno(errno);
    return kInvalidAttributes;
  }
  return attributesOf(utf8Path, st);
}

bool setFileAttributes(const char* utf8Path, uint32_t attributes) {
  struct stat st;
  if (stat(utf8Path, &st) != 0) return failWithErrno();
  if (chmod(utf8Path, modeWith(st.st_mode, attributes)) != 0) return failWithErrno();
  return true;
}

bool setHandleAttributes(FileHandle h, uint32_t attributes) {
  const int fd = static_cast<int>(h);
  struct stat st;
  if (fstat(fd, &st) != 0) return failWithErrno();
  if (fchmod(fd, modeWith(st.st_mode, attributes)) != 0) return failWithErrno();
  return true;
}

bool getPathInfo(const char* utf8Path, PathInfo* info) {
  struct stat st;
  if (stat(utf8Path, &st) != 0) return failWithErrno();
  info->attributes = attributesOf(utf8Path, st);
  info->creationTime = toFileTime(st.st_ctim);
  info->accessTime = toFileTime(st.st_atim);
  info->writeTime = toFileTime(st.st_mtim);
  info->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

bool createDirectory(const char* utf8Path, bool ownerOnly) {
  if (mkdir(utf8Path, ownerOnly ? 0700 : 0777) == 0) return true;
  if (errno == EEXIST) {
    setLastError(kErrorAlreadyExists);
  } else if (errno == ENOENT) {
    setLastError(kErrorPathNotFound);
  } else {
    setLastErrorFromErrno(errno);
  }
  return false;
}

bool removeDirectory(const char* utf8Path) {
  return rmdir(utf8Path) == 0 || failWithErrno();
}

bool deleteFile(const char* utf8Path) {
  struct stat st;
  if (lstat(utf8Path, &st) == 0 && S_ISDIR(st.st_mode)) {
    setLastError(kErrorAccessDenied);
    return false;
  }
  return unlink(utf8Path) == 0 || failWithErrno();
}

bool createDirectoryPathNoFollow(const char* utf8Path) {
  int dir = AT_FDCWD;
  if (!openDirectoryPathNoFollow(utf8Path, &dir)) return false;
  if (dir != AT_FDCWD) close(dir);
  return true;
}

bool createSymbolicLink(const char* utf8LinkPath, const char* utf8Target,
                        const uint64_t* writeTime) {
  const char* slash = std::strrchr(utf8LinkPath, '/');
  const std::string parent = slash ? std::string(utf8LinkPath, size_t(slash - utf8LinkPath)) : "";
  const char* name = slash ? slash + 1 : utf8LinkPath;
  int dir = AT_FDCWD;
  if (!openDirectoryPathNoFollow(parent.c_str(), &dir)) return false;
  bool ok = symlinkat(utf8Target, dir, name) == 0 || failWithErrno();
  if (ok && writeTime) {
    struct timespec times[2] = {fromFileTime(*writeTime), fromFileTime(*writeTime)};
    utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW);  // a link without its time is still right
  }
  if (dir != AT_FDCWD) close(dir);
  return ok;
}

bool isSymbolicLink(const char* utf8Path) {
  struct stat st;
  return lstat(utf8Path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool removeTree(const char* utf8Path) {
  // A trailing "/" would make open follow a link of that name.
  std::string path = utf8Path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return failWithErrno();
  fchmod(dir, 0700);  // its entries can be removed only with write and search permission
  const bool emptied = removeContents(dir);
  return emptied && (rmdir(path.c_str()) == 0 || failWithErrno());
}

bool setCurrentDirectory(const char* utf8Path) {
  return chdir(utf8Path) == 0 || failWithErrno();
}

bool enterDirectoryNoFollow(const char* utf8Name) {
  const int fd = open(utf8Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW refuses a link with ELOOP; a link is in the way, not a missing folder.
    if (errno == ELOOP) {
      setLastError(kErrorAccessDenied);
    } else {
      setLastErrorFromErrno(errno);
    }
    return false;
  }
  const bool ok = fchdir(fd) == 0 || failWithErrno();
  close(fd);
  return ok;
}

bool getCurrentDirectory(std::string* utf8Path) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return failWithErrno();
  *utf8Path = buf;
  return true;
}

std::string tempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir && *dir) ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

FolderOwnership folderOwnership(const char* utf8Path) {
  struct stat st;
  if (lstat(utf8Path, &st) != 0) {
    return errno == ENOENT ? FolderOwnership::kMissing : FolderOwnership::kForeign;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return FolderOwnership::kNotFolder;
  // The group write bit is left to the user's umask (0002 gives every new folder one, with a
  // group of the user's own); the write bit for others opens the folder to everyone.
  const bool own = S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & S_IWOTH) == 0;
  return own ? FolderOwnership::kOwn : FolderOwnership::kForeign;
}

bool ownExecutablePath(std::string* utf8Path) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return failWithErrno();
  utf8Path->assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace qx::platform
