// The dialog runtime of the self-extractor's front end: modal dialogs built from templates and
// driven by a dialog procedure, message boxes, a folder browser and the quit message. The front
// end is written once against these functions; a backend (UiBackend) does the showing: the
// terminal on POSIX (platform/ui_terminal.h), a scripted one in tests (platform/ui_scripted.h),
// and the Windows dialog manager in the Windows build. Message numbers, command ids, the close
// box and the control style bits carry their Windows values so that the Windows backend passes
// them through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::ui {

// ---- Windows ---------------------------------------------------------------------------------

// A window: a dialog or the hidden main window. An opaque value that is never dereferenced
// (the Windows backend stores an HWND in it); a backend answers false for a value it does not
// know, so a handle kept after its window has gone is harmless. kNoWindow is "none".
using Window = struct WindowTag*;
constexpr Window kNoWindow = nullptr;

// A rectangle in screen units, right and bottom exclusive (the Windows RECT).
struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// ---- Messages to a dialog procedure -----------------------------------------------------------

// Sent once before the dialog is shown; lParam is the initParam of dialogBox.
constexpr uint32_t kMsgInitDialog = 0x0110;
// A control was pressed (or Esc / Enter): the low 16 bits of wParam are the control id, the
// high 16 bits the notification code (0, "clicked").
constexpr uint32_t kMsgCommand = 0x0111;
// A window-menu command; wParam is kSysCommandClose when the close box was used.
constexpr uint32_t kMsgSysCommand = 0x0112;
constexpr uintptr_t kSysCommandClose = 0xF060;

// Command ids with a fixed meaning: Enter in a dialog without a default button sends kIdOk,
// Esc always sends kIdCancel (whether or not the dialog has a control with that id).
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
// The id of a control that the procedures never address (a plain label).
constexpr int kIdNone = -1;

// The control id of a kMsgCommand's wParam.
constexpr int commandId(uintptr_t wParam) { return static_cast<int>(wParam & 0xFFFF); }

