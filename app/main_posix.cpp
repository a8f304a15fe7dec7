// qxsfx, the self-extractor stub on POSIX. A self-extractor is this program with a payload
// appended; it reads the payload from its own file. The shell has already split and unquoted
// the arguments, so each one is one token of the option walk (a folder with blanks works); the
// dialogs are drawn on the terminal, or answered line by line from piped standard input.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_main.h"
#include "platform/platform.h"
#include "platform/ui_terminal.h"

namespace {

// The only options of a self-extractor are the two the payload's run understands; --help is the
// POSIX courtesy on top, answered before any payload is read.
constexpr const char* kUsage =
    "Usage: %s [-unzipDir FOLDER] [-log FILE]\n"
    "A self-extracting archive: it unpacks the files it carries and starts their setup program.\n"
    "  -unzipDir FOLDER  extract into FOLDER (created when missing)\n"
    "  -log FILE         write a log of the run to FILE\n"
    "Option names ignore case. With standard input piped, the dialogs read their answers from it\n"
    "line by line (folder, then password).\n"
    "Exit codes: 0 after the main dialog, 1 after a successful silent run, 2 after a failed one.\n";

// Only as the first argument: later ones may be the values of -unzipDir or -log.
bool asksForHelp(int argc, char** argv) {
  return argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::printf(kUsage, argc > 0 ? argv[0] : "qxsfx");
    return 0;
  }
  qx::ui::TerminalUi terminal;
  qx::ui::ScopedBackend backend(&terminal);

  qx::CommandArgs args;
  for (int i = 1; i < argc; ++i) args.tokens.emplace_back(argv[i]);

  std::string exePath;
  const bool known = qx::platform::ownExecutablePath(&exePath);
  return qx::appMain(known ? exePath.c_str() : nullptr, args);
}
