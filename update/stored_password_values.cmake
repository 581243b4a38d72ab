# Checks the form of the cipher constants and stored password texts before
# they are written into a generated source. Included by stored_password.cmake;
# also runs alone: cmake -DDBUPDATE_CIPHER_KEY=... -P stored_password_values.cmake

# Stops with one message naming every malformed value.
function(dbupdate_check_stored_password_values)
  set(problems "")
  foreach(setting "DBUPDATE_CIPHER_KEY;64;^[0-9a-fA-F]+$;64 hexadecimal digits (the AES-256 key)"
               "DBUPDATE_CIPHER_IV;32;^[0-9a-fA-F]+$;32 hexadecimal digits (the CBC initial chaining value)"
               "DBUPDATE_PASSWORD_MARKER;64;^[0-9a-f]+$;64 characters, each 0-9 or a-f (lower case)")
    list(GET setting 0 name)
    list(GET setting 1 wanted_length)
    list(GET setting 2 pattern)
    list(GET setting 3 form)
    string(LENGTH "${${name}}" length)
    if(NOT length EQUAL wanted_length)
      string(APPEND problems "\n  ${name} must be ${form}; it has ${length} characters.")
    elseif(NOT "${${name}}" MATCHES "${pattern}")
      string(APPEND problems "\n  ${name} must be ${form}; it holds other characters.")
    endif()
  endforeach()
  foreach(name DBUPDATE_PRIMARY_STORED DBUPDATE_FALLBACK_STORED)
    string(LENGTH "${${name}}" length)
    math(EXPR partial_group "${length} % 4")
    if(length EQUAL 0 OR NOT partial_group EQUAL 0
       OR NOT "${${name}}" MATCHES "^[A-Za-z0-9+/_-]+=?=?$")
      string(APPEND problems "\n  ${name} must be a stored password text made by dbupdate-seal: Base64, whole groups of four characters, \"=\" only at the end.")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Malformed stored password settings:${problems}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  dbupdate_check_stored_password_values()
endif()
