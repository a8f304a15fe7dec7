// The dialog and string resources: what the dialog procedures rely on, the shape every
// template must have, and how the terminal draws them.
#include "app/resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/ui_terminal.h"

namespace qx {
namespace {

using ui::ControlKind;

// Walks the template's numControls controls and answers the first one with that id, or null. The
// callers assert on null instead of dereferencing it.
const ui::ControlTemplate* findControl(const ui::DialogTemplate& d, int id) {
  for (size_t i = 0; i < d.numControls; ++i) {
    if (d.controls[i].id == id) return &d.controls[i];
  }
  return nullptr;
}

// Each control a dialog procedure addresses by id must exist in its template with the expected
// kind and starting text. EXPECT_STREQ tells null from "", so empty labels and edit fields must
// carry a real empty text.
TEST(Resources, ControlsTheProceduresAddress) {
  struct Case {
    uint32_t dialog;
    int id;
    ControlKind kind;
    const char* text;
  };
  const Case cases[] = {
      {kDialogMain, kControlUnzip, ControlKind::kDefPushButton, "Unzip"},
      {kDialogMain, ui::kIdCancel, ControlKind::kPushButton, "Close"},
      {kDialogMain, kControlInstruction, ControlKind::kStaticText,
       "To unzip all files to the specified folder, press the Unzip button."},
      {kDialogMain, kControlFolder, ControlKind::kEdit, ""},
      {kDialogMain, kControlBrowse, ControlKind::kPushButton, "Browse"},
      {kDialogMain, kControlProgress, ControlKind::kProgressBar, "Progress1"},
      {kDialogMain, kControlStatus, ControlKind::kStaticText, ""},
      {kDialogMain, kControlFinished, ControlKind::kStaticText, ""},
      {kDialogPassword, ui::kIdOk, ControlKind::kDefPushButton, "OK"},
      {kDialogPassword, ui::kIdCancel, ControlKind::kPushButton, "Cancel"},
      {kDialogPassword, kControlPassword, ControlKind::kEdit, ""},
      {kDialogFinished, kControlFinishedOk, ControlKind::kDefPushButton, "OK"},
      {kDialogFinished, kControlFinishedText, ControlKind::kStaticText, "Finished."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dialog " << c.dialog << " control " << c.id);
    const ui::DialogTemplate* d = findDialogTemplate(c.dialog);
    ASSERT_NE(d, nullptr);
    const ui::ControlTemplate* control = findControl(*d, c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->kind, c.kind);
    EXPECT_STREQ(control->text, c.text);
  }
  // The lookup is used without a null check, since the loop has already asserted that the finished
  // template exists.
  EXPECT_EQ(findControl(*findDialogTemplate(kDialogFinished), ui::kIdCancel), nullptr)
      << "Esc must find no Cancel button in the finished dialog";
}

// Ids 128 and 104 sit next to real ones and must answer null. Lookup therefore goes by exact id,
// not by range.
TEST(Resources, CaptionsSizesAndStrings) {
  struct Case {
    uint32_t id;
    const char* caption;
    int cx, cy;
  };
  for (const Case& c : {Case{kDialogMain, "Quorvex Zip Self-Extractor", 321, 94},
                        Case{kDialogPassword, "Enter Password", 246, 47},
                        Case{kDialogFinished, "Finished.", 299, 57}}) {
    SCOPED_TRACE(c.id);
    const ui::DialogTemplate* d = findDialogTemplate(c.id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->id, c.id);
    EXPECT_STREQ(d->caption, c.caption);
    EXPECT_EQ(d->cx, c.cx);
    EXPECT_EQ(d->cy, c.cy);
  }
  EXPECT_EQ(findDialogTemplate(128), nullptr);
  EXPECT_STREQ(findStringResource(kStringProductName), "Harvock");
  EXPECT_STREQ(findStringResource(kStringClassName), "SELFEXTRACT");
  EXPECT_EQ(findStringResource(104), nullptr);
}

// Facts every template must share, whatever its controls: a mistyped coordinate or id shows
// up here.
TEST(Resources, EveryTemplateIsWellFormed) {
  // The whole style word is compared, so an extra bit in any template fails as well as a missing
  // one.
  constexpr uint32_t kFrame =
      ui::kDsModalFrame | ui::kWsPopup | ui::kWsCaption | ui::kWsSysMenu | ui::kDsSetFont;
  for (uint32_t id : {kDialogMain, kDialogPassword, kDialogFinished}) {
    SCOPED_TRACE(id);
    const ui::DialogTemplate& d = *findDialogTemplate(id);
    EXPECT_EQ(d.style, kFrame);
    EXPECT_STREQ(d.fontName, "MS Sans Serif");
    EXPECT_EQ(d.fontPoints, 8);
    int defaults = 0;
    // Ids other than ui::kIdNone must be unique. insert answers false in .second on a repeat,
    // which flags two controls sharing an id. Any number of unaddressed controls may use kIdNone.
    std::set<int> ids;
    for (size_t i = 0; i < d.numControls; ++i) {
      const ui::ControlTemplate& c = d.controls[i];
      SCOPED_TRACE(c.text);
      // Every control needs a text, even an empty one. A null text ends the test here.
      ASSERT_NE(c.text, nullptr);
      if (c.kind == ControlKind::kDefPushButton) ++defaults;
      if (c.id != ui::kIdNone) {
        EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
      }
      // Every control must lie inside its dialog. For example, a control at x 200 with cx 60 in
      // the 246-wide password dialog reaches 260 and fails.
      EXPECT_GE(c.x, 0);
      EXPECT_GE(c.y, 0);
      EXPECT_LE(c.x + c.cx, d.cx);
      EXPECT_LE(c.y + c.cy, d.cy);
      EXPECT_EQ(c.style & ui::kWsDisabled, 0u) << "every control starts enabled";
      if (c.kind == ControlKind::kEdit) {
        EXPECT_EQ(c.style, ui::kEsAutoHScroll | ui::kWsBorder | ui::kWsTabStop);
        // Only the password is hidden on a terminal.
        EXPECT_EQ((c.hints & ui::kHintNoEcho) != 0, c.id == kControlPassword);
      }
    }
    EXPECT_EQ(defaults, 1);
  }
}

// The terminal draws the real templates: the label before each edit field becomes its prompt.
bool showOnce(ui::Window dlg, uint32_t message, uintptr_t wParam, intptr_t) {
  // Fills the folder field on initialisation, which is why the main dialog's expected output shows
  // "[/home/u]".
  if (message == ui::kMsgInitDialog) {
    ui::setItemText(dlg, kControlFolder, "/home/u");
    return true;
  }
  // Any command ends the dialog with the id of the command's control. The test expects that result
  // to be above zero.
  if (message == ui::kMsgCommand) return ui::endDialog(dlg, ui::commandId(wParam));
  return false;
}

// Each real template is drawn by a TerminalUi that reads one newline from a pipe and writes to
// another pipe. Its entire output is then compared with the expected text.
TEST(Resources, TerminalLookOfTheDialogs) {
  struct Case {
    uint32_t id;
    const char* shown;
  };
  const Case cases[] = {
      {kDialogMain,
       "\n== Quorvex Zip Self-Extractor ==\n"
       "To unzip all files to the specified folder, press the Unzip button.\n"
       "Unzip to folder: [/home/u] \n"},
      {kDialogPassword,
       "\n== Enter Password ==\n"
       "This self-extracting EXE is encrypted. Enter a password to unzip: \n"},
      {kDialogFinished, "\n== Finished. ==\nFinished.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    // The single newline is the only input. Closing the write end at once means any further read
    // meets end of file.
    ASSERT_EQ(write(in[1], "\n", 1), 1);
    close(in[1]);
    {
      // Both output streams go to the same pipe, so everything the terminal prints lands in one
      // buffer in order. The inner block removes the backend and the terminal before the pipe is
      // closed.
      ui::TerminalUi terminal(ui::TerminalUi::Streams{in[0], out[1], out[1], 0});
      ui::ScopedBackend scoped(&terminal);
      EXPECT_GT(ui::dialogBox(*findDialogTemplate(c.id), ui::kNoWindow, showOnce, 0), 0);
    }
    // The write end is closed only after the terminal is gone. A single read of up to 1024 bytes
    // is then taken as the whole output, and a failed read compares as an empty string.
    close(out[1]);
    char buf[1024];
    ssize_t n = read(out[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.shown);
    close(in[0]);
    close(out[0]);
  }
}

}  // namespace
}  // namespace qx