// A dialog procedure: answers true when it handled the message. It may call endDialog (the
// dialog closes when the procedure returns) and every other function below.
using DialogProc = bool (*)(Window dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- Templates --------------------------------------------------------------------------------

// Dialog style bits (DS_*, WS_*).
constexpr uint32_t kDsSetFont = 0x00000040;
constexpr uint32_t kDsModalFrame = 0x00000080;
constexpr uint32_t kWsPopup = 0x80000000;
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsSysMenu = 0x00080000;
// Control style bits. Every control is also WS_CHILD | WS_VISIBLE; templates leave those out.
constexpr uint32_t kWsDisabled = 0x08000000;
constexpr uint32_t kWsBorder = 0x00800000;
constexpr uint32_t kWsTabStop = 0x00010000;
constexpr uint32_t kBsPushButton = 0x0000;
constexpr uint32_t kBsDefPushButton = 0x0001;
constexpr uint32_t kSsLeft = 0x0000;
constexpr uint32_t kSsCenter = 0x0001;
constexpr uint32_t kEsAutoHScroll = 0x0080;

// Hints of ours for backends that draw the dialog themselves; Windows ignores them.
// kHintNoEcho: a terminal does not echo what is typed into this edit field (a password).
constexpr uint32_t kHintNoEcho = 0x1;

enum class ControlKind {
  kPushButton,
  kDefPushButton,  // pressed by Enter
  kStaticText,     // a label; kSsLeft or kSsCenter in its style
  kEdit,           // one line of text typed by the user
  kProgressBar,    // msctls_progress32, range 0 to 100
};

// One control of a dialog template. Positions and sizes are dialog units.
struct ControlTemplate {
  ControlKind kind;
  int id;            // kIdNone for a label the procedures never address
  const char* text;  // initial text (never null)
  int16_t x, y, cx, cy;
  uint32_t style;    // the kind's own style bits plus WS_* bits
  uint32_t hints;    // kHint* bits
};

// A dialog template (a DIALOG resource). The dialog's position is chosen at run time
// (centring), so only its size is given.
struct DialogTemplate {
  uint32_t id;  // the resource id
  const char* caption;
  int16_t cx, cy;
  uint32_t style;
  const char* fontName;
  uint16_t fontPoints;
  const ControlTemplate* controls;
  size_t numControls;
};

// ---- Message boxes ------------------------------------------------------------------------------

// Button set of a message box (MB_OK: one OK button; the only one the front end uses).
constexpr uint32_t kMbOk = 0x0;

// ---- The backend ---------------------------------------------------------------------------------

// What a platform implements. The free functions below forward to the current backend; their
// comments describe the contract.
class UiBackend {
 public:
  virtual ~UiBackend() = default;

  virtual intptr_t dialogBox(const DialogTemplate& tpl, Window owner, DialogProc proc,
                             intptr_t initParam) = 0;
  virtual bool endDialog(Window dialog, intptr_t result) = 0;
  virtual bool setItemText(Window dialog, int id, const std::string& text) = 0;
  virtual bool getItemText(Window dialog, int id, size_t maxChars, std::string* text) = 0;
  virtual bool setWindowText(Window window, const std::string& text) = 0;
  virtual bool enableItem(Window dialog, int id, bool enable) = 0;
  virtual bool isItemEnabled(Window dialog, int id) = 0;
  virtual bool setProgressPos(Window dialog, int id, uint32_t pos) = 0;
  virtual int messageBox(Window owner, const std::string& text, const std::string& title,
                         uint32_t type) = 0;
  virtual bool browseForFolder(Window owner, const std::string& title, std::string* path) = 0;
  virtual Window createMainWindow(const std::string& className, const std::string& title) = 0;
  virtual bool destroyWindow(Window window) = 0;
  virtual void postQuitMessage(int exitCode) = 0;
  virtual int runMessageLoop() = 0;
  virtual bool getWindowRect(Window window, Rect* rect) = 0;
  virtual bool getDesktopRect(Rect* rect) = 0;
  virtual bool moveWindow(Window window, int32_t x, int32_t y) = 0;
  // Backends whose program carries compiled resources answer string resources from them;
  // the others keep this default.
  virtual bool loadString(uint32_t id, std::string* text) {
    (void)id;
    (void)text;
    return false;
  }
  // Work outside any dialog (see showTaskProgress and settleOutput); backends that have
  // nothing to show for them keep these defaults.
  virtual void showTaskProgress(const std::string& task, uint32_t percent) {
    (void)task;
    (void)percent;
  }
  virtual void settleOutput() {}
};

// The backend the functions below use; null until one is set (then they all fail).
UiBackend* currentBackend();
// Makes `backend` current (null: none). Requires: it outlives its time as current backend.
void setCurrentBackend(UiBackend* backend);

// Makes a backend current for a scope and restores the previous one at its end.
class ScopedBackend {
 public:
  explicit ScopedBackend(UiBackend* backend) : previous_(currentBackend()) {
    setCurrentBackend(backend);
  }
  ~ScopedBackend() { setCurrentBackend(previous_); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  UiBackend* previous_;
};

// ---- The runtime -----------------------------------------------------------------------------

// The failure result of dialogBox (no backend, no procedure).
constexpr intptr_t kDialogFailed = -1;

// Shows the dialog of `tpl` modally, owned by `owner` (may be kNoWindow): sends kMsgInitDialog
// with `initParam`, then lets the user act until the procedure calls endDialog. Returns the
// value given to endDialog, or kDialogFailed. A backend that can get no more input (end of
// input, end of a script) sends the close box and, if the procedure still does not end the
// dialog, ends it with kDialogFailed rather than wait for ever.
// Requires: `tpl` lives until the call returns.
intptr_t dialogBox(const DialogTemplate& tpl, Window owner, DialogProc proc, intptr_t initParam);

// Ends a dialog: it closes when the procedure returns, and dialogBox answers `result`.
// False when `dialog` is not an open dialog.
bool endDialog(Window dialog, intptr_t result);

// Sets the text of control `id`. False when there is no such dialog or control.
bool setItemText(Window dialog, int id, const std::string& text);

// *text receives the text of control `id`, cut to at most `maxChars` bytes (the buffer of the
// Windows call holds maxChars + 1 with its terminating zero); a cut never splits a UTF-8
// character. False (and *text emptied) when there is no such dialog or control.
bool getItemText(Window dialog, int id, size_t maxChars, std::string* text);

// Sets a window's caption (a dialog's title bar). False for an unknown window.
bool setWindowText(Window window, const std::string& text);

// Enables or disables control `id`; a disabled button cannot be pressed. False when there is
// no such dialog or control.
bool enableItem(Window dialog, int id, bool enable);

// True when control `id` exists and is enabled.
bool isItemEnabled(Window dialog, int id);

// Moves progress bar `id` to `pos` (0 to 100; larger values show as 100). False when there is
// no such dialog or control.
bool setProgressPos(Window dialog, int id, uint32_t pos);

// Shows `text` with the title `title` and the buttons of `type` (kMbOk), owned by `owner` (may
// be kNoWindow). Returns the id of the button pressed (kIdOk), or 0 when nothing was shown.
int messageBox(Window owner, const std::string& text, const std::string& title, uint32_t type);

// Asks the user for a folder, showing `title`. True with *path set to the chosen folder; false
// (and *path unchanged) when the user cancelled or the choice has no file-system path.
bool browseForFolder(Window owner, const std::string& title, std::string* path);

// Creates the hidden main window that owns the dialogs and message boxes. kNoWindow on failure.
Window createMainWindow(const std::string& className, const std::string& title);

// Destroys a window made by createMainWindow. False for an unknown window.
bool destroyWindow(Window window);

// Asks the message loop to end with `exitCode`.
void postQuitMessage(int exitCode);

// Dispatches messages until the quit message and returns its exit code. On backends without a
// message queue of their own it returns at once: the code posted, or 0 when none was.
int runMessageLoop();

// *rect receives the window's rectangle on the screen. False for an unknown window.
bool getWindowRect(Window window, Rect* rect);

// *rect receives the desktop's rectangle.
bool getDesktopRect(Rect* rect);

// Moves a window's top-left corner to (x, y), keeping its size and z-order. False for an unknown
// window.
bool moveWindow(Window window, int32_t x, int32_t y);

// *text receives string resource `id` from the program's compiled resources (at most 100
// characters). False when the backend has none or no such string; the caller then takes the
// same text from its own tables.
bool loadString(uint32_t id, std::string* text);

// Shows how far a long piece of work outside the dialogs has come (`task` names it, `percent`
// is 0 to 100, reported only when it grows); 100 ends the display.
void showTaskProgress(const std::string& task, uint32_t percent);

// `text` with every control character other than line breaks and tabs, in its 7-bit form or as
// a UTF-8 C1 control (C2 80 to C2 9F), replaced by "?". Texts shown on a terminal come from the
// payload (title, caption, folder, entry names): no payload may send escape sequences that
// repaint the screen or fake a prompt.
std::string showableText(const std::string& text);

// Finishes whatever is drawn in place (a progress line), so that a program started next writes
// on a line of its own.
void settleOutput();

// `text` cut to at most `maxBytes` bytes without leaving part of a UTF-8 sequence at its end
// (the cut of getItemText).
std::string cutUtf8(const std::string& text, size_t maxBytes);

}  // namespace qx::ui
