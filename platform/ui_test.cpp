// The dialog runtime: message delivery and control state, the scripted backend, and the
// terminal backend driven through pipes (and a pseudo-terminal for the silent password prompt).
#include "platform/ui.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ui_scripted.h"
#include "platform/ui_terminal.h"

namespace qx::ui {
namespace {

// ---- A small dialog and its procedures --------------------------------------------------------

constexpr int kGo = 10;       // default button
constexpr int kField = 20;    // edit field
constexpr int kBar = 30;      // progress bar
constexpr int kStatus = 40;   // label, empty until Go
constexpr int kOkOnly = 50;   // the default button of the dialog without Cancel
// These ids are the script keys and the <dialog> number in recorded lines, for example "open 7".
constexpr uint32_t kFolderDialog = 7;
constexpr uint32_t kNoticeDialog = 8;
constexpr uint32_t kSecretDialog = 9;

// Order matters to the terminal backend. "Folder:" sits right before the edit field and so becomes
// its prompt, while "Intro text" is printed as a label. The progress bar's text is never printed,
// and the empty status label stays unprinted until Go sets it.
constexpr ControlTemplate kFolderControls[] = {
    {ControlKind::kDefPushButton, kGo, "Go", 100, 5, 40, 14, kBsDefPushButton, 0},
    {ControlKind::kPushButton, kIdCancel, "Close", 100, 22, 40, 14, kBsPushButton, 0},
    {ControlKind::kStaticText, kIdNone, "Intro text", 5, 5, 90, 10, kSsLeft, 0},
    {ControlKind::kStaticText, kIdNone, "Folder:", 5, 20, 90, 10, kSsLeft, 0},
    {ControlKind::kEdit, kField, "", 5, 32, 90, 12, kEsAutoHScroll, 0},
    {ControlKind::kProgressBar, kBar, "Progress1", 5, 50, 140, 10, 0, 0},
    {ControlKind::kStaticText, kStatus, "", 5, 62, 90, 10, kSsCenter, 0},
};
// Its 150 by 80 size is what WindowGeometryForCentring reads back as the window's width and
// height.
constexpr DialogTemplate kFolderTpl = {kFolderDialog, "Folder test", 150, 80, kWsPopup, "MS Sans Serif",
                                       8, kFolderControls, std::size(kFolderControls)};

// No edit field and no control 2, like a notice that only OK or the close box ends.
constexpr ControlTemplate kNoticeControls[] = {
    {ControlKind::kDefPushButton, kOkOnly, "OK", 100, 30, 40, 14, kBsDefPushButton, 0},
    {ControlKind::kStaticText, kIdNone, "All done.", 5, 5, 90, 20, kSsLeft, 0},
};
constexpr DialogTemplate kNoticeTpl = {kNoticeDialog, "Notice", 150, 50, kWsPopup, "MS Sans Serif",
                                       8, kNoticeControls, std::size(kNoticeControls)};

// kHintNoEcho on the field makes the terminal backend turn echo off while it reads this prompt.
// "Password:" directly precedes the field, so it becomes the prompt text.
constexpr ControlTemplate kSecretControls[] = {
    {ControlKind::kDefPushButton, kIdOk, "OK", 100, 5, 40, 14, kBsDefPushButton, 0},
    {ControlKind::kPushButton, kIdCancel, "Cancel", 100, 22, 40, 14, kBsPushButton, 0},
    {ControlKind::kStaticText, kIdNone, "Password:", 5, 5, 90, 10, kSsLeft, 0},
    {ControlKind::kEdit, kField, "", 5, 20, 90, 12, kEsAutoHScroll, kHintNoEcho},
};
constexpr DialogTemplate kSecretTpl = {kSecretDialog, "Secret", 150, 40, kWsPopup, "MS Sans Serif",
                                       8, kSecretControls, std::size(kSecretControls)};

// What the procedures saw and read; reset by each test.
struct Seen {
  // Only the three message kinds that note() handles are listed here; any other message leaves no
  // trace.
  std::vector<std::string> messages;  // "init <lParam>", "command <id>", "sys <wParam>"
  std::string folder;                 // the field as read by Go (1,023 characters at most)
  Window window = kNoWindow;          // the dialog's handle, kept after it closed
  std::string initialFolder = "/init";
  bool openSecretOnGo = false;        // Go shows the secret dialog first
  intptr_t secretResult = 0;
};
// The procedures are plain function pointers or captureless lambdas and cannot carry state, so
// they share this global. SetUp resets it, and table-driven tests reset it again for each case.
Seen gSeen;

void note(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMsgInitDialog: gSeen.messages.push_back("init " + std::to_string(lParam)); break;
    case kMsgCommand: gSeen.messages.push_back("command " + std::to_string(commandId(wParam))); break;
    case kMsgSysCommand: gSeen.messages.push_back("sys " + std::to_string(wParam)); break;
  }
}

// Like a main dialog: Go reads the field, disables itself, fills the bar and the status.
bool folderProc(Window dlg, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  note(message, wParam, lParam);
  // Setting the field during init produces the "text 7 20 /init" line and the "[/init]" shown in
  // terminal prompts.
  if (message == kMsgInitDialog) {
    gSeen.window = dlg;
    setItemText(dlg, kField, gSeen.initialFolder);
    return true;
  }
  // The order is relied on. The field is read first, then Go disables itself, so a second press is
  // refused and the terminal's next prompt offers Close. The optional nested dialog runs before
  // the bar moves, so its lines fall between "enable" and "progress".
  if (message == kMsgCommand && commandId(wParam) == kGo) {
    getItemText(dlg, kField, 1023, &gSeen.folder);
    enableItem(dlg, kGo, false);
    if (gSeen.openSecretOnGo) {
      // This starts a second modal run inside the outer Go handler. The outer dialogBox resumes
      // only after the secret dialog has ended.
      gSeen.secretResult = dialogBox(kSecretTpl, dlg, [](Window d, uint32_t m, uintptr_t w, intptr_t) {
        if (m == kMsgCommand && (commandId(w) == kIdOk || commandId(w) == kIdCancel)) {
          return endDialog(d, commandId(w));
        }
        // True only for init; every other unhandled message falls back to default handling.
        return m == kMsgInitDialog;
      }, 0);
    }
    setProgressPos(dlg, kBar, 10);
    setProgressPos(dlg, kBar, 100);
    setItemText(dlg, kStatus, "Done!");
    return true;
  }
  if (message == kMsgCommand && commandId(wParam) == kIdCancel) return endDialog(dlg, kIdCancel);
  // wParam is used unconverted as the result: kSysCommandClose, which the cases spell 0xF060 and
  // note() records as "sys 61536", since 0xF060 is 61536.
  if (message == kMsgSysCommand && wParam == kSysCommandClose) return endDialog(dlg, kSysCommandClose);
  return false;
}

// Like a finished dialog: OK and the close box end it, Esc (command 2) is not handled.
bool noticeProc(Window dlg, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  note(message, wParam, lParam);
  // Returning false for command 2 leaves Esc unhandled, so the dialog stays open.
  if (message == kMsgInitDialog) return true;
  if (message == kMsgCommand && commandId(wParam) == kOkOnly) return endDialog(dlg, kOkOnly);
  if (message == kMsgSysCommand && wParam == kSysCommandClose) return endDialog(dlg, kSysCommandClose);
  return false;
}

// Handles only command 2: the close box reaches it through the default handling.
bool cancelOnlyProc(Window dlg, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  note(message, wParam, lParam);
  // The unusual result 77 shows that the dialog ended here and not in some default path.
  if (message == kMsgCommand && commandId(wParam) == kIdCancel) return endDialog(dlg, 77);
  return false;
}

// Never ends its dialog.
bool stubbornProc(Window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  note(message, wParam, lParam);
  // Claiming every message without ever calling endDialog forces each backend to abandon the
  // dialog on its own.
  return true;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override { gSeen = Seen{}; }
};

using Lines = std::vector<std::string>;
using A = ScriptedUi;

// ---- The dialog manager, through the scripted backend -----------------------------------------

TEST_F(UiTest, ScriptedRunRecordsEverythingInOrder) {
  ScriptedUi ui;
  ScopedBackend scoped(&ui);
  // The second Go press comes after Go disabled itself, so it is refused. The Esc then ends the
  // dialog through folderProc's command-2 branch.
  ui.script(kFolderDialog, {A::type(kField, "/dest"), A::press(kGo), A::press(kGo), A::escape()});

  EXPECT_EQ(dialogBox(kFolderTpl, kNoWindow, folderProc, 42), kIdCancel);

  EXPECT_EQ(gSeen.folder, "/dest");
  // lParam 42 arrives with init, and the refused press never reaches the procedure.
  EXPECT_EQ(gSeen.messages, (Lines{"init 42", "command 10", "command 2"}));
  // "open" precedes the init-time text. The enable, progress and status lines are recorded inside
  // the first press, before the refusal. No "unscripted" line appears because Esc ended the
  // dialog.
  EXPECT_EQ(ui.lines(), (Lines{"open 7", "text 7 20 /init", "type 7 20 /dest", "press 7 10",
                               "enable 7 10 0", "progress 7 30 10", "progress 7 30 100",
                               "text 7 40 Done!", "press-refused 7 10", "esc 7", "end 7 2"}));
}

TEST_F(UiTest, WaysToCloseADialog) {
  struct Case {
    const char* name;
    const DialogTemplate* tpl;
    DialogProc proc;
    std::vector<ScriptedUi::Action> actions;
    intptr_t result;
    Lines messages;  // after init
  };
  // For the last two cases, an empty script goes straight to the close box. The stubborn procedure
  // swallows OK and then the close box ("sys 61536"), so the dialog is abandoned with
  // kDialogFailed.
  const Case cases[] = {
      {"close box", &kFolderTpl, folderProc, {A::closeBox()}, 0xF060, {"sys 61536"}},
      {"Esc", &kFolderTpl, folderProc, {A::escape()}, 2, {"command 2"}},
      {"Close button", &kFolderTpl, folderProc, {A::press(kIdCancel)}, 2, {"command 2"}},
      {"Esc ignored, then OK", &kNoticeTpl, noticeProc, {A::escape(), A::press(kOkOnly)}, kOkOnly,
       {"command 2", "command 50"}},
      {"close box unhandled becomes command 2", &kNoticeTpl, cancelOnlyProc, {A::closeBox()}, 77,
       {"sys 61536", "command 2"}},
      {"script runs out: close box", &kNoticeTpl, noticeProc, {}, 0xF060, {"sys 61536"}},
      {"procedure never ends: abandoned", &kNoticeTpl, stubbornProc, {A::press(kOkOnly)},
       kDialogFailed, {"command 50", "sys 61536"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case clears the procedures' record itself.
    gSeen = Seen{};
    // A fresh backend per case keeps leftover scripts of one case out of the next.
    ScriptedUi ui;
    ScopedBackend scoped(&ui);
    ui.script(c.tpl->id, c.actions);
    EXPECT_EQ(dialogBox(*c.tpl, kNoWindow, c.proc, 0), c.result);
    Lines expected = {"init 0"};
    expected.insert(expected.end(), c.messages.begin(), c.messages.end());
    EXPECT_EQ(gSeen.messages, expected);
  }
}

TEST_F(UiTest, NestedDialogTakesItsOwnScript) {
  ScriptedUi ui;
  ScopedBackend scoped(&ui);
  gSeen.openSecretOnGo = true;
  // Go opens the secret dialog from inside its handler. That dialog takes the script queued under
  // id 9, and the remaining Cancel press then goes to the folder dialog.
  ui.script(kFolderDialog, {A::press(kGo), A::press(kIdCancel)});
  ui.script(kSecretDialog, {A::type(kField, "pw"), A::press(kIdOk)});

  EXPECT_EQ(dialogBox(kFolderTpl, kNoWindow, folderProc, 0), kIdCancel);
  EXPECT_EQ(gSeen.secretResult, kIdOk);
  EXPECT_EQ(ui.linesStartingWith("open"), (Lines{"open 7", "open 9"}));
  // The inner dialog ends first, with 1 from OK, while the outer one is still open.
  EXPECT_EQ(ui.linesStartingWith("end"), (Lines{"end 9 1", "end 7 2"}));
}

TEST_F(UiTest, ControlStateAndStaleHandles) {
  ScriptedUi ui;
  ScopedBackend scoped(&ui);
  ui.script(kFolderDialog, {A::press(kIdCancel)});
  // "ab" + e-acute (2 bytes) + euro sign (3 bytes): cuts must not split a character.
  gSeen.initialFolder = "ab\xC3\xA9\xE2\x82\xAC";
  dialogBox(kFolderTpl, kNoWindow, [](Window dlg, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == kMsgInitDialog) {
      folderProc(dlg, m, w, l);
      struct Cut { size_t maxChars; const char* text; };
      // The limit counts bytes but never splits a character. With 3, é would fill bytes 3 and 4,
      // so only "ab" fits. With 6, the euro sign would need bytes 5 to 7, so the cut stops after
      // é.
      for (const Cut& c : {Cut{0, ""}, Cut{2, "ab"}, Cut{3, "ab"}, Cut{4, "ab\xC3\xA9"},
                           Cut{6, "ab\xC3\xA9"}, Cut{7, "ab\xC3\xA9\xE2\x82\xAC"},
                           Cut{100, "ab\xC3\xA9\xE2\x82\xAC"}}) {
        std::string got;
        EXPECT_TRUE(getItemText(dlg, kField, c.maxChars, &got));
        EXPECT_EQ(got, c.text) << "maxChars " << c.maxChars;
      }
      std::string none = "x";
      // An unknown id fails and still clears the output string.
      EXPECT_FALSE(getItemText(dlg, 999, 10, &none));
      EXPECT_EQ(none, "");
      EXPECT_FALSE(setProgressPos(dlg, kField, 5)) << "not a progress bar";
      EXPECT_TRUE(setProgressPos(dlg, kBar, 250));
      EXPECT_TRUE(isItemEnabled(dlg, kGo));
      EXPECT_TRUE(enableItem(dlg, kGo, false));
      EXPECT_FALSE(isItemEnabled(dlg, kGo));
      // Init is claimed here after folderProc has set the field; later messages go to folderProc,
      // and the scripted Cancel ends the dialog.
      return true;
    }
    return folderProc(dlg, m, w, l);
  }, 0);
  EXPECT_EQ(ui.linesStartingWith("progress"), (Lines{"progress 7 30 100"}));

  // The dialog has gone: its handle, still held (as the progress display holds it), is refused.
  ASSERT_NE(gSeen.window, kNoWindow);
  // After the dialog ended, its handle is refused by every call, including endDialog and
  // getWindowRect.
  EXPECT_FALSE(setProgressPos(gSeen.window, kBar, 50));
  EXPECT_FALSE(setItemText(gSeen.window, kStatus, "x"));
  EXPECT_FALSE(endDialog(gSeen.window, 1));
  Rect r;
  EXPECT_FALSE(getWindowRect(gSeen.window, &r));
}

TEST_F(UiTest, WindowGeometryForCentring) {
  ScriptedUi ui;
  ScopedBackend scoped(&ui);
  // Desktop left 10 and top 20, so the move below lands at 10+325=335 and 20+260=280.
  ui.setDesktopRect({10, 20, 810, 620});
  ui.script(kFolderDialog, {A::press(kIdCancel)});
  dialogBox(kFolderTpl, kNoWindow, [](Window dlg, uint32_t m, uintptr_t w, intptr_t l) {
    if (m == kMsgInitDialog) {
      Rect desk, win;
      EXPECT_TRUE(getDesktopRect(&desk));
      EXPECT_TRUE(getWindowRect(dlg, &win));
      EXPECT_EQ(win.right - win.left, 150);  // the template's size
      EXPECT_EQ(win.bottom - win.top, 80);
      EXPECT_TRUE(moveWindow(dlg, desk.left + 325, desk.top + 260));
      EXPECT_TRUE(getWindowRect(dlg, &win));
      EXPECT_EQ(win.left, 335);
      // The bottom is the new top plus the template height: 280 + 80 = 360.
      EXPECT_EQ(win.bottom, 360);  // size kept
      return true;
    }
    return folderProc(dlg, m, w, l);
  }, 0);
  // The move line carries the new left and top, not the offsets passed relative to the desktop.
  EXPECT_EQ(ui.linesStartingWith("move"), (Lines{"move 7 335 280"}));
}

TEST_F(UiTest, MessageBoxBrowseMainWindowAndQuit) {
  ScriptedUi ui;
  ScopedBackend scoped(&ui);
  Window main = createMainWindow("SELFEXTRACT", "Harvock");
  ASSERT_NE(main, kNoWindow);
  EXPECT_EQ(messageBox(main, "Failed to find marker.", "Error", kMbOk), kIdOk);

  // Two answers are queued. The third browse finds none and is cancelled, and `path` keeps
  // "/picked" through both failures.
  ui.queueBrowse(true, "/picked");
  ui.queueBrowse(false, "");
  std::string path = "/old";
  EXPECT_TRUE(browseForFolder(main, "Please select a folder.", &path));
  EXPECT_EQ(path, "/picked");
  EXPECT_FALSE(browseForFolder(main, "Please select a folder.", &path));
  EXPECT_FALSE(browseForFolder(main, "Please select a folder.", &path)) << "nothing queued";
  EXPECT_EQ(path, "/picked");

  // With no quit posted, the loop returns 0 at once instead of waiting.
  EXPECT_EQ(runMessageLoop(), 0) << "no quit posted";
  postQuitMessage(3);
  EXPECT_EQ(runMessageLoop(), 3);
  EXPECT_TRUE(destroyWindow(main));
  // A window can be destroyed only once.
  EXPECT_FALSE(destroyWindow(main));
  // Only the calls the scripted backend hooks leave lines. The message loop and destroyWindow add
  // none, and the three browse lines show that a failed browse is recorded too.
  EXPECT_EQ(ui.lines(), (Lines{"window SELFEXTRACT Harvock", "messagebox Error: Failed to find marker.",
                               "browse Please select a folder.", "browse Please select a folder.",
                               "browse Please select a folder.", "quit 3"}));
}

// With a null backend every entry point fails with its own failure value, and the procedure is
// never called, not even for init.
TEST_F(UiTest, WithoutBackendEverythingFails) {
  ScopedBackend none(nullptr);
  EXPECT_EQ(dialogBox(kFolderTpl, kNoWindow, folderProc, 0), kDialogFailed);
  EXPECT_EQ(messageBox(kNoWindow, "x", "y", kMbOk), 0);
  EXPECT_EQ(createMainWindow("c", "t"), kNoWindow);
  std::string path;
  EXPECT_FALSE(browseForFolder(kNoWindow, "t", &path));
  EXPECT_TRUE(gSeen.messages.empty());
}

// ---- The terminal backend ------------------------------------------------------------------------

// A terminal backend reading `input` from a pipe (whose write end is then closed) and writing
// to two pipes that the test reads afterwards.
class TerminalRun {
 public:
  // All input is written before the run and the write end is closed, so reads hit end of input
  // right after the text. Inputs must fit in the pipe's buffer, or this write would block.
  explicit TerminalRun(const std::string& input, int interactive = -1, int errTerminal = -1) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    inFd_ = in[0];
    outRead_ = out[0];
    errRead_ = err[0];
    outWrite_ = out[1];
    errWrite_ = err[1];
    // Passing -1 lets isatty decide, and since these are pipes the backend is neither interactive
    // nor a terminal unless a test forces it.
    ui_ = std::make_unique<TerminalUi>(
        TerminalUi::Streams{inFd_, outWrite_, errWrite_, interactive, errTerminal});
  }
  // finish() sets the closed write ends to -1, so they are not closed twice here.
  ~TerminalRun() {
    for (int fd : {inFd_, outRead_, errRead_, outWrite_, errWrite_}) {
      if (fd >= 0) close(fd);
    }
  }
  TerminalUi* ui() { return ui_.get(); }
  // Call once, after the run: what was written to each stream, and what input is left.
  void finish() {
    // The write ends must be closed first, or draining would block waiting for more output.
    close(outWrite_);
    close(errWrite_);
    outWrite_ = errWrite_ = -1;
    out = drain(outRead_);
    err = drain(errRead_);
    // readLine reads one byte at a time, so whatever follows the last consumed line is still in
    // the pipe.
    rest = drain(inFd_);
  }
  std::string out, err, rest;

 private:
  static std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
  }
  int inFd_, outRead_, errRead_, outWrite_, errWrite_;
  std::unique_ptr<TerminalUi> ui_;
};

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

