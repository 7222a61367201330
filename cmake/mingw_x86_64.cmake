# 64-bit Windows (x86_64) with mingw-w64.  Programs and tests run here under
# wine64 (found by cmake/test_dependencies.cmake), which the tests call
# directly (the `wine` wrapper may choose the wrong loader);
# scripts/wine_run.sh keeps them inside a private network namespace.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TVN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_common.cmake)
set(TVN_RUN_UNDER_WINE64 ON)
