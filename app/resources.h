// The self-extractor's resources as data: the dialog templates of the main dialog (129), the
// password dialog (130) and the finished dialog (139), and the string resources 103 (the
// product name, the hidden window's title) and 109 (the window class name). The Windows build
// compiles the same facts from its .rc file; the other backends draw the dialogs from these.
#pragma once

#include <cstdint>

#include "platform/ui.h"

namespace qx {

// Dialog resource ids.
constexpr uint32_t kDialogMain = 129;
constexpr uint32_t kDialogPassword = 130;
constexpr uint32_t kDialogFinished = 139;

// String resource ids.
constexpr uint32_t kStringProductName = 103;
constexpr uint32_t kStringClassName = 109;

// Control ids the dialog procedures address. Ok (1) and Cancel (2) are ui::kIdOk/kIdCancel.
constexpr int kControlUnzip = 1001;        // 129: default button, starts the extraction run
constexpr int kControlFolder = 1003;       // 129: edit field, the destination folder
constexpr int kControlBrowse = 1004;       // 129: opens the folder browser
constexpr int kControlPassword = 1007;     // 130: edit field, the password
constexpr int kControlProgress = 1008;     // 129: progress bar, 0 to 100
constexpr int kControlStatus = 1009;       // 129: label that stays empty
constexpr int kControlInstruction = 1012;  // 129: instruction label (appCaption replaces it)
constexpr int kControlFinished = 1013;     // 129: label showing "Finished!" after the run
constexpr int kControlFinishedText = 1014; // 139: its text (appCaption replaces it)
constexpr int kControlFinishedOk = 1015;   // 139: default button

// The template of dialog `id`, or null for an unknown id. The result lives for the whole run.
const ui::DialogTemplate* findDialogTemplate(uint32_t id);

// The text of string resource `id`, or null for an unknown id. The result lives for the whole
// run.
const char* findStringResource(uint32_t id);

}  // namespace qx
