# The BIOS builds the product serves: one row each, and nothing about a
# build anywhere else in the build description. Each row gives
# kesta<id>.exe (kesta is compiled for one build), its version resource,
# the CMOS locations that hold password material there (no diagnostics
# line of that kesta shows them), and the sample definition file that ships
# as samples/vornel<id>.sample.def. SIMULATED: sim/ models the build, so the
# whole-run tests run on it too.
#
#   vornel_build(<id> KESTA_VERSION <x.y> PASSWORDS <first-last>... SAMPLE <file> [SIMULATED])

set(VORNEL_BUILDS "")

function(vornel_build id)
  cmake_parse_arguments(B "SIMULATED" "KESTA_VERSION;SAMPLE" "PASSWORDS" ${ARGN})
  if(NOT id MATCHES "^[0-9A-Za-z][0-9A-Za-z]$")
    message(FATAL_ERROR "vornel_build(${id}): a build id is two letters or digits")
  endif()
  if(NOT B_KESTA_VERSION OR NOT B_SAMPLE)
    message(FATAL_ERROR "vornel_build(${id}): KESTA_VERSION and SAMPLE are required")
  endif()
  if(NOT B_PASSWORDS)
    message(FATAL_ERROR "vornel_build(${id}): PASSWORDS must name the CMOS locations that hold password material")
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${B_SAMPLE})
    message(FATAL_ERROR "vornel_build(${id}): no sample ${B_SAMPLE}")
  endif()
  # kesta's build description takes the ranges as C initialisers.
  set(_ranges "")
  foreach(r ${B_PASSWORDS})
    if(NOT r MATCHES "^0x([0-9A-Fa-f][0-9A-Fa-f])-0x([0-9A-Fa-f][0-9A-Fa-f])$")
      message(FATAL_ERROR "vornel_build(${id}): '${r}' is not a location range like 0xE0-0xE6")
    endif()
    list(APPEND _ranges "{0x${CMAKE_MATCH_1},0x${CMAKE_MATCH_2}}")
  endforeach()
  string(REPLACE ";" "," _ranges "${_ranges}")
  set(VORNEL_BUILDS ${VORNEL_BUILDS} ${id} PARENT_SCOPE)
  set(VORNEL_BUILD_${id}_KESTA_VERSION ${B_KESTA_VERSION} PARENT_SCOPE)
  set(VORNEL_BUILD_${id}_SECRETS "${_ranges}" PARENT_SCOPE)
  set(VORNEL_BUILD_${id}_SAMPLE ${B_SAMPLE} PARENT_SCOPE)
  set(VORNEL_BUILD_${id}_SIMULATED ${B_SIMULATED} PARENT_SCOPE)
endfunction()

# The administrator password's stored form (its flipped first hash bytes,
# which reverse straight back to the hash) and the user password's scan
# codes, in that order.
vornel_build(7Q KESTA_VERSION 5.0 PASSWORDS 0xE0-0xE6 0xE8-0xEE SAMPLE configurator/definitions/vornel7Q.def SIMULATED)
vornel_build(8R KESTA_VERSION 5.0 PASSWORDS 0xF0-0xF6 0xC8-0xCE SAMPLE configurator/definitions/vornel8R.def SIMULATED)

# Builds the simulator models, in table order: what the whole-run tests
# run on.
set(VORNEL_SIMULATED_BUILDS "")
foreach(_id ${VORNEL_BUILDS})
  if(VORNEL_BUILD_${_id}_SIMULATED)
    list(APPEND VORNEL_SIMULATED_BUILDS ${_id})
  endif()
endforeach()
