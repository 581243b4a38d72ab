# Checks a Windows program's PE header: its subsystem, and that every DLL it
# imports is part of Windows (no MinGW runtime DLL, no library that would
# have to be shipped beside it).
# cmake -DOBJDUMP=... -DPROGRAM=... -DSUBSYSTEM=GUI|CUI -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls advapi32 bcrypt comctl32 gdi32 kernel32 msvcrt odbc32 ole32 user32 winmm)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
                OUTPUT_VARIABLE header RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()

string(REGEX MATCH "Subsystem[ \t]+[0-9a-fA-F]+[ \t]+\\(Windows ([A-Z]+)\\)" found "${header}")
if(NOT CMAKE_MATCH_1 STREQUAL SUBSYSTEM)
  message(FATAL_ERROR "${PROGRAM}: subsystem '${CMAKE_MATCH_1}', expected ${SUBSYSTEM}")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${header}")
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM}: no import table found")
endif()
set(foreign "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: ([^.]+)\\.dll" "\\1" dll "${line}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    list(APPEND foreign ${line})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that are not part of Windows: ${foreign}")
endif()
list(LENGTH imports count)
message(STATUS "${PROGRAM}: Windows ${SUBSYSTEM}, ${count} system DLLs imported")
