// Fuzz target: the whole payload road of the stub, from the marker to the last entry, over a
// payload in memory (SimpleArchive and the one reader), with the password the seeds are made
// with. Every input is extracted into a fresh folder.
//
// Properties checked on every input:
//  - A failed entry sets the done flag.
//  - Nothing appears beside the destination folder, the sibling folder keeps its one file
//    untouched, and the destination holds no link.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/payload_road.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qx::fuzz::Sandbox sandbox;
  sandbox.enter();
  auto archive = std::make_unique<qx::SimpleArchive>();
  qx::fuzz::extractLikeTheStub(data, size, archive.get());
  sandbox.leaveAndCheck();
  return 0;
}
