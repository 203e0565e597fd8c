# CPack's post-build step after VornelZip.cmake: the Windows Installer
# package of each zip, made from the zip's own files by msi_package.py
# (msitools' wixl), signed as the programs are when SIGN_PFX is given
# (VornelSign.cmake), with its checksum file beside it as the zip has.
# Its time is the zip's: SOURCE_DATE_EPOCH, else the last commit's date.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(_tool wixl msibuild faketime)
  find_program(_found_${_tool} ${_tool})
  if(NOT _found_${_tool})
    message(FATAL_ERROR "The Windows Installer package needs ${_tool} (tools/install-deps.sh installs it)")
  endif()
endforeach()
set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(_epoch STREQUAL "")
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}"
    OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  set(_epoch 315532800)
endif()
foreach(_zip IN LISTS CPACK_PACKAGE_FILES)
  # CPack copies only its own packages out of its work folder: the
  # Windows Installer package goes to the output folder itself.
  get_filename_component(_name "${_zip}" NAME)
  string(REGEX REPLACE "\\.zip$" ".msi" _name "${_name}")
  set(_msi "${CPACK_PACKAGE_DIRECTORY}/${_name}")
  file(REMOVE "${_msi}" "${_msi}.sha256")
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/msi_package.py"
                          "${_zip}" "${_msi}" --version "${CPACK_PACKAGE_VERSION}"
                          --arch "${CPACK_VORNEL_ARCH}" --epoch "${_epoch}"
                          --name "${CPACK_VORNEL_PRODUCT}" --manufacturer "${CPACK_PACKAGE_VENDOR}"
                          --upgrade-code "${CPACK_VORNEL_MSI_UPGRADE_CODE}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_msi}")
    message(FATAL_ERROR "Could not make ${_msi}")
  endif()
  get_filename_component(_root "${_msi}" DIRECTORY)
  get_filename_component(_names "${_msi}" NAME)
  set(_product "${CPACK_VORNEL_PRODUCT}")
  include("${CMAKE_CURRENT_LIST_DIR}/VornelSign.cmake")
  file(SHA256 "${_msi}" _hash)
  file(WRITE "${_msi}.sha256" "${_hash}  ${_names}\n")
endforeach()
