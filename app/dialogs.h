// The self-extractor's dialogs: the procedures of the main dialog (129: destination folder,
// Browse, Unzip, progress bar), the password dialog (130) and the finished dialog (139), the
// progress display that moves the main dialog's bar from the payload reader's reports, and the
// centring that every dialog does when it opens.
#pragma once

#include <cstdint>
#include <string>

#include "app/resources.h"
#include "payload/simple_archive.h"
#include "platform/ui.h"

namespace qx {

// Longest texts read from the edit fields (their Windows buffers hold one byte more).
constexpr size_t kMaxFolderChars = 1023;
constexpr size_t kMaxPasswordChars = 499;
// Buffer size of GetCurrentDirectoryA for the proposed folder.
constexpr uint32_t kCurrentDirBufferBytes = 1024;

constexpr const char* kTextFinished = "Finished!";
constexpr const char* kTextFailed = "Failed!";
constexpr const char* kBrowseTitle = "Please select a folder.";
constexpr uint32_t kProgressFull = 100;

// Turns the payload reader's reports into positions of the main dialog's progress bar. The
// total is the payload's length from its marker to the end of the file (the stub in front of it
// is never reported); the reports cover the entries, so the bar comes close to 100 with the
// last entry and extractAll sets 100 when the end record is reached. It only moves forward.
class DialogProgress : public SaProgress {
 public:
  // Adds `consumed` to the bytes done (only `consumed` is used) and, when the main dialog is
  // known and the percentage, truncated, is above the last position sent, moves its bar there.
  // For a payload of 4 GiB or more both sides count 256-byte units: the total is the size
  // / 256, and consumed bytes are gathered until more than 1,000,000 have come, then added as
  // units (the remainder is kept).
  void reportProgress(uint32_t consumed, uint32_t produced) override;
};

// The process's one DialogProgress.
DialogProgress& dialogProgress();

// Moves `window` so that it is centred on the desktop (halves truncated toward zero).
void centreWindow(ui::Window window);

// Shows the folder browser owned by `owner` with the title "Please select a folder.". True with
// *path set to the chosen folder; false, *path unchanged, when cancelled.
bool browseForFolder(ui::Window owner, std::string* path);

// The folder the main dialog proposes: unzipDir when set; else, without unzipToTemp, defaultDir
// when set, else the current directory; else a new temporary folder, reserved on disk (so no
// one else can take it) and stored as unzipDir and as the FrontEnd's reserved folder. False,
// with *folder empty, when that folder cannot be made.
bool chooseInitialFolder(std::string* folder);

// The dialog procedures (see ui::DialogProc).
//   main:     init chooses and shows the folder, applies appTitle / appCaption, centres and
//             becomes the progress display's dialog; Close / Esc and the close box end it and
//             post the quit message; Browse fills the folder; Unzip reads the folder into
//             unzipDir, runs the extraction, closes the log, and shows "Finished!" with the
//             bar at 100, or "Failed!" with the bar where it stopped; after a refused
//             password (the dialog has closed) it shows nothing.
//   password: init centres; OK stores the typed password (ends 1); Cancel / Esc empties it
//             (ends 2); the close box ends with 0xF060 and leaves it.
//   finished: init applies appTitle / appCaption and centres; OK (1015) and the close box end
//             it and post the quit message; Esc does nothing.
bool mainDialogProc(ui::Window dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool passwordDialogProc(ui::Window dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool finishedDialogProc(ui::Window dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Shows the main dialog owned by `owner` and returns dialogBox's result. When it has closed, a
// temporary folder it reserved and no run went into is removed again if it is still empty.
intptr_t showMainDialog(ui::Window owner);

// Shows the finished dialog owned by `owner` and returns dialogBox's result.
intptr_t showFinishedDialog(ui::Window owner);

// Shows the password dialog owned by `owner` and returns dialogBox's result.
intptr_t showPasswordDialog(ui::Window owner);

}  // namespace qx
