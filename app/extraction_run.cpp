// The extraction run and the setup launch.
#include "app/extraction_run.h"

#include <string>

#include "app/dialogs.h"
#include "app/settings.h"
#include "io/file_system.h"
#include "platform/platform.h"
#include "text/xstring.h"

namespace qx {

namespace {

constexpr const char* kFailedToRunWorkDir = ", working dir = ";
constexpr const char* kFailedToRunHint = " (check to see if this file is in the EXE)";

// Shows the failed-extraction message: "Extraction failed", then what is known of where.
void reportExtractionFailed(ui::Window dialog, const std::string& where) {
  logLine("%s", kLogExtractionFailed);
  std::string text = kMsgExtractionFailed;
  text += where.empty() ? std::string(".") : ": " + where;
  ui::messageBox(dialog, text, kErrorTitle, ui::kMbOk);
}

// Makes `dest` the current directory: directly, then through the library, then after creating
// it once more in every way there is, and one last time. False when it never became current.
bool enterDestination(const StringBuffer& dest) {
  const char* path = dest.getString();
  if (platform::setCurrentDirectory(path)) return true;
  logLine("failed to set current directory to [%s]\n", path);

  XString utf8Path;
  utf8Path.setFromUtf8(path);
  if (setCurrentDirectory(utf8Path)) return true;

  createDirectoryTreeKeepCwd(path, nullptr);
  if (!platform::createDirectory(path)) {
    logLine("failed to create directory [%s]\n", path);
    XString ansiPath;
    ansiPath.setFromAnsi(path);
    if (!createDirectory(ansiPath)) {
      logLine("failed to create directory [%s]\n", ansiPath.getAnsi());
      createDirectory(utf8Path);
    }
  }
  // The entries are created relative to the current directory: extracting anywhere else than
  // the destination would scatter them over whatever folder the process happened to be in.
  return platform::setCurrentDirectory(path);
}

// Starts the setup program in `dest` and waits for it.
void runSetup(ui::Window dialog, const StringBuffer& dest) {
  const Settings& s = frontEnd().settings;
  logLine("setup filename: [%s]\n", s.setupFilename.getString());
  StringBuffer program(s.setupFilename);
  normaliseSeparators(&program);
  const char* params = nullptr;
  if (s.setupParams.getSize() > 0) {
    params = s.setupParams.getString();
    logLine("setup params: [%s]\n", params);
  }
  logLine("working dir: [%s]\n", dest.getString());
  logLine("running exe: [%s]\n", program.getString());
  // The destination is the current directory by now. A relative destination ("-unzipDir out")
  // would be looked up once more from inside itself (out/out), so the program starts in the
  // folder actually entered; the log and the message keep the destination as given.
  std::string workDir;
  if (!platform::getCurrentDirectory(&workDir)) workDir = dest.getString();
  if (platform::runProgramAndWait(program.getString(), params, workDir.c_str(), nullptr)) return;

  logLine("failed to run: [%s]\n", program.getString());
  std::string text = kMsgFailedToRun;
  text += program.getString();
  text += kFailedToRunWorkDir;
  text += dest.getString();
  text += kFailedToRunHint;
  ui::messageBox(dialog, text, kErrorTitle, ui::kMbOk);
}

}  // namespace

void normaliseSeparators(StringBuffer* path) {
  path->replaceChar('\\', '/');
  path->replaceAll("//", "/");
  path->replaceChar('/', platform::kPathSeparator);
}

void expandTempPlaceholder(StringBuffer* path) {
  if (!path->containsSubstringNoCase(kTempPlaceholder)) return;
  XString temp;
  getTempDirectory(&temp);
  path->replaceAllNoCase(kTempPlaceholder, temp.getUtf8());
}

bool makeTempDestination(StringBuffer* path) {
  path->clear();
  if (makeTempFolder(kTempDestinationPrefix, path, nullptr)) return true;
  path->clear();
  return false;
}

bool promptForPassword(ui::Window dialog) {
  FrontEnd& fe = frontEnd();
  showPasswordDialog(dialog);
  if (fe.settings.password.getSize() == 0) return false;
  fe.archive.setPassword(fe.settings.password.getString());
  if (fe.archive.verifyPassword()) return true;
  ui::messageBox(dialog, kMsgIncorrectPassword, kErrorTitle, ui::kMbOk);
  return false;
}

bool extractAll(ui::Window dialog, StringBuffer* failedEntry) {
  if (failedEntry) failedEntry->clear();
  if (dialog != ui::kNoWindow) ui::setProgressPos(dialog, kControlProgress, 0);
  SimpleArchive& archive = frontEnd().archive;
  bool done = false;
  while (!done) {
    if (!archive.extractNextEntry(done, &dialogProgress())) {
      if (failedEntry) failedEntry->append(archive.lastEntryName());
      return false;
    }
  }
  return true;
}

RunResult runExtraction(ui::Window dialog) {
  FrontEnd& fe = frontEnd();
  Settings& s = fe.settings;
  const bool withDialog = dialog != ui::kNoWindow;
  if (withDialog) ui::enableItem(dialog, kControlUnzip, false);

  if (s.encrypted) {
    if (!withDialog) {
      logLine("%s", kLogPasswordRequired);
      return RunResult::kPasswordRequired;
    }
    if (!promptForPassword(dialog)) {
      logLine("%s", kLogPasswordIncorrect);
      ui::endDialog(dialog, 0);
      ui::postQuitMessage(0);
      return RunResult::kPasswordRefused;
    }
  }

  StringBuffer dest;
  if (s.unzipDir.getSize() > 0) {
    dest.setFromSb(s.unzipDir);
    expandTempPlaceholder(&dest);
    normaliseSeparators(&dest);
    logLine("unzipDir = [%s]\n", dest.getString());
  } else {
    // A new folder of our own, never one that already exists: someone else's folder of the
    // same name would receive our files, or hand us theirs.
    makeTempDestination(&dest);
    logLine("temp unzipDir = [%s]\n", dest.getString());
  }

  if (dest.getSize() == 0) {
    reportExtractionFailed(dialog, "no temporary folder could be created");
    return RunResult::kFailed;
  }
  createDirectoryTreeKeepCwd(dest.getString(), nullptr);
  if (!enterDestination(dest)) {
    reportExtractionFailed(dialog, std::string("cannot enter the folder ") + dest.getString());
    return RunResult::kFailed;
  }
  if (fe.reservedTempDir.getSize() > 0) {
    StringBuffer reserved(fe.reservedTempDir);
    normaliseSeparators(&reserved);
    if (std::string(reserved.getString()) == dest.getString()) fe.reservedTempUsed = true;
  }

  StringBuffer failedEntry;
  if (!extractAll(dialog, &failedEntry)) {
    reportExtractionFailed(dialog, failedEntry.getString());
    return RunResult::kFailed;
  }

  if (s.setupFilename.getSize() > 0) runSetup(dialog, dest);
  return RunResult::kCompleted;
}

}  // namespace qx
