// A one-line progress bar on standard error, redrawn in place at most ten times a second, for
// long work on a terminal. It fits the terminal's width, read at each redraw (the window may be
// resized meanwhile).
#pragma once

#include <cstdint>
#include <string>

namespace qx {

class ProgressBar {
 public:
  // A disabled bar draws nothing.
  ProgressBar(bool enabled, std::string label) : enabled_(enabled), label_(std::move(label)) {}
  // Clears the line if anything was drawn.
  ~ProgressBar() { finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Shows `done` of `total` bytes (total 0: nothing to show).
  void update(uint64_t done, uint64_t total);
  // Clears the line; later updates draw again.
  void finish();

  // The text of the bar for `done` of `total` bytes, without the leading carriage return, in
  // fewer than `columns` characters (a line that fills the terminal's last column wraps on
  // some terminals): the bar shrinks, then goes, then the text is cut.
  static std::string render(const std::string& label, uint64_t done, uint64_t total,
                            size_t columns);

 private:
  // The width of the terminal on standard error (COLUMNS, or 80, when it cannot be read).
  static size_t terminalColumns();

  bool enabled_;
  std::string label_;
  bool drawn_ = false;
  uint32_t lastTick_ = 0;
};

}  // namespace qx
