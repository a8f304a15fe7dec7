// A dialog backend for tests: each showing of a dialog plays a queued list of user actions
// (press a control, type into an edit field, the close box, Esc), and everything the program
// shows or changes is recorded in order, so tests can assert on exact texts, ids and order.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/ui_model.h"

namespace qx::ui {

class ScriptedUi : public ModelUi {
 public:
  // One thing the user does in a dialog.
  struct Action {
    enum class Kind { kPress, kType, kCloseBox, kEscape };
    Kind kind;
    int id;            // kPress, kType
    std::string text;  // kType
  };
  static Action press(int id) { return {Action::Kind::kPress, id, {}}; }
  static Action type(int id, std::string text) { return {Action::Kind::kType, id, std::move(text)}; }
  static Action closeBox() { return {Action::Kind::kCloseBox, 0, {}}; }
  static Action escape() { return {Action::Kind::kEscape, 0, {}}; }

  // Every recorded event is one line of text:
  //   "window <class> <title>"      createMainWindow
  //   "open <dialog>"               dialogBox, before the init message
  //   "caption <dialog> <text>"     setWindowText
  //   "text <dialog> <id> <text>"   setItemText
  //   "type <dialog> <id> <text>"   the script typed into an edit field
  //   "type-refused <dialog> <id>"  ... that is missing or not an edit field
  //   "enable <dialog> <id> <0|1>"  enableItem
  //   "progress <dialog> <id> <pos>"
  //   "move <dialog> <x> <y>"
  //   "press <dialog> <id>"         the script pressed a control
  //   "press-refused <dialog> <id>" ... that is disabled or missing: nothing was sent
  //   "closebox <dialog>"  "esc <dialog>"
  //   "unscripted <dialog>"         the script ran out while the dialog was open
  //   "end <dialog> <result>"       the dialog closed, with dialogBox's result
  //   "messagebox <title>: <text>"
  //   "browse <title>"
  //   "quit <code>"
  // <dialog> is the template id, or 0 for the main window.

  // Queues the actions for the next showing of dialog `dialogId`; each call scripts one more
  // showing. When a showing's actions run out with the dialog still open, "unscripted" is
  // recorded and the dialog is closed with the close box (ended with kDialogFailed if its
  // procedure ignores that too).
  void script(uint32_t dialogId, std::vector<Action> actions);

  // Queues the answer of the next browseForFolder: `path`, or a cancel when `ok` is false.
  // Without a queued answer the browser is cancelled.
  void queueBrowse(bool ok, std::string path);

  // Everything recorded so far, in order.
  const std::vector<std::string>& lines() const { return lines_; }
  // The recorded lines that start with `prefix` (e.g. "text 129 1013"), in order.
  std::vector<std::string> linesStartingWith(const std::string& prefix) const;
  void clear() { lines_.clear(); }

  int messageBox(Window owner, const std::string& text, const std::string& title,
                 uint32_t type) override;
  bool browseForFolder(Window owner, const std::string& title, std::string* path) override;

 protected:
  void runDialog(WindowState& w) override;
  void onDialogOpened(WindowState& w) override;
  void onDialogEnded(WindowState& w) override;
  void onCaption(WindowState& w) override;
  void onItemText(WindowState& w, ControlState& c, bool byUser) override;
  void onEnable(WindowState& w, ControlState& c) override;
  void onProgress(WindowState& w, ControlState& c) override;
  void onMove(WindowState& w) override;
  void onQuit(int exitCode) override;
  void onMainWindow(WindowState& w, const std::string& className) override;

 private:
  void record(std::string line) { lines_.push_back(std::move(line)); }

  std::map<uint32_t, std::deque<std::vector<Action>>> scripts_;
  std::deque<std::pair<bool, std::string>> browses_;
  std::vector<std::string> lines_;
};

}  // namespace qx::ui
