// The Windows dialog backend.
#include "platform/win32/win32_ui.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"

// Most calls here go to user32.
#define USER32(fn) QX_SYSTEM_CALL(user32, fn)

namespace qx::ui {

namespace {

// The hidden window's menu command that destroys it.
constexpr WPARAM kCommandDestroy = 105;
// String resources are read into a buffer of this many characters.
constexpr int kStringChars = 100;
// Progress bars keep the control's default range, 0 to 100.
constexpr uint32_t kProgressMax = 100;

HWND hwndOf(Window window) { return reinterpret_cast<HWND>(window); }
Window windowOf(HWND hwnd) { return reinterpret_cast<Window>(hwnd); }

// The window `window` when it still exists, else null.
HWND liveWindow(Window window) {
  HWND hwnd = hwndOf(window);
  return hwnd && USER32(IsWindow)(hwnd) ? hwnd : nullptr;
}

HWND itemOf(Window dialog, int id) {
  HWND hwnd = liveWindow(dialog);
  return hwnd ? USER32(GetDlgItem)(hwnd, id) : nullptr;
}

// `utf8` as UTF-16; a text that is not valid UTF-8 is shown empty rather than garbled.
std::wstring wide(const std::string& utf8) {
  std::wstring w;
  if (!platform::win32::toWide(utf8.c_str(), &w)) w.clear();
  return w;
}

// What a dialog's procedure and its first argument travel in: WM_INITDIALOG carries a pointer
// to it, and the dialog keeps it in its DWLP_USER slot for the messages after that one.
struct DialogCall {
  DialogProc proc;
  intptr_t initParam;
};

// The system's procedure for every dialog: hands each message to the runtime's procedure.
// Messages that come before WM_INITDIALOG (WM_SETFONT and the like) have no procedure yet.
INT_PTR CALLBACK dialogThunk(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* call = reinterpret_cast<DialogCall*>(lParam);
    USER32(SetWindowLongPtrW)(hwnd, DWLP_USER, lParam);
    return call->proc(windowOf(hwnd), message, wParam, call->initParam) ? TRUE : FALSE;
  }
  auto* call = reinterpret_cast<DialogCall*>(USER32(GetWindowLongPtrW)(hwnd, DWLP_USER));
  if (!call) return FALSE;
  return call->proc(windowOf(hwnd), message, wParam, lParam) ? TRUE : FALSE;
}

// The hidden window's procedure.
LRESULT CALLBACK mainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      USER32(PostQuitMessage)(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      USER32(BeginPaint)(hwnd, &ps);
      USER32(EndPaint)(hwnd, &ps);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kCommandDestroy) {
        USER32(DestroyWindow)(hwnd);
        return 0;
      }
      break;
    default:
      break;
  }
  return USER32(DefWindowProcW)(hwnd, message, wParam, lParam);
}

