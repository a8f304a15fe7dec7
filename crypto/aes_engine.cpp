// Choice of the AES engine: the hardware one when the CPU has it, unless the table engine is
// forced.
#include "crypto/aes_engine.h"

namespace qx {
namespace {

bool gForceTable = false;

}  // namespace

const AesEngine& aesActiveEngine() {
  const AesEngine* hardware = gForceTable ? nullptr : aesHardwareEngine();
  return hardware != nullptr ? *hardware : aesTableEngine();
}

void aesForceTableEngine(bool force) { gForceTable = force; }

}  // namespace qx
