// The in-memory dialog manager shared by the backends that draw dialogs themselves (terminal,
// scripted): it keeps each open window's caption, rectangle and controls, delivers messages to
// the dialog procedure as the Windows dialog manager does, and leaves to its subclass only how
// the user acts (runDialog) and how changes are shown (the on* hooks).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace qx::ui {

// One control of an open dialog.
struct ControlState {
  const ControlTemplate* tpl;
  std::string text;
  bool enabled;
  uint32_t progressPos;  // progress bars only, 0 to 100
};

// One open window: a dialog (tpl and proc set) or a hidden main window (both null).
struct WindowState {
  Window handle;
  const DialogTemplate* tpl;
  DialogProc proc;
  std::string caption;
  Rect rect;
  std::vector<ControlState> controls;  // in template order
  bool ended;
  intptr_t result;

  // The control with `id`, or null.
  ControlState* find(int id);
  // The first default push button, or null.
  ControlState* defaultButton();
  // The dialog's id, 0 for a main window.
  uint32_t dialogId() const { return tpl ? tpl->id : 0; }
};

class ModelUi : public UiBackend {
 public:
  ModelUi();
  ~ModelUi() override;

  intptr_t dialogBox(const DialogTemplate& tpl, Window owner, DialogProc proc,
                     intptr_t initParam) override;
  bool endDialog(Window dialog, intptr_t result) override;
  bool setItemText(Window dialog, int id, const std::string& text) override;
  bool getItemText(Window dialog, int id, size_t maxChars, std::string* text) override;
  bool setWindowText(Window window, const std::string& text) override;
  bool enableItem(Window dialog, int id, bool enable) override;
  bool isItemEnabled(Window dialog, int id) override;
  bool setProgressPos(Window dialog, int id, uint32_t pos) override;
  Window createMainWindow(const std::string& className, const std::string& title) override;
  bool destroyWindow(Window window) override;
  void postQuitMessage(int exitCode) override;
  int runMessageLoop() override;
  bool getWindowRect(Window window, Rect* rect) override;
  bool getDesktopRect(Rect* rect) override;
  bool moveWindow(Window window, int32_t x, int32_t y) override;

  // The desktop's rectangle (default 0,0 to 1024,768). A dialog's rectangle starts at 0,0 with
  // its template size, one screen unit per dialog unit.
  void setDesktopRect(const Rect& rect) { desktop_ = rect; }

 protected:
  // Lets the user act on the open dialog `w` until w.ended. Called after kMsgInitDialog when
  // the procedure did not end the dialog there.
  virtual void runDialog(WindowState& w) = 0;

  // What the user can do, each delivered as the Windows dialog manager delivers it:
  // a click on control `id` (false, nothing sent, when it is missing or disabled) ...
  bool press(WindowState& w, int id);
  // ... Esc (kIdCancel, whether or not such a control exists) ...
  void escape(WindowState& w);
  // ... the close box (kSysCommandClose; when the procedure does not handle it, the default
  // handling turns it into kIdCancel) ...
  void closeBox(WindowState& w);
  // ... and typing into an edit field (no message is sent).
  bool type(WindowState& w, int id, const std::string& text);
  // Ends a dialog whose procedure would not end it although no more input can come.
  void abandon(WindowState& w);

  // Hooks, called after each change (default: nothing). byUser tells typing from setItemText.
  virtual void onDialogOpened(WindowState&) {}
  virtual void onDialogEnded(WindowState&) {}
  virtual void onCaption(WindowState&) {}
  virtual void onItemText(WindowState&, ControlState&, bool /*byUser*/) {}
  virtual void onEnable(WindowState&, ControlState&) {}
  virtual void onProgress(WindowState&, ControlState&) {}
  virtual void onMove(WindowState&) {}
  virtual void onQuit(int /*exitCode*/) {}
  virtual void onMainWindow(WindowState&, const std::string& /*className*/) {}

  // The open window of `handle`, or null.
  WindowState* lookup(Window handle);

 private:
  bool send(WindowState& w, uint32_t message, uintptr_t wParam, intptr_t lParam);
  Window newHandle();

  std::map<Window, std::unique_ptr<WindowState>> windows_;
  uintptr_t nextHandle_;
  Rect desktop_;
  bool quitPosted_;
  int quitCode_;
};

}  // namespace qx::ui
