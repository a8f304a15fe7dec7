// What a packager needs from the operating system beyond the extractor's file layer: the
// entries of a directory, what a path is without following a symbolic link, the Unix mode
// bits, renaming a finished file into place, and the console (is a stream a terminal, reading
// a secret line without echo). Paths are UTF-8; failures set lastError() as platform.h does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::platform {

// ---- Directory trees ------------------------------------------------------------------------

enum class NodeKind : uint8_t {
  kRegular,    // a regular file
  kDirectory,  // a directory
  kSymlink,    // a symbolic link (only when links are not followed)
  kOther,      // a device, FIFO, socket or anything else that is not plain data
};

struct NodeInfo {
  NodeKind kind;
  uint32_t unixMode;   // st_mode: type and permission bits (0 where the platform has none)
  uint64_t writeTime;  // last-write time as a FILETIME
  uint64_t size;       // bytes of a regular file; 0 otherwise
  uint64_t device;     // with `inode`, tells whether two paths are the same object
  uint64_t inode;
};

// Describes `utf8Path`; with `followLinks` a symbolic link is described by its target (a
// dangling link then fails). False when the path cannot be examined.
bool getNodeInfo(const char* utf8Path, bool followLinks, NodeInfo* info);

// *target receives what the symbolic link `utf8Path` holds, as stored (not resolved). False
// when it is not a link or cannot be read.
bool readSymbolicLink(const char* utf8Path, std::string* target);

// *names receives the names in the directory `utf8Path`, without "." and "..", in the order the
// system gives them. False when the directory cannot be read.
bool listDirectory(const char* utf8Path, std::vector<std::string>* names);

// Renames `fromUtf8` to `toUtf8`, replacing a file of that name in one step when both lie on
// the same file system. False on failure (the source is then untouched).
bool renamePath(const char* fromUtf8, const char* toUtf8);

// ---- Console --------------------------------------------------------------------------------

enum class StdStream : uint8_t { kInput = 0, kOutput = 1, kError = 2 };

// True when the stream is attached to a terminal.
bool isTerminal(StdStream stream);

// Reads one line from standard input into *line, without its line break. When standard input
// is a terminal, `prompt` is written to standard error first and the typed characters are not
// echoed. False at end of input with nothing read, or on a read error.
bool readSecretLine(const char* prompt, std::string* line);

}  // namespace qx::platform
