// The entry flow.
#include "app/app_main.h"

#include "app/dialogs.h"
#include "app/extraction_run.h"
#include "app/integrity_check.h"
#include "app/resources.h"
#include "app/settings.h"

namespace qx {

namespace {

// The hidden window's title and class name (string resources of 100 characters at most).
std::string stringResource(uint32_t id) {
  const char* text = findStringResource(id);
  return text ? text : "";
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

}  // namespace qx
