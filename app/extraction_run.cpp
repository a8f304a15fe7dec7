// The extraction run and the setup launch.
#include "app/extraction_run.h"

#include <string>

#include "app/dialogs.h"
#include "app/settings.h"
#include "io/file_system.h"
#include "payload/payload_marker.h"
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

// Starts the setup program in `dest` and waits for it; logs its exit status. False when it
// could not be started (reported).
bool runSetup(ui::Window dialog, const StringBuffer& dest) {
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
  // The program writes to the same terminal: a progress line must not run into its output.
  ui::settleOutput();
  uint32_t exitCode = 0;
  if (platform::runProgramAndWait(program.getString(), params, workDir.c_str(), &exitCode)) {
    logLine("%s%u\n", kLogSetupExitCode, exitCode);
    return true;
  }

  logLine("failed to run: [%s]\n", program.getString());
  std::string text = kMsgFailedToRun;
  text += program.getString();
  text += kFailedToRunWorkDir;
  text += dest.getString();
  text += kFailedToRunHint;
  ui::messageBox(dialog, text, kErrorTitle, ui::kMbOk);
  return false;
}

// True when `path` lies below the shared temporary folder.
bool isInTempFolder(const std::string& path) {
  const std::string temp = platform::tempFolder();
  return path.size() > temp.size() && path.compare(0, temp.size(), temp) == 0;
}

// A fixed destination below the shared temporary folder may have been made, or replaced by a
// link, by another user, who would then see and change what we extract and the setup program
// we start. Every folder of it that exists already, from the temporary folder down, must be our
// own. False with *foreign set to the first that is not.
bool tempDestinationIsOwn(const std::string& dest, std::string* foreign) {
  if (!isInTempFolder(dest)) return true;
  std::string path = dest;
  while (path.size() > 1 && path.back() == platform::kPathSeparator) path.pop_back();
  for (size_t end = platform::tempFolder().size(); end != std::string::npos;) {
    end = path.find(platform::kPathSeparator, end + 1);
    const std::string folder = path.substr(0, end);
    const platform::FolderOwnership own = platform::folderOwnership(folder.c_str());
    // Below a missing folder everything is ours to create; a file in the way fails later.
    if (own == platform::FolderOwnership::kMissing ||
        own == platform::FolderOwnership::kNotFolder) {
      return true;
    }
    if (own == platform::FolderOwnership::kForeign) {
      *foreign = folder;
      return false;
    }
  }
  return true;
}

// qx.cleanup: leaves the temporary destination `dest` for `startDir` (where the run began) and
// removes it with everything in it, links included but never followed. A failure is logged:
// the setup program has done its work, so the run stands.
void removeTempDestination(const StringBuffer& dest, const std::string& startDir) {
  if (!platform::setCurrentDirectory(startDir.c_str())) {
    platform::setCurrentDirectory(platform::tempFolder().c_str());
  }
  const bool removed = platform::removeTree(dest.getString());
  logLine("%s[%s]\n", removed ? kLogTempRemoved : kLogTempNotRemoved, dest.getString());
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
  if (!fe.passwordSupplied) showPasswordDialog(dialog);
  if (fe.settings.password.getSize() == 0) return false;
  fe.archive.setPassword(fe.settings.password.getString());
  if (fe.archive.verifyPassword()) return true;
  ui::messageBox(dialog, kMsgIncorrectPassword, kErrorTitle, ui::kMbOk);
  return false;
}

namespace {

// What extractAll tells of a failed entry: its name, and the reader's reason when it failed.
void describeFailure(const SimpleArchive& archive, StringBuffer* out) {
  out->append(archive.lastEntryName());
  const PayloadReader& reader = archive.reader();
  if (reader.failedCheck() == PayloadCheck::kNone) return;
  if (out->getSize() > 0) out->append(": ");
  out->append(reader.failureReason());
  out->append(" at payload offset ");
  out->append(std::to_string(reader.failureOffset()).c_str());
}

}  // namespace

