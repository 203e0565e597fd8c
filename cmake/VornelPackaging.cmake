# Run when the top folder is done (deferred from VornelRelease.cmake), so
# that it sees every folder's rules: the admin guide, the checksums of the
# installed files, the zip (CPack), and the programs `make demo` runs.

install(FILES ${PROJECT_SOURCE_DIR}/docs/admin-guide.md ${PROJECT_SOURCE_DIR}/docs/tarvex.md
        DESTINATION docs)

# Last install rule of the tree, so every file is in the manifest by now.
# Only what this install put there is summed, whatever else the prefix holds.
# With SIGN_PFX in the environment the programs and the DLL are signed
# first (cmake/VornelSign.cmake), so the sums are the signed files'.
string(CONFIGURE [[
  set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(_names "")
  foreach(_f IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    # The manifest names files with or without DESTDIR, by CMake version.
    file(RELATIVE_PATH _rel "${_root}" "${_f}")
    if(_rel MATCHES "^\\.\\./")
      file(RELATIVE_PATH _rel "${CMAKE_INSTALL_PREFIX}" "${_f}")
    endif()
    list(APPEND _names "${_rel}")
  endforeach()
  list(SORT _names)
  set(_product "@VORNEL_PRODUCT@")
  include("@PROJECT_SOURCE_DIR@/cmake/VornelSign.cmake")
  set(_sums "")
  foreach(_rel IN LISTS _names)
    file(SHA256 "${_root}/${_rel}" _hash)
    string(APPEND _sums "${_hash}  ${_rel}\n")
  endforeach()
  file(WRITE "${_root}/SHA256SUMS" "${_sums}")
  message(STATUS "Checksums: ${_root}/SHA256SUMS")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_root}/SHA256SUMS")
]] _sums_code @ONLY)
install(CODE "${_sums_code}")

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_arch win64)
  else()
    set(_arch win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME vornel-tools)
  set(CPACK_PACKAGE_VENDOR "${VORNEL_COMPANY}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VORNEL_PRODUCT}")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME vornel-tools-${PROJECT_VERSION}-${_arch})
  set(CPACK_PACKAGE_CHECKSUM SHA256)
  set(CPACK_SOURCE_GENERATOR "")
  set(CPACK_VERBATIM_VARIABLES ON)
  # CPack's zip keeps each file's time, owner and mode and lists the files
  # in the order the folder gives them: the zip is written again with the
  # entries sorted, every time SOURCE_DATE_EPOCH (make dist sets the
  # commit's date), and fixed modes, before its checksum is taken.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/VornelZip.cmake)
  include(CPack)

  # What `make demo` runs, and nothing it does not: the programs, the
  # simulated BIOS driver and the tools that load and drive it.
  add_custom_target(demo_programs)
  add_dependencies(demo_programs tarvex tarvex-query kesta sim_bios_driver simsvc simctl)
endif()