TEST_F(UiTest, TerminalFolderPromptAnswersAndEnds) {
  struct Case {
    const char* name;
    const char* input;
    const char* folder;  // as read by Go; empty when Go was never pressed
    const char* rest;    // input left unread
  };
  // "Enter keeps the text": an empty answer types nothing, so Go reads the "/init" set at init.
  // With no final newline, "/dest" is still an answer, and the next prompt meets end of input. In
  // the last case "/b" only presses Close, because Go disabled itself.
  const Case cases[] = {
      {"answer typed", "/dest\n", "/dest", ""},
      {"Enter keeps the text", "\n", "/init", ""},
      {"CRLF answer", "/dest\r\n", "/dest", ""},
      {"end of input is Close", "", "", ""},
      {"answer without newline at end of input", "/dest", "/dest", ""},
      // After Go the default button is disabled: the next answer presses Close, and what
      // follows stays unread (for the setup program that inherits the input).
      {"disabled default: answer presses Close", "/a\n/b\nfor the setup\n", "/a",
       "for the setup\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSeen = Seen{};
    TerminalRun run(c.input);
    ScopedBackend scoped(run.ui());
    // Every case finishes by pressing Close (command 2), either through end of input or through
    // the disabled-default prompt.
    EXPECT_EQ(dialogBox(kFolderTpl, kNoWindow, folderProc, 0), kIdCancel);
    run.finish();
    EXPECT_EQ(gSeen.folder, c.folder);
    EXPECT_EQ(run.rest, c.rest);
    EXPECT_EQ(gSeen.messages.back(), "command 2");
    // "Folder:" is shown as the prompt rather than as a label line. "[/init]" is the field's
    // current text.
    EXPECT_TRUE(contains(run.out, "== Folder test ==\nIntro text\nFolder: [/init] ")) << run.out;
    EXPECT_FALSE(contains(run.out, "Progress1"));
    // The input is a pipe, so interactive resolves to false and the prompt carries no key hints.
    EXPECT_FALSE(contains(run.out, "Ctrl-D")) << "piped input gets no key hints";
  }
}

// A terminal gets the progress redrawn in place; a file or pipe only the first figure and 100,
// one line each, for the dialog's bar as for a task outside the dialogs.
TEST_F(UiTest, TerminalShowsChangesProgressAndDisabledDefault) {
  // The filled count is percent * 40 / 100: 10 gives 4 '#' and 36 '-'. The figure is padded to
  // three characters, " 10%".
  const std::string bar10 = "\rProgress: [" + std::string(4, '#') + std::string(36, '-') + "]  10%";
  const std::string bar100 = "\rProgress: [" + std::string(40, '#') + "] 100%";
  const std::string task30 = "\rChecking: [" + std::string(12, '#') + std::string(28, '-') + "]  30%";
  // This line alone ends in a newline, because showTaskProgress closes the line once it reaches
  // 100.
  const std::string task100 = "\rChecking: [" + std::string(40, '#') + "] 100%\n";
  struct Case {
    const char* name;
    int errTerminal;
    std::string err;
  } cases[] = {
      {"terminal", 1, task30 + task100 + bar10 + bar100 + "\n"},
      {"file", 0, "Checking:  30%\nChecking: 100%\nProgress:  10%\nProgress: 100%\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run("/dest\n", -1, c.errTerminal);
    ScopedBackend scoped(run.ui());
    for (uint32_t percent : {30u, 60u, 100u}) showTaskProgress("Checking", percent);
    dialogBox(kFolderTpl, kNoWindow, folderProc, 0);
    run.finish();
    // The input is piped, so readLine writes "\n" after each answer. That happens once after
    // "/dest" and once at end of input after the disabled-default prompt "Press Enter to Close.".
    EXPECT_EQ(run.out,
              "\n== Folder test ==\nIntro text\nFolder: [/init] \n"
              "Done!\nPress Enter to Close. \n");
    std::string expectedErr = c.err;
    if (c.errTerminal) {
      const std::string task60 =
          "\rChecking: [" + std::string(24, '#') + std::string(16, '-') + "]  60%";
      // A terminal receives every redrawn state. 60% gives 60*40/100 = 24 '#', drawn between the
      // 30% and 100% lines.
      expectedErr.insert(task30.size(), task60);
    }
    EXPECT_EQ(run.err, expectedErr);
  }
}

TEST_F(UiTest, TerminalDialogWithoutEditField) {
  struct Case {
    const char* name;
    const char* input;
    int interactive;
    intptr_t result;
    const char* rest;
  };
  // In the last case the notice has no control 2, so end of input falls back to the close box,
  // which noticeProc ends with 0xF060.
  const Case cases[] = {
      {"piped: OK pressed without reading", "keep\n", 0, kOkOnly, "keep\n"},
      {"terminal: waits for Enter", "\nkeep\n", 1, kOkOnly, "keep\n"},
      {"terminal: end of input is the close box", "", 1, 0xF060, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run(c.input, c.interactive);
    ScopedBackend scoped(run.ui());
    EXPECT_EQ(dialogBox(kNoticeTpl, kNoWindow, noticeProc, 0), c.result);
    run.finish();
    EXPECT_EQ(run.rest, c.rest);
    EXPECT_TRUE(contains(run.out, "== Notice ==\nAll done.\n")) << run.out;
  }
}

TEST_F(UiTest, TerminalNeverHangsOnAProcedureThatIgnoresInput) {
  // Piped, OK is pressed once without reading, and a dialog that stays open is then closed.
  // Interactive, each line presses OK until end of input. Both end up abandoned with kDialogFailed
  // instead of looping.
  for (int interactive : {0, 1}) {
    SCOPED_TRACE(interactive);
    TerminalRun run("x\ny\n", interactive);
    ScopedBackend scoped(run.ui());
    EXPECT_EQ(dialogBox(kNoticeTpl, kNoWindow, stubbornProc, 0), kDialogFailed);
  }
}

TEST_F(UiTest, TerminalMessageBoxAndBrowse) {
  struct Case {
    const char* name;
    const char* input;
    int interactive;
    const char* rest;
  };
  const Case cases[] = {
      {"piped: no wait", "next\n", 0, "next\n"},
      {"terminal: waits for Enter", "\nnext\n", 1, "next\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalRun run(c.input, c.interactive);
    ScopedBackend scoped(run.ui());
    EXPECT_EQ(messageBox(kNoWindow, "Incorrect password.", "Error", kMbOk), kIdOk);
    run.finish();
    // rfind(..., 0) == 0 checks only the prefix; the interactive case adds its "Press Enter" line
    // after it.
    EXPECT_EQ(run.err.rfind("Error: Incorrect password.\n", 0), 0u) << run.err;
    EXPECT_EQ(run.rest, c.rest);
  }

  // The first answer is taken. The empty second line cancels, and the third call meets end of
  // input.
  TerminalRun run("/picked\n\n");
  ScopedBackend scoped(run.ui());
  std::string path = "/old";
  EXPECT_TRUE(browseForFolder(kNoWindow, "Please select a folder.", &path));
  EXPECT_EQ(path, "/picked");
  EXPECT_FALSE(browseForFolder(kNoWindow, "Please select a folder.", &path)) << "empty answer";
  EXPECT_FALSE(browseForFolder(kNoWindow, "Please select a folder.", &path)) << "end of input";
  EXPECT_EQ(path, "/picked");
  run.finish();
  EXPECT_TRUE(contains(run.out, "Please select a folder. ")) << run.out;
}

TEST_F(UiTest, TerminalShowsControlCharactersOfPayloadTextsAsQuestionMarks) {
  TerminalRun run("");
  ScopedBackend scoped(run.ui());
  // The literal is split at "31mc" because otherwise the \x9b escape would also absorb the hex
  // digits 3 and 1.
  messageBox(kNoWindow, "Extraction failed: a\x1b[2J\rb\xc2\x9b" "31mc\td\xc3\xa9", "Error", kMbOk);
  run.finish();
  // The escape byte, the carriage return and the two-byte \xc2\x9b sequence each become a single
  // '?'. The tab and é pass unchanged.
  EXPECT_EQ(run.err, "Error: Extraction failed: a?[2J?b?31mc\td\xc3\xa9\n");
}

TEST_F(UiTest, TerminalPasswordIsNotEchoedAndEchoComesBack) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // Systems without pseudo-terminals skip the test rather than fail it.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);

  // The person types only once echo is off, as a person reads the prompt before typing.
  std::thread typist([&] {
    for (int i = 0; i < 5000; ++i) {
      struct termios t;
      if (tcgetattr(slave, &t) == 0 && !(t.c_lflag & ECHO)) {
        EXPECT_EQ(write(master, "secret\n", 7), 7);
        return;
      }
      usleep(1000);
    }
    ADD_FAILURE() << "echo was never turned off";
    EXPECT_EQ(write(master, "\x04", 1), 1);  // end of input, so the prompt returns
  });
  std::string typed;
  {
    // The pty side is the input, and one pipe takes both output and errors. interactive=1 gives
    // the hint line. errTerminal stays -1, so isatty on the pipe decides.
    TerminalUi ui(TerminalUi::Streams{slave, out[1], out[1], 1});
    ScopedBackend scoped(&ui);
    // The lambda must stay captureless to convert to DialogProc, so it reaches the result through
    // a static pointer.
    static std::string* sink;
    sink = &typed;
    dialogBox(kSecretTpl, kNoWindow, [](Window d, uint32_t m, uintptr_t w, intptr_t) {
      if (m == kMsgCommand && commandId(w) == kIdOk) {
        getItemText(d, kField, 499, sink);
        return endDialog(d, kIdOk);
      }
      if (m == kMsgCommand && commandId(w) == kIdCancel) return endDialog(d, kIdCancel);
      return m == kMsgInitDialog;
    }, 0);
  }
  // The join waits until after the dialog, since the typist is what lets the prompt return.
  typist.join();
  EXPECT_EQ(typed, "secret");

  struct termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  // Echo comes back once the prompt's read has finished.
  EXPECT_TRUE(t.c_lflag & ECHO) << "echo restored";
  // Nothing came back on the terminal's screen side.
  struct pollfd p = {master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  close(out[1]);
  std::string shown;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) shown.append(buf, static_cast<size_t>(n));
  // The secret must appear neither as an echo nor in the prompt, which shows no "[text]" for a
  // no-echo field.
  EXPECT_FALSE(contains(shown, "secret"));
  EXPECT_TRUE(contains(shown, "(Enter: OK, Ctrl-D: Cancel)\nPassword: ")) << shown;
  close(out[0]);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace qx::ui
