// Fuzz target: QuorvexBzip2 frames (magic, declared size, one bzip2 stream).
//
// Properties checked on every input:
//  - An empty input succeeds with nothing; a buffer without the frame header fails and leaves
//    the output as it was.
//  - A frame that declares more than the limit fails before anything is allocated.
//  - A frame that succeeds produces at most its declared size plus the slack; one that fails
//    leaves the output empty or as it was.
#include <cstddef>
#include <cstdint>

#include "compress/bzip2.h"
#include "fuzz/fuzz_check.h"
#include "text/byte_order.h"
#include "text/data_buffer.h"

namespace {

using qx::QuorvexBzip2;
using qx::fuzz::check;

// The output starts with one byte, so a result that leaves it alone can be told apart.
constexpr uint8_t kPreviousContent = 0x5A;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::DataBuffer in;
  in.append(data, static_cast<uint32_t>(size));
  qx::DataBuffer out;
  out.appendChar(kPreviousContent);
  const bool ok = QuorvexBzip2().decompressBuffer(in, out);
  const bool untouched = out.getSize() == 1 && out.getData()[0] == kPreviousContent;

  if (size == 0) {
    check(ok && out.getSize() == 0, "an empty input gives nothing");
    return 0;
  }
  const bool framed = size >= QuorvexBzip2::kFrameHeaderBytes &&
                      qx::loadLe32(data) == QuorvexBzip2::kFrameMagic;
  if (!framed) {
    check(!ok && untouched, "a buffer without the frame header fails and changes nothing");
    return 0;
  }
  const uint32_t declaredBytes = qx::loadLe32(data + QuorvexBzip2::kMagicBytes);
  if (declaredBytes > QuorvexBzip2::kMaxDeclaredBytes) {
    check(!ok && untouched, "a frame declaring more than the limit is refused untouched");
    return 0;
  }
  if (ok) {
    check(out.getSize() <= declaredBytes + QuorvexBzip2::kOutputSlackBytes,
          "output stays within the declared size and the slack");
  } else {
    check(out.getSize() == 0 || untouched, "a failed frame leaves the output empty or as it was");
  }
  return 0;
}
