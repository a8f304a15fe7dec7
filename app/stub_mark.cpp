// Linked into every stub program (never through the library): the stub signature of
// payload/stub_signature.h in the program's read-only data. Nothing refers to it, so it is
// marked to survive both the compiler and the linker's removal of unused sections.
#include <cstddef>

#include "payload/stub_signature.h"

namespace qx {
namespace {

struct StubMark {
  char bytes[sizeof kStubSignature];
};

constexpr StubMark copyOfSignature() {
  StubMark m{};
  for (size_t i = 0; i < sizeof kStubSignature; ++i) m.bytes[i] = kStubSignature[i];
  return m;
}

[[gnu::used, gnu::retain]] const StubMark kStubMark = copyOfSignature();

}  // namespace
}  // namespace qx
