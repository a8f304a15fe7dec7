// A setup program for the self-extractor tests: waits a moment (so a stub that does not wait
// for it would end first), then writes "probe.txt" into its current folder holding that folder
// and its parameters, one per line, in UTF-8. Answers exit code 0.
// "--load NAME" instead loads the library NAME the way an unprotected program does (by name,
// with the default search order) and answers 0 when it was found.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--load") return LoadLibraryW(argv[2]) ? 0 : 1;
  Sleep(1500);
  wchar_t folder[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, folder);
  FILE* out = _wfopen(L"probe.txt", L"wb");
  if (!out) return 3;
  std::fprintf(out, "%s\n", utf8(folder).c_str());
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", utf8(argv[i]).c_str());
  std::fclose(out);
  return 0;
}
