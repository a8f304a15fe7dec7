// The options of our own that a self-extractor answers, for whoever received one: --help,
// --version, --list, --check and --noexec. Each is recognised only as the first argument (later
// ones may be the values of -unzipDir or -log); any other argument starting with "--" there is
// refused with the usage. The payload's own options (-unzipDir, -log) keep their rules.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/app_main.h"

namespace qx {

enum class OwnOption {
  kNone,     // no option of ours: the ordinary run
  kHelp,     // --help or -h
  kVersion,  // --version
  kList,     // --list: settings and entries with sizes and times
  kCheck,    // --check: integrity record and every entry decoded, nothing written
  kNoExec,   // --noexec: the ordinary run without starting the setup program
  kUnknown,  // any other first argument starting with "--"
};

// The option the first argument (the first blank-separated word of args.text when set) asks
// for.
OwnOption ownOptionOf(const CommandArgs& args);

// Prints the usage (every option and the exit codes) to `out`, naming the program `program`.
void printUsage(std::FILE* out, const char* program);

// Prints "qxsfx VERSION" and a line break to `out`.
void printVersion(std::FILE* out);

// A FILETIME (100 ns units since 1601) as "YYYY-MM-DD HH:MM:SS" in UTC, as --list shows entry
// times; times before 1970 show as 1970-01-01 00:00:00.
std::string utcText(uint64_t fileTime);

// --list and --check of the self-extractor `exePath` (null: the running program), using the
// current dialog backend for messages and the password prompt. Both read the configuration,
// make the check before writing (checkBeforeWriting), ask for the password of an encrypted
// payload, and then read every entry through the payload's reader, decoding every chunk,
// without creating anything (a name that would leave the destination counts as damage). --list prints the integrity
// state, the settings that are set, one line per entry (kind, decoded size, UTC time, name) and
// a total; --check prints one line saying the self-extractor is sound. kExitFailed (after a
// message) when the payload is missing or damaged, the password is refused, or an entry cannot
// be decoded; else 0.
int listSelfExtractor(const char* exePath, std::FILE* out);
int checkSelfExtractor(const char* exePath, std::FILE* out);

}  // namespace qx
