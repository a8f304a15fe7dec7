# Cross-compiling for 32-bit Windows, the self-extractor's own target with MinGW-w64.
# The posix thread model gives std::mutex and std::condition_variable; the win32 model has none.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
