// The operating-system layer. The library calls only these functions; platform/posix/ implements
// them with POSIX calls and platform/win32/ with the Windows calls they stand in for.
// Paths are UTF-8. Failures set a per-thread last error that lastError() answers, as the
// Windows calls do, so that callers can report it after the fact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::platform {

// ---- Files ----------------------------------------------------------------------------------

// An open file. kInvalidHandle marks a failed open.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidHandle = -1;

// Access rights (the Windows GENERIC_* bits).
constexpr uint32_t kAccessRead = 0x80000000u;
constexpr uint32_t kAccessWrite = 0x40000000u;

// Sharing: what other openers of the same file may do while this handle is open.
constexpr uint32_t kShareRead = 0x1;
constexpr uint32_t kShareWrite = 0x2;
constexpr uint32_t kShareDelete = 0x4;

// Creation disposition (the Windows values).
enum class Disposition : uint32_t {
  kCreateNew = 1,         // fail if the file exists
  kCreateAlways = 2,      // create or truncate
  kOpenExisting = 3,      // fail if the file does not exist
  kOpenAlways = 4,        // open or create
  kTruncateExisting = 5,  // open and truncate; fail if absent
};

// File attribute bits (the Windows FILE_ATTRIBUTE_* values).
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
// Bits 16-31 of an entry's attributes carry a Unix st_mode when not zero (the zip convention):
// attributes >> kUnixModeShift is the mode, mode << kUnixModeShift puts it there.
constexpr uint32_t kUnixModeShift = 16;
// Flag for createFile: open directories too (needed to set a directory's times).
constexpr uint32_t kFlagBackupSemantics = 0x02000000u;
// Flag for createFile (ours): a relative path is resolved below the current directory without
// following a symbolic link in any of its components; a link in the way fails the open like
// a blocked path. Absolute paths are not affected. (The Windows value of
// FILE_FLAG_OPEN_REPARSE_POINT, its nearest counterpart there.)
constexpr uint32_t kFlagNoFollow = 0x00200000u;

// Opens or creates `utf8Path`. `flagsAndAttributes` carries attribute bits for a new file and
// kFlagBackupSemantics. Returns kInvalidHandle on failure (lastError() tells why; a sharing
// conflict with another open handle, also from another process, is kErrorSharingViolation).
FileHandle createFile(const char* utf8Path, uint32_t access, uint32_t share, Disposition disposition,
                      uint32_t flagsAndAttributes);

// Reads up to `nBytes`; *nRead receives the count (0 at end of file). False on an I/O error.
bool readFile(FileHandle h, void* buf, uint32_t nBytes, uint32_t* nRead);

// Writes `nBytes`; *nWritten receives the count actually written. False on an I/O error.
bool writeFile(FileHandle h, const void* buf, uint32_t nBytes, uint32_t* nWritten);

enum class SeekOrigin : uint32_t { kBegin = 0, kCurrent = 1, kEnd = 2 };

// Moves the file pointer; *newPosition (may be null) receives the new absolute position.
bool seekFile(FileHandle h, int64_t offset, SeekOrigin origin, int64_t* newPosition);

// *nBytes receives the file's size.
bool getFileSize(FileHandle h, uint64_t* nBytes);

// Closes the handle; an invalid handle answers false.
bool closeFile(FileHandle h);

// The separator that path normalisation produces on this platform.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// ---- File times and attributes --------------------------------------------------------------

// Times are FILETIME values: 100-nanosecond intervals since 1601-01-01 UTC.
// Seconds between 1601-01-01 and 1970-01-01, times the 10^7 units of a second.
constexpr uint64_t kFileTimeUnixEpoch = 11644473600ull * 10000000ull;

// *creation, *access, *write (each may be null) receive the file's times. Where the platform
// keeps no creation time, the last status change time stands in for it.
bool getFileTimes(FileHandle h, uint64_t* creation, uint64_t* access, uint64_t* write);

// Sets the times that are not null. The creation time cannot be set on POSIX and is ignored.
bool setFileTimes(FileHandle h, const uint64_t* creation, const uint64_t* access,
                  const uint64_t* write);

