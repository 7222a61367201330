# tvn_add_window_resources(TARGET): the Windows program's icon and version
# information (tvrn_config.rc.in).  The icon is the one the packaging draws
# (packaging/render_icon.cpp): a cross build cannot run the drawing tool,
# so it takes the pictures of a native build, TVN_ICON_DIR (by default the
# default preset's), and packs them into an .ico.
set(TVN_ICON_DIR ${PROJECT_SOURCE_DIR}/build/default/packaging/icons CACHE PATH
  "The icon pictures drawn by a native build (SIZE/tvrn_config.png)")

function(tvn_add_window_resources target)
  set(sizes 16 32 48 256)
  set(pictures)
  set(arguments)
  foreach(size ${sizes})
    set(picture ${TVN_ICON_DIR}/${size}/tvrn_config.png)
    if(NOT EXISTS ${picture})
      message(FATAL_ERROR "${picture} is missing: build the default preset's "
        "icons first (cmake --build --preset default --target tvn_icons), "
        "or set TVN_ICON_DIR")
    endif()
    list(APPEND pictures ${picture})
    list(APPEND arguments ${size}=${picture})
  endforeach()
  set(TVN_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/tvrn_config.ico)
  add_custom_command(OUTPUT ${TVN_ICON_FILE}
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.sh ${TVN_ICON_FILE} ${arguments}
    DEPENDS ${pictures} ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.sh VERBATIM)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tvrn_config.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/tvrn_config.rc @ONLY)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/tvrn_config.rc
    PROPERTIES OBJECT_DEPENDS ${TVN_ICON_FILE})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tvrn_config.rc)
endfunction()
