// Fuzz target: the codec pipeline's decoding roads on arbitrary bytes: inflation from memory,
// from a source and from a file (PipelineHelp), and the traditional decryption stage from
// memory and from a source. The first byte chooses the road family; the rest is the input.
//
// Properties checked on every input:
//  - The three inflate roads write the same bytes, which are InflateState2's in memory mode,
//    and answer alike; the memory road answers true exactly when the decoder did not fail.
//  - The two decryption roads write the same bytes, which are PwdProtect::decryptBytes of the
//    input with the same password, and both answer true.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "compress/pipeline.h"
#include "crypto/zip_crypt.h"
#include "fuzz/fuzz_check.h"
#include "io/memory_data_source.h"
#include "io/output.h"
#include "text/data_buffer.h"

namespace {

namespace fs = std::filesystem;
using qx::fuzz::check;

constexpr char kPassword[] = "fuzz";

std::vector<uint8_t> bytesOf(const qx::DataBuffer& b) {
  return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

const fs::path& inputFile() {
  static const fs::path path = [] {
    std::string tmpl = fs::temp_directory_path().string() + "/qxfuzz_pipeline_XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr, "the scratch folder is made");
    return fs::path(tmpl) / "input.deflate";
  }();
  return path;
}

void inflateRoads(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  input.resize(size + qx::InflateState2::kInputSpareBytes, 0);
  const auto nBytes = static_cast<uint32_t>(size);

  qx::MemoryDataSink sink;
  auto decoder = std::make_unique<qx::InflateState2>();
  decoder->setSink(&sink);
  decoder->inflateMemory(input.data(), nBytes);

  qx::PipelineHelp help;
  qx::DataBuffer fromMemory, fromSource, fromFile;
  qx::OutputDataBuffer memoryOut(&fromMemory), sourceOut(&fromSource), fileOut(&fromFile);
  const bool memoryOk = help.inflateMemoryToOutput(input.data(), nBytes, &memoryOut);
  qx::MemoryDataSource source;
  source.setSourceData(data, nBytes);
  const bool sourceOk = help.inflateSourceToOutput(&source, &sourceOut, nullptr);
  std::ofstream(inputFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const bool fileOk = help.inflateFileToOutput(inputFile().c_str(), &fileOut);

  check(bytesOf(fromMemory) == sink.bytes(), "the memory road writes the decoder's bytes");
  check(memoryOk == !decoder->hasFailed(), "the memory road answers the decoder's result");
  check(bytesOf(fromSource) == sink.bytes(), "the source road writes the memory road's bytes");
  check(sourceOk == memoryOk, "the source road answers as the memory road");
  check(bytesOf(fromFile) == sink.bytes(), "the file road writes the memory road's bytes");
  check(fileOk == memoryOk, "the file road answers as the memory road");
}

void decryptRoads(const uint8_t* data, size_t size) {
  std::vector<uint8_t> expected(data, data + size);
  qx::PwdProtect reference;
  reference.setPassword(kPassword);
  reference.initKeys();
  reference.decryptBytes(expected.data(), expected.size());

  qx::PipelineHelp help;
  qx::DataBuffer fromMemory, fromSource;
  qx::OutputDataBuffer memoryOut(&fromMemory), sourceOut(&fromSource);
  qx::PwdProtect first, second;
  for (qx::PwdProtect* p : {&first, &second}) {
    p->setPassword(kPassword);
    p->initKeys();
  }
  const auto nBytes = static_cast<uint32_t>(size);
  check(help.pwdDecodeMemoryToOutput(data, nBytes, &memoryOut, &first),
        "the memory decryption road answers true");
  qx::MemoryDataSource source;
  source.setSourceData(data, nBytes);
  check(help.pwdDecodeSourceToOutput(&source, &sourceOut, &second),
        "the source decryption road answers true");
  check(bytesOf(fromMemory) == expected, "the memory road decrypts as PwdProtect does");
  check(bytesOf(fromSource) == expected, "the source road decrypts as PwdProtect does");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    decryptRoads(data + 1, size - 1);
  } else {
    inflateRoads(data + 1, size - 1);
  }
  return 0;
}
