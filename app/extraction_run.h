// The extraction run: the password check of an encrypted payload, the destination folder
// (settled, created and made current), the extraction of every entry into it, and the start of
// the packager's setup program there, waited for. Its log lines go to the log of the FrontEnd.
#pragma once

#include "platform/ui.h"
#include "text/string_buffer.h"

namespace qx {

// How a run ended.
enum class RunResult {
  kCompleted,         // every entry up to the end record was extracted (setup: see its log)
  kFailed,            // the destination could not be used, or an entry failed: reported
  kSetupNotStarted,   // everything was extracted, but the setup program could not be started
  kPasswordRefused,   // interactive: empty or wrong password; the main dialog was closed
  kPasswordRequired,  // silent run of an encrypted payload: nothing was extracted
};

// Log lines and messages of the run.
constexpr const char* kLogPasswordIncorrect = "Password is incorrect.\n";
constexpr const char* kLogPasswordRequired = "Password required: the payload is encrypted.\n";
constexpr const char* kLogExtractionFailed = "extraction failed\n";
constexpr const char* kMsgIncorrectPassword = "Incorrect password.";
constexpr const char* kMsgExtractionFailed = "Extraction failed";
constexpr const char* kMsgFailedToRun = "Failed to run ";
constexpr const char* kMsgForeignFolder =
    "the folder is not safe to use (another user's, a link, or writable by others): ";
constexpr const char* kLogSetupExitCode = "setup exit code: ";
constexpr const char* kLogSetupSkipped = "setup program not started (--noexec)\n";
constexpr const char* kLogLinkSkipped = "symbolic link not created (not supported here): ";
constexpr const char* kLogTempRemoved = "removed the temporary folder ";
constexpr const char* kLogTempNotRemoved = "failed to remove the temporary folder ";
// Marks the temporary text in unzipDir (any letter case).
constexpr const char* kTempPlaceholder = "%temp%";
// Prefix of a temporary destination's name: the temporary folder, "qxz_" and four characters.
constexpr const char* kTempDestinationPrefix = "qxz";

// Rewrites the separators of a path: every "\" becomes "/", then each "//" becomes "/" in one
// left-to-right pass (so "///" keeps two), then every "/" becomes the platform separator.
void normaliseSeparators(StringBuffer* path);

// Replaces every "%temp%" in *path, in any letter case, by the temporary folder (which ends in a
// separator). A path without it is unchanged.
void expandTempPlaceholder(StringBuffer* path);

// Creates a new, empty temporary destination (the temporary folder, "qxz_" and four random
// characters) that no one else holds, and sets *path to it. False (path empty) when it cannot.
bool makeTempDestination(StringBuffer* path);

// Shows the password dialog owned by `dialog` and checks the typed password against the
// payload's verifier. An empty password answers false silently; a wrong one shows "Incorrect
// password." first. One attempt: the verifier is consumed.
bool promptForPassword(ui::Window dialog);

// Resets the dialog's progress bar (when there is a dialog), extracts entries until the end
// record, and then moves the bar to 100. False when an entry failed before it; *failedEntry
// (may be null) then says which and why, as far as known: the entry's name when one was read,
// and, when the payload could not be read on, the reader's reason and payload offset
// ("a/b.txt: entry name malformed at payload offset 93"); else it is emptied.
// Requires: the current directory is the destination.
bool extractAll(ui::Window dialog, StringBuffer* failedEntry);

// The whole run, with the main dialog `dialog` or none (silent run); any result but kCompleted
// marks the FrontEnd failed:
//   - with a dialog its Unzip button is disabled;
//   - an encrypted payload needs the password: a silent run logs "Password required: ..." and
//     ends; a refused password logs "Password is incorrect.", ends the dialog with 0 and posts
//     the quit message;
//   - the destination is unzipDir ("%temp%" expanded, separators normalised) or a new
//     temporary folder. Below the temporary folder every folder of it that exists must be the
//     user's own (platform::folderOwnership), checked before anything is created and again
//     once inside; else "Extraction failed: the folder is not safe to use ...". It is created
//     and entered, with fallbacks. If it still cannot be entered nothing is extracted;
//   - the entries are extracted; a failure logs "extraction failed" and shows a message box
//     beginning "Extraction failed", and no setup program is started;
//   - otherwise setupFilename, when set and --noexec was not given, is started in the
//     destination with setupParams and waited for, and "setup exit code: N" is logged;
//     "Failed to run ..." when it cannot be started (kSetupNotStarted);
//   - after a setup program has ended, with qx.cleanup set, a destination that is a new
//     temporary folder made by the stub (this run, or the main dialog's proposal) is left and
//     removed with everything in it ("removed the temporary folder [...]" logged). A folder
//     named by unzipDir, -unzipDir or typed by the user is never removed, nor one where no
//     setup program ran (the files are what the run was for).
// A password given with --password-file or --password-stdin is checked instead of asking, in
// both runs; a wrong one logs "Password is incorrect.", shows "Incorrect password." and ends
// the run before the destination is touched (kPasswordRefused).
RunResult runExtraction(ui::Window dialog);

}  // namespace qx