bool extractAll(ui::Window dialog, StringBuffer* failedEntry) {
  if (failedEntry) failedEntry->clear();
  if (dialog != ui::kNoWindow) ui::setProgressPos(dialog, kControlProgress, 0);
  FrontEnd& fe = frontEnd();
  SimpleArchive& archive = fe.archive;
  bool done = false;
  while (!done) {
    if (!archive.extractNextEntry(done, &dialogProgress())) {
      if (failedEntry) describeFailure(archive, failedEntry);
      return false;
    }
    const PayloadEntry& entry = archive.lastEntry();
    if (archive.lastEntrySkipped() && entry.type == kEntryTypeLink) {
      logLine("%s[%s -> %s]\n", kLogLinkSkipped, entry.name.getString(),
              entry.linkTarget.c_str());
    }
  }
  // Marker, header, arguments and end record are never reported, so the reports stop just
  // short of the total: the last entry written is the whole payload.
  if (dialog != ui::kNoWindow) {
    ui::setProgressPos(dialog, kControlProgress, kProgressFull);
    fe.progress.lastPos = kProgressFull;
  }
  return true;
}

namespace {

// The steps of runExtraction.
RunResult runSteps(ui::Window dialog) {
  FrontEnd& fe = frontEnd();
  Settings& s = fe.settings;
  const bool withDialog = dialog != ui::kNoWindow;
  if (withDialog) ui::enableItem(dialog, kControlUnzip, false);

  if (s.encrypted) {
    if (!withDialog && !fe.passwordSupplied) {
      logLine("%s", kLogPasswordRequired);
      return RunResult::kPasswordRequired;
    }
    if (!promptForPassword(dialog)) {
      logLine("%s", kLogPasswordIncorrect);
      if (withDialog) {
        ui::endDialog(dialog, 0);
        ui::postQuitMessage(0);
      }
      return RunResult::kPasswordRefused;
    }
  }

  StringBuffer dest;
  // Whether the destination is a new temporary folder that this run made (or the main dialog
  // made and proposed): the only kind that qx.cleanup removes.
  bool madeTemp = false;
  if (s.unzipDir.getSize() > 0) {
    dest.setFromSb(s.unzipDir);
    expandTempPlaceholder(&dest);
    normaliseSeparators(&dest);
    logLine("unzipDir = [%s]\n", dest.getString());
  } else {
    // A new folder of our own, never one that already exists: someone else's folder of the
    // same name would receive our files, or hand us theirs.
    madeTemp = makeTempDestination(&dest);
    logLine("temp unzipDir = [%s]\n", dest.getString());
  }

  if (dest.getSize() == 0) {
    reportExtractionFailed(dialog, "no temporary folder could be created");
    return RunResult::kFailed;
  }
  std::string foreign;
  if (!tempDestinationIsOwn(dest.getString(), &foreign)) {
    reportExtractionFailed(dialog, kMsgForeignFolder + foreign);
    return RunResult::kFailed;
  }
  createDirectoryTreeKeepCwd(dest.getString(), nullptr);
  std::string startDir;
  if (!platform::getCurrentDirectory(&startDir)) startDir = platform::tempFolder();
  if (!enterDestination(dest)) {
    reportExtractionFailed(dialog, std::string("cannot enter the folder ") + dest.getString());
    return RunResult::kFailed;
  }
  // Checked once more from inside: the folder entered is the one written into, whatever was
  // swapped in on the way.
  if (isInTempFolder(dest.getString()) &&
      platform::folderOwnership(".") != platform::FolderOwnership::kOwn) {
    reportExtractionFailed(dialog, kMsgForeignFolder + std::string(dest.getString()));
    return RunResult::kFailed;
  }
  if (fe.reservedTempDir.getSize() > 0) {
    StringBuffer reserved(fe.reservedTempDir);
    normaliseSeparators(&reserved);
    if (std::string(reserved.getString()) == dest.getString()) {
      fe.reservedTempUsed = true;
      madeTemp = true;
    }
  }

  StringBuffer failedEntry;
  if (!extractAll(dialog, &failedEntry)) {
    reportExtractionFailed(dialog, failedEntry.getString());
    return RunResult::kFailed;
  }

  if (s.setupFilename.getSize() == 0) return RunResult::kCompleted;
  if (fe.noExec) {
    logLine("%s", kLogSetupSkipped);
    return RunResult::kCompleted;
  }
  if (!runSetup(dialog, dest)) return RunResult::kSetupNotStarted;
  if (s.cleanup && madeTemp) removeTempDestination(dest, startDir);
  return RunResult::kCompleted;
}

}  // namespace

RunResult runExtraction(ui::Window dialog) {
  const RunResult result = runSteps(dialog);
  if (result != RunResult::kCompleted) frontEnd().failed = true;
  return result;
}

}  // namespace qx
