# What an administrator gets. Each product folder names what it ships with
# vornel_ship_program and install(); cmake/VornelPackaging.cmake adds the
# admin guide and the checksums and packs the tree as a zip.

# The packaging part needs every folder's rules: it runs when the top
# folder's CMakeLists.txt is done.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL include VornelPackaging)

set(VORNEL_PRODUCT "Vornel BIOS setup tools")
set(VORNEL_COMPANY "Vornel tools team")

# vornel_ship_program(<target> VERSION <x.y> DESCRIPTION <text> [DOCS <docs/ files>...])
# Gives the program its version resource (VERSION as its banner shows it)
# and installs it, with its documents, into the package.
function(vornel_ship_program target)
  cmake_parse_arguments(A "" "VERSION;DESCRIPTION" "DOCS" ${ARGN})
  if(NOT A_VERSION OR NOT A_DESCRIPTION)
    message(FATAL_ERROR "vornel_ship_program(${target}): VERSION and DESCRIPTION are required")
  endif()
  if(WIN32)
    get_target_property(_name ${target} OUTPUT_NAME)
    if(NOT _name)
      set(_name ${target})
    endif()
    set(_vr_version ${A_VERSION})
    set(_vr_description ${A_DESCRIPTION})
    set(_vr_internal ${_name})
    set(_vr_file ${_name}${CMAKE_EXECUTABLE_SUFFIX})
    # Four numbers for the fixed part: 1.0 -> 1,0,0,0.
    string(REPLACE "." ";" _parts "${A_VERSION}")
    list(APPEND _parts 0 0 0 0)
    list(SUBLIST _parts 0 4 _parts)
    string(REPLACE ";" "," _vr_numeric "${_parts}")
    set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
    target_sources(${target} PRIVATE ${_rc})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION .)
  foreach(doc ${A_DOCS})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/${doc} DESTINATION docs)
  endforeach()
endfunction()
