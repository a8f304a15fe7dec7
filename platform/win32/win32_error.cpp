// Last error and its text on Windows: GetLastError, SetLastError and FormatMessageA.
#include <windows.h>

#include "platform/platform.h"

namespace qx::platform {

uint32_t lastError() { return GetLastError(); }

void setLastError(uint32_t code) { SetLastError(code); }

std::string errorText(uint32_t code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = n && text ? std::string(text, n) : "Unknown error " + std::to_string(code);
  if (text) LocalFree(text);
  // The system's texts end in a line break (and some in ". "): the callers want the sentence.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

}  // namespace qx::platform
