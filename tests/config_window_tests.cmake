# Tests of the configuration window: Qt Test executables run offscreen.
# Included from tests/CMakeLists.txt; needs the tvn_window target.
if(NOT TARGET tvn_window)
  return()
endif()

# Stand-ins for libtvn.so, each named libtvn.so in a directory of its own so
# the window's messages read as with the real file: one records every call
# (and lacks ethtablo_get_info), one also lacks two of the bound exports.
foreach(kind recorder lacking)
  add_library(config_window_standin_${kind} SHARED config_window_standin_tvn.cpp)
  target_link_libraries(config_window_standin_${kind} PRIVATE tvn_wire Threads::Threads)
  set_target_properties(config_window_standin_${kind} PROPERTIES
    OUTPUT_NAME tvn
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/standin_${kind})
endforeach()
target_compile_definitions(config_window_standin_lacking PRIVATE STANDIN_LACKING)

# Imported targets are local to the directory that found them.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(config_window_test_support STATIC config_window_fixture.cpp)
target_link_libraries(config_window_test_support PUBLIC tvn_window Qt6::Test ${CMAKE_DL_LIBS})

# tvn_add_window_test(NAME [NETWORK]): NAME.cpp as a Qt Test program;
# NETWORK runs it in a private network namespace.
function(tvn_add_window_test name)
  cmake_parse_arguments(ARG "NETWORK" "" "" ${ARGN})
  add_executable(${name} ${name}.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE config_window_test_support)
  target_compile_definitions(${name} PRIVATE
    STANDIN_RECORDER_PATH="$<TARGET_FILE:config_window_standin_recorder>"
    STANDIN_LACKING_PATH="$<TARGET_FILE:config_window_standin_lacking>"
    TVN_LIBRARY_PATH="$<TARGET_FILE:tvn>")
  add_dependencies(${name} config_window_standin_recorder
    config_window_standin_lacking tvn)
  set(labels window)
  if(ARG_NETWORK)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/network_guard.cpp)
    add_test(NAME ${name} COMMAND ${TVN_NETNS_RUN} $<TARGET_FILE:${name}>)
    list(APPEND labels network)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

tvn_add_window_test(config_window_devices_test)
tvn_add_window_test(config_window_commands_test)
tvn_add_window_test(config_window_settings_test)
tvn_add_window_test(config_window_startup_test NETWORK)
tvn_add_window_test(config_window_fleet_test NETWORK)
target_link_libraries(config_window_fleet_test PRIVATE clock_sim_process)
