# The compiler flags of the project's own code: warnings (errors with
# TVN_WERROR) and the sanitizers of TVN_SANITIZE or the fuzz build's
# instrumentation (TVN_FUZZ).  They are the usage requirements of the
# interface library tvn_build_flags, which every library and program defined
# in the source tree links: tvn_link_build_flags() links it to each of them
# once all folders are read, so a new target needs nothing for it.  Code
# from elsewhere that is built here (GoogleTest's sources in the Windows
# cross builds) keeps its own flags.

add_library(tvn_build_flags INTERFACE)
target_compile_options(tvn_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Werror=switch)
if(TVN_WERROR)
  target_compile_options(tvn_build_flags INTERFACE -Werror)
endif()

if(TVN_SANITIZE STREQUAL "address")
  target_compile_options(tvn_build_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tvn_build_flags INTERFACE -fsanitize=address,undefined)
elseif(TVN_SANITIZE STREQUAL "thread")
  target_compile_options(tvn_build_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tvn_build_flags INTERFACE -fsanitize=thread)
elseif(NOT TVN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TVN_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Fuzz targets (tests/fuzz): libFuzzer with Address- and
# UndefinedBehaviorSanitizer.  Everything is compiled with coverage
# instrumentation so the fuzzers see into the libraries they drive; only the
# fuzz programs link libFuzzer's main.
if(TVN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TVN_FUZZ needs clang (CMAKE_C_COMPILER=clang, CMAKE_CXX_COMPILER=clang++)")
  endif()
  if(NOT TVN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TVN_FUZZ brings its own sanitizers; leave TVN_SANITIZE empty")
  endif()
  target_compile_options(tvn_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tvn_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# tvn_link_build_flags(DIRECTORY): links tvn_build_flags to every library
# and program of DIRECTORY and of its subdirectories inside the source tree.
function(tvn_link_build_flags directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE tvn_build_flags)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" inside)
    if(inside)
      tvn_link_build_flags(${subdirectory})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
  CALL tvn_link_build_flags ${PROJECT_SOURCE_DIR})
