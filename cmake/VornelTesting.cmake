# GoogleTest from Debian's sources, built with our own flags so that it
# cross-compiles for MinGW as well as natively.
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(_vornel_saved_flags "${CMAKE_CXX_FLAGS}")
  add_subdirectory(/usr/src/googletest/googletest "${CMAKE_BINARY_DIR}/_gtest" EXCLUDE_FROM_ALL)
  # googletest trips some of our stricter warnings; it is not our code.
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
endif()
include(GoogleTest)

# vornel_add_gtest(<target> SOURCES ... [LIBS ...] [LABELS ...])
# One set of sources runs natively and, in a cross build, under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR. Tests are listed when ctest runs (PRE_TEST),
# so a Windows binary is only ever started inside the Wine test bed.
function(vornel_add_gtest target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} gtest_main gtest)
  set(_labels ${A_LABELS})
  if(WIN32)
    list(APPEND _labels wine)
  else()
    list(APPEND _labels host)
  endif()
  # The property list is flattened on the way: keep the labels one value.
  string(REPLACE ";" "\\;" _labels "${_labels}")
  # Under Wine a lost process start (tests/support/lost_start.h) runs the
  # test once more; nothing else does.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/tests/support/run_test.sh;${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${_labels}" TIMEOUT 300)
endfunction()

# The whole runs under Wine start their programs from a shell through the
# Wine loader, where a lost process start cannot be told from a failure and
# ends the run with nothing printed: such a test that fails runs once more,
# and says so. The gtests keep the stricter rule above.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(VORNEL_WHOLE_RUN sh ${PROJECT_SOURCE_DIR}/tests/support/run_test.sh --whole-run)
else()
  set(VORNEL_WHOLE_RUN "")
endif()