// Attributes of a path, or kInvalidAttributes when it does not exist.
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
uint32_t getFileAttributes(const char* utf8Path);

// Sets a path's attributes. Bits 16-31, when non-zero, carry a Unix st_mode (the zip
// convention): for a regular file or directory its permission bits are applied, and a set
// read-only bit then clears every write bit. Otherwise read-only alone is applied (the write
// bits are cleared, or restored for the owner); hidden, system and archive have no POSIX form.
// Windows sets the attribute bits themselves and clears bits 16-31 first.
bool setFileAttributes(const char* utf8Path, uint32_t attributes);
// setFileAttributes through an open handle (on POSIX the mode of the file it refers to).
bool setHandleAttributes(FileHandle h, uint32_t attributes);

// What stat answers about a path, in the library's terms.
struct PathInfo {
  uint32_t attributes;
  uint64_t creationTime;
  uint64_t accessTime;
  uint64_t writeTime;
  uint64_t size;
};
bool getPathInfo(const char* utf8Path, PathInfo* info);

// ---- Directories and paths ------------------------------------------------------------------

// Creates one directory. False with kErrorAlreadyExists when the name is taken (by a file or a
// directory), kErrorPathNotFound when the parent is missing. `ownerOnly` restricts access to the
// owner (mode 0700 on POSIX) and is meant for folders that must not be shared.
bool createDirectory(const char* utf8Path, bool ownerOnly = false);

// Removes an empty directory.
bool removeDirectory(const char* utf8Path);

// Deletes a file (not a directory).
bool deleteFile(const char* utf8Path);

// Creates the directory `utf8Path` and every missing one above it, below the current directory,
// without changing the current directory and without following a symbolic link in any
// component: a link in the way fails (kErrorAccessDenied) like a blocked path; a file in the way
// fails too. Requires: a relative path.
bool createDirectoryPathNoFollow(const char* utf8Path);

// Whether this platform's extractor creates symbolic links. Windows lets only privileged users
// (or developer mode) create them, so the Windows build leaves them out altogether.
#ifdef _WIN32
constexpr bool kSymbolicLinks = false;
#else
constexpr bool kSymbolicLinks = true;
#endif

// Creates the symbolic link `utf8LinkPath` holding `utf8Target` exactly as given (it is not
// examined), with `writeTime` (may be null) as its last-write time. The folders above the link
// are made when missing, below the current directory and without following a symbolic link in
// any of them (a link in the way fails with kErrorAccessDenied). An existing file, folder or
// link of that name is never replaced (the call fails). Where kSymbolicLinks is false it always
// fails (kErrorNotSupported). Requires: a relative path.
bool createSymbolicLink(const char* utf8LinkPath, const char* utf8Target, const uint64_t* writeTime);

// True when `utf8Path` names a symbolic link itself (Windows: any reparse point); the last
// component is not followed. False when it is anything else or does not exist.
bool isSymbolicLink(const char* utf8Path);

// Removes the folder `utf8Path` with everything in it. Symbolic links inside are removed
// themselves, never followed, so nothing outside the folder is touched; read-only entries are
// removed too. False when something could not be removed (what could be is gone) or the path
// is not a folder (a link to one included).
bool removeTree(const char* utf8Path);

bool setCurrentDirectory(const char* utf8Path);
// Enters the directory `utf8Name` below the current one without following a symbolic link:
// a link of that name fails (kErrorAccessDenied) like a file would. Requires: one component.
bool enterDirectoryNoFollow(const char* utf8Name);
// *utf8Path receives the current directory, without a trailing separator.
bool getCurrentDirectory(std::string* utf8Path);

// The folder for temporary files, with a trailing separator: $TMPDIR when set, else /tmp/
// (Windows: GetTempPath).
std::string tempFolder();

