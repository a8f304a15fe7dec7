// Drives the real dialogs of another process, as a person at the screen would: starts a
// program, finds its dialogs (class "#32770") by title once they are visible (a dialog exists
// before its procedure has handled WM_INITDIALOG, and is shown only after that), reads and sets
// control texts with WM_GETTEXT / WM_SETTEXT, presses buttons with a posted WM_COMMAND (the
// press may start a long run in the other process; a post does not wait for it) and reads a
// progress bar's position. Works without a display under Wine's null graphics driver.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

namespace qx::testkit {

// Generous: under load a Wine process can take seconds to start.
constexpr DWORD kDialogTimeoutMs = 60000;
constexpr DWORD kPollMs = 50;

// A started program; ended (terminated if still running) with the object.
class DrivenProgram {
 public:
  // Starts `commandLine` (the program's path first, quoted) in `folder` (empty: ours).
  explicit DrivenProgram(const std::wstring& commandLine, const std::wstring& folder = L"") {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    std::wstring line = commandLine;
    started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              folder.empty() ? nullptr : folder.c_str(), &si, &info_) != 0;
  }
  ~DrivenProgram() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 99);
      WaitForSingleObject(info_.hProcess, kDialogTimeoutMs);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;

  bool started() const { return started_; }

  // The visible dialog of this process titled `title`, waited for; null after the timeout.
  HWND waitForDialog(const std::wstring& title) const {
    for (DWORD waited = 0; waited < kDialogTimeoutMs; waited += kPollMs) {
      Search s{info_.dwProcessId, title, nullptr};
      EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&s));
      if (s.found) return s.found;
      if (WaitForSingleObject(info_.hProcess, kPollMs) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
  }

  // The exit code once the program has ended; -1 when it is still running after the timeout.
  long exitCode() const {
    if (WaitForSingleObject(info_.hProcess, kDialogTimeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  struct Search {
    DWORD pid;
    std::wstring title;
    HWND found;
  };
  static BOOL CALLBACK matchDialog(HWND hwnd, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[16];
    if (pid != s->pid || !IsWindowVisible(hwnd) || !GetClassNameW(hwnd, cls, 16) ||
        std::wstring(cls) != L"#32770") {
      return TRUE;
    }
    wchar_t text[256];
    if (GetWindowTextW(hwnd, text, 256) >= 0 && s->title == text) {
      s->found = hwnd;
      return FALSE;
    }
    return TRUE;
  }

  PROCESS_INFORMATION info_ = {};
  bool started_ = false;
};

// The text of control `id` of `dialog` ("<none>" when there is no such control).
inline std::wstring itemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return L"<none>";
  wchar_t text[1024] = {};
  SendMessageW(item, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

// The dialog's caption.
inline std::wstring captionOf(HWND dialog) {
  wchar_t text[256] = {};
  SendMessageW(dialog, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  return text;
}

inline void setItemText(HWND dialog, int id, const std::wstring& text) {
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Presses button `id` as a click does.
inline void press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The close box of the title bar.
inline void closeBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

inline int progressPos(HWND dialog, int id) {
  return static_cast<int>(SendMessageW(GetDlgItem(dialog, id), PBM_GETPOS, 0, 0));
}

// Waits until control `id` of `dialog` reads `text`; false after the timeout.
inline bool waitForItemText(HWND dialog, int id, const std::wstring& text) {
  for (DWORD waited = 0; waited < kDialogTimeoutMs; waited += kPollMs) {
    if (itemText(dialog, id) == text) return true;
    Sleep(kPollMs);
  }
  return false;
}

}  // namespace qx::testkit
