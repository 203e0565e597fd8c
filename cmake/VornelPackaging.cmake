# Run when the top folder is done (deferred from VornelRelease.cmake), so
# that it sees every folder's rules: the admin guide, the checksums of the
# installed files, the zip (CPack), and the programs `make demo` runs.

install(FILES ${PROJECT_SOURCE_DIR}/docs/admin-guide.md ${PROJECT_SOURCE_DIR}/docs/tarvex.md
        DESTINATION docs)

# The scripts a configuration manager runs (scripts/), and the package's
# README.txt, both with the line ends Windows' cmd and Notepad expect.
file(GLOB _scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/*.cmd)
set(_package_scripts "")
foreach(_script ${_scripts})
  get_filename_component(_name ${_script} NAME)
  file(READ ${_script} _text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/package/scripts/${_name} CONTENT "${_text}" @ONLY NEWLINE_STYLE CRLF)
  list(APPEND _package_scripts ${CMAKE_BINARY_DIR}/package/scripts/${_name})
endforeach()
install(FILES ${_package_scripts} DESTINATION scripts)

set(VORNEL_VERSION ${PROJECT_VERSION})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VORNEL_ARCH_TEXT "64-bit Windows")
else()
  set(VORNEL_ARCH_TEXT "32-bit Windows")
endif()
# One entry per row of the build table (configure_file's NEWLINE_STYLE
# leaves a value's own line ends alone).
set(VORNEL_KESTA_LINES "")
foreach(_id ${VORNEL_BUILDS})
  string(APPEND VORNEL_KESTA_LINES "kesta${_id}.exe         captures and restores the CMOS settings of a build ${_id} machine;\r\n")
  string(APPEND VORNEL_KESTA_LINES "                    tarvex runs it (docs\\kesta.md)\r\n")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/package-readme.txt.in ${CMAKE_BINARY_DIR}/package/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)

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
  # commit's date), and fixed modes, before its checksum is taken. Then the
  # Windows Installer package of the same files goes beside it
  # (VornelMsi.cmake, msi_package.py).
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/VornelZip.cmake
                               ${PROJECT_SOURCE_DIR}/cmake/VornelMsi.cmake)
  # One upgrade code per architecture, never changed: it is what ties every
  # version of a package to the ones it replaces. The product code follows
  # from it and the version.
  set(CPACK_VORNEL_MSI_UPGRADE_CODE_win64 FB915372-08DD-4F63-BE1B-1FE36E596361)
  set(CPACK_VORNEL_MSI_UPGRADE_CODE_win32 5F50E3A9-E7A6-4B44-9198-F6E2D7E69E35)
  set(CPACK_VORNEL_MSI_UPGRADE_CODE ${CPACK_VORNEL_MSI_UPGRADE_CODE_${_arch}})
  set(CPACK_VORNEL_ARCH ${_arch})
  set(CPACK_VORNEL_PRODUCT "${VORNEL_PRODUCT}")
  include(CPack)

  # What `make demo` runs, and nothing it does not: the programs, the
  # simulated BIOS driver and the tools that load and drive it.
  add_custom_target(demo_programs)
  add_dependencies(demo_programs tarvex tarvex-query kesta sim_bios_driver simsvc simctl)
endif()
