# Helpers of the tests and benchmarks, included by the top CMakeLists.txt
# before any folder, so each sees them whatever the order of the folders.
#
# Every test of tests/<folder>/ carries the label <folder> (sync_tool, mail,
# protocol, config_window, soak, ...) besides its own, so that
# `ctest --test-dir build/default -L sync_tool` runs one folder's tests:
# tvn_label_test_folders() gives each folder its name as a label.

# tvn_guard_network(TARGET): the program refuses to start unless it runs in
# a private network namespace with nothing but loopback.
function(tvn_guard_network target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/network_guard.cpp)
endfunction()

# tvn_add_gtest(NAME SOURCES ... LIBS ... [NETWORK] [LABELS label]
#               [WINDOWS_FILTER pattern])
# A GoogleTest program whose cases CTest runs one by one, labelled with its
# folder's name (tvn_label_test_folders), `windows` in the cross builds, and
# LABELS (`threads` marks the tests the ThreadSanitizer run takes).  LABELS takes
# one label: gtest_discover_tests's PROPERTIES flattens a list (LABELS "a;b"
# arrives as LABELS a b, escaped or not, in CMake 3.25).
# NETWORK: the test opens sockets and runs in its own private network
# namespace (each discovered test case gets a fresh one).
# In the Windows cross builds every test runs under the emulator (wine64
# in a private namespace, one for the whole run: scripts/wine_session.sh)
# and is discovered when CTest runs, inside that session; the 32-bit build
# has no emulator and only builds its tests.  WINDOWS_FILTER leaves cases
# out there.
function(tvn_add_gtest name)
  cmake_parse_arguments(ARG "NETWORK" "WINDOWS_FILTER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set(filter)
      if(ARG_WINDOWS_FILTER)
        set(filter TEST_FILTER ${ARG_WINDOWS_FILTER})
      endif()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        ${filter} PROPERTIES LABELS windows)
    endif()
    return()
  endif()
  if(ARG_NETWORK)
    tvn_guard_network(${name})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${TVN_NETNS_RUN})
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# tvn_add_window_test(NAME [NETWORK]): NAME.cpp in the current folder as a
# Qt Test program of the window, run offscreen, labelled `window`, with the
# stand-ins for the protocol library of tests/config_window; NETWORK runs it
# in a private network namespace.
# In the 64-bit Windows build it runs under the emulator (wine64, inside the
# Wine session's private namespace already; without wine64 it is only
# built), with the offscreen platform plugin linked in (Qt for Windows is
# static); a Qt without that plugin leaves the test skipped, with the reason.
function(tvn_add_window_test name)
  cmake_parse_arguments(ARG "NETWORK" "" "" ${ARGN})
  set(labels window)
  if(WIN32)
    list(APPEND labels windows)
    if(NOT TARGET Qt6::QOffscreenIntegrationPlugin)
      tvn_skipped_test(${name} "Qt for Windows in ${Qt6_DIR} has no offscreen platform plugin (rebuild it with scripts/build_qt_windows.sh)"
        LABELS ${labels})
      return()
    endif()
  endif()
  add_executable(${name} ${name}.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE config_window_test_support)
  # The library file the window loads: the development link libtvn.so on
  # Linux (the messages name it), tvn.dll itself on Windows.
  if(WIN32)
    set(library $<TARGET_FILE:tvn>)
    qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  else()
    set(library $<TARGET_LINKER_FILE:tvn>)
  endif()
  target_compile_definitions(${name} PRIVATE
    STANDIN_RECORDER_PATH="$<TARGET_FILE:config_window_standin_recorder>"
    STANDIN_LACKING_PATH="$<TARGET_FILE:config_window_standin_lacking>"
    TVN_LIBRARY_PATH="${library}"
    TVRN_CONFIG_PATH="$<TARGET_FILE:tvrn_config>"
    TVN_VERSION="${PROJECT_VERSION}")
  add_dependencies(${name} config_window_standin_recorder
    config_window_standin_lacking tvn tvrn_config)
  if(WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()  # built, not run (no wine64)
  elseif(ARG_NETWORK AND NOT WIN32)
    tvn_guard_network(${name})
    add_test(NAME ${name} COMMAND ${TVN_NETNS_RUN} $<TARGET_FILE:${name}>)
    list(APPEND labels network)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  # Wine keeps variables named QT_* from its Windows programs and passes
  # WINEQT_* on without the prefix.  Qt Test sends its report to the
  # debugger rather than to standard output unless told otherwise, when no
  # console window is attached (none is under CTest).
  # The offscreen platform on Windows reads its fonts from one folder, and
  # Qt for Windows ships none: the DejaVu fonts the Linux tests use, through
  # Wine's drive Z: (the root of the Linux file system).
  if(WIN32)
    set(environment WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1)
    if(EXISTS /usr/share/fonts/truetype/dejavu)
      list(APPEND environment WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu)
    endif()
  else()
    set(environment QT_QPA_PLATFORM=offscreen)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "${environment}")
endfunction()

# tvn_skipped_test(NAME REASON [LABELS label...]): stands for a test whose
# optional dependency is missing (cmake/test_dependencies.cmake).  CTest
# lists it as skipped, and its output (ctest -V) and the configure step say
# why.
function(tvn_skipped_test name reason)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  message(STATUS "${name} is skipped: ${reason}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: ${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# tvn_label_test_folders(DIRECTORY): labels the tests of each folder
# DIRECTORY holds with the folder's name.  A directory's LABELS reach every
# test of it, the discovered GoogleTest cases too, besides their own.
function(tvn_label_test_folders directory)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(GET subdirectory FILENAME folder)
    set_property(DIRECTORY ${subdirectory} APPEND PROPERTY LABELS ${folder})
  endforeach()
endfunction()
