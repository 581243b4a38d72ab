# Cross-builds for 64-bit Windows with Debian's mingw-w64 (POSIX thread model)
# and the static libraries that scripts/setup_windows.sh makes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

if(DEFINED ENV{DBUPDATE_MINGW_PREFIX})
  set(DBUPDATE_MINGW_PREFIX $ENV{DBUPDATE_MINGW_PREFIX})
else()
  set(DBUPDATE_MINGW_PREFIX /opt/dbupdate-mingw64)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple} ${DBUPDATE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run on this machine under Wine (tests, build checks).
find_program(DBUPDATE_WINE wine)
if(DBUPDATE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DBUPDATE_WINE})
endif()
