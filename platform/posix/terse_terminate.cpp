// The stub's terminate handler: abort without printing the uncaught exception's demangled type.
// The C++ runtime's default handler carries a demangler and formatted printing (about 50 KB of a
// static stub) for a path the stub never takes, since no exception leaves its operations.
// Linked into the stub only; it replaces the runtime's default by name.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
