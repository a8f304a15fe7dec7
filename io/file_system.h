// The library's thin layer over the file system: current, temporary and executable paths;
// opening and creating files (with retries while another opener holds a file); directories and
// whole directory paths; attributes; existence tests and deletion; unique temporary names and
// folders; file information and whole-file loading.
//
// Paths. Operations take a path as an XString or as 8-bit text (UTF-8 unless the name says
// Ansi; *W variants take UTF-16). Each works on a copy whose "/" separators are normalised to
// the platform's separator, and picks the system entry point by one of two rules: file opening
// and file tests use the 8-bit entry point when the text is representable in the ANSI code page
// (else UTF-16); directories, the current directory and attributes use UTF-16 except on the
// Windows 9x family. Where the system has a single UTF-8 interface (POSIX) both rules collapse
// to it, the separator is "/", and a path reaches the system without passing through the ANSI
// code page, so no character of a name is lost on the way.
//
// Relative paths resolve against the process's current directory, which setCurrentDirectory,
// createDirectoryTree and enterOrCreateDirectory change (the process has one; callers must not
// rely on it from other threads meanwhile). Handles returned belong to the caller, who closes
// them with closeFileHandle.
#pragma once

#include <cstdint>

#include "io/file_info.h"
#include "platform/platform.h"

