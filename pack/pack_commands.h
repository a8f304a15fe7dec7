// The commands of qxpack (create, list, test, extract) on top of Packager, PayloadScanner and
// the library's extractor, with their messages and exit codes. Output goes to the given streams
// so the commands can be run in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "pack/payload_scanner.h"
#include "text/log_base.h"

namespace qx {

// Exit codes of qxpack.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the command failed, or test/list found damage
constexpr int kExitUsage = 2;    // the command line is malformed

// Runs qxpack with the arguments after the program name and returns its exit code. Results go
// to `out`, messages (each starting with "qxpack: ") to `err`.
int runQxpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// One line from a recorded log: the first error sentence, then the values of the data items
// and error sentences that follow it ("Failed to open file for reading: /a/b (No such file or
// directory)").
std::string describeLog(const LogRecorder& log);

// A FILETIME as "YYYY-MM-DD hh:mm:ss" (UTC).
std::string formatFileTime(uint64_t fileTime);

// Writes what `list` shows for a scanned file.
void printListing(const std::string& file, const ScanReport& report, std::ostream& out);

}  // namespace qx
