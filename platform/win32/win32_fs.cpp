// Windows file times, attributes, directories and well-known paths: GetFileTime/SetFileTime,
// Get/SetFileAttributesA/W, CreateDirectoryA/W, RemoveDirectoryW, DeleteFileA/W,
// Get/SetCurrentDirectoryA/W, GetTempPathW and GetModuleFileNameW.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_text.h"

namespace qx::platform {
namespace {

HANDLE handleOf(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

const wchar_t* wideOf(const char16_t* path) { return reinterpret_cast<const wchar_t*>(path); }

uint64_t fromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME toFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// Bits 16-31 of an entry's attributes may carry a Unix mode (a format extension that only POSIX
// applies); Windows would read them as attribute flags of its own, so they are cleared.
DWORD windowsAttributes(uint32_t attributes) { return attributes & 0xFFFFu; }

// Folders that must not be shared are made below the user's temporary folder, which lies in
// the user's profile and already grants access to its owner alone; what is created inside
// inherits that. So `ownerOnly` needs no security descriptor of its own here.
SECURITY_ATTRIBUTES* directorySecurity(bool) { return nullptr; }

// Calls `wideCall` with the UTF-16 form of a UTF-8 path; false when the path is not UTF-8.
template <typename Call>
auto withWide(const char* utf8Path, Call wideCall, decltype(wideCall(L"")) failed) {
  std::wstring wide;
  if (utf8Path == nullptr || !win32::toWidePath(utf8Path, &wide)) return failed;
  return wideCall(wide.c_str());
}

}  // namespace

// ---- Times ------------------------------------------------------------------------------------

bool getFileTimes(FileHandle h, uint64_t* creation, uint64_t* access, uint64_t* write) {
  FILETIME c, a, w;
  if (!GetFileTime(handleOf(h), &c, &a, &w)) return false;
  if (creation) *creation = fromFileTime(c);
  if (access) *access = fromFileTime(a);
  if (write) *write = fromFileTime(w);
  return true;
}

bool setFileTimes(FileHandle h, const uint64_t* creation, const uint64_t* access,
                  const uint64_t* write) {
  FILETIME c, a, w;
  if (creation) c = toFileTime(*creation);
  if (access) a = toFileTime(*access);
  if (write) w = toFileTime(*write);
  return SetFileTime(handleOf(h), creation ? &c : nullptr, access ? &a : nullptr,
                     write ? &w : nullptr) != 0;
}

// ---- Attributes -------------------------------------------------------------------------------

uint32_t getFileAttributesA(const char* ansiPath) { return GetFileAttributesA(ansiPath); }

uint32_t getFileAttributesW(const char16_t* path) { return GetFileAttributesW(wideOf(path)); }

uint32_t getFileAttributes(const char* utf8Path) {
  return withWide(utf8Path, [](const wchar_t* w) -> uint32_t { return GetFileAttributesW(w); },
                  kInvalidAttributes);
}

bool setFileAttributesA(const char* ansiPath, uint32_t attributes) {
  return SetFileAttributesA(ansiPath, windowsAttributes(attributes)) != 0;
}

bool setFileAttributesW(const char16_t* path, uint32_t attributes) {
  return SetFileAttributesW(wideOf(path), windowsAttributes(attributes)) != 0;
}

bool setFileAttributes(const char* utf8Path, uint32_t attributes) {
  return withWide(utf8Path, [&](const wchar_t* w) {
    return SetFileAttributesW(w, windowsAttributes(attributes)) != 0;
  }, false);
}

bool setHandleAttributes(FileHandle h, uint32_t attributes) {
  FILE_BASIC_INFO info = {};  // times of 0 stay as they are
  // An attribute word of 0 would mean "leave the attributes alone".
  const DWORD bits = windowsAttributes(attributes);
  info.FileAttributes = bits != 0 ? bits : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handleOf(h), FileBasicInfo, &info, sizeof info) != 0;
}

bool getPathInfo(const char* utf8Path, PathInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool found = withWide(utf8Path, [&](const wchar_t* w) {
    return GetFileAttributesExW(w, GetFileExInfoStandard, &data) != 0;
  }, false);
  if (!found) return false;
  info->attributes = data.dwFileAttributes;
  info->creationTime = fromFileTime(data.ftCreationTime);
  info->accessTime = fromFileTime(data.ftLastAccessTime);
  info->writeTime = fromFileTime(data.ftLastWriteTime);
  bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->size = isDirectory ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                     data.nFileSizeLow;
  return true;
}

// ---- Directories and files ----------------------------------------------------------------------

bool createDirectoryA(const char* ansiPath, bool ownerOnly) {
  return CreateDirectoryA(ansiPath, directorySecurity(ownerOnly)) != 0;
}

bool createDirectoryW(const char16_t* path, bool ownerOnly) {
  return CreateDirectoryW(wideOf(path), directorySecurity(ownerOnly)) != 0;
}

bool createDirectory(const char* utf8Path, bool ownerOnly) {
  return withWide(utf8Path, [&](const wchar_t* w) {
    return CreateDirectoryW(w, directorySecurity(ownerOnly)) != 0;
  }, false);
}

bool removeDirectory(const char* utf8Path) {
  return withWide(utf8Path, [](const wchar_t* w) { return RemoveDirectoryW(w) != 0; }, false);
}

bool deleteFileA(const char* ansiPath) { return DeleteFileA(ansiPath) != 0; }

bool deleteFile(const char* utf8Path) {
  return withWide(utf8Path, [](const wchar_t* w) { return DeleteFileW(w) != 0; }, false);
}

bool setCurrentDirectoryA(const char* ansiPath) { return SetCurrentDirectoryA(ansiPath) != 0; }

bool setCurrentDirectoryW(const char16_t* path) {
  return SetCurrentDirectoryW(wideOf(path)) != 0;
}

bool setCurrentDirectory(const char* utf8Path) {
  return withWide(utf8Path, [](const wchar_t* w) { return SetCurrentDirectoryW(w) != 0; },
                  false);
}

// Each folder along the path is made when missing and then must be a real directory: a file, or
// a junction or directory link (reparse point) in the way is refused as a blocked path.
bool createDirectoryPathNoFollow(const char* utf8Path) {
  if (utf8Path == nullptr) return false;
  const std::string path(utf8Path);
  for (size_t end = 0; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '\\' && path[end] != '/') continue;
    if (end == 0 || path[end - 1] == '\\' || path[end - 1] == '/') continue;  // empty component
    std::wstring wide;
    if (!win32::toWidePath(path.substr(0, end).c_str(), &wide)) return false;
    DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
      }
      attrs = GetFileAttributesW(wide.c_str());
    }
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  return true;
}

