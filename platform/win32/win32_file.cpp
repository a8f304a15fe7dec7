// Windows files: CreateFileA/W with the caller's access, sharing and disposition, ReadFile,
// WriteFile, SetFilePointer, GetFileSize and CloseHandle. Sharing, directory opens (only with
// FILE_FLAG_BACKUP_SEMANTICS) and the error codes are the system's own.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_text.h"

namespace qx::platform {
namespace {

HANDLE handleOf(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

FileHandle fileHandleOf(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? kInvalidHandle : reinterpret_cast<FileHandle>(h);
}

}  // namespace

FileHandle createFileA(const char* ansiPath, uint32_t access, uint32_t share,
                       Disposition disposition, uint32_t flagsAndAttributes) {
  return fileHandleOf(CreateFileA(ansiPath, access, share, nullptr,
                                  static_cast<DWORD>(disposition),
                                  flagsAndAttributes, nullptr));
}

FileHandle createFileW(const char16_t* path, uint32_t access, uint32_t share,
                       Disposition disposition, uint32_t flagsAndAttributes) {
  return fileHandleOf(CreateFileW(reinterpret_cast<const wchar_t*>(path), access, share,
                                  nullptr, static_cast<DWORD>(disposition),
                                  flagsAndAttributes, nullptr));
}

FileHandle createFile(const char* utf8Path, uint32_t access, uint32_t share,
                      Disposition disposition, uint32_t flagsAndAttributes) {
  std::wstring wide;
  if (utf8Path == nullptr || *utf8Path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return kInvalidHandle;
  }
  if (!win32::toWidePath(utf8Path, &wide)) return kInvalidHandle;
  return createFileW(reinterpret_cast<const char16_t*>(wide.c_str()), access, share, disposition,
                     flagsAndAttributes);
}

bool readFile(FileHandle h, void* buf, uint32_t nBytes, uint32_t* nRead) {
  *nRead = 0;
  auto* out = static_cast<char*>(buf);
  // ReadFile may answer fewer bytes than asked before the end (pipes, consoles): go on until
  // the count is reached or a read answers nothing.
  while (*nRead < nBytes) {
    DWORD n = 0;
    if (!ReadFile(handleOf(h), out + *nRead, nBytes - *nRead, &n, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE;  // the writer closed: end of input
    }
    if (n == 0) break;
    *nRead += n;
  }
  return true;
}

bool writeFile(FileHandle h, const void* buf, uint32_t nBytes, uint32_t* nWritten) {
  *nWritten = 0;
  auto* in = static_cast<const char*>(buf);
  while (*nWritten < nBytes) {
    DWORD n = 0;
    if (!WriteFile(handleOf(h), in + *nWritten, nBytes - *nWritten, &n, nullptr)) return false;
    if (n == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    *nWritten += n;
  }
  return true;
}

bool seekFile(FileHandle h, int64_t offset, SeekOrigin origin, int64_t* newPosition) {
  LONG high = static_cast<LONG>(offset >> 32);
  // The low half comes back as INVALID_SET_FILE_POINTER also for a valid position; only the
  // last error tells the two apart.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(handleOf(h), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                             static_cast<DWORD>(origin));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  if (newPosition) {
    *newPosition = static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) |
                                        low);
  }
  return true;
}

bool getFileSize(FileHandle h, uint64_t* nBytes) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(handleOf(h), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *nBytes = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

bool closeFile(FileHandle h) {
  if (h == kInvalidHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(handleOf(h)) != 0;
}

}  // namespace qx::platform
