// The scripted dialog backend.
#include "platform/ui_scripted.h"

namespace qx::ui {

namespace {
// The tag is the window's dialogId() in decimal, so recorded lines for every showing of the same
// dialog look alike and can be told apart only by their order.
std::string dialogTag(const WindowState& w) { return std::to_string(w.dialogId()); }
}  // namespace

// Each call appends one showing to this dialog's queue. runDialog takes showings from the front,
// so the first call scripts the first showing.
void ScriptedUi::script(uint32_t dialogId, std::vector<Action> actions) {
  scripts_[dialogId].push_back(std::move(actions));
}

void ScriptedUi::queueBrowse(bool ok, std::string path) {
  browses_.emplace_back(ok, std::move(path));
}

// compare(0, n, prefix) is nonzero for a line shorter than the prefix, so such a line never
// matches. An empty prefix matches every line.
std::vector<std::string> ScriptedUi::linesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : lines_) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

// A showing with no queued script runs with an empty action list and goes straight to the
// unscripted close. A script is used up even if the dialog ends early: actions after the end are
// dropped, not kept for the next showing.
void ScriptedUi::runDialog(WindowState& w) {
  std::vector<Action> actions;
  auto it = scripts_.find(w.dialogId());
  if (it != scripts_.end() && !it->second.empty()) {
    actions = std::move(it->second.front());
    it->second.pop_front();
  }
  const std::string tag = dialogTag(w);
  for (const Action& a : actions) {
    if (w.ended) break;
    switch (a.kind) {
      case Action::Kind::kPress:
        // The control must exist and be enabled. Otherwise only the refusal is recorded and the
        // procedure receives nothing.
        if (w.find(a.id) && w.find(a.id)->enabled) {
          record("press " + tag + " " + std::to_string(a.id));
          ModelUi::press(w, a.id);
        } else {
          record("press-refused " + tag + " " + std::to_string(a.id));
        }
        break;
      case Action::Kind::kType:
        // Only a refusal is recorded here. An accepted type shows up through onItemText with
        // byUser set, as a "type" line.
        if (!ModelUi::type(w, a.id, a.text)) record("type-refused " + tag + " " + std::to_string(a.id));
        break;
      case Action::Kind::kCloseBox:
        record("closebox " + tag);
        ModelUi::closeBox(w);
        break;
      case Action::Kind::kEscape:
        record("esc " + tag);
        ModelUi::escape(w);
        break;
    }
  }
  // The dialog is still open after the last action, so abandon decides how it closes. The
  // "unscripted" line comes before whatever that triggers.
  if (!w.ended) {
    record("unscripted " + tag);
    abandon(w);
  }
}

// Every box answers kIdOk, whatever its type, so code that branches on Yes/No only ever takes the
// OK path.
int ScriptedUi::messageBox(Window /*owner*/, const std::string& text, const std::string& title,
                           uint32_t /*type*/) {
  record("messagebox " + title + ": " + text);
  return kIdOk;
}

// The title is recorded even when no answer is queued. On a cancel `*path` keeps its old value.
bool ScriptedUi::browseForFolder(Window /*owner*/, const std::string& title, std::string* path) {
  record("browse " + title);
  if (browses_.empty()) return false;
  auto [ok, chosen] = std::move(browses_.front());
  browses_.pop_front();
  if (ok) *path = chosen;
  return ok;
}

void ScriptedUi::onDialogOpened(WindowState& w) { record("open " + dialogTag(w)); }

void ScriptedUi::onDialogEnded(WindowState& w) {
  record("end " + dialogTag(w) + " " + std::to_string(w.result));
}

void ScriptedUi::onCaption(WindowState& w) { record("caption " + dialogTag(w) + " " + w.caption); }

// byUser picks the prefix: text set by the script's typing is "type", text set by the program is
// "text".
void ScriptedUi::onItemText(WindowState& w, ControlState& c, bool byUser) {
  record((byUser ? "type " : "text ") + dialogTag(w) + " " + std::to_string(c.tpl->id) + " " +
         c.text);
}

void ScriptedUi::onEnable(WindowState& w, ControlState& c) {
  record("enable " + dialogTag(w) + " " + std::to_string(c.tpl->id) + (c.enabled ? " 1" : " 0"));
}

void ScriptedUi::onProgress(WindowState& w, ControlState& c) {
  record("progress " + dialogTag(w) + " " + std::to_string(c.tpl->id) + " " +
         std::to_string(c.progressPos));
}

void ScriptedUi::onMove(WindowState& w) {
  record("move " + dialogTag(w) + " " + std::to_string(w.rect.left) + " " +
         std::to_string(w.rect.top));
}

void ScriptedUi::onQuit(int exitCode) { record("quit " + std::to_string(exitCode)); }

void ScriptedUi::onMainWindow(WindowState& w, const std::string& className) {
  record("window " + className + " " + w.caption);
}

}  // namespace qx::ui
