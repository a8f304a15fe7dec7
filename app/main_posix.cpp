// qxsfx, the self-extractor stub on POSIX. A self-extractor is this program with a payload
// appended; it reads the payload from its own file. The shell has already split and unquoted
// the arguments, so each one is one token of the option walk (a folder with blanks works); the
// dialogs are drawn on the terminal, or answered line by line from piped standard input.
#include <csignal>
#include <cstdio>
#include <string>

#include "app/app_main.h"
#include "app/own_options.h"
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
  const char* exe = known ? exePath.c_str() : nullptr;

  qx::ui::TerminalUi terminal;
  qx::ui::ScopedBackend backend(&terminal);
  const qx::OwnOption option = qx::ownOptionOf(args);
  switch (option) {
    case qx::OwnOption::kHelp:
      qx::printUsage(stdout, program);
      return 0;
    case qx::OwnOption::kVersion:
      qx::printVersion(stdout);
      return 0;
    case qx::OwnOption::kUnknown:
      qx::printUsage(stderr, program);
      return qx::kExitFailed;
    case qx::OwnOption::kList:
      return qx::listSelfExtractor(exe, stdout);
    case qx::OwnOption::kCheck:
      return qx::checkSelfExtractor(exe, stdout);
    case qx::OwnOption::kNoExec:
    case qx::OwnOption::kNone:
      break;
  }
  const bool noExec = option == qx::OwnOption::kNoExec;
  if (noExec) args.tokens.erase(args.tokens.begin());
  return qx::appMain(exe, args, noExec);
}
