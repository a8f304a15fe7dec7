// The options of our own that a self-extractor answers, for whoever received one: --help,
// --version, --list, --check, --noexec, --password-file FILE and --password-stdin. They count
// only at the start of the arguments, before the first one that is not ours (later ones may be
// the values of -unzipDir or -log); any other argument starting with "--" there is refused
// with the usage. The payload's own options (-unzipDir, -log) keep their rules.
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
  kUnknown,  // any other argument starting with "--" among ours, or one without its value
};

// The options of ours at the start of the arguments.
struct OwnOptions {
  OwnOption action = OwnOption::kNone;  // kHelp, kVersion, kList, kCheck, kUnknown or kNone
  bool noExec = false;                  // --noexec: the run without the setup program
  std::string passwordFile;             // --password-file FILE: the password on its first line
  bool passwordStdin = false;           // --password-stdin: the first line of standard input
  size_t numTokens = 0;                 // how many leading tokens were ours
  std::string error;                    // with kUnknown: what is wrong, in a few words
};

// Reads the options of ours from the start of the arguments (the blank-separated words of
// args.text when set, else args.tokens): --noexec, --password-file FILE and --password-stdin
// in any order, each at most once, and one of --help (-h), --version, --list and --check,
// which ends them. The first argument that is none of these ends them too; when it starts with
// "--" the answer is kUnknown. Giving both password options is kUnknown as well.
OwnOptions parseOwnOptions(const CommandArgs& args);

// Reads the password that --password-file or --password-stdin name, once: the first line,
// without its line break (and a carriage return before it). Standard input is read one byte at
// a time, so the lines after the password are left to the dialogs that read their answers
// from it. Sets the FrontEnd's password and marks it supplied: the runs then use it instead of
// asking, and a silent run of an encrypted payload can decrypt. True when neither option was
// given. False, after a message box (title "Error"), when the file cannot be read or the
// password is empty.
bool supplyPassword(const OwnOptions& options);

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
