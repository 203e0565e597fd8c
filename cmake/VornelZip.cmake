# CPack's post-build step (CPACK_POST_BUILD_SCRIPTS): each zip it made is
# written again by reproducible_zip.py, before CPack sums it. The entry time
# is SOURCE_DATE_EPOCH, else the date of the source tree's last commit.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(_epoch STREQUAL "")
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}"
    OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT _epoch MATCHES "^[0-9]+$")
  set(_epoch 315532800) # 1980-01-01, the earliest time a zip entry has
endif()
foreach(_zip IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/reproducible_zip.py"
                          "${_zip}" "${_epoch}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Could not rewrite ${_zip}")
  endif()
endforeach()
