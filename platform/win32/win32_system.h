// System functions outside kernel32, bound at their first use instead of imported at start.
// A DLL in a program's import table is loaded before the program's first instruction, and its
// own imports are then searched in the program's folder first: a self-extractor run from a
// Downloads folder would load whatever "version.dll" lies there. Bound at run time, after the
// search has been restricted to the system folder, every DLL comes from there.
//
//   QX_SYSTEM_CALL(user32, GetDlgItem)(dialog, id)
//
// calls GetDlgItem of user32.dll with the type of its declaration in <windows.h>; the lookup is
// made once per call site.
#pragma once

#include <windows.h>

namespace qx::platform::win32 {

// The address of `name` in the system DLL `dll` (e.g. L"user32.dll"), loaded from the system
// folder. Ends the program when there is none: a Windows without user32 cannot be helped.
// Requires: the DLL search has been restricted (WinMain), or the program is not a stub.
FARPROC systemProc(const wchar_t* dll, const char* name);

template <typename F>
F systemFunction(const wchar_t* dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(systemProc(dll, name)));
}

}  // namespace qx::platform::win32

// Two levels, so that a name that is a macro (GetWindowLongPtrW is GetWindowLongW on 32-bit
// Windows) is looked up by what it stands for.
#define QX_SYSTEM_CALL(dll, fn) QX_SYSTEM_CALL_EXPANDED(dll, fn)
#define QX_SYSTEM_CALL_EXPANDED(dll, fn)                                              \
  ([] {                                                                               \
    static const auto bound =                                                         \
        ::qx::platform::win32::systemFunction<decltype(&::fn)>(L"" #dll ".dll", #fn); \
    return bound;                                                                     \
  }())
