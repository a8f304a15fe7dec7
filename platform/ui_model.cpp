// The in-memory dialog manager: message delivery and control state.
#include "platform/ui_model.h"

namespace qx::ui {

namespace {

// Handles are small counters shown as pointers; they start above zero so that none is
// kNoWindow, and are never reused, so a stale handle finds nothing.
constexpr uintptr_t kFirstHandle = 0x100;
// Answered by getDesktopRect until setDesktopRect replaces it.
constexpr Rect kDefaultDesktop = {0, 0, 1024, 768};
// Progress bars keep the control's default range, 0 to 100.
constexpr uint32_t kProgressMax = 100;

}  // namespace

// Linear search in template order; with duplicate ids the first control wins.
ControlState* WindowState::find(int id) {
  for (ControlState& c : controls) {
    if (c.tpl->id == id) return &c;
  }
  return nullptr;
}

// Only the first default push button is returned; any later one is never found here.
ControlState* WindowState::defaultButton() {
  for (ControlState& c : controls) {
    if (c.tpl->kind == ControlKind::kDefPushButton) return &c;
  }
  return nullptr;
}

ModelUi::ModelUi()
    : nextHandle_(kFirstHandle), desktop_(kDefaultDesktop), quitPosted_(false), quitCode_(0) {}

ModelUi::~ModelUi() = default;

// Each call takes the next counter value (0x100, 0x101, ...); nothing resets the counter.
Window ModelUi::newHandle() { return reinterpret_cast<Window>(nextHandle_++); }

WindowState* ModelUi::lookup(Window handle) {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The whole modal run happens inside this call: the window is registered, receives kMsgInitDialog,
// is driven by runDialog until ended, and is erased before returning, so its handle stops working
// once the call returns.
intptr_t ModelUi::dialogBox(const DialogTemplate& tpl, Window /*owner*/, DialogProc proc,
                            intptr_t initParam) {
  if (!proc) return kDialogFailed;
  auto state = std::make_unique<WindowState>();
  WindowState& w = *state;
  w.handle = newHandle();
  w.tpl = &tpl;
  w.proc = proc;
  w.caption = tpl.caption;
  w.rect = {0, 0, tpl.cx, tpl.cy};
  w.ended = false;
  w.result = 0;
  for (size_t i = 0; i < tpl.numControls; ++i) {
    const ControlTemplate& c = tpl.controls[i];
    // Each control starts with its template text, enabled unless the template sets kWsDisabled,
    // and progress 0.
    w.controls.push_back({&c, c.text, (c.style & kWsDisabled) == 0, 0});
  }
  // Registered before kMsgInitDialog so that the procedure can address its controls and call
  // endDialog while initialising.
  windows_.emplace(w.handle, std::move(state));
  onDialogOpened(w);
  send(w, kMsgInitDialog, 0, initParam);
  // A procedure that ends the dialog during kMsgInitDialog closes it without any user input.
  if (!w.ended) runDialog(w);
  onDialogEnded(w);
  // Copied before erase, which destroys w.
  intptr_t result = w.result;
  windows_.erase(w.handle);
  return result;
}

bool ModelUi::send(WindowState& w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return w.proc(w.handle, message, wParam, lParam);
}

bool ModelUi::endDialog(Window dialog, intptr_t result) {
  WindowState* w = lookup(dialog);
  // Main windows (tpl null) cannot be ended, and a second endDialog on the same dialog fails and
  // leaves the first result in place.
  if (!w || !w->tpl || w->ended) return false;
  w->ended = true;
  w->result = result;
  return true;
}

bool ModelUi::setItemText(Window dialog, int id, const std::string& text) {
  WindowState* w = lookup(dialog);
  ControlState* c = w ? w->find(id) : nullptr;
  if (!c) return false;
  c->text = text;
  onItemText(*w, *c, false);
  return true;
}

bool ModelUi::getItemText(Window dialog, int id, size_t maxChars, std::string* text) {
  WindowState* w = lookup(dialog);
  ControlState* c = w ? w->find(id) : nullptr;
  if (!c) {
    text->clear();
    return false;
  }
  *text = cutUtf8(c->text, maxChars);
  return true;
}

bool ModelUi::setWindowText(Window window, const std::string& text) {
  WindowState* w = lookup(window);
  if (!w) return false;
  w->caption = text;
  onCaption(*w);
  return true;
}

bool ModelUi::enableItem(Window dialog, int id, bool enable) {
  WindowState* w = lookup(dialog);
  ControlState* c = w ? w->find(id) : nullptr;
  if (!c) return false;
  c->enabled = enable;
  onEnable(*w, *c);
  return true;
}

bool ModelUi::isItemEnabled(Window dialog, int id) {
  WindowState* w = lookup(dialog);
  ControlState* c = w ? w->find(id) : nullptr;
  return c && c->enabled;
}

bool ModelUi::setProgressPos(Window dialog, int id, uint32_t pos) {
  WindowState* w = lookup(dialog);
  ControlState* c = w ? w->find(id) : nullptr;
  // Only progress bars take a position; a request of 150 is stored as 100.
  if (!c || c->tpl->kind != ControlKind::kProgressBar) return false;
  c->progressPos = pos > kProgressMax ? kProgressMax : pos;
  onProgress(*w, *c);
  return true;
}

Window ModelUi::createMainWindow(const std::string& className, const std::string& title) {
  auto state = std::make_unique<WindowState>();
  WindowState& w = *state;
  w.handle = newHandle();
  w.tpl = nullptr;
  w.proc = nullptr;
  w.caption = title;
  w.rect = {0, 0, 0, 0};
  w.ended = false;
  w.result = 0;
  windows_.emplace(w.handle, std::move(state));
  onMainWindow(w, className);
  return w.handle;
}

bool ModelUi::destroyWindow(Window window) {
  WindowState* w = lookup(window);
  if (!w || w->tpl) return false;  // dialogs end through endDialog
  windows_.erase(window);
  return true;
}

void ModelUi::postQuitMessage(int exitCode) {
  quitPosted_ = true;
  quitCode_ = exitCode;
  onQuit(exitCode);
}

int ModelUi::runMessageLoop() {
  // No queue: every message was delivered synchronously, so the loop has only the quit
  // message left to take.
  int code = quitPosted_ ? quitCode_ : 0;
  // The posted code is consumed, so a later call with no new postQuitMessage returns 0.
  quitPosted_ = false;
  quitCode_ = 0;
  return code;
}

bool ModelUi::getWindowRect(Window window, Rect* rect) {
  WindowState* w = lookup(window);
  if (!w) return false;
  *rect = w->rect;
  return true;
}

bool ModelUi::getDesktopRect(Rect* rect) {
  *rect = desktop_;
  return true;
}

bool ModelUi::moveWindow(Window window, int32_t x, int32_t y) {
  WindowState* w = lookup(window);
  if (!w) return false;
  // Width and height are kept: {0, 0, 200, 100} moved to (10, 20) becomes {10, 20, 210, 120}.
  w->rect = {x, y, x + (w->rect.right - w->rect.left), y + (w->rect.bottom - w->rect.top)};
  onMove(*w);
  return true;
}

bool ModelUi::press(WindowState& w, int id) {
  ControlState* c = w.find(id);
  if (!c || !c->enabled) return false;
  // The id goes in wParam's low 16 bits with notification code 0 (clicked), which is what
  // commandId reads back.
  send(w, kMsgCommand, static_cast<uint16_t>(id), 0);
  return true;
}

void ModelUi::escape(WindowState& w) { send(w, kMsgCommand, kIdCancel, 0); }

void ModelUi::closeBox(WindowState& w) {
  // A procedure that handled the close box, or ended the dialog while handling it, gets no
  // kIdCancel.
  if (!send(w, kMsgSysCommand, kSysCommandClose, 0) && !w.ended) {
    send(w, kMsgCommand, kIdCancel, 0);
  }
}

bool ModelUi::type(WindowState& w, int id, const std::string& text) {
  ControlState* c = w.find(id);
  // Only edit fields accept typing; byUser true lets the hook tell this change from setItemText.
  if (!c || c->tpl->kind != ControlKind::kEdit) return false;
  c->text = text;
  onItemText(w, *c, true);
  return true;
}

void ModelUi::abandon(WindowState& w) {
  // A dialog that has already ended is left as it is, keeping its result.
  if (w.ended) return;
  closeBox(w);
  // Still open after the close box and its kIdCancel, the dialog is ended by force, so dialogBox
  // returns kDialogFailed.
  if (!w.ended) {
    w.ended = true;
    w.result = kDialogFailed;
  }
}

}  // namespace qx::ui
