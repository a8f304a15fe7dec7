// The dialog backend of the Windows build: the real dialogs of the program's own resources
// (DialogBoxParamW with the template's id), message boxes, the shell's folder browser, the
// hidden main window and the message loop. The runtime speaks UTF-8; every text crosses into
// the system through the wide calls, so a folder or title outside the ANSI code page is shown
// and read back exactly.
#pragma once

#include "platform/ui.h"

namespace qx::ui {

class Win32Ui : public UiBackend {
 public:
  // `instance` is the module (HINSTANCE) whose resources hold the dialog templates. Registers
  // the progress bar's window class (common controls), which the main dialog needs.
  explicit Win32Ui(void* instance);

  intptr_t dialogBox(const DialogTemplate& tpl, Window owner, DialogProc proc,
                     intptr_t initParam) override;
  bool endDialog(Window dialog, intptr_t result) override;
  bool setItemText(Window dialog, int id, const std::string& text) override;
  bool getItemText(Window dialog, int id, size_t maxChars, std::string* text) override;
  bool setWindowText(Window window, const std::string& text) override;
  bool enableItem(Window dialog, int id, bool enable) override;
  bool isItemEnabled(Window dialog, int id) override;
  bool setProgressPos(Window dialog, int id, uint32_t pos) override;
  int messageBox(Window owner, const std::string& text, const std::string& title,
                 uint32_t type) override;
  bool browseForFolder(Window owner, const std::string& title, std::string* path) override;
  // Registers the window class `className` (arrow cursor, window background, no menu) and
  // creates the never-shown popup that owns the dialogs.
  Window createMainWindow(const std::string& className, const std::string& title) override;
  bool destroyWindow(Window window) override;
  void postQuitMessage(int exitCode) override;
  int runMessageLoop() override;
  bool getWindowRect(Window window, Rect* rect) override;
  bool getDesktopRect(Rect* rect) override;
  bool moveWindow(Window window, int32_t x, int32_t y) override;
  // LoadStringW from the module's string table, into a buffer of 100 characters.
  bool loadString(uint32_t id, std::string* text) override;

 private:
  void* instance_;
};

}  // namespace qx::ui
