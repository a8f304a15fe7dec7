// Forwarding of the dialog runtime to the current backend.
#include "platform/ui.h"

namespace qx::ui {

namespace {
// The one backend in use. The front end runs on one thread, so no lock guards it.
UiBackend* gBackend = nullptr;
}  // namespace

UiBackend* currentBackend() { return gBackend; }
void setCurrentBackend(UiBackend* backend) { gBackend = backend; }

// With no backend set, each forwarder gives its call's failure value: false, kDialogFailed, 0,
// kNoWindow, or nothing for the void calls.
intptr_t dialogBox(const DialogTemplate& tpl, Window owner, DialogProc proc, intptr_t initParam) {
  return gBackend ? gBackend->dialogBox(tpl, owner, proc, initParam) : kDialogFailed;
}
bool endDialog(Window dialog, intptr_t result) {
  return gBackend && gBackend->endDialog(dialog, result);
}
bool setItemText(Window dialog, int id, const std::string& text) {
  return gBackend && gBackend->setItemText(dialog, id, text);
}
bool getItemText(Window dialog, int id, size_t maxChars, std::string* text) {
  // The text is cleared here as well, so every failure leaves *text empty as ui.h promises.
  if (!gBackend) {
    text->clear();
    return false;
  }
  return gBackend->getItemText(dialog, id, maxChars, text);
}
bool setWindowText(Window window, const std::string& text) {
  return gBackend && gBackend->setWindowText(window, text);
}
bool enableItem(Window dialog, int id, bool enable) {
  return gBackend && gBackend->enableItem(dialog, id, enable);
}
bool isItemEnabled(Window dialog, int id) { return gBackend && gBackend->isItemEnabled(dialog, id); }
bool setProgressPos(Window dialog, int id, uint32_t pos) {
  return gBackend && gBackend->setProgressPos(dialog, id, pos);
}
int messageBox(Window owner, const std::string& text, const std::string& title, uint32_t type) {
  return gBackend ? gBackend->messageBox(owner, text, title, type) : 0;
}
bool browseForFolder(Window owner, const std::string& title, std::string* path) {
  return gBackend && gBackend->browseForFolder(owner, title, path);
}
Window createMainWindow(const std::string& className, const std::string& title) {
  return gBackend ? gBackend->createMainWindow(className, title) : kNoWindow;
}
bool destroyWindow(Window window) { return gBackend && gBackend->destroyWindow(window); }
void postQuitMessage(int exitCode) {
  if (gBackend) gBackend->postQuitMessage(exitCode);
}
// Without a backend the loop ends at once with exit code 0.
int runMessageLoop() { return gBackend ? gBackend->runMessageLoop() : 0; }
bool getWindowRect(Window window, Rect* rect) {
  return gBackend && gBackend->getWindowRect(window, rect);
}
bool getDesktopRect(Rect* rect) { return gBackend && gBackend->getDesktopRect(rect); }
bool moveWindow(Window window, int32_t x, int32_t y) {
  return gBackend && gBackend->moveWindow(window, x, y);
}

// Each byte is copied or becomes '?', except that a two-byte C1 control becomes a single '?'; for
// example "a", ESC, "[2J" gives "a?[2J", so no escape sequence reaches a terminal.
std::string showableText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls 0x00 to 0x1F other than newline and tab, plus DEL 0x7F.
    const bool c0 = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
    // A UTF-8 C1 control is C2 followed by 80 to 9F; the bounds test keeps a lone C2 at the very
    // end from reading past the text, and that C2 is copied unchanged.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // Skipping the second byte makes the pair yield one '?' rather than two.
    if (c1) ++i;
    out.push_back(c0 || c1 ? '?' : text[i]);
  }
  return out;
}

bool loadString(uint32_t id, std::string* text) {
  return gBackend && gBackend->loadString(id, text);
}
void showTaskProgress(const std::string& task, uint32_t percent) {
  if (gBackend) gBackend->showTaskProgress(task, percent);
}
void settleOutput() {
  if (gBackend) gBackend->settleOutput();
}

std::string cutUtf8(const std::string& text, size_t maxBytes) {
  // A text within the limit is returned whole, even if it already ends in a partial sequence.
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes (10xxxxxx) to the lead byte of the last sequence, then
  // keep that sequence only when it ends inside the limit.
  size_t lead = end;
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  // lead 0 means every byte before the cut is a continuation byte; with no lead byte to judge, the
  // cut stays at maxBytes.
  if (lead > 0) {
    unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    // Length from the lead byte's high bits. For "a" plus C3 A9 (3 bytes) and maxBytes 2: lead
    // stays 2, c is C3, seqLen 2, 1 + 2 > 2, so end becomes 1 and "a" is returned.
    size_t seqLen = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (lead - 1 + seqLen > end) end = lead - 1;
  }
  return text.substr(0, end);
}

}  // namespace qx::ui