// Whether an existing folder can be trusted as the running user's own, which matters in a
// folder that every user may write to (POSIX /tmp): kOwn for a real directory (not a symbolic
// link) owned by the running user without the write bit for others; kForeign for a directory or
// symbolic link that is not; kNotFolder for any other kind of file (it cannot be entered, so
// nothing can be led through it); kMissing when nothing has the name. Where the temporary
// folder belongs to one user (Windows) every existing directory is kOwn.
enum class FolderOwnership { kMissing, kOwn, kForeign, kNotFolder };
FolderOwnership folderOwnership(const char* utf8Path);

// *utf8Path receives the full path of the running program's own file.
bool ownExecutablePath(std::string* utf8Path);

#ifdef _WIN32
// ---- The Windows entry points ---------------------------------------------------------------
//
// Windows has each path call twice: the 8-bit ("A") entry point reads the name in the ANSI code
// page, the wide ("W") one in UTF-16. The UTF-8 functions above go through the wide calls; the
// file-system layer picks between these by its own rules. Each behaves as its UTF-8 sibling.

FileHandle createFileA(const char* ansiPath, uint32_t access, uint32_t share,
                       Disposition disposition, uint32_t flagsAndAttributes);
FileHandle createFileW(const char16_t* path, uint32_t access, uint32_t share,
                       Disposition disposition, uint32_t flagsAndAttributes);
uint32_t getFileAttributesA(const char* ansiPath);
uint32_t getFileAttributesW(const char16_t* path);
bool setFileAttributesA(const char* ansiPath, uint32_t attributes);
bool setFileAttributesW(const char16_t* path, uint32_t attributes);
bool createDirectoryA(const char* ansiPath, bool ownerOnly = false);
bool createDirectoryW(const char16_t* path, bool ownerOnly = false);
bool setCurrentDirectoryA(const char* ansiPath);
bool setCurrentDirectoryW(const char16_t* path);
bool deleteFileA(const char* ansiPath);
#endif

// ---- Programs -------------------------------------------------------------------------------

// Starts `utf8Program` (relative to `workDir` when not absolute) in the folder `workDir` with the
// parameters `params`, split at blanks with double quotes grouping, and waits for it to end.
// A file that cannot be executed directly (no execute bit, or a script without an interpreter
// line) is run through /bin/sh; on Windows the shell starts it (a program, a batch file, or a
// file with an associated program). *exitCode (may be null) receives its exit status.
// False when the program could not be started.
bool runProgramAndWait(const char* utf8Program, const char* params, const char* workDir,
                       uint32_t* exitCode);

// ---- Errors ---------------------------------------------------------------------------------

// Codes of lastError() that the library tests for; every other value is the system's own code.
// The values are the Windows error numbers, so that logged codes read the same everywhere.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorAlreadyExists = 183;

// The calling thread's last error, set by every failing call of this layer.
uint32_t lastError();
void setLastError(uint32_t code);

// The system's message text for an error code, without a trailing line break.
std::string errorText(uint32_t code);

// ---- Randomness ------------------------------------------------------------------------------

// Fills `buf` with `nBytes` bytes from the operating system's secure random source. False when
// the source cannot be read (the buffer's content is then unspecified).
bool secureRandomBytes(void* buf, size_t nBytes);

// ---- Time -----------------------------------------------------------------------------------

void sleepMs(uint32_t milliseconds);

// Milliseconds from a fixed point, monotonic, wrapping at 2^32.
uint32_t tickCount();

// Seconds since 1970-01-01 UTC.
int64_t wallClockSeconds();

// ---- Randomness -----------------------------------------------------------------------------

// Fills nBytes at buf from the operating system's secure random source (getrandom on POSIX, the
// system generator on Windows), for values that must not repeat or be guessed, such as salts.
// True when every byte was filled; false (lastError() tells why, the buffer's content is then
// undefined) when the source cannot be read.
bool secureRandomBytes(void* buf, size_t nBytes);

}  // namespace qx::platform

namespace qx::platform {

// ---- System version -------------------------------------------------------------------------

// The Windows version record's fields that the library reads. Platforms other than Windows
// answer platform id 2 (the NT family), so no Windows 9x rule ever applies there.
struct OsVersion {
  uint32_t platformId;
  uint32_t majorVersion;
  uint32_t minorVersion;
};
OsVersion osVersion();

}  // namespace qx::platform