// Keeps COM initialised on this thread for a scope (the folder browser needs it).
class ComScope {
 public:
  ComScope()
      : ok_(SUCCEEDED(QX_SYSTEM_CALL(ole32, CoInitializeEx)(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (ok_) QX_SYSTEM_CALL(ole32, CoUninitialize)();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

}  // namespace

Win32Ui::Win32Ui(void* instance) : instance_(instance) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  QX_SYSTEM_CALL(comctl32, InitCommonControlsEx)(&controls);
}

intptr_t Win32Ui::dialogBox(const DialogTemplate& tpl, Window owner, DialogProc proc,
                            intptr_t initParam) {
  if (!proc) return kDialogFailed;
  DialogCall call = {proc, initParam};
  return USER32(DialogBoxParamW)(static_cast<HINSTANCE>(instance_), MAKEINTRESOURCEW(tpl.id),
                                 hwndOf(owner), dialogThunk, reinterpret_cast<LPARAM>(&call));
}

bool Win32Ui::endDialog(Window dialog, intptr_t result) {
  HWND hwnd = liveWindow(dialog);
  return hwnd && USER32(EndDialog)(hwnd, result);
}

bool Win32Ui::setItemText(Window dialog, int id, const std::string& text) {
  HWND item = itemOf(dialog, id);
  return item && USER32(SetWindowTextW)(item, wide(text).c_str());
}

bool Win32Ui::getItemText(Window dialog, int id, size_t maxChars, std::string* text) {
  text->clear();
  HWND item = itemOf(dialog, id);
  if (!item) return false;
  std::wstring w(static_cast<size_t>(USER32(GetWindowTextLengthW)(item)) + 1, L'\0');
  w.resize(static_cast<size_t>(USER32(GetWindowTextW)(item, w.data(), static_cast<int>(w.size()))));
  std::string utf8;
  if (!platform::win32::toUtf8(w.c_str(), &utf8)) return true;
  *text = cutUtf8(utf8, maxChars);
  return true;
}

bool Win32Ui::setWindowText(Window window, const std::string& text) {
  HWND hwnd = liveWindow(window);
  return hwnd && USER32(SetWindowTextW)(hwnd, wide(text).c_str());
}

bool Win32Ui::enableItem(Window dialog, int id, bool enable) {
  HWND item = itemOf(dialog, id);
  if (!item) return false;
  USER32(EnableWindow)(item, enable ? TRUE : FALSE);
  return true;
}

bool Win32Ui::isItemEnabled(Window dialog, int id) {
  HWND item = itemOf(dialog, id);
  return item && USER32(IsWindowEnabled)(item);
}

bool Win32Ui::setProgressPos(Window dialog, int id, uint32_t pos) {
  HWND item = itemOf(dialog, id);
  if (!item) return false;
  USER32(SendMessageW)(item, PBM_SETPOS, std::min(pos, kProgressMax), 0);
  return true;
}

int Win32Ui::messageBox(Window owner, const std::string& text, const std::string& title,
                        uint32_t type) {
  return USER32(MessageBoxW)(liveWindow(owner), wide(text).c_str(), wide(title).c_str(), type);
}

bool Win32Ui::browseForFolder(Window owner, const std::string& title, std::string* path) {
  ComScope com;
  const std::wstring wideTitle = wide(title);
  wchar_t displayName[MAX_PATH];
  BROWSEINFOW info = {};
  info.hwndOwner = liveWindow(owner);
  info.pszDisplayName = displayName;
  info.lpszTitle = wideTitle.c_str();
  PIDLIST_ABSOLUTE chosen = QX_SYSTEM_CALL(shell32, SHBrowseForFolderW)(&info);
  if (!chosen) return false;
  wchar_t folder[MAX_PATH];
  const bool hasPath = QX_SYSTEM_CALL(shell32, SHGetPathFromIDListW)(chosen, folder);
  QX_SYSTEM_CALL(ole32, CoTaskMemFree)(chosen);
  std::string utf8;
  if (!hasPath || !platform::win32::toUtf8(folder, &utf8)) return false;
  *path = utf8;
  return true;
}

Window Win32Ui::createMainWindow(const std::string& className, const std::string& title) {
  const std::wstring wideClass = wide(className);
  HINSTANCE instance = static_cast<HINSTANCE>(instance_);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = mainWindowProc;
  wc.hInstance = instance;
  wc.hCursor = USER32(LoadCursorW)(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = wideClass.c_str();
  // A second registration in the same process fails harmlessly: the class is already there.
  USER32(RegisterClassExW)(&wc);
  HWND hwnd =
      USER32(CreateWindowExW)(0, wideClass.c_str(), wide(title).c_str(), WS_POPUP, CW_USEDEFAULT, 0,
                              CW_USEDEFAULT, 0, nullptr, nullptr, instance, nullptr);
  return windowOf(hwnd);
}

bool Win32Ui::destroyWindow(Window window) {
  HWND hwnd = liveWindow(window);
  return hwnd && USER32(DestroyWindow)(hwnd);
}

void Win32Ui::postQuitMessage(int exitCode) { USER32(PostQuitMessage)(exitCode); }

int Win32Ui::runMessageLoop() {
  MSG msg;
  BOOL got;
  while ((got = USER32(GetMessageW)(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) return 0;
    USER32(TranslateMessage)(&msg);
    USER32(DispatchMessageW)(&msg);
  }
  return static_cast<int>(msg.wParam);
}

bool Win32Ui::getWindowRect(Window window, Rect* rect) {
  HWND hwnd = liveWindow(window);
  RECT r;
  if (!hwnd || !USER32(GetWindowRect)(hwnd, &r)) return false;
  *rect = {r.left, r.top, r.right, r.bottom};
  return true;
}

bool Win32Ui::getDesktopRect(Rect* rect) {
  RECT r;
  if (!USER32(GetWindowRect)(USER32(GetDesktopWindow)(), &r)) return false;
  *rect = {r.left, r.top, r.right, r.bottom};
  return true;
}

bool Win32Ui::moveWindow(Window window, int32_t x, int32_t y) {
  HWND hwnd = liveWindow(window);
  return hwnd && USER32(SetWindowPos)(hwnd, nullptr, x, y, 0, 0,
                                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool Win32Ui::loadString(uint32_t id, std::string* text) {
  wchar_t buffer[kStringChars];
  if (USER32(LoadStringW)(static_cast<HINSTANCE>(instance_), id, buffer, kStringChars) <= 0)
    return false;
  return platform::win32::toUtf8(buffer, text);
}

}  // namespace qx::ui
