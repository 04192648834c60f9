# Toolchain file: 32-bit Windows (i686-w64-mingw32), the build that can load a
# 32-bit HSAPI.dll. These machines cannot run 32-bit programs, so it is built
# but never run here.
set(VANTREL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_SYSTEM_PROCESSOR x86)
