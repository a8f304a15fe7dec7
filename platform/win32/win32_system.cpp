// Run-time binding of system functions.
#include "platform/win32/win32_system.h"

#include <cstdlib>
#include <string>

namespace qx::platform::win32 {

namespace {

// The DLL `dll` from the system folder, by its full path: never found anywhere else, even on a
// Windows whose loader knows no search restrictions.
HMODULE systemModule(const wchar_t* dll) {
  if (HMODULE loaded = GetModuleHandleW(dll)) return loaded;
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder) + L"\\" + dll;
  return LoadLibraryW(path.c_str());
}

}  // namespace

FARPROC systemProc(const wchar_t* dll, const char* name) {
  HMODULE module = systemModule(dll);
  FARPROC proc = module ? GetProcAddress(module, name) : nullptr;
  if (!proc) std::abort();
  return proc;
}

}  // namespace qx::platform::win32
