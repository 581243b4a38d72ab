# The cipher constants and stored passwords of this build, taken from the
# cache, checked, and compiled into a library of their own with the code that
# decodes and makes stored texts.
#
# The defaults are demo values, public in this repository: every deployment
# sets its own key, IV and marker, and makes its stored texts with
# dbupdate-seal, which builds without the stored texts being valid yet.
set(DBUPDATE_CIPHER_KEY
    "bab2a76ca69f8f9bea97cc7ebb389dae381f5febc4bd179f487f2f7d6968b1fe"
    CACHE STRING "AES-256 key of the stored passwords: 64 hex digits")
set(DBUPDATE_CIPHER_IV "8ee8caa968b6bf3a2d8f2ee86b3ec475"
    CACHE STRING "CBC initial chaining value of the stored passwords: 32 hex digits")
set(DBUPDATE_PASSWORD_MARKER
    "17bea65bc8df496e9d82ef81f83bd6e3de13d0a971dba969a7cad8c94838f6e0"
    CACHE STRING "Marker in front of every stored password: 64 characters of 0-9a-f")
# Demo passwords "demo-primary-password" and "demo-fallback-password".
set(DBUPDATE_PRIMARY_STORED
    "jqB5ulZ41Fprm3ej648j0PwjKAqigU6sS7ihUeu48KuEbUPRr2a125ubdYQnO67nucWsnzraxBnwe5/eH5UlbLm/xIrdeM3t9hgjSpHLnKi9WdimTA=="
    CACHE STRING "Stored text of the password tried first (from dbupdate-seal)")
set(DBUPDATE_FALLBACK_STORED
    "jqB5ulZ41Fprm3ej648j0PwjKAqigU6sS7ihUeu48KuEbUPRr2a125ubdYQnO67nucWsnzraxBnwe5/eH5UlbHLAH8Z0/kk58eJ87XPJcp206UDGmi4="
    CACHE STRING "Stored text of the password tried second (from dbupdate-seal)")

# The form is checked before any value reaches a generated source.
include(${CMAKE_CURRENT_LIST_DIR}/stored_password_values.cmake)
dbupdate_check_stored_password_values()

string(REGEX REPLACE "(..)" "0x\\1, " DBUPDATE_CIPHER_KEY_BYTES "${DBUPDATE_CIPHER_KEY}")
string(REGEX REPLACE "(..)" "0x\\1, " DBUPDATE_CIPHER_IV_BYTES "${DBUPDATE_CIPHER_IV}")
set(stored_password_constants ${CMAKE_BINARY_DIR}/generated/stored_password_constants.cc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/stored_password_constants.cc.in
               ${stored_password_constants} @ONLY)

add_library(dbupdate_stored_password STATIC
  ${CMAKE_CURRENT_LIST_DIR}/base64.cc
  ${CMAKE_CURRENT_LIST_DIR}/cipher.cc
  ${CMAKE_CURRENT_LIST_DIR}/stored_password.cc
  ${stored_password_constants})
target_include_directories(dbupdate_stored_password PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(dbupdate_stored_password PRIVATE dbupdate_warnings)
# The AES block comes from the system's cipher facility.
if(WIN32)
  target_sources(dbupdate_stored_password PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cipher_block_win32.cc)
  target_link_libraries(dbupdate_stored_password PUBLIC bcrypt)
else()
  target_sources(dbupdate_stored_password PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cipher_block_openssl.cc)
  target_link_libraries(dbupdate_stored_password PUBLIC PkgConfig::LIBCRYPTO)
endif()
target_link_libraries(dbupdate_core PUBLIC dbupdate_stored_password)

# Whether the stored texts decode under the key, IV and marker is checked with
# the real cipher before the core library builds: a mismatch would otherwise
# only show at run time, as a silently empty password.
add_executable(check_stored_passwords
  ${CMAKE_CURRENT_LIST_DIR}/stored_password_check_main.cc)
target_link_libraries(check_stored_passwords
  PRIVATE dbupdate_stored_password dbupdate_warnings)
set_target_properties(check_stored_passwords PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set(stored_passwords_checked ${CMAKE_CURRENT_BINARY_DIR}/stored_passwords_checked)
add_custom_command(OUTPUT ${stored_passwords_checked}
  COMMAND check_stored_passwords
          "${DBUPDATE_CIPHER_KEY}" "${DBUPDATE_CIPHER_IV}" "${DBUPDATE_PASSWORD_MARKER}"
          DBUPDATE_PRIMARY_STORED "${DBUPDATE_PRIMARY_STORED}"
          DBUPDATE_FALLBACK_STORED "${DBUPDATE_FALLBACK_STORED}"
  COMMAND ${CMAKE_COMMAND} -E touch ${stored_passwords_checked}
  DEPENDS check_stored_passwords ${stored_password_constants}
  COMMENT "Checking that the stored passwords decode under the build's cipher constants"
  VERBATIM)
add_custom_target(dbupdate_stored_passwords_checked DEPENDS ${stored_passwords_checked})
add_dependencies(dbupdate_core dbupdate_stored_passwords_checked)

# The tests of these checks run the check tool and the form check script.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/stored_password_build_test.cc PROPERTIES
  COMPILE_DEFINITIONS
    "CMAKE_COMMAND_PATH=\"${CMAKE_COMMAND}\";STORED_PASSWORD_VALUES_SCRIPT=\"${CMAKE_CURRENT_LIST_DIR}/stored_password_values.cmake\";CHECK_STORED_PASSWORDS_PATH=\"$<TARGET_FILE:check_stored_passwords>\"")
