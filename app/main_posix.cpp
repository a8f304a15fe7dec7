// qxsfx, the self-extractor stub on POSIX. A self-extractor is this program with a payload
// appended; it reads the payload from its own file. The shell has already split and unquoted
// the arguments, so each one is one token of the option walk (a folder with blanks works); the
// dialogs are drawn on the terminal, or answered line by line from piped standard input.
#include <csignal>
#include <cstddef>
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
  const qx::OwnOptions own = qx::parseOwnOptions(args);
  switch (own.action) {
    case qx::OwnOption::kHelp:
      qx::printUsage(stdout, program);
      return 0;
    case qx::OwnOption::kVersion:
      qx::printVersion(stdout);
      return 0;
    case qx::OwnOption::kUnknown:
      std::fprintf(stderr, "%s: %s\n", program, own.error.c_str());
      qx::printUsage(stderr, program);
      return qx::kExitFailed;
    default:
      break;
  }
  if (!qx::supplyPassword(own)) return qx::kExitFailed;
  if (own.action == qx::OwnOption::kList) return qx::listSelfExtractor(exe, stdout);
  if (own.action == qx::OwnOption::kCheck) return qx::checkSelfExtractor(exe, stdout);
  args.tokens.erase(args.tokens.begin(), args.tokens.begin() + std::ptrdiff_t(own.numTokens));
  return qx::appMain(exe, args, own.noExec);
}
