# 32-bit Windows (i686) with mingw-w64.  Built and checked statically only:
# 32-bit programs cannot run on the test machines, so no emulator is set.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TVN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
