# Shared part of the two Windows toolchain files: Debian's mingw-w64 cross
# compilers of the `posix` thread model (std::thread and std::mutex need
# it) and static run-time libraries, so that tvn.dll and the programs need
# only the DLLs every Windows has.  Expects TVN_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TVN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TVN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TVN_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TVN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Windows 7 and later: SetDefaultDllDirectories and the LOAD_LIBRARY_SEARCH_
# flags exist from there on.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
