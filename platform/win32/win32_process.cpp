// Starting the setup program on Windows: ShellExecuteExA (ShellExecuteExW when a name has no
// form in the ANSI code page) in the work folder, then WaitForSingleObject on its process.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"

namespace qx::platform {
namespace {

bool isAbsolute(const std::string& path) {
  bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
  bool drive = path.size() >= 2 && path[1] == ':';
  return rooted || drive;
}

// The program's path: relative names are taken in the work folder, as the program starts there.
std::string resolve(const char* program, const char* workDir) {
  std::string path = program;
  if (!isAbsolute(path) && workDir && *workDir) {
    std::string dir = workDir;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    path = dir + path;
  }
  return path;
}

// No error box of the shell's own: the caller reports a failed start, and a silent run must
// never wait for a click.
constexpr ULONG kLaunchMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;

// Starts `file` through the shell with the 8-bit (Info = SHELLEXECUTEINFOA) or the wide
// (SHELLEXECUTEINFOW) call; *process receives the started program's process handle, or null
// when the shell started none (a document handed to a running program).
template <typename Info, typename Char>
bool launch(BOOL(WINAPI* shellExecute)(Info*), const std::basic_string<Char>& file,
            const std::basic_string<Char>& params, const std::basic_string<Char>& dir,
            HANDLE* process) {
  Info info = {};
  info.cbSize = sizeof info;
  info.fMask = kLaunchMask;
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
  info.nShow = SW_SHOW;
  if (!shellExecute(&info)) return false;
  *process = info.hProcess;
  return true;
}

bool launchWide(const std::string& file, const std::string& params, const std::string& dir,
                HANDLE* process) {
  std::wstring f, p, d;
  if (!win32::toWide(file.c_str(), &f) || !win32::toWide(params.c_str(), &p) ||
      !win32::toWide(dir.c_str(), &d)) {
    return false;
  }
  return launch(QX_SYSTEM_CALL(shell32, ShellExecuteExW), f, p, d, process);
}

}  // namespace

bool runProgramAndWait(const char* utf8Program, const char* params, const char* workDir,
                       uint32_t* exitCode) {
  std::string file = resolve(utf8Program, workDir);
  std::string ansiFile, ansiParams, ansiDir;
  bool ansiOk = win32::toAnsi(file.c_str(), &ansiFile) &&
                win32::toAnsi(params ? params : "", &ansiParams) &&
                win32::toAnsi(workDir ? workDir : "", &ansiDir);
  HANDLE process = nullptr;
  bool started = ansiOk ? launch(QX_SYSTEM_CALL(shell32, ShellExecuteExA), ansiFile, ansiParams,
                                 ansiDir, &process)
                        : launchWide(file, params ? params : "", workDir ? workDir : "", &process);
  if (!started) return false;
  DWORD code = 0;
  if (process) {
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
  }
  if (exitCode) *exitCode = code;
  return true;
}

}  // namespace qx::platform
