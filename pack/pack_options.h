// The command line of qxpack: a command (create, list, test, extract), its operand and its
// options, checked for form only. What the options name (folders, files, passwords) is checked
// by the commands that use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "payload/payload_writer.h"

namespace qx {

enum class PackCommand : uint8_t { kNone, kHelp, kVersion, kCreate, kList, kTest, kExtract };

// Where the password comes from. It is never only on the command line unless asked for
// explicitly with --password (visible to other users in the process list).
enum class PasswordSource : uint8_t { kNone, kFile, kStdin, kArgument };

enum class ProgressMode : uint8_t { kAuto, kOn, kOff };  // kAuto: on when stderr is a terminal

struct PackOptions {
  PackCommand command = PackCommand::kNone;
  std::string operand;      // FOLDER for create, FILE for list, test and extract
  std::string output;       // create: -o OUT
  std::string destination;  // extract: -d DIR
  std::string stub;         // create: --stub PATH; empty means the stub of `target`
  // create: --target linux|windows32|windows64, the stub installed beside qxpack for that
  // system (see stubForTarget); empty: linux.
  std::string target;

  // Payload arguments in the order they are written: the named options first, then --arg.
  std::vector<PayloadArgument> arguments;
  std::string setup;  // the --setup value, also in `arguments`, checked against the tree

  PasswordSource passwordSource = PasswordSource::kNone;
  std::string passwordFile;  // --password-file
  std::string password;      // --password
  uint32_t keyBits = 256;

  int32_t level = 6;
  uint32_t chunkBytes = PayloadWriter::kDefaultPieceBytes;
  uint32_t threads = 0;  // 0: one per processor

  bool unixModes = true;       // --no-unix-modes clears bits 16-31 of the attributes
  bool hiddenDotFiles = false;  // --hidden-dot-files marks names starting with "." hidden
  bool followLinks = false;     // --follow-links; otherwise symbolic links are refused
  std::vector<std::string> excludes;  // --exclude patterns (pack/exclude_filter.h)
  ProgressMode progress = ProgressMode::kAuto;
  bool verbose = false;  // -v: a summary line even when standard output is not a terminal
};

// Parses the arguments after the program name. False with a one-line reason in *error for an
// unknown command or option, a missing or malformed value, or a missing operand.
bool parsePackArguments(const std::vector<std::string>& args, PackOptions* options,
                        std::string* error);

// The file name of the stub for `target` ("linux", "windows32", "windows64"; empty: linux):
// "qxsfx", "qxsfx-windows32.exe", "qxsfx-windows64.exe"; null for an unknown target.
const char* stubNameForTarget(const std::string& target);

// The text of --help.
const char* packUsageText();

// The version line of --version.
const char* packVersionText();

}  // namespace qx
