# The Windows build's libraries: libzip and libjpeg-turbo cross-built as static
# libraries by scripts/setup_windows.sh, the mingw zlib, and the system's own
# DLLs through the import libraries that mingw-w64 ships. Every program is
# linked fully static, so it needs no MinGW runtime DLL beside it.
enable_language(RC)
add_link_options(-static)
# Only what is used is kept, as in the portable Linux form.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

set(mingw_sysroot /usr/x86_64-w64-mingw32)
dbupdate_static_library(ZLIB ${mingw_sysroot}/lib/libz.a)
dbupdate_static_library(LIBZIP ${DBUPDATE_MINGW_PREFIX}/lib/libzip.a
  INCLUDE_DIR ${DBUPDATE_MINGW_PREFIX}/include
  DEPENDS PkgConfig::ZLIB advapi32)
# libzip's header would otherwise declare its functions as DLL imports.
set_property(TARGET PkgConfig::LIBZIP PROPERTY
  INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
dbupdate_static_library(LIBJPEG ${DBUPDATE_MINGW_PREFIX}/lib/libjpeg.a
  INCLUDE_DIR ${DBUPDATE_MINGW_PREFIX}/include)

# GoogleTest from Debian's sources, built with the same compiler; it names
# its targets GTest::gtest, GTest::gtest_main and GTest::gmock itself.
if(DBUPDATE_BUILD_TESTS)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
endif()
