#include "compress/bzip2.h"

#include <bzlib.h>

#include <string>

#include "text/byte_order.h"

namespace qx {

namespace {

// libbz2 chooses between its fast decoder and its low-memory one; the tables are small, so the
// fast one is used. No progress output.
constexpr int kBzSmall = 0;
constexpr int kBzVerbosity = 0;

}  // namespace

bool QuorvexBzip2::decompressBuffer(const DataBuffer& in, DataBuffer& out, LogBase* log) {
  const unsigned int inBytes = in.getSize();
  if (inBytes == 0) {
    out.clear();
    return true;
  }

  const unsigned char* inData = reinterpret_cast<const unsigned char*>(in.getData());
  if (inBytes < kFrameHeaderBytes || loadLe32(inData) != kFrameMagic) {
    logError(log, "Not a framed bzip2 buffer");
    logData(log, "size", std::to_string(inBytes).c_str());
    return false;
  }

  const uint32_t declaredBytes = loadLe32(inData + kMagicBytes);
  // The declared size sizes the allocation: a damaged or hostile frame could otherwise ask for
  // gigabytes before libbz2 has looked at a single byte. Such a frame is refused as it is.
  if (declaredBytes > kMaxDeclaredBytes) {
    logError(log, "Declared bzip2 output size is too large");
    logData(log, "length", std::to_string(declaredBytes).c_str());
    return false;
  }
  const unsigned int roomBytes = declaredBytes + kOutputSlackBytes;

  out.ensureCapacity(roomBytes);
  out.clear();

  // libbz2 takes non-const pointers but does not write the source.
  unsigned int producedBytes = roomBytes;
  const int rc = BZ2_bzBuffToBuffDecompress(
      reinterpret_cast<char*>(out.getData()), &producedBytes,
      const_cast<char*>(reinterpret_cast<const char*>(inData + kFrameHeaderBytes)),
      inBytes - kFrameHeaderBytes, kBzSmall, kBzVerbosity);
  if (rc != BZ_OK) {
    out.clear();
    logError(log, "bzip2 decompression failed");
    logData(log, "bzError", std::to_string(rc).c_str());
    return false;
  }
  out.setSize(producedBytes);
  return true;
}

}  // namespace qx
