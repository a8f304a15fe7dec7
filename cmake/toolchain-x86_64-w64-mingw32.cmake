# Cross-compiling for 64-bit Windows with MinGW-w64.
# The posix thread model gives std::mutex and std::condition_variable; the win32 model has none.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
