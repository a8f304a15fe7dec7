// Linked into every stub program (never through the library): the stub signature of
// payload/stub_signature.h in the program's read-only data. Nothing refers to it, so it is
// marked to survive both the compiler and the linker's removal of unused sections: ELF has a
// section flag for that; a PE link keeps what the program exports.
#include <cstddef>

#include "payload/stub_signature.h"

namespace qx {

struct StubMark {
  char bytes[sizeof kStubSignature];
};

namespace {

constexpr StubMark copyOfSignature() {
  StubMark m{};
  for (size_t i = 0; i < sizeof kStubSignature; ++i) m.bytes[i] = kStubSignature[i];
  return m;
}

#if defined(__ELF__)
[[gnu::used, gnu::retain]] const StubMark kStubMark = copyOfSignature();
#endif

}  // namespace

#if !defined(__ELF__)
extern "C" {
[[gnu::used, gnu::dllexport]] extern const StubMark qxStubMark = copyOfSignature();
}
#endif

}  // namespace qx
