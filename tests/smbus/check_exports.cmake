# cmake -DOBJDUMP=... -DDLL=... -P check_exports.cmake
# busgate.dll exports exactly its 17 names, undecorated.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)+)" _ "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${CMAKE_MATCH_1}")
list(TRANSFORM names REPLACE "^\\[ *[0-9]+\\] " "")
list(SORT names)
set(want H8ReadWrite H8Write I2C_Block_Read I2C_Block_Write I2C_Close I2C_Open I2C_Receive
    I2C_Send I2C_SendCommandThenRead I2C_SendCommandThenWrite InstallDriver InstallDriverFile
    IsDriverInstalled IsDriverStarted RemoveDriver StartDriver StopDriver)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "exports differ:\n  got:  ${names}\n  want: ${want}")
endif()
message(STATUS "17 plain exports")
