// The check a self-extractor makes of itself before it creates or asks anything: when the
// packager appended an integrity record, the payload must match it, and in every case it must
// read to its end record. A damaged file is refused whole, so a cut download never leaves half
// a program behind or starts a setup program among corrupt files. The check is the front end's
// (every platform's stub runs it); the dialog backend only draws its progress.
#pragma once

#include <cstdint>

#include "payload/integrity_record.h"
#include "platform/ui.h"

namespace qx {

// Message and log line prefix of a refused self-extractor; the reason follows.
constexpr const char* kMsgDamaged = "The self-extractor is damaged: ";
// The name of the check's progress display, and the payload size from which it is shown.
constexpr const char* kCheckTaskName = "Checking";
constexpr uint64_t kCheckProgressMinBytes = 8u << 20;

// Checks the payload that readPayloadConfiguration found (see checkPayloadIntegrity), showing
// the progress of payloads of kCheckProgressMinBytes or more. True when it is sound (with or
// without a record), and when there is no payload to check (configuration failed: that was
// reported already). False when it is damaged or cannot be read: then "The self-extractor is
// damaged: <reason>" is logged and shown in a message box (owner `owner`, title "Error"), and
// the FrontEnd is marked failed. *status (may be null) receives what the check found (kAbsent
// when there was nothing to check).
bool checkBeforeWriting(ui::Window owner, IntegrityStatus* status = nullptr);

}  // namespace qx
