// The self-extractor's check of itself.
#include "app/integrity_check.h"

#include <string>

#include "app/settings.h"

namespace qx {

namespace {

// Percent of the payload read; the display moves from 0 to this.
constexpr uint32_t kPercentFull = 100;

// Moves the task progress display forward as the check reads the payload.
class CheckProgress : public IntegrityProgress {
 public:
  // Payloads below kCheckProgressMinBytes show nothing. Otherwise the value is rounded down: 3 of
  // 8 bytes gives 37. The first value is always shown, later ones only when they rise.
  void checkProgress(uint64_t doneBytes, uint64_t totalBytes) override {
    if (totalBytes < kCheckProgressMinBytes) return;
    const uint32_t percent = uint32_t(doneBytes * kPercentFull / totalBytes);
    if (shown_ && percent <= last_) return;
    shown_ = true;
    last_ = percent;
    ui::showTaskProgress(kCheckTaskName, percent);
  }

 private:
  bool shown_ = false;
  uint32_t last_ = 0;
};

}  // namespace

// An unconfigured front end reports kAbsent and passes. Only a status other than kAbsent or
// kMatches fails: it marks the front end failed, then logs and shows kMsgDamaged followed by the
// reason.
bool checkBeforeWriting(ui::Window owner, IntegrityStatus* statusOut) {
  FrontEnd& fe = frontEnd();
  if (statusOut) *statusOut = IntegrityStatus::kAbsent;
  if (!fe.configured) return true;
  CheckProgress progress;
  std::string reason;
  const IntegrityStatus status =
      checkPayloadIntegrity(fe.exePath.c_str(), fe.payloadOffset, &progress, &reason);
  if (statusOut) *statusOut = status;
  if (status == IntegrityStatus::kAbsent || status == IntegrityStatus::kMatches) return true;
  fe.failed = true;
  const std::string text = kMsgDamaged + reason;
  logLine("%s\n", text.c_str());
  ui::messageBox(owner, text, kErrorTitle, ui::kMbOk);
  return false;
}

}  // namespace qx
