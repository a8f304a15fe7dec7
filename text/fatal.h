// The one integrity-failure exit of the library. StringBuffer and DataBuffer call it when their
// validity marker is wrong (a destroyed or overwritten object) and when storage cannot be had;
// these are programming errors or an exhausted machine, never a consequence of ordinary input.
#pragma once

namespace qx {

// Writes "quorvex: fatal: <msg>" to standard error and aborts the process. Never returns.
// `msg` may be null.
[[noreturn]] void fatal(const char* msg);

}  // namespace qx
