// The terminal dialog backend.
#include "platform/ui_terminal.h"

#include <errno.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/echo_off.h"

namespace qx::ui {

namespace {

// Width of the progress line's bar in characters; one '#' stands for 100 / kBarWidth percent.
constexpr uint32_t kBarWidth = 40;
constexpr uint32_t kProgressMax = 100;
// What the progress line of a dialog's bar is called.
constexpr const char* kDialogBarLabel = "Progress";
// An answer longer than this is cut (the rest of its line is read and dropped): no field of the
// front end takes more than 1,023 characters.
constexpr size_t kMaxLineBytes = 64 * 1024;

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nothing more can be shown; the run itself goes on
    done += static_cast<size_t>(n);
  }
}

bool isLabel(const ControlState& c) { return c.tpl->kind == ControlKind::kStaticText; }

}  // namespace

TerminalUi::TerminalUi(const Streams& streams)
    : streams_(streams),
      interactive_(streams.interactive < 0 ? isatty(streams.inFd) == 1 : streams.interactive != 0),
      inIsTerminal_(isatty(streams.inFd) == 1),
      errIsTerminal_(streams.errTerminal < 0 ? isatty(streams.errFd) == 1
                                             : streams.errTerminal != 0),
      progressLineOpen_(false) {}

void TerminalUi::writeOut(const std::string& text) {
  endProgressLine();
  writeAll(streams_.outFd, showableText(text));
}

void TerminalUi::writeErr(const std::string& text) {
  endProgressLine();
  writeAll(streams_.errFd, showableText(text));
}

void TerminalUi::endProgressLine() {
  if (!progressLineOpen_) return;
  progressLineOpen_ = false;
  writeAll(streams_.errFd, "\n");
}

bool TerminalUi::readLine(std::string* line, bool noEcho) {
  line->clear();
  platform::EchoOff echoOff(noEcho && inIsTerminal_ ? streams_.inFd : -1);
  // One byte per read: whatever follows this line stays unread for the next prompt, or for the
  // setup program that inherits the same input.
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(streams_.inFd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    if (line->size() < kMaxLineBytes) line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  // The terminal showed the user's Enter unless its echo was off; piped answers were not shown
  // at all. Either way the next output starts on a new line.
  if (!inIsTerminal_ || echoOff.active()) writeAll(streams_.outFd, "\n");
  return any;
}

void TerminalUi::renderChanges(WindowState& w, const ControlState* label, View* view) {
  std::string text;
  if (!view->shown || view->caption != w.caption) {
    text += "\n== " + w.caption + " ==\n";
    view->caption = w.caption;
  }
  view->texts.resize(w.controls.size());
  for (size_t i = 0; i < w.controls.size(); ++i) {
    const ControlState& c = w.controls[i];
    if (!isLabel(c) || &c == label) continue;
    if (c.text != view->texts[i] && !c.text.empty()) text += c.text + "\n";
    view->texts[i] = c.text;
  }
  view->shown = true;
  if (!text.empty()) writeOut(text);
}

void TerminalUi::pressCancel(WindowState& w) {
  if (w.find(kIdCancel)) {
    press(w, kIdCancel);
    if (w.ended) return;
  }
  abandon(w);
}

void TerminalUi::runDialog(WindowState& w) {
  // The edit field that the prompt fills, and the label before it, which becomes the prompt.
  ControlState* edit = nullptr;
  const ControlState* label = nullptr;
  for (size_t i = 0; i < w.controls.size() && !edit; ++i) {
    if (w.controls[i].tpl->kind == ControlKind::kEdit) {
      edit = &w.controls[i];
      if (i > 0 && isLabel(w.controls[i - 1])) label = &w.controls[i - 1];
    }
  }
  const ControlState* cancel = w.find(kIdCancel);
  const std::string cancelName = cancel ? cancel->text : "close";
  bool pressedWithoutReading = false;
  View view;

  while (!w.ended) {
    renderChanges(w, label, &view);
    ControlState* def = w.defaultButton();
    const bool defEnabled = def && def->enabled;

    if (!edit && !interactive_) {
      // Piped input answers only prompts: press the default button at once. If the procedure
      // does not end the dialog for it, no answer will ever come, so close it.
      if (!defEnabled || pressedWithoutReading) {
        pressCancel(w);
        break;
      }
      pressedWithoutReading = true;
      press(w, def->tpl->id);
      continue;
    }

    std::string prompt;
    if (!defEnabled) {
      prompt = "Press Enter to " + cancelName + ". ";
    } else if (edit) {
      if (interactive_) prompt += "(Enter: " + def->text + ", Ctrl-D: " + cancelName + ")\n";
      prompt += label ? label->text + " " : std::string("> ");
      const bool noEcho = (edit->tpl->hints & kHintNoEcho) != 0;
      if (!noEcho && !edit->text.empty()) prompt += "[" + edit->text + "] ";
    } else {
      prompt = "Press Enter for " + def->text + ". ";
    }
    writeOut(prompt);

    std::string answer;
    const bool noEcho = defEnabled && edit && (edit->tpl->hints & kHintNoEcho) != 0;
    if (!readLine(&answer, noEcho)) {
      pressCancel(w);
      break;
    }
    if (!defEnabled) {
      pressCancel(w);
      break;
    }
    if (edit && !answer.empty()) type(w, edit->tpl->id, answer);
    press(w, def->tpl->id);
  }
  renderChanges(w, label, &view);
}

void TerminalUi::drawProgress(const std::string& label, uint32_t percent) {
  if (label != barLabel_) {
    endProgressLine();
    barLabel_ = label;
    barFirstShown_ = false;
    barEndShown_ = false;
  }
  std::string figure = std::to_string(percent);
  figure = std::string(3 - figure.size(), ' ') + figure + "%";
  if (!errIsTerminal_) {
    // A file or a pipe would collect every redrawn state: give it the first and the last.
    const bool first = !barFirstShown_;
    const bool end = percent >= kProgressMax && !barEndShown_;
    if (!first && !end) return;
    barFirstShown_ = true;
    barEndShown_ = barEndShown_ || percent >= kProgressMax;
    writeAll(streams_.errFd, label + ": " + figure + "\n");
    return;
  }
  const uint32_t filled = percent * kBarWidth / kProgressMax;
  std::string line = "\r" + label + ": [";
  line.append(filled, '#');
  line.append(kBarWidth - filled, '-');
  line += "] " + figure;
  writeAll(streams_.errFd, line);
  progressLineOpen_ = true;
}

void TerminalUi::onProgress(WindowState& /*w*/, ControlState& c) {
  drawProgress(kDialogBarLabel, c.progressPos);
}

void TerminalUi::showTaskProgress(const std::string& task, uint32_t percent) {
  drawProgress(task, percent > kProgressMax ? kProgressMax : percent);
  if (percent >= kProgressMax) endProgressLine();
}

void TerminalUi::onDialogEnded(WindowState& /*w*/) { endProgressLine(); }

int TerminalUi::messageBox(Window /*owner*/, const std::string& text, const std::string& title,
                           uint32_t /*type*/) {
  writeErr(title + ": " + text + "\n");
  if (interactive_) {
    writeErr("Press Enter to continue. ");
    std::string ignored;
    readLine(&ignored, false);
  }
  return kIdOk;
}

bool TerminalUi::browseForFolder(Window /*owner*/, const std::string& title, std::string* path) {
  writeOut(title + " ");
  std::string answer;
  if (!readLine(&answer, false) || answer.empty()) return false;
  *path = answer;
  return true;
}

}  // namespace qx::ui
