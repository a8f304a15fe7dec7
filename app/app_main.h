// The self-extractor's entry flow, shared by every platform's main: the hidden main window that
// owns the dialogs, the configuration and the command line, then either the main dialog
// (interactive run) or the extraction run at once (silent run), and the exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"

namespace qx {

// Exit codes. 0 after the main dialog (everything extracted, or closed without pressing
// Unzip), 1 after a silent run that extracted everything (scripts must not read 1 as a
// failure), 2 after any run that failed: no payload, a damaged one, a refused or missing
// password, an entry, the destination or the setup program that failed, no hidden window.
constexpr int kExitAfterMainDialog = 0;
constexpr int kExitAfterSilentRun = 1;
constexpr int kExitFailed = 2;

// The program's arguments after its name.
struct CommandArgs {
  // The words, already split (and unquoted) by a shell: each is one token of the option walk.
  std::vector<std::string> tokens;
  // When not null, the whole command-line text instead, split at blanks and tabs (Windows).
  const char* text = nullptr;
};

// Stands in for the window class registration; the dialog runtime needs none.
void registerMainClass();

// Creates the hidden main window (0 when that fails), reads the payload's configuration from
// `exePath` (null: the running program), walks the command line, logs "No Interface = %d",
// checks the payload before anything is created or asked (checkBeforeWriting; a damaged one
// ends the run here, answering 0), and runs: the main dialog, answering 1 when it has closed;
// or the silent run (then the log is closed and, after a successful run with finishNotifier,
// the finished dialog is shown), answering 0. Whatever failed marks the FrontEnd failed.
int initInstance(const char* exePath, const CommandArgs& args);

// The whole entry flow with the current dialog backend: initInstance, then the message loop
// when it answered nonzero. Returns the exit code (see above). With `noExec` the setup program
// is not started (--noexec).
int appMain(const char* exePath, const CommandArgs& args, bool noExec = false);

// A stub program's whole run after its platform's set-up (dialog backend current): answers an
// option of our own (--help, --version, --list, --check; --noexec and the password options are
// taken off, the password read, and the ordinary run made, without the setup program for
// --noexec), otherwise runs appMain. `program` names the program in
// the usage; `exePath` is the running program's file (null when unknown). Returns the exit code.
int runStub(const char* program, const char* exePath, CommandArgs args);

}  // namespace qx
