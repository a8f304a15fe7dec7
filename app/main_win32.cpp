// qxsfx.exe, the self-extractor stub on Windows: a GUI program (no console) whose dialogs come
// from its own resources. A self-extractor is this program with a payload appended.
#include <windows.h>

#include <string>

#include "app/app_main.h"
#include "platform/platform.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_ui.h"

namespace {

// DLLs are loaded from the system folder only. A self-extractor usually runs from a Downloads
// folder, where anyone's "version.dll" may lie next to it; without this a system DLL that loads
// such a library by name would take that one. Resolved at run time: Windows 7 has the call only
// with an update.
void restrictDllSearch() {
  using SetDirs = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDirs = reinterpret_cast<SetDirs>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDirs) {
    setDirs(LOAD_LIBRARY_SEARCH_SYSTEM32);
  } else {
    // Without the call, at least the current folder leaves the search path.
    SetDllDirectoryW(L"");
  }
}

// The command line after the program's name, as UTF-8: the name ends at the closing quote when
// it starts with one, else at the first blank or tab.
std::string argumentText() {
  const wchar_t* p = GetCommandLineW();
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  std::string utf8;
  if (!qx::platform::win32::toUtf8(p, &utf8)) utf8.clear();
  return utf8;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  restrictDllSearch();
  const std::string text = argumentText();
  qx::CommandArgs args;
  args.text = text.c_str();
  std::string exePath;
  const bool known = qx::platform::ownExecutablePath(&exePath);

  qx::ui::Win32Ui dialogs(instance);
  qx::ui::ScopedBackend backend(&dialogs);
  return qx::runStub("qxsfx", known ? exePath.c_str() : nullptr, args);
}