// A junction or directory symbolic link carries the reparse-point attribute: it is refused like a
// file of that name, so nothing is led through it.
bool enterDirectoryNoFollow(const char* utf8Name) {
  const DWORD attrs = withWide(utf8Name, [](const wchar_t* w) { return GetFileAttributesW(w); },
                               INVALID_FILE_ATTRIBUTES);
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return setCurrentDirectory(utf8Name);
}

bool createSymbolicLink(const char*, const char*, const uint64_t*) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool isSymbolicLink(const char* utf8Path) {
  const DWORD attrs = withWide(utf8Path, [](const wchar_t* w) { return GetFileAttributesW(w); },
                               INVALID_FILE_ATTRIBUTES);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// Removes the folder `dir` and what it holds. A junction or directory link is removed as the
// link it is (RemoveDirectoryW on it leaves its target alone); read-only files lose the
// attribute first, since DeleteFileW refuses them.
bool removeWideTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  bool ok = true;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      const DWORD attrs = found.dwFileAttributes;
      if (attrs & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
      }
      if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        ok = ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? RemoveDirectoryW(path.c_str()) != 0
                                                     : removeWideTree(path)) && ok;
      } else {
        ok = DeleteFileW(path.c_str()) != 0 && ok;
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  return RemoveDirectoryW(dir.c_str()) != 0 && ok;
}

}  // namespace

bool removeTree(const char* utf8Path) {
  std::wstring wide;
  if (utf8Path == nullptr || !win32::toWidePath(utf8Path, &wide)) return false;
  while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return removeWideTree(wide);
}

bool getCurrentDirectory(std::string* utf8Path) {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return false;
  std::wstring wide(n, L'\0');
  n = GetCurrentDirectoryW(n, wide.data());
  if (n == 0 || n >= wide.size()) return false;
  wide.resize(n);
  // A drive's root keeps its separator ("C:\"); any other folder is answered without one.
  if (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
  return win32::toUtf8(wide.c_str(), utf8Path);
}

std::string tempFolder() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string folder;
  if (n == 0 || n > MAX_PATH + 1 || !win32::toUtf8(buf, &folder)) return ".\\";
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

// The temporary folder lies in the user's profile, so every real directory there is the user's;
// a junction or link could still lead elsewhere and is not trusted.
FolderOwnership folderOwnership(const char* utf8Path) {
  const DWORD attrs = withWide(utf8Path, [](const wchar_t* w) { return GetFileAttributesW(w); },
                               INVALID_FILE_ATTRIBUTES);
  if (attrs == INVALID_FILE_ATTRIBUTES) return FolderOwnership::kMissing;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return FolderOwnership::kForeign;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? FolderOwnership::kOwn : FolderOwnership::kNotFolder;
}

bool ownExecutablePath(std::string* utf8Path) {
  // The path may exceed MAX_PATH ("\\?\" names): grow until it fits.
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return false;
    if (n < wide.size()) {
      wide.resize(n);
      return win32::toUtf8(wide.c_str(), utf8Path);
    }
    wide.resize(wide.size() * 2);
  }
}

}  // namespace qx::platform
