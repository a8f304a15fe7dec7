// qxsfx, the self-extractor stub on POSIX. A self-extractor is this program with a payload
// appended; it reads the payload from its own file. The shell has already split and unquoted
// the arguments, so each one is one token of the option walk (a folder with blanks works); the
// dialogs are drawn on the terminal, or answered line by line from piped standard input.
#include <csignal>
#include <string>

#include "app/app_main.h"
#include "platform/platform.h"
#include "platform/ui_terminal.h"

int main(int argc, char** argv) {
  // A closed output (`./app.run | head`) must not kill the run between two files: a write to
  // it fails and the run goes on. The setup program gets the default action back.
  std::signal(SIGPIPE, SIG_IGN);
  const char* program = argc > 0 ? argv[0] : "qxsfx";

  qx::CommandArgs args;
  for (int i = 1; i < argc; ++i) args.tokens.emplace_back(argv[i]);
  std::string exePath;
  const bool known = qx::platform::ownExecutablePath(&exePath);

  qx::ui::TerminalUi terminal;
  qx::ui::ScopedBackend backend(&terminal);
  return qx::runStub(program, known ? exePath.c_str() : nullptr, args);
}
