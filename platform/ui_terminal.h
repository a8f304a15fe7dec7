// The dialog backend for a text terminal (the POSIX default). A dialog is drawn as text on the
// output stream: its caption as a heading, then its labels. Its edit field becomes a prompt
// that shows the current text; answering the prompt presses the default button (an empty
// answer keeps the text), and the end of input counts as Cancel / Close. The progress bar is one
// line on the error stream, redrawn in place; a message box is printed there with its title.
// The same answers can be piped in, one line each, so runs can be scripted:
//   printf '%s\n%s\n' /dest secret | ./app.run
// answers the main dialog's folder prompt (pressing Unzip), then the password prompt (OK).
// When the error stream is not a terminal (a log file, a pipe), a progress display is not
// redrawn: it writes one line with its first figure and one with 100 at its end.
#pragma once

#include <string>
#include <vector>

#include "platform/ui_model.h"

namespace qx::ui {

class TerminalUi : public ModelUi {
 public:
  struct Streams {
    int inFd = 0;   // answers, one per line
    int outFd = 1;  // dialogs and prompts
    int errFd = 2;  // the progress line and message boxes
    // Whether a person is at the keyboard: then a message box and a dialog without an edit
    // field wait for Enter, and prompts name their keys. -1: decide by isatty(inFd).
    int interactive = -1;
    // Whether the error stream is a terminal, where progress is redrawn in place. -1: decide
    // by isatty(errFd).
    int errTerminal = -1;
  };

  TerminalUi() : TerminalUi(Streams{}) {}
  // Requires: the descriptors stay open while the backend is used; it never closes them.
  explicit TerminalUi(const Streams& streams);

  int messageBox(Window owner, const std::string& text, const std::string& title,
                 uint32_t type) override;
  // Prints `title` and reads a folder; an empty answer or the end of input cancels.
  bool browseForFolder(Window owner, const std::string& title, std::string* path) override;
  // A progress line like the dialog's bar, named `task`; 100 ends it.
  void showTaskProgress(const std::string& task, uint32_t percent) override;
  void settleOutput() override { endProgressLine(); }

 protected:
  // One round per answer:
  //   edit field, default button enabled:  prompt; a line sets the field when not empty and
  //                                        presses the default button
  //   edit field, default button disabled: prompt; a line presses Close (id 2)
  //   no edit field:                       interactive: wait for Enter, then press the default
  //                                        button (Close when it is disabled); piped: press it
  //                                        without reading
  //   end of input:                        command 2 when the dialog has such a control, else
  //                                        the close box; a dialog that still stays open is
  //                                        abandoned
  void runDialog(WindowState& w) override;
  void onProgress(WindowState& w, ControlState& c) override;
  void onDialogEnded(WindowState& w) override;

 private:
  // Reads one line (without its end) into *line; false at the end of input or on an error.
  // With `noEcho` on a terminal the typed characters are not shown.
  bool readLine(std::string* line, bool noEcho);
  void writeOut(const std::string& text);
  void writeErr(const std::string& text);
  // Finishes an open progress line so that other output starts on a line of its own.
  void endProgressLine();
  // Shows progress `percent` of the display named `label`: redrawn in place on a terminal,
  // else only its first figure and its 100, one line each.
  void drawProgress(const std::string& label, uint32_t percent);
  // What the terminal has shown of one dialog, so that only changes are printed again.
  struct View {
    bool shown = false;
    std::string caption;
    std::vector<std::string> texts;  // per control, in template order
  };
  // Prints the caption and labels (all but the prompt's `label`) that changed since `view`.
  void renderChanges(WindowState& w, const ControlState* label, View* view);
  // Presses Cancel / Close, or the close box; abandons a dialog that stays open.
  void pressCancel(WindowState& w);

  Streams streams_;
  bool interactive_;
  bool inIsTerminal_;
  bool errIsTerminal_;
  bool progressLineOpen_;
  // The progress display last drawn, and which of its lines a non-terminal has received.
  std::string barLabel_;
  bool barFirstShown_ = false;
  bool barEndShown_ = false;
};

}  // namespace qx::ui