namespace qx {

class DataBuffer;
class FileDataSource;
class LogBase;
class StringBuffer;
class XString;

// Longest path, in bytes, that createDirectoryTree and createParentDirectories work on.
constexpr int kMaxTreePathBytes = 799;
// A create that meets a sharing violation is retried this many times, this long apart.
constexpr int kCreateRetries = 3;
constexpr uint32_t kCreateRetryDelayMs = 50;
// Random characters in a temporary name, and the extension given to a prefix without one.
constexpr int kRandomNameChars = 4;
constexpr const char* kDefaultTempExtension = ".tmp";
// Names makeTempFolder tries before it gives up.
constexpr int kMaxTempFolderAttempts = 1000;

// ---- Path queries ----------------------------------------------------------------------------

// Set *out to the current directory / the temporary folder (with a trailing separator) / the
// running program's full path. False (and *out empty) when the system cannot tell.
bool getCurrentDirectory(XString* out);
bool getTempDirectory(XString* out);
bool getModuleFilePath(XString* out);

// ---- Opening files ---------------------------------------------------------------------------

// Each returns the handle, or platform::kInvalidHandle (details in the log). An empty path fails
// at once; openFileForRead then logs "Cannot open file, filename is empty.".
//   createFileForWrite        write, no sharing, create or truncate (attributes normal); a
//                             relative path follows no symbolic link (platform::kFlagNoFollow)
//   createHiddenFileForWrite  the same with the hidden attribute
//   openFileForRead           read, others may read and write, existing file only
//   openForReadBackup         read, others may read, existing file or directory
//   openForUpdate             read and write, others may read and delete, existing file or
//                             directory (a directory's times are set through it)
platform::FileHandle createFileForWrite(const XString& path, LogBase* log);
platform::FileHandle createHiddenFileForWrite(const XString& path, LogBase* log);
platform::FileHandle openFileForRead(const XString& path, LogBase* log);
platform::FileHandle openForReadBackup(const XString& path, LogBase* log);
platform::FileHandle openForUpdate(const XString& path, LogBase* log);

// createFileForWrite of a UTF-8 path; *ok (required) tells whether the handle is valid.
platform::FileHandle createFileForWriteUtf8(const char* utf8Path, bool* ok, LogBase* log);

// The retrying create calls under the operations above, for an ANSI and a UTF-16 path. A create
// refused with a sharing violation is retried up to kCreateRetries times, kCreateRetryDelayMs
// apart (so at most four attempts); any other error stops at once. The ANSI variant widens a
// sharing mode of exactly kShareRead to read and write for the retries. On failure the log gets
// "Failed to open file (2)" (ANSI) or "Failed to open file (3)" (UTF-16), the data item
// "filename" (or "utf8Filename" for a UTF-16 name outside the ANSI code page) and
// "osErrorInfo" with the system's text.
platform::FileHandle createFileAnsi(const char* ansiPath, uint32_t access, uint32_t share,
                                    platform::Disposition disposition, uint32_t flagsAndAttributes,
                                    LogBase* log);
platform::FileHandle createFileWide(const char16_t* path, uint32_t access, uint32_t share,
                                    platform::Disposition disposition, uint32_t flagsAndAttributes,
                                    LogBase* log);

// Opens an existing file for reading (others may read and write it) as a FileDataSource that
// owns the handle. Null when the open fails. The caller deletes the result.
FileDataSource* createFileDataSource(const char* utf8Path, LogBase* log);

// Closes the handle unless it is invalid.
void closeFileHandle(platform::FileHandle handle, LogBase* log);

// Size of an open file; -1 when it cannot be read (logged: the system's text, then "Failed to
// get file size (64)").
int64_t getFileSize64(platform::FileHandle handle, LogBase* log);

// ---- Directories and attributes --------------------------------------------------------------

// Creates one directory; false when it cannot, an existing one included (platform::lastError()
// tells kErrorAlreadyExists apart). `ownerOnly` keeps others out (mode 0700 on POSIX).
bool createDirectory(const XString& path, bool ownerOnly = false);
bool setCurrentDirectory(const XString& path);
// Sets the attribute bits (see platform::setFileAttributes for the Unix-mode extension).
bool setFileAttributes(const XString& path, uint32_t attributes);

// Creates every missing directory of a path (relative, or absolute from the root; on Windows
// also with a drive) and leaves the deepest one current. An absolute path that is already a
// directory answers true at once. A relative path is walked component by component below the
// current directory without following symbolic links: a link in the way fails like a file of
// its name (entries of a payload are created this way, so none can be led outside the
// destination). Empty components (two separators in a row) are skipped. False with a log
// when a component cannot be entered or created, or when the path is longer than
// kMaxTreePathBytes. After a failure the current directory is wherever the walk stopped.
bool createDirectoryTree(const char* utf8Path, LogBase* log);
// createDirectoryTree, then the current directory is restored (also after a failure).
bool createDirectoryTreeKeepCwd(const char* utf8Path, LogBase* log);
// createDirectoryTreeKeepCwd without a change of the current directory for a relative path: its
// directories are made and looked up below the current one, with no symbolic link followed (a
// link or a file in the way fails, logged "Failed to create directory" with the path and the
// system's text). An absolute path goes to createDirectoryTreeKeepCwd. Null path: false; a path
// longer than kMaxTreePathBytes: false with a log.
bool createDirectoryTreeInPlace(const char* utf8Path, LogBase* log);
// Creates the directories above a file path (createDirectoryTreeInPlace), keeping the current
// directory. A bare file name needs none: true without touching the file system. Null path:
// false. A path whose directory part does not fit in kMaxTreePathBytes: false with a log.
bool createParentDirectories(const char* utf8FilePath, LogBase* log);
// Enters the directory `name` below the current one, creating it first when missing; a
// symbolic link of that name is not followed and fails like a file of the name. Refuses
// (false, logInfo "Cannot set directory, bad path") a null or empty name or one containing a
// separator (or, on Windows, ":"). A name taken by a file fails with "Failed to create
// directory".
bool enterOrCreateDirectory(const char* utf8Name, LogBase* log);

// ---- Files -----------------------------------------------------------------------------------

// True when the path names a file that exists: openFileForRead must succeed, or be refused
// because another opener holds the file. A directory is not a file. Null or empty: false.
bool fileExists(const char* utf8Path, LogBase* log);
bool fileExistsAnsi(const char* ansiPath, LogBase* log);
bool fileExistsW(const char16_t* path, LogBase* log);

// Deletes a file. False, with a log, when the path is null or empty, the file does not exist
// ("Cannot delete file, file does not exist") or the system refuses ("Cannot delete file").
bool deleteFile(const char* utf8Path, LogBase* log);
bool deleteFileAnsi(const char* ansiPath, LogBase* log);

// ---- Unique names ----------------------------------------------------------------------------

// Appends kRandomNameChars characters from A-Z and 0-8 drawn from QuorvexRand to *sb.
void appendRandomChars(StringBuffer* sb);

// Sets *out to folder + base + "_" + four random characters + extension, where the prefix (""
// becomes "x"; without a "." it gets ".tmp") is split at its last "." into base and extension,
// and the folder gets a separator unless it ends in one (an empty folder means the current
// directory). New candidates are drawn while a file of the name exists; a directory of the name
// does not count (use makeTempFolder for folders). The random source is reseeded from the tick
// count after the first candidate. Always true.
bool makeUniqueName(const XString& prefix, const XString& folder, XString* out);
// makeUniqueName in the temporary folder / in `folder` (UTF-8); appends the name to *out.
bool makeTempName(const char* prefix, StringBuffer* out);
bool makeTempNameIn(const char* prefix, const char* folder, StringBuffer* out);

// Creates a new folder in the temporary folder, named prefix + "_" + four random characters
// ("" or null prefix: "x"), with an exclusive create that only the owner may enter, drawing
// new names while the name is taken by anything; appends its path to *out. False with the log
// "Failed to create temporary folder" when the create fails otherwise, or no free name turns up
// in kMaxTempFolderAttempts.
bool makeTempFolder(const char* prefix, StringBuffer* out, LogBase* log);

// ---- File information and loading ------------------------------------------------------------

// Fills *info with the attributes, times, size and UTF-8 path of a file or directory. False
// when it cannot (info->notFound tells a missing file). Null path: false.
bool loadFileInfo(FileInfo* info, const char* utf8Path, LogBase* log);
bool loadFileInfoAnsi(FileInfo* info, const char* ansiPath, LogBase* log);
bool loadFileInfoW(FileInfo* info, const char16_t* path, LogBase* log);

// Replaces *out by the whole content of a file, followed in storage by four zero bytes (not
// counted in the size), so that a loaded text is terminated as 8-bit or UTF-16 text. An empty
// file gives an empty buffer without storage. False when the file cannot be opened, its size
// read, it does not fit in a DataBuffer, or it cannot be read in full (the buffer then keeps the
// file's size, the unread part zero).
bool loadFile(DataBuffer* out, const char* utf8Path, LogBase* log);
bool loadFileAnsi(DataBuffer* out, const char* ansiPath, LogBase* log);
bool loadFileW(DataBuffer* out, const char16_t* path, LogBase* log);

}  // namespace qx
