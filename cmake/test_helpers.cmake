# Helpers every test folder uses, included by the top CMakeLists.txt before
# any folder, so each sees them whatever the order of the folders.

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
