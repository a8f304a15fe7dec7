// The entry flow.
#include "app/app_main.h"

#include <cstdio>

#include "app/dialogs.h"
#include "app/extraction_run.h"
#include "app/integrity_check.h"
#include "app/own_options.h"
#include "app/resources.h"
#include "app/settings.h"

namespace qx {

namespace {

// The hidden window's title and class name (string resources of 100 characters at most): from
// the program's compiled resources when it has them, else from the tables.
std::string stringResource(uint32_t id) {
  std::string loaded;
  if (ui::loadString(id, &loaded)) return loaded;
  const char* text = findStringResource(id);
  return text ? text : "";
}

// Takes the first argument off: the first token, or the first blank-separated word of the text.
void dropFirstArgument(CommandArgs* args) {
  if (args->text) {
    const char* p = args->text;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p && *p != ' ' && *p != '\t') ++p;
    args->text = p;
  } else if (!args->tokens.empty()) {
    args->tokens.erase(args->tokens.begin());
  }
}

}  // namespace

void registerMainClass() {}

int initInstance(const char* exePath, const CommandArgs& args) {
  FrontEnd& fe = frontEnd();
  const ui::Window window =
      ui::createMainWindow(stringResource(kStringClassName), stringResource(kStringProductName));
  if (window == ui::kNoWindow) {
    fe.failed = true;
    return 0;
  }

  readPayloadConfiguration(window, exePath);
  if (args.text) {
    parseCommandLine(args.text);
  } else {
    parseCommandTokens(args.tokens);
  }
  const Settings& s = fe.settings;
  logLine("No Interface = %d\n", s.noInterface ? 1 : 0);
  if (!checkBeforeWriting(window)) {
    closeLog();
    return 0;
  }

  if (chooseRunMode() == RunMode::kInteractive) {
    showMainDialog(window);
    return 1;
  }
  const RunResult result = runExtraction(ui::kNoWindow);
  closeLog();
  // Telling a failed run "Finished." would report it as a success.
  if (result == RunResult::kCompleted && s.finishNotifier) showFinishedDialog(window);
  return 0;
}

int appMain(const char* exePath, const CommandArgs& args, bool noExec) {
  registerMainClass();
  FrontEnd& fe = frontEnd();
  fe.noExec = noExec;
  if (initInstance(exePath, args) == 0) {
    return fe.failed ? kExitFailed : kExitAfterSilentRun;
  }
  ui::runMessageLoop();
  return fe.failed ? kExitFailed : kExitAfterMainDialog;
}

int runStub(const char* program, const char* exePath, CommandArgs args) {
  const OwnOptions own = parseOwnOptions(args);
  switch (own.action) {
    case OwnOption::kHelp:
      printUsage(stdout, program);
      return 0;
    case OwnOption::kVersion:
      printVersion(stdout);
      return 0;
    case OwnOption::kUnknown:
      std::fprintf(stderr, "%s: %s\n", program, own.error.c_str());
      printUsage(stderr, program);
      return kExitFailed;
    default:
      break;
  }
  if (!supplyPassword(own)) return kExitFailed;
  if (own.action == OwnOption::kList) return listSelfExtractor(exePath, stdout);
  if (own.action == OwnOption::kCheck) return checkSelfExtractor(exePath, stdout);
  for (size_t i = 0; i < own.numTokens; ++i) dropFirstArgument(&args);
  return appMain(exePath, args, own.noExec);
}

}  // namespace qx
