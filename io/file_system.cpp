#include "io/file_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "crypto/quorvex_rand.h"
#include "io/file_data_source.h"
#include "text/data_buffer.h"
#include "text/log_base.h"
#include "text/string_buffer.h"
#include "text/windows_version.h"
#include "text/xstring.h"

namespace qx {
namespace {

using platform::FileHandle;
using platform::kInvalidHandle;

// ---- Choosing the system entry point ---------------------------------------------------------
//
// Windows offers each path call twice: an 8-bit entry point that reads the name in the ANSI code
// page, and a UTF-16 one. POSIX has one, taking UTF-8. The rules below pick per call; on a
// UTF-8-only system both answer kUtf8 and the working copy of a path is kept in UTF-8 from the
// caller's text, so a name never passes through a code page that could drop its characters.

#ifdef _WIN32
constexpr bool kUtf8PathsOnly = false;
constexpr bool kHasDrives = true;
#else
constexpr bool kUtf8PathsOnly = true;
constexpr bool kHasDrives = false;
#endif

enum class PathApi { kAnsi, kWide, kUtf8 };

// The 8-bit entry points stop at MAX_PATH (260) characters; only the wide ones reach further.
constexpr size_t kMaxAnsiPathChars = 260;

// The working copy's length in characters at most (UTF-8 bytes overcount, which errs safe).
size_t lengthBound(const XString& work) {
  if (const char* u = work.peekUtf8()) return std::strlen(u);
  if (const char16_t* w = work.peekUtf16()) return std::char_traits<char16_t>::length(w);
  const char* a = work.peekAnsi();
  return a ? std::strlen(a) : 0;
}

// True when the text holds a character beyond the BMP, which no ANSI code page has. The
// library's UTF-8 codec drops such characters and still calls the rest representable, so
// isAnsiOk cannot be asked about them.
bool hasCharsBeyondBmp(const XString& work) {
  if (const char* u = work.peekUtf8()) {
    for (; *u; ++u) {
      if (static_cast<uint8_t>(*u) >= 0xF0) return true;  // a four-byte sequence
    }
    return false;
  }
  if (const char16_t* w = work.peekUtf16()) {
    for (; *w; ++w) {
      if (*w >= 0xD800 && *w <= 0xDFFF) return true;  // half of a surrogate pair
    }
  }
  return false;
}

// Rule A (opening files, file tests): the 8-bit entry point when the name is ANSI text or the
// system is of the 9x family, else UTF-16. On an NT system a name too long for the 8-bit calls,
// or with characters beyond the BMP, takes UTF-16 too: the 8-bit call would refuse the one and
// lose characters of the other.
PathApi ruleA(XString& work) {
  if (kUtf8PathsOnly) return PathApi::kUtf8;
  if (WindowsVersion().isWin9x()) return PathApi::kAnsi;
  if (lengthBound(work) >= kMaxAnsiPathChars || hasCharsBeyondBmp(work)) return PathApi::kWide;
  return work.isAnsiOk() ? PathApi::kAnsi : PathApi::kWide;
}

// Rule B (directories, current directory, attributes): UTF-16 except on the 9x family.
PathApi ruleB() {
  if (kUtf8PathsOnly) return PathApi::kUtf8;
  return WindowsVersion().isWin9x() ? PathApi::kAnsi : PathApi::kWide;
}

// The system calls for a working copy, through the entry point the rules chose. A UTF-8-only
// system has one entry point, where every choice lands; Windows has the 8-bit ("A") calls that
// read the ANSI form and the wide ("W") calls that read UTF-16.
//
// The wide calls get the caller's complete text. The library's UTF-8 codec drops characters
// beyond the BMP (it decodes no four-byte sequence), so a UTF-16 form made from UTF-8 may miss
// some; when the working copy holds UTF-8, the platform's UTF-8 call, which converts to UTF-16
// without loss and calls the same wide entry point, takes it instead.
#ifdef _WIN32
bool useWideForm(const XString& work, PathApi api) {
  return api == PathApi::kWide && work.peekUtf8() == nullptr;
}
#endif
FileHandle systemCreateFile(XString& work, PathApi api, uint32_t access, uint32_t share,
                            platform::Disposition disposition, uint32_t flags) {
#ifdef _WIN32
  if (api == PathApi::kAnsi) {
    return platform::createFileA(work.getAnsi(), access, share, disposition, flags);
  }
  if (useWideForm(work, api)) {
    return platform::createFileW(work.getUtf16(), access, share, disposition, flags);
  }
#endif
  (void)api;
  return platform::createFile(work.getUtf8(), access, share, disposition, flags);
}
uint32_t systemGetAttributes(XString& work, PathApi api) {
#ifdef _WIN32
  if (api == PathApi::kAnsi) return platform::getFileAttributesA(work.getAnsi());
  if (useWideForm(work, api)) return platform::getFileAttributesW(work.getUtf16());
#endif
  (void)api;
  return platform::getFileAttributes(work.getUtf8());
}
bool systemSetAttributes(XString& work, PathApi api, uint32_t attributes) {
#ifdef _WIN32
  if (api == PathApi::kAnsi) return platform::setFileAttributesA(work.getAnsi(), attributes);
  if (useWideForm(work, api)) return platform::setFileAttributesW(work.getUtf16(), attributes);
#endif
  (void)api;
  return platform::setFileAttributes(work.getUtf8(), attributes);
}
bool systemCreateDirectory(XString& work, PathApi api, bool ownerOnly) {
#ifdef _WIN32
  if (api == PathApi::kAnsi) return platform::createDirectoryA(work.getAnsi(), ownerOnly);
  if (useWideForm(work, api)) return platform::createDirectoryW(work.getUtf16(), ownerOnly);
#endif
  (void)api;
  return platform::createDirectory(work.getUtf8(), ownerOnly);
}
bool systemSetCurrentDirectory(XString& work, PathApi api) {
#ifdef _WIN32
  if (api == PathApi::kAnsi) return platform::setCurrentDirectoryA(work.getAnsi());
  if (useWideForm(work, api)) return platform::setCurrentDirectoryW(work.getUtf16());
#endif
  (void)api;
  return platform::setCurrentDirectory(work.getUtf8());
}
// Windows deletes through the 8-bit call; a name outside the ANSI code page would lose
// characters there, so it goes through the wide call instead.
bool systemDeleteFile(XString& work, PathApi api) {
#ifdef _WIN32
  if (api == PathApi::kAnsi) return platform::deleteFileA(work.getAnsi());
#endif
  (void)api;
  return platform::deleteFile(work.getUtf8());
}


// Turns "/" into the platform's separator; nothing to do where that is "/". XString's own
// replaceChar works on the ANSI form and would leave only that, losing every character the ANSI
// code page lacks; the separators are ASCII, so the change is made in the most complete form.
template <typename Char>
std::basic_string<Char> withPlatformSeparators(const Char* text) {
  std::basic_string<Char> out = text;
  std::replace(out.begin(), out.end(), Char('/'), Char(platform::kPathSeparator));
  return out;
}
void normaliseSeparators(XString* work) {
  if (platform::kPathSeparator == '/') return;
  if (const char* u = work->peekUtf8()) {
    work->setFromUtf8(withPlatformSeparators(u).c_str());
  } else if (const char16_t* w = work->peekUtf16()) {
    work->setFromWide(withPlatformSeparators(w).c_str());
  } else {
    work->replaceChar('/', platform::kPathSeparator);
  }
}
void normaliseSeparators(StringBuffer* sb) {
  if (platform::kPathSeparator != '/') sb->replaceChar('/', platform::kPathSeparator);
}

// Builds the working copy of a caller's path from its most complete form (UTF-8, else UTF-16,
// else ANSI) rather than a possibly lossy ANSI one.
void makeWorkingCopy(const XString& path, XString* work) {
  if (const char* u = path.peekUtf8()) {
    work->appendUtf8(u);
  } else if (const char16_t* w = path.peekUtf16()) {
    work->appendWide(w);
  } else {
    work->appendAnsi(path.peekAnsi());
  }
  normaliseSeparators(work);
}

bool isSeparator(char c) { return c == '/' || c == platform::kPathSeparator; }

// The system's text for an error code, trimmed, in a StringBuffer.
StringBuffer osErrorText(uint32_t code) {
  StringBuffer sb;
  sb.appendOsErrorText(code);
  return sb;
}

// ---- The retrying create ---------------------------------------------------------------------

// Calls the platform's create; while it is refused with a sharing violation, waits and tries
// again, at most kCreateRetries times. `widenReadShare`: a sharing mode of exactly read is
// widened to read and write for the retries.
FileHandle createWithRetries(XString& work, PathApi api, uint32_t access, uint32_t share,
                             platform::Disposition disposition, uint32_t flags,
                             bool widenReadShare) {
  FileHandle h = systemCreateFile(work, api, access, share, disposition, flags);
  for (int retry = 0; h == kInvalidHandle && retry < kCreateRetries; ++retry) {
    if (platform::lastError() != platform::kErrorSharingViolation) break;
    if (widenReadShare && share == platform::kShareRead) {
      share = platform::kShareRead | platform::kShareWrite;
    }
    platform::sleepMs(kCreateRetryDelayMs);
    h = systemCreateFile(work, api, access, share, disposition, flags);
  }
  return h;
}

// The 8-bit variant's failure report.
void logOpenFailed8(LogBase* log, const char* sentence, const char* path, uint32_t err) {
  logError(log, sentence);
  logData(log, "filename", path);
  logData(log, "osErrorInfo", osErrorText(err).getString());
}

// The create through the one UTF-8 entry point: the 8-bit variant's rules and report.
FileHandle createFileUtf8(const char* utf8Path, uint32_t access, uint32_t share,
                          platform::Disposition disposition, uint32_t flags, LogBase* log) {
  StringBuffer path(utf8Path);
  normaliseSeparators(&path);
  XString work;
  work.setFromUtf8(path.getString());
  FileHandle h = createWithRetries(work, PathApi::kUtf8, access, share, disposition, flags, true);
  if (h == kInvalidHandle && log) {
    logOpenFailed8(log, "Failed to open file (2)", path.getString(), platform::lastError());
  }
  return h;
}

// The wide create of a working copy: the retries of the UTF-16 variant (the sharing mode kept)
// and its failure report.
FileHandle createFileWideX(XString& work, uint32_t access, uint32_t share,
                           platform::Disposition disposition, uint32_t flags, LogBase* log) {
  FileHandle h = createWithRetries(work, PathApi::kWide, access, share, disposition, flags, false);
  if (h == kInvalidHandle && log) {
    uint32_t err = platform::lastError();
    XString name;
    makeWorkingCopy(work, &name);
    logError(log, "Failed to open file (3)");
    if (name.isAnsiOk()) {
      logData(log, "filename", name.getAnsi());
    } else {
      logData(log, "utf8Filename", name.getUtf8());
    }
    logData(log, "osErrorInfo", osErrorText(err).getString());
  }
  return h;
}

// Opens the working copy of `path` by rule A.
FileHandle openPath(const XString& path, uint32_t access, uint32_t share,
                    platform::Disposition disposition, uint32_t flags, LogBase* log) {
  XString work;
  makeWorkingCopy(path, &work);
  if (work.getNumChars() == 0) return kInvalidHandle;
  switch (ruleA(work)) {
    case PathApi::kAnsi:
      return createFileAnsi(work.getAnsi(), access, share, disposition, flags, log);
    case PathApi::kWide:
      // The working copy itself, not its UTF-16 form, which may miss characters.
      return createFileWideX(work, access, share, disposition, flags, log);
    case PathApi::kUtf8:
      break;
  }
  return createFileUtf8(work.getUtf8(), access, share, disposition, flags, log);
}

// True when openFileForRead of the path succeeds (the handle is closed again) or is refused
// because another opener holds the file, which therefore exists.
bool fileExistsX(const XString& path, LogBase* log) {
  FileHandle h = openFileForRead(path, log);
  if (h == kInvalidHandle) return platform::lastError() == platform::kErrorSharingViolation;
  closeFileHandle(h, log);
  return true;
}

// Deletes the file the XString names; `shown` is the path as the log reports it.
bool deletePath(const XString& path, const char* shown, LogBase* log) {
  XString work;
  makeWorkingCopy(path, &work);
  if (work.getNumChars() == 0) {
    logError(log, "Cannot delete file, filename is null or empty");
    return false;
  }
  if (!fileExistsX(work, log)) {
    logData(log, "delete_filename", shown);
    logInfo(log, "Cannot delete file, file does not exist");
    return false;
  }
  if (systemDeleteFile(work, ruleA(work))) return true;
  uint32_t err = platform::lastError();
  logInfo(log, "Cannot delete file");
  logData(log, "delete_filename", shown);
  StringBuffer msg("DeleteFile: ");
  msg.appendSb(osErrorText(err));
  logInfo(log, msg.getString());
  return false;
}

bool setCurrentDirectoryUtf8(const char* utf8Path) {
  XString x;
  x.setFromUtf8(utf8Path);
  return setCurrentDirectory(x);
}

// A path that starts at the current directory: no root separator and no drive.
bool isRelativePath(const char* utf8Path) {
  return !isSeparator(utf8Path[0]) && !(kHasDrives && std::strchr(utf8Path, ':'));
}

// A longer path would be cut in the middle of a component and create wrongly named folders.
bool fitsTreeLength(const char* utf8Path, LogBase* log) {
  if (std::strlen(utf8Path) <= static_cast<size_t>(kMaxTreePathBytes)) return true;
  logError(log, "Failed to create directory, path too long");
  logData(log, "path", utf8Path);
  return false;
}

// enterOrCreateDirectory, optionally following a symbolic link of the name.
bool enterOrCreate(const char* utf8Name, bool followLinks, LogBase* log) {
  bool bad = utf8Name == nullptr || *utf8Name == '\0';
  for (const char* p = utf8Name; !bad && *p != '\0'; ++p) {
    bad = isSeparator(*p) || (kHasDrives && *p == ':');
  }
  if (bad) {
    logInfo(log, "Cannot set directory, bad path");
    logData(log, "path", utf8Name ? utf8Name : "null");
    return false;
  }
  XString name;
  name.setFromUtf8(utf8Name);
  auto enter = [&]() {
    return followLinks ? setCurrentDirectory(name) : platform::enterDirectoryNoFollow(utf8Name);
  };
  if (enter()) return true;
  if (!createDirectory(name)) {
    uint32_t err = platform::lastError();
    logError(log, "Failed to create directory");
    logData(log, "path", utf8Name);
    StringBuffer msg("CreateDirectory: ");
    msg.appendSb(osErrorText(err));
    logError(log, msg.getString());
    return false;
  }
  // Not entering the new directory would build the rest of a tree in the wrong place.
  if (!enter()) {
    uint32_t err = platform::lastError();
    logError(log, "Failed to enter directory");
    logData(log, "path", utf8Name);
    logData(log, "osErrorInfo", osErrorText(err).getString());
    return false;
  }
  return true;
}

// ---- File information --------------------------------------------------------------------------

// Shared part of the two loadFileInfo variants after the attributes are known: path, open,
// times and size. `ansiReport` adds the 8-bit variant's own failure sentences.
bool completeFileInfo(FileInfo* info, XString& path, uint32_t attributes, bool ansiReport,
                      const char* shown, LogBase* log) {
  info->attributes = attributes;
  info->isDirectory = (attributes & platform::kAttrDirectory) != 0;
  info->path.setString(path.getUtf8());

  FileHandle h = info->isDirectory ? openForReadBackup(path, log) : openFileForRead(path, log);
  if (h == kInvalidHandle) {
    if (ansiReport) {
      logError(log, "loadFileInfoAnsi failed: cannot open for reading");
      logData(log, "filename", shown);
    }
    return false;
  }
  if (!platform::getFileTimes(h, &info->creationTime, &info->lastAccessTime,
                              &info->lastWriteTime)) {
    if (ansiReport) {
      logError(log, "loadFileInfoAnsi failed: cannot get file time");
      logData(log, "filename", shown);
    }
    closeFileHandle(h, log);
    return false;
  }
  // A directory has no size of its own (its st_size is the length of its entry table).
  uint64_t size = 0;
  if (!info->isDirectory && !platform::getFileSize(h, &size)) size = 0;
  info->sizeLow = static_cast<uint32_t>(size);
  info->sizeHigh = static_cast<uint32_t>(size >> 32);
  closeFileHandle(h, log);
  return true;
}

// The 8-bit variant of loadFileInfo for a path already in an XString (from ANSI text, or from
// UTF-8 where the system takes UTF-8); `shown` is the path as the log reports it.
bool loadFileInfo8(FileInfo* info, XString& path, const char* shown, LogBase* log) {
  XString work;
  makeWorkingCopy(path, &work);
  uint32_t attributes = systemGetAttributes(work, ruleA(work));
  if (attributes == platform::kInvalidAttributes) {
    if (log) {
      std::string cwd;
      platform::getCurrentDirectory(&cwd);
      logData(log, "curDir", cwd.c_str());
      logError(log, "loadFileInfoAnsi failed: cannot get attributes");
    }
    if (!fileExistsX(path, nullptr)) {
      info->notFound = true;
      logError(log, "File does not exist.");
    }
    logData(log, "filename", shown);
    return false;
  }
  return completeFileInfo(info, path, attributes, true, shown, log);
}

// ---- Whole-file loading ------------------------------------------------------------------------

// Zero bytes kept after a loaded file's content: enough to terminate 8-bit and UTF-16 text.
constexpr uint32_t kLoadTerminatorBytes = 4;
constexpr uint64_t kMaxLoadBytes = std::numeric_limits<uint32_t>::max() - kLoadTerminatorBytes;

bool loadPath(DataBuffer* out, const XString& path, bool ansiReport, const char* shown,
              LogBase* log) {
  DataBuffer none;
  out->takeFrom(none);  // releases the storage (freed unless borrowed)

  FileHandle h = openFileForRead(path, log);
  if (h == kInvalidHandle) return false;

  uint64_t size = 0;
  if (!platform::getFileSize(h, &size)) {
    logError(log, osErrorText(platform::lastError()).getString());
    closeFileHandle(h, log);
    return false;
  }
  if (size == 0) {
    closeFileHandle(h, log);
    return true;
  }
  if (size > kMaxLoadBytes) {
    logError(log, "File is too large to load");
    logData(log, "filename", shown);
    logData(log, "size", std::to_string(size).c_str());
    closeFileHandle(h, log);
    return false;
  }
  uint32_t nBytes = static_cast<uint32_t>(size);
  void* storage = std::calloc(nBytes + kLoadTerminatorBytes, 1);
  if (storage == nullptr) {
    logError(log, "Out of memory loading file");
    logData(log, "filename", shown);
    closeFileHandle(h, log);
    return false;
  }
  out->takeData(storage, nBytes + kLoadTerminatorBytes);
  out->setSize(nBytes);

  bool ok = true;
  uint32_t nRead = 0;
  if (!platform::readFile(h, out->getData(), nBytes, &nRead)) {
    logError(log, osErrorText(platform::lastError()).getString());
    if (ansiReport) {
      logData(log, "filename", shown);
      std::string cwd;
      platform::getCurrentDirectory(&cwd);
      logData(log, "current_dir", cwd.c_str());
    }
    ok = false;
  }
  if (nRead != nBytes) {
    logError(log, "Failed to read the entire file");
    ok = false;
  }
  closeFileHandle(h, log);
  return ok;
}

// Whether a UTF-8 path goes to the 8-bit variant of a whole-file operation: when it is ANSI
// text, unless rule A would send it to the wide call anyway (too long, or characters beyond the
// BMP, which the library's converters would drop on the way through UTF-16).
bool takesAnsiVariant(XString& x) {
  if (!kUtf8PathsOnly && (lengthBound(x) >= kMaxAnsiPathChars || hasCharsBeyondBmp(x))) {
    return false;
  }
  return x.isAnsiOk();
}

// The UTF-16 variant of loadFileInfo, on the caller's text in whichever form it holds.
// Requires: *info was reset.
bool loadFileInfoX(FileInfo* info, XString& x, LogBase* log) {
  XString work;
  makeWorkingCopy(x, &work);
  uint32_t attributes = systemGetAttributes(work, ruleB());
  if (attributes == platform::kInvalidAttributes) {
    if (!fileExistsX(x, nullptr)) {
      info->notFound = true;
      logError(log, "File does not exist.");
    }
    return false;
  }
  return completeFileInfo(info, x, attributes, false, "", log);
}

// ---- Unique names --------------------------------------------------------------------------------

std::string utf8Of(const XString& x) {
  XString copy;
  copy.appendXString(x);
  return copy.getUtf8();
}

// One candidate: folder, base, "_", random characters, extension.
std::string candidateName(const std::string& folder, const std::string& base,
                          const std::string& ext) {
  StringBuffer chars;
  appendRandomChars(&chars);
  return folder + base + "_" + chars.getString() + ext;
}

// The folder with a separator after it, unless it ends in one or is empty (the current
// directory, where the bare name is the right path).
std::string withSeparator(std::string folder) {
  if (!folder.empty() && !isSeparator(folder.back())) folder += platform::kPathSeparator;
  return folder;
}

}  // namespace

// ---- Path queries ----------------------------------------------------------------------------

bool getCurrentDirectory(XString* out) {
  std::string s;
  if (!platform::getCurrentDirectory(&s)) {
    out->clear();
    return false;
  }
  out->setFromUtf8(s.c_str());
  return true;
}

bool getTempDirectory(XString* out) {
  out->setFromUtf8(platform::tempFolder().c_str());
  return out->getNumChars() > 0;
}

bool getModuleFilePath(XString* out) {
  std::string s;
  if (!platform::ownExecutablePath(&s)) {
    out->clear();
    return false;
  }
  out->setFromUtf8(s.c_str());
  return true;
}

// ---- Opening files ---------------------------------------------------------------------------

FileHandle createFileForWrite(const XString& path, LogBase* log) {
  return openPath(path, platform::kAccessWrite, 0, platform::Disposition::kCreateAlways,
                  platform::kAttrNormal | platform::kFlagNoFollow, log);
}

FileHandle createHiddenFileForWrite(const XString& path, LogBase* log) {
  return openPath(path, platform::kAccessWrite, 0, platform::Disposition::kCreateAlways,
                  platform::kAttrHidden | platform::kFlagNoFollow, log);
}

FileHandle openFileForRead(const XString& path, LogBase* log) {
  XString work;
  makeWorkingCopy(path, &work);
  if (work.getNumChars() == 0) {
    logError(log, "Cannot open file, filename is empty.");
    return kInvalidHandle;
  }
  return openPath(work, platform::kAccessRead, platform::kShareRead | platform::kShareWrite,
                  platform::Disposition::kOpenExisting, platform::kAttrNormal, log);
}

FileHandle openForReadBackup(const XString& path, LogBase* log) {
  return openPath(path, platform::kAccessRead, platform::kShareRead,
                  platform::Disposition::kOpenExisting, platform::kFlagBackupSemantics, log);
}

FileHandle openForUpdate(const XString& path, LogBase* log) {
  return openPath(path, platform::kAccessRead | platform::kAccessWrite,
                  platform::kShareRead | platform::kShareDelete,
                  platform::Disposition::kOpenExisting, platform::kFlagBackupSemantics, log);
}

FileHandle createFileForWriteUtf8(const char* utf8Path, bool* ok, LogBase* log) {
  *ok = false;
  XString x;
  x.setFromUtf8(utf8Path);
  FileHandle h = createFileForWrite(x, log);
  *ok = h != kInvalidHandle;
  return h;
}

FileHandle createFileAnsi(const char* ansiPath, uint32_t access, uint32_t share,
                          platform::Disposition disposition, uint32_t flagsAndAttributes,
                          LogBase* log) {
  StringBuffer path(ansiPath);
  normaliseSeparators(&path);
  XString x;
  x.setFromAnsi(path.getString());
  FileHandle h =
      createWithRetries(x, PathApi::kAnsi, access, share, disposition, flagsAndAttributes, true);
  if (h == kInvalidHandle && log) {
    logOpenFailed8(log, "Failed to open file (2)", path.getString(), platform::lastError());
  }
  return h;
}

FileHandle createFileWide(const char16_t* path, uint32_t access, uint32_t share,
                          platform::Disposition disposition, uint32_t flagsAndAttributes,
                          LogBase* log) {
  XString work;
  work.appendWide(path);
  normaliseSeparators(&work);
  return createFileWideX(work, access, share, disposition, flagsAndAttributes, log);
}

FileDataSource* createFileDataSource(const char* utf8Path, LogBase* log) {
  XString x;
  x.setFromUtf8(utf8Path);
  FileHandle h = openFileForRead(x, log);
  if (h == kInvalidHandle) return nullptr;
  auto* source = new FileDataSource();
  source->attachOwnedHandle(h);
  return source;
}

void closeFileHandle(FileHandle handle, LogBase*) {
  if (handle != kInvalidHandle) platform::closeFile(handle);
}

int64_t getFileSize64(FileHandle handle, LogBase* log) {
  uint64_t size = 0;
  if (!platform::getFileSize(handle, &size) ||
      size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    if (log) {
      logError(log, osErrorText(platform::lastError()).getString());
      logError(log, "Failed to get file size (64)");
    }
    return -1;
  }
  return static_cast<int64_t>(size);
}

// ---- Directories and attributes --------------------------------------------------------------

bool createDirectory(const XString& path, bool ownerOnly) {
  XString work;
  makeWorkingCopy(path, &work);
  return systemCreateDirectory(work, ruleB(), ownerOnly);
}

bool setCurrentDirectory(const XString& path) {
  XString work;
  makeWorkingCopy(path, &work);
  return systemSetCurrentDirectory(work, ruleB());
}

bool setFileAttributes(const XString& path, uint32_t attributes) {
  XString work;
  makeWorkingCopy(path, &work);
  return systemSetAttributes(work, ruleB(), attributes);
}

bool createDirectoryTree(const char* utf8Path, LogBase* log) {
  if (utf8Path == nullptr) return false;
  // Below the current directory no symbolic link is followed, so the whole path is not tried
  // at once: a link planted there would take the tree (and what is created in it) elsewhere.
  const bool relative = isRelativePath(utf8Path);
  if (!relative && setCurrentDirectoryUtf8(utf8Path)) return true;  // the whole path exists
  if (!fitsTreeLength(utf8Path, log)) return false;
  StringBuffer path(utf8Path);
  normaliseSeparators(&path);
  const char* rest = path.getString();

  if (kHasDrives) {
    // "C:" and whatever follows: make the drive's root current, then walk the rest.
    if (const char* colon = std::strchr(rest, ':')) {
      constexpr size_t kMaxDriveBytes = 8;
      size_t driveBytes = static_cast<size_t>(colon - rest) + 1;
      if (driveBytes > kMaxDriveBytes) driveBytes = kMaxDriveBytes;
      std::string drive(rest, driveBytes);
      drive += platform::kPathSeparator;
      if (!setCurrentDirectoryUtf8(drive.c_str())) {
        logError(log, "Failed to set directory to root directory");
        logData(log, "directory", drive.c_str());
        return false;
      }
      rest = colon + 1;
    }
  }
  if (isSeparator(*rest)) {
    const char root[2] = {platform::kPathSeparator, '\0'};
    if (!setCurrentDirectoryUtf8(root)) {
      logError(log, "Failed to set directory to root directory");
      logData(log, "directory", root);
      return false;
    }
    ++rest;
  }
  while (*rest != '\0') {
    const char* end = rest;
    while (*end != '\0' && !isSeparator(*end)) ++end;
    if (end != rest) {  // two separators in a row give an empty component: skipped
      std::string component(rest, static_cast<size_t>(end - rest));
      if (!enterOrCreate(component.c_str(), !relative, log)) return false;
    }
    rest = *end ? end + 1 : end;
  }
  return true;
}

bool createDirectoryTreeKeepCwd(const char* utf8Path, LogBase* log) {
  XString saved;
  getCurrentDirectory(&saved);
  bool ok = createDirectoryTree(utf8Path, log);
  setCurrentDirectory(saved);
  return ok;
}

bool createParentDirectories(const char* utf8FilePath, LogBase* log) {
  if (utf8FilePath == nullptr) return false;
  StringBuffer path(utf8FilePath);
  normaliseSeparators(&path);
  const char* text = path.getString();
  const char* last = std::strrchr(text, platform::kPathSeparator);
  if (last == nullptr) return true;  // the file lies in the current directory
  // The directory part must fit in the working length; a cut one would be created only in part.
  if (last - text >= kMaxTreePathBytes) {
    logError(log, "Failed to create directory, path too long");
    logData(log, "path", utf8FilePath);
    return false;
  }
  std::string parent(text, static_cast<size_t>(last - text));
  return createDirectoryTreeInPlace(parent.c_str(), log);
}

bool createDirectoryTreeInPlace(const char* utf8Path, LogBase* log) {
  if (utf8Path == nullptr) return false;
  if (!isRelativePath(utf8Path)) return createDirectoryTreeKeepCwd(utf8Path, log);
  if (!fitsTreeLength(utf8Path, log)) return false;
  StringBuffer path(utf8Path);
  normaliseSeparators(&path);
  if (platform::createDirectoryPathNoFollow(path.getString())) return true;
  const uint32_t err = platform::lastError();
  logError(log, "Failed to create directory");
  logData(log, "path", utf8Path);
  logData(log, "osErrorInfo", osErrorText(err).getString());
  return false;
}

bool enterOrCreateDirectory(const char* utf8Name, LogBase* log) {
  return enterOrCreate(utf8Name, false, log);
}

// ---- Files -----------------------------------------------------------------------------------

bool fileExists(const char* utf8Path, LogBase* log) {
  if (utf8Path == nullptr || *utf8Path == '\0') return false;
  XString work;
  work.setFromUtf8(utf8Path);
  normaliseSeparators(&work);
  // The wide case goes on with the working copy itself, whose UTF-8 form reaches the wide entry
  // point without loss (see systemCreateFile).
  if (ruleA(work) == PathApi::kAnsi) return fileExistsAnsi(work.getAnsi(), log);
  return fileExistsX(work, log);
}

bool fileExistsAnsi(const char* ansiPath, LogBase* log) {
  if (ansiPath == nullptr || *ansiPath == '\0') return false;
  XString x;
  x.setFromAnsi(ansiPath);
  return fileExistsX(x, log);
}

bool fileExistsW(const char16_t* path, LogBase* log) {
  if (path == nullptr) return false;
  XString x;
  x.setFromWide(path);
  return fileExistsX(x, log);
}

bool deleteFile(const char* utf8Path, LogBase* log) {
  // Not through the ANSI code page alone: a name it cannot hold would lose characters there
  // and could name another file. deletePath picks the entry point by rule A.
  XString x;
  x.setFromUtf8(utf8Path);
  return deletePath(x, utf8Path ? utf8Path : "", log);
}

bool deleteFileAnsi(const char* ansiPath, LogBase* log) {
  XString x;
  x.setFromAnsi(ansiPath);
  return deletePath(x, ansiPath ? ansiPath : "", log);
}

// ---- Unique names ----------------------------------------------------------------------------

void appendRandomChars(StringBuffer* sb) {
  constexpr uint32_t kLetters = 26;
  constexpr uint32_t kHighestDraw = 35;  // randomInRange(0, 35) gives 0..34: A-Z, then 0-8
  QuorvexRand rand;
  for (int i = 0; i < kRandomNameChars; ++i) {
    uint32_t v = QuorvexRand::randomInRange(0, kHighestDraw);
    sb->appendChar(v < kLetters ? static_cast<char>('A' + v)
                                : static_cast<char>('0' + (v - kLetters)));
  }
}

bool makeUniqueName(const XString& prefix, const XString& folder, XString* out) {
  std::string name = utf8Of(prefix);
  if (name.empty()) name.push_back('x');  // an empty prefix becomes "x"
  std::string dir = withSeparator(utf8Of(folder));
  if (name.find('.') == std::string::npos) name += kDefaultTempExtension;
  size_t dot = name.rfind('.');
  std::string base = name.substr(0, dot);
  std::string ext = name.substr(dot);

  std::string candidate = candidateName(dir, base, ext);
  // The generators were seeded from the wall clock; programs started in the same second would
  // draw the same names. The tick count tells them apart.
  QuorvexRand rand;
  QuorvexRand::reseed(platform::tickCount());
  while (fileExists(candidate.c_str(), nullptr)) candidate = candidateName(dir, base, ext);
  out->setFromUtf8(candidate.c_str());
  return true;
}

bool makeTempName(const char* prefix, StringBuffer* out) {
  XString folder;
  getTempDirectory(&folder);
  XString p;
  p.setFromUtf8(prefix);
  XString name;
  makeUniqueName(p, folder, &name);
  out->append(name.getUtf8());
  return true;
}

bool makeTempNameIn(const char* prefix, const char* folder, StringBuffer* out) {
  XString f;
  f.setFromUtf8(folder);
  XString p;
  p.setFromUtf8(prefix);
  XString name;
  makeUniqueName(p, f, &name);
  out->append(name.getUtf8());
  return true;
}

bool makeTempFolder(const char* prefix, StringBuffer* out, LogBase* log) {
  XString tempDir;
  getTempDirectory(&tempDir);
  std::string dir = withSeparator(tempDir.getUtf8());
  std::string base = (prefix && *prefix) ? prefix : "x";

  std::string candidate;
  for (int attempt = 0; attempt < kMaxTempFolderAttempts; ++attempt) {
    candidate = candidateName(dir, base, "");
    XString path;
    path.setFromUtf8(candidate.c_str());
    // The exclusive create is the test: a name taken by a folder, a file or anything else is
    // refused, and no other process can slip in between a test and the create.
    if (createDirectory(path, /*ownerOnly=*/true)) {
      out->append(candidate.c_str());
      return true;
    }
    uint32_t err = platform::lastError();
    if (err != platform::kErrorAlreadyExists) {
      logError(log, "Failed to create temporary folder");
      logData(log, "path", candidate.c_str());
      logData(log, "osErrorInfo", osErrorText(err).getString());
      return false;
    }
  }
  logError(log, "Failed to create temporary folder");
  logData(log, "path", candidate.c_str());
  logData(log, "osErrorInfo", osErrorText(platform::kErrorAlreadyExists).getString());
  return false;
}

// ---- File information and loading ------------------------------------------------------------

bool loadFileInfo(FileInfo* info, const char* utf8Path, LogBase* log) {
  info->notFound = false;
  if (utf8Path == nullptr) return false;
  XString x;
  x.setFromUtf8(utf8Path);
  // Where the system takes UTF-8 the name goes to it as given, like every other path: through
  // the ANSI form a character the code page lacks, or one the UTF-8 decoder skips (a four-byte
  // sequence), would be dropped and another file named.
  if (kUtf8PathsOnly) {
    info->reset();
    return loadFileInfo8(info, x, utf8Path, log);
  }
  if (takesAnsiVariant(x)) return loadFileInfoAnsi(info, x.getAnsi(), log);
  info->reset();
  return loadFileInfoX(info, x, log);
}

bool loadFileInfoAnsi(FileInfo* info, const char* ansiPath, LogBase* log) {
  info->reset();
  if (ansiPath == nullptr) {
    logError(log, "loadFileInfoAnsi failed: no filename");
    return false;
  }
  XString path;
  path.setFromAnsi(ansiPath);
  return loadFileInfo8(info, path, ansiPath, log);
}

bool loadFileInfoW(FileInfo* info, const char16_t* path, LogBase* log) {
  info->reset();
  if (path == nullptr) return false;
  XString x;
  x.setFromWide(path);
  return loadFileInfoX(info, x, log);
}

bool loadFile(DataBuffer* out, const char* utf8Path, LogBase* log) {
  XString x;
  x.setFromUtf8(utf8Path);
  // As in loadFileInfo: the UTF-8 name itself where the system takes UTF-8.
  if (kUtf8PathsOnly) return loadPath(out, x, true, utf8Path ? utf8Path : "", log);
  if (takesAnsiVariant(x)) return loadFileAnsi(out, x.getAnsi(), log);
  return loadPath(out, x, false, "", log);
}

bool loadFileAnsi(DataBuffer* out, const char* ansiPath, LogBase* log) {
  XString x;
  x.setFromAnsi(ansiPath);
  return loadPath(out, x, true, ansiPath ? ansiPath : "", log);
}

bool loadFileW(DataBuffer* out, const char16_t* path, LogBase* log) {
  XString x;
  x.setFromWide(path);
  return loadPath(out, x, false, "", log);
}

}  // namespace qx
