# check_include_boundaries.cmake - fails when a file of one folder includes a
# header that another folder keeps to itself, directly or through the
# headers it includes (a public header that includes a private one leaks
# it to every file that includes the public one).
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

# The headers a file names with #include "folder/name.h" that exist in the
# source tree (tvn.h and system headers are nobody's own).
function(direct_includes file out)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(headers)
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(header MATCHES "/" AND EXISTS ${SOURCE_DIR}/${header})
      list(APPEND headers ${header})
    endif()
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

set(faults)
foreach(folder ${folders})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    # Walks the includes breadth first; `via` remembers the first header
    # through which each one was reached, to name the way in the message.
    direct_includes(${source} pending)
    set(seen ${pending})
    foreach(header ${pending})
      set(via_${header} "")
    endforeach()
    while(pending)
      list(POP_FRONT pending header)
      string(REGEX MATCH "^[^/]+" owner "${header}")
      if(NOT owner STREQUAL folder AND owner IN_LIST folders AND NOT header IN_LIST public)
        if(via_${header})
          set(way " (through ${via_${header}})")
        else()
          set(way "")
        endif()
        list(APPEND faults "${source} includes ${header}${way}, which ${owner}/ keeps to itself")
      endif()
      direct_includes(${header} nested)
      foreach(next ${nested})
        if(NOT next IN_LIST seen)
          list(APPEND seen ${next})
          list(APPEND pending ${next})
          if(via_${header})
            set(via_${next} "${via_${header}}")
          else()
            set(via_${next} "${header}")
          endif()
        endif()
      endforeach()
    endwhile()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Headers reached across folders:\n  ${text}\n"
    "Include the folder's public headers (tvn_public_headers() in its CMakeLists.txt), "
    "keep a public header from including a private one, "
    "or name the header there if it is meant for other folders.")
endif()
