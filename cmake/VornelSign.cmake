# Signs every program and library of the install tree with Authenticode,
# when SIGN_PFX names a PKCS#12 certificate; an install without it is left
# unsigned. Run by the install step before the checksums are taken, so that
# SHA256SUMS is the signed files', and by VornelMsi.cmake for each Windows
# Installer package. Its input, from the environment:
#
#   SIGN_PFX             the .pfx file (certificate and private key)
#   SIGN_PASS_FILE       a file whose first line is its password, or
#   SIGN_PASS            the password itself
#   SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server (optional)
#
# The password goes to osslsigncode on its standard input, never on a
# command line, where process listings and build logs would show it.
#
#   include(VornelSign.cmake) with _root, _names (files under _root) and
#   _product (the name the signature shows)
if(NOT DEFINED ENV{SIGN_PFX} OR "$ENV{SIGN_PFX}" STREQUAL "")
  return()
endif()
set(_pfx "$ENV{SIGN_PFX}")
if(NOT EXISTS "${_pfx}")
  message(FATAL_ERROR "SIGN_PFX: no file ${_pfx}")
endif()
find_program(_osslsigncode osslsigncode)
if(NOT _osslsigncode)
  message(FATAL_ERROR "SIGN_PFX is set but osslsigncode is not installed")
endif()

# Both ways end as osslsigncode's -readpass: a file as given, the variable
# through a pipe from the shell's printf, a builtin (no process of its own
# whose arguments could be listed).
if(DEFINED ENV{SIGN_PASS_FILE} AND NOT "$ENV{SIGN_PASS_FILE}" STREQUAL "")
  if(NOT EXISTS "$ENV{SIGN_PASS_FILE}")
    message(FATAL_ERROR "SIGN_PASS_FILE: no file $ENV{SIGN_PASS_FILE}")
  endif()
  set(_pass_source "")
  set(_readpass "$ENV{SIGN_PASS_FILE}")
elseif(DEFINED ENV{SIGN_PASS})
  set(_pass_source COMMAND sh -c [[printf '%s' "$SIGN_PASS"]])
  set(_readpass -)
else()
  message(FATAL_ERROR "SIGN_PFX is set: give its password in SIGN_PASS_FILE or SIGN_PASS")
endif()
set(_stamp "")
if(DEFINED ENV{SIGN_TIMESTAMP_URL} AND NOT "$ENV{SIGN_TIMESTAMP_URL}" STREQUAL "")
  set(_stamp -ts "$ENV{SIGN_TIMESTAMP_URL}")
endif()

foreach(_rel IN LISTS _names)
  if(NOT _rel MATCHES "\\.([eE][xX][eE]|[dD][lL][lL]|[mM][sS][iI])$")
    continue()
  endif()
  set(_file "${_root}/${_rel}")
  file(REMOVE "${_file}.signed")
  execute_process(${_pass_source}
    COMMAND "${_osslsigncode}" sign -pkcs12 "${_pfx}" -readpass "${_readpass}"
            -h sha256 -n "${_product}" ${_stamp}
            -in "${_file}" -out "${_file}.signed"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _rc EQUAL 0 OR NOT EXISTS "${_file}.signed")
    file(REMOVE "${_file}.signed")
    message(FATAL_ERROR "Signing ${_rel} failed:\n${_out}")
  endif()
  file(RENAME "${_file}.signed" "${_file}")
  file(CHMOD "${_file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  message(STATUS "Signed: ${_file}")
endforeach()
