# The Windows build's libraries, under the target names the rest of the build
# uses on Linux: libzip and libjpeg-turbo cross-built as static libraries by
# scripts/setup_windows.sh, the mingw zlib, and the system's own DLLs through
# the import libraries that mingw-w64 ships. Every program is linked fully
# static, so it needs no MinGW runtime DLL beside it.
enable_language(RC)
add_link_options(-static)

find_library(DBUPDATE_WIN_LIBZIP NAMES libzip.a REQUIRED)
find_library(DBUPDATE_WIN_LIBJPEG NAMES libjpeg.a REQUIRED)
find_library(DBUPDATE_WIN_ZLIB NAMES libz.a REQUIRED)
find_path(DBUPDATE_WIN_ZIP_INCLUDE zip.h REQUIRED)
find_path(DBUPDATE_WIN_JPEG_INCLUDE jpeglib.h REQUIRED)

add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBZIP INTERFACE ${DBUPDATE_WIN_ZIP_INCLUDE})
# libzip's header would otherwise declare its functions as DLL imports.
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
target_link_libraries(PkgConfig::LIBZIP INTERFACE ${DBUPDATE_WIN_LIBZIP}
                                                  ${DBUPDATE_WIN_ZLIB} advapi32)

add_library(PkgConfig::LIBJPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::LIBJPEG INTERFACE ${DBUPDATE_WIN_JPEG_INCLUDE})
target_link_libraries(PkgConfig::LIBJPEG INTERFACE ${DBUPDATE_WIN_LIBJPEG})

add_library(PkgConfig::ODBC INTERFACE IMPORTED)
target_link_libraries(PkgConfig::ODBC INTERFACE odbc32)

# GoogleTest from Debian's sources, built with the same compiler; it names
# its targets GTest::gtest, GTest::gtest_main and GTest::gmock itself.
if(DBUPDATE_BUILD_TESTS)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
endif()

# The system's ODBC headers build on the types of windows.h, which the
# platform-independent database layer does not include itself.
set_source_files_properties(${CMAKE_SOURCE_DIR}/update/database.cc PROPERTIES
  COMPILE_OPTIONS "-include;windows.h")
