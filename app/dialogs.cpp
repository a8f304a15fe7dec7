// The dialog procedures, the progress display and window centring.
#include "app/dialogs.h"

#include "app/extraction_run.h"
#include "app/settings.h"
#include "io/file_system.h"
#include "platform/platform.h"
#include "text/xstring.h"

namespace qx {

namespace {

// Executables of 4 GiB or more count in units of 256 bytes, so that the total fits 32 bits;
// their reports are gathered until more than this many bytes have come.
constexpr uint32_t kLargeUnitBytes = 256;
constexpr uint32_t kLargeUnitShift = 24;  // 2^32 / 256: one unit of the high half
constexpr uint32_t kLargeGatherBytes = 1000000;

bool isCommand(uint32_t message, uintptr_t wParam, int id) {
  return message == ui::kMsgCommand && ui::commandId(wParam) == id;
}

bool isCloseBox(uint32_t message, uintptr_t wParam) {
  return message == ui::kMsgSysCommand && wParam == ui::kSysCommandClose;
}

intptr_t showDialog(uint32_t id, ui::Window owner, ui::DialogProc proc) {
  const ui::DialogTemplate* tpl = findDialogTemplate(id);
  if (!tpl) return ui::kDialogFailed;
  return ui::dialogBox(*tpl, owner, proc, 0);
}

// Applies appTitle to the caption and appCaption to control `captionId` when they are set.
void applyTitleAndCaption(ui::Window dialog, int captionId) {
  const Settings& s = frontEnd().settings;
  if (s.appTitle.getSize() > 0) ui::setWindowText(dialog, s.appTitle.getString());
  if (s.appCaption.getSize() > 0) ui::setItemText(dialog, captionId, s.appCaption.getString());
}

void onUnzip(ui::Window dialog) {
  FrontEnd& fe = frontEnd();
  std::string folder;
  ui::getItemText(dialog, kControlFolder, kMaxFolderChars, &folder);
  fe.settings.unzipDir.setString(folder.c_str());
  const RunResult result = runExtraction(dialog);
  closeLog();
  // After a refused password the dialog has already closed: nothing was extracted, so nothing
  // may say "Finished!". The bar stands at 100 when every entry was extracted (extractAll
  // moved it), else where the extraction stopped.
  if (result == RunResult::kPasswordRefused) return;
  ui::setItemText(dialog, kControlFinished,
                  result == RunResult::kCompleted ? kTextFinished : kTextFailed);
}

}  // namespace

void DialogProgress::reportProgress(uint32_t consumed, uint32_t /*produced*/) {
  FrontEnd& fe = frontEnd();
  ProgressState& p = fe.progress;
  uint32_t total;
  if (fe.payloadSizeHigh == 0) {
    total = fe.payloadSizeLow;
    p.done += consumed;
  } else {
    total = (fe.payloadSizeHigh << kLargeUnitShift) + fe.payloadSizeLow / kLargeUnitBytes;
    p.accumulator += consumed;
    if (p.accumulator <= kLargeGatherBytes) return;
    p.done += p.accumulator / kLargeUnitBytes;
    p.accumulator %= kLargeUnitBytes;
  }
  // A size that was never read gives no total; the bar then stays where it is.
  if (total == 0) return;
  double percent = static_cast<double>(p.done) / static_cast<double>(total) * 100.0;
  // The bar ends at 100, and a larger double would not even convert to an integer.
  if (percent > kProgressFull) percent = kProgressFull;
  const uint32_t pos = static_cast<uint32_t>(percent);
  if (p.mainDialog != ui::kNoWindow && pos > p.lastPos) {
    ui::setProgressPos(p.mainDialog, kControlProgress, pos);
    p.lastPos = pos;
  }
}

DialogProgress& dialogProgress() {
  static DialogProgress progress;
  return progress;
}

void centreWindow(ui::Window window) {
  ui::Rect desktop;
  ui::Rect rect;
  if (!ui::getDesktopRect(&desktop) || !ui::getWindowRect(window, &rect)) return;
  const int32_t desktopWidth = desktop.right - desktop.left;
  const int32_t desktopHeight = desktop.bottom - desktop.top;
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  ui::moveWindow(window, desktop.left + (desktopWidth - width) / 2,
                 desktop.top + (desktopHeight - height) / 2);
}

bool browseForFolder(ui::Window owner, std::string* path) {
  std::string chosen;
  if (!ui::browseForFolder(owner, kBrowseTitle, &chosen)) return false;
  *path = chosen;
  return true;
}

bool chooseInitialFolder(std::string* folder) {
  FrontEnd& fe = frontEnd();
  Settings& s = fe.settings;
  folder->clear();
  if (s.unzipDir.getSize() > 0) {
    *folder = s.unzipDir.getString();
    return true;
  }
  if (!s.unzipToTemp) {
    if (s.defaultDir.getSize() > 0) {
      *folder = s.defaultDir.getString();
      return true;
    }
    XString cwd;
    if (!getCurrentDirectory(&cwd)) return false;
    *folder = cwd.getUtf8();
    // GetCurrentDirectoryA with a 1,024-byte buffer gives nothing for a longer path.
    if (folder->size() >= kCurrentDirBufferBytes) folder->clear();
    return !folder->empty();
  }
  // The proposed temporary folder is created now, so that no one else can take its name
  // between the proposal and the extraction.
  StringBuffer temp;
  if (!makeTempDestination(&temp)) return false;
  s.unzipDir.setFromSb(temp);
  fe.reservedTempDir.setFromSb(temp);
  fe.reservedTempUsed = false;
  *folder = temp.getString();
  return true;
}

bool mainDialogProc(ui::Window dialog, uint32_t message, uintptr_t wParam, intptr_t /*lParam*/) {
  switch (message) {
    case ui::kMsgInitDialog: {
      std::string folder;
      chooseInitialFolder(&folder);
      ui::setItemText(dialog, kControlFolder, folder);
      applyTitleAndCaption(dialog, kControlInstruction);
      centreWindow(dialog);
      frontEnd().progress.mainDialog = dialog;
      return true;
    }
    case ui::kMsgCommand:
      switch (ui::commandId(wParam)) {
        case ui::kIdCancel:
          ui::endDialog(dialog, ui::kIdCancel);
          ui::postQuitMessage(0);
          return true;
        case kControlBrowse: {
          std::string path;
          if (browseForFolder(dialog, &path)) ui::setItemText(dialog, kControlFolder, path);
          return true;
        }
        case kControlUnzip:
          onUnzip(dialog);
          return true;
        default:
          return false;
      }
    case ui::kMsgSysCommand:
      if (!isCloseBox(message, wParam)) return false;
      ui::endDialog(dialog, static_cast<intptr_t>(ui::kSysCommandClose));
      ui::postQuitMessage(0);
      return true;
    default:
      return false;
  }
}

bool passwordDialogProc(ui::Window dialog, uint32_t message, uintptr_t wParam,
                        intptr_t /*lParam*/) {
  StringBuffer& password = frontEnd().settings.password;
  if (message == ui::kMsgInitDialog) {
    centreWindow(dialog);
    return true;
  }
  if (isCommand(message, wParam, ui::kIdOk)) {
    std::string typed;
    ui::getItemText(dialog, kControlPassword, kMaxPasswordChars, &typed);
    password.setString(typed.c_str());
    ui::endDialog(dialog, ui::kIdOk);
    return true;
  }
  if (isCommand(message, wParam, ui::kIdCancel)) {
    password.clear();
    ui::endDialog(dialog, ui::kIdCancel);
    return true;
  }
  if (isCloseBox(message, wParam)) {
    ui::endDialog(dialog, static_cast<intptr_t>(ui::kSysCommandClose));
    return true;
  }
  return false;
}

bool finishedDialogProc(ui::Window dialog, uint32_t message, uintptr_t wParam,
                        intptr_t /*lParam*/) {
  if (message == ui::kMsgInitDialog) {
    applyTitleAndCaption(dialog, kControlFinishedText);
    centreWindow(dialog);
    return true;
  }
  if (isCommand(message, wParam, kControlFinishedOk)) {
    ui::endDialog(dialog, kControlFinishedOk);
    ui::postQuitMessage(0);
    return true;
  }
  if (isCloseBox(message, wParam)) {
    ui::endDialog(dialog, static_cast<intptr_t>(ui::kSysCommandClose));
    ui::postQuitMessage(0);
    return true;
  }
  return false;
}

intptr_t showMainDialog(ui::Window owner) {
  const intptr_t result = showDialog(kDialogMain, owner, mainDialogProc);
  FrontEnd& fe = frontEnd();
  if (fe.reservedTempDir.getSize() > 0 && !fe.reservedTempUsed) {
    // Removing a directory fails when it is not empty, so whatever the user put there stays.
    platform::removeDirectory(fe.reservedTempDir.getString());
  }
  fe.reservedTempDir.clear();
  return result;
}

intptr_t showFinishedDialog(ui::Window owner) {
  return showDialog(kDialogFinished, owner, finishedDialogProc);
}

intptr_t showPasswordDialog(ui::Window owner) {
  return showDialog(kDialogPassword, owner, passwordDialogProc);
}

}  // namespace qx
