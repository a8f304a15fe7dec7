// The ANSI code page on Windows: GetACP, unless a test has set an override.
#include <windows.h>

#include <atomic>

#include "platform/codepage.h"

namespace qx::platform {
namespace {

std::atomic<uint32_t> g_override{0};

}  // namespace

uint32_t ansiCodePage() {
  if (uint32_t cp = g_override.load(std::memory_order_relaxed)) return cp;
  return GetACP();
}

void setAnsiCodePageOverride(uint32_t codePage) {
  g_override.store(codePage, std::memory_order_relaxed);
}

}  // namespace qx::platform
