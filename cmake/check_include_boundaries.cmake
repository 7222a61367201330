# check_include_boundaries.cmake - fails when a file of one folder includes a
# header that another folder keeps to itself.
#
# Run by CTest as `cmake -DSOURCE_DIR=... -DPUBLIC_HEADERS=a|b|... -P` this
# file.  Every top folder with a CMakeLists.txt is a subsystem; the headers
# that its CMakeLists.txt names with tvn_public_headers() are the ones other
# folders may include, all others are its own.  Tests and benchmarks may
# reach into whatever they test, so tests/ and bench/ are not read.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" public "${PUBLIC_HEADERS}")

file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(folders)
foreach(entry ${entries})
  if(IS_DIRECTORY ${SOURCE_DIR}/${entry} AND EXISTS ${SOURCE_DIR}/${entry}/CMakeLists.txt
      AND NOT entry STREQUAL "tests" AND NOT entry STREQUAL "bench")
    list(APPEND folders ${entry})
  endif()
endforeach()

set(faults)
foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" owner "${header}")
      if(owner STREQUAL folder OR NOT owner IN_LIST folders OR header IN_LIST public)
        continue()
      endif()
      list(APPEND faults "${source} includes ${header}, which ${owner}/ keeps to itself")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Headers reached across folders:\n  ${text}\n"
    "Include the folder's public headers (tvn_public_headers() in its CMakeLists.txt), "
    "or name the header there if it is meant for other folders.")
endif()
