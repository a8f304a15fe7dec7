// The self-extractor's process-wide state and how it is filled: the packager's settings read
// from the payload appended to the program's own file, the command line (-unzipDir, -log), the
// log file, and the choice between the interactive run (the main dialog) and the silent run.
//
// Everything the front end keeps for the life of the process lives in one FrontEnd object. The
// dialog procedures are plain functions, so they reach it through frontEnd(); a test installs a
// fresh one for its own scope with ScopedFrontEnd.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/file_data_source.h"
#include "payload/payload_arguments.h"
#include "payload/simple_archive.h"
#include "platform/ui.h"
#include "text/string_buffer.h"

namespace qx {

// Command-line options (ASCII case ignored) and what splits a command-line text.
constexpr const char* kOptionUnzipDir = "-unzipDir";
constexpr const char* kOptionLog = "-log";
constexpr const char* kCommandLineDelimiters = " \t";

// The title of every error message box.
constexpr const char* kErrorTitle = "Error";

// What the packager asked for, and the password typed by the user.
struct Settings {
  StringBuffer appTitle;       // title of the main and finished dialogs when not empty
  StringBuffer appCaption;     // instruction text of the main dialog, text of the finished one
  StringBuffer setupFilename;  // started in the destination after extraction; none when empty
  StringBuffer setupParams;    // its parameters
  StringBuffer unzipDir;       // destination; -unzipDir and the main dialog replace it
  StringBuffer defaultDir;     // proposed by the main dialog when nothing else is known
  bool encrypted = false;
  bool noInterface = false;
  bool finishNotifier = false;
  bool unzipToTemp = false;
  bool cleanup = false;  // qx.cleanup (ours): remove a temporary destination after the setup
  StringBuffer password;
};

// Progress display state: only ever grows, never reset.
struct ProgressState {
  uint32_t done = 0;         // payload bytes reported (in 256-byte units for a 4 GiB exe)
  uint32_t accumulator = 0;  // bytes not yet added to done (4 GiB executables only)
  uint32_t lastPos = 0;      // the last position sent to the bar
  ui::Window mainDialog = ui::kNoWindow;  // known from the main dialog's initialisation on
};

enum class RunMode { kInteractive, kSilent };

// The front end's process-wide objects.
class FrontEnd {
 public:
  FrontEnd() = default;
  // Closes an open log.
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  Settings settings;
  SimpleArchive archive;
  // The program's own file, read by the archive for the whole run (null when it cannot be
  // opened).
  std::unique_ptr<FileDataSource> source;
  // The program's own file, as opened (UTF-8), and the offset of its payload's marker.
  std::string exePath;
  uint64_t payloadOffset = 0;
  // The payload's length from its marker to the end of the file, as two 32-bit halves; 0 until
  // read. The progress total: the reports cover the entries, which make up nearly all of it.
  uint32_t payloadSizeLow = 0;
  uint32_t payloadSizeHigh = 0;
  // Whether readPayloadConfiguration found and read the payload.
  bool configured = false;
  // Whether something went wrong that makes the run a failure (exit code 2): no payload, a
  // damaged one, a refused password, an entry or a setup program that failed.
  bool failed = false;
  // --noexec: extract, but do not start the setup program.
  bool noExec = false;
  // The password came with --password-file or --password-stdin: it is used instead of asking.
  bool passwordSupplied = false;
  // The log file named by -log, or null.
  std::FILE* log = nullptr;
  ProgressState progress;

  // A temporary folder that the main dialog created to propose it (empty when none), and
  // whether an extraction run went into it. An unused one is removed when the dialog closes.
  StringBuffer reservedTempDir;
  bool reservedTempUsed = false;
};

// The current FrontEnd: the one installed by the innermost ScopedFrontEnd, else a process-wide
// one made on first use.
FrontEnd& frontEnd();

// Installs a fresh FrontEnd for a scope (a test, or one run of the entry flow) and restores
// the previous one at its end.
class ScopedFrontEnd {
 public:
  ScopedFrontEnd();
  ~ScopedFrontEnd();
  ScopedFrontEnd(const ScopedFrontEnd&) = delete;
  ScopedFrontEnd& operator=(const ScopedFrontEnd&) = delete;
  FrontEnd& get() { return *state_; }

 private:
  std::unique_ptr<FrontEnd> state_;
  FrontEnd* previous_;
};

// printf-style line to the log, when one is open, flushed at once (a setup program started
// later may be watched through the same file). Without a log: nothing.
#if defined(__GNUC__)
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void logLine(const char* format, ...);
#endif

// Closes the log, when open, and forgets it.
void closeLog();

// Opens the program's own file `exePath` (null: the running program's path), attaches it to the
// archive, finds the payload and reads its header and arguments, then fills the settings, the
// payload's offset and size, and sets `configured`. A failure shows one message box (owner `owner`, title "Error"): "Failed to open EXE:
// <path>", "Failed to get file size.", "Failed to find marker.", "Failed to read internal
// header." or "Failed to read internal args.", and answers false with the settings untouched
// (all empty, all flags false).
bool readPayloadConfiguration(ui::Window owner, const char* exePath = nullptr);

// Walks command-line tokens: each is trimmed and those not starting with "-" are skipped.
// "-unzipDir" takes the next token (trimmed, double and single quotes removed) as unzipDir;
// "-log" takes the next token (trimmed) as the log file, opened with mode "w" (no log when that
// fails, which is said on standard error as "Cannot open the log file: FILE (reason)"; a log
// opened before is closed). Option names ignore ASCII case; the value token is
// consumed; other options and an option without a value do nothing.
void parseCommandTokens(const std::vector<std::string>& tokens);

// Splits a command-line text (the text after the program name) at blanks and tabs, without
// quote handling (consecutive blanks give empty tokens), and walks the tokens as above.
// Null: nothing.
void parseCommandLine(const char* commandLine);

// Interactive unless noInterface is set and a destination is known (unzipDir not empty, or
// unzipToTemp set).
RunMode chooseRunMode();

}  // namespace qx
