# What an administrator gets. Each product folder names what it ships with
# vornel_ship_program and install(); cmake/VornelPackaging.cmake adds the
# admin guide and the checksums and packs the tree as a zip.

# The packaging part needs every folder's rules: it runs when the top
# folder's CMakeLists.txt is done.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL include VornelPackaging)

# The same commit builds the same bytes in any folder at any time: no link
# time stamp in the PE headers, and no build path in the programs (__FILE__
# of assertions and the like). The zip's own times and order are settled
# when CPack packs it (cmake/VornelPackaging.cmake).
if(WIN32 AND NOT MSVC)
  add_link_options(-Wl,--no-insert-timestamp)
  # GCC tries the last map first: the build folder wins where it lies
  # inside the source folder.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)
endif()

set(VORNEL_PRODUCT "Vornel BIOS setup tools")
set(VORNEL_COMPANY "Vornel tools team")

# vornel_ship_program(<target> VERSION <x.y> DESCRIPTION <text> [DOCS <docs/ files>...])
# Gives the program its version resource (VERSION as its banner shows it)
# and its application manifest, and installs it, with its documents, into
# the package.
#
# The manifest asks for the caller's own rights (asInvoker). The programs
# need an administrator's token for the BIOS driver, but they are console
# tools run from scripts and deployment systems, which already run them
# elevated or as SYSTEM: asking for elevation would put a UAC prompt and a
# new console in front of an unelevated script, whose output and exit code
# would then be lost, and a kesta that asks for it could not be started by
# an unelevated tarvex at all (error 740). Unelevated, the driver does not
# open and the programs end with 9. Any manifest with a requested level
# also turns off installer detection and file and registry virtualisation.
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
    set(_vr_manifest ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/program.manifest.in ${_vr_manifest} @ONLY)
    if(MSVC)
      # The linker embeds it (/MANIFESTINPUT) in place of its own.
      target_sources(${target} PRIVATE ${_vr_manifest})
    else()
      set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
      configure_file(${PROJECT_SOURCE_DIR}/cmake/manifest.rc.in ${_rc} @ONLY)
      target_sources(${target} PRIVATE ${_rc})
      # windres does not see the manifest as a dependency of its .rc.
      set_property(SOURCE ${_rc} APPEND PROPERTY OBJECT_DEPENDS ${_vr_manifest})
    endif()
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION .)
  foreach(doc ${A_DOCS})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/${doc} DESTINATION docs)
  endforeach()
endfunction()
