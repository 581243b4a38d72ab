# Fails when the portable tool needs at load time a shared library that is not
# glibc's, when its GTK module needs one beyond glibc and GTK 3's own stack, or
# when the tool references a glibc symbol version newer than GLIBC_FLOOR (the
# oldest glibc the README promises). Run with -DTOOL=... -DMODULE=...
# -DGLIBC_FLOOR=2.xx.

# needed_libraries(FILE OUT): the NEEDED entries of FILE's dynamic section.
function(needed_libraries file out)
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE dynamic
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf -d ${file} failed")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dynamic}")
  list(TRANSFORM entries REPLACE "Shared library: \\[([^]]+)\\]" "\\1")
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

set(glibc "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux-x86-64\\.so\\.2|libdl\\.so\\.2|libpthread\\.so\\.0|librt\\.so\\.1)$")
# libX11 comes with GTK 3 (its X11 backend); the module talks to it directly
# to outlive a broken X connection.
set(gtk "^lib(X11|gtk-3|gdk-3|gdk_pixbuf-2\\.0|gio-2\\.0|gobject-2\\.0|glib-2\\.0|pango-1\\.0|pangocairo-1\\.0|cairo|cairo-gobject|harfbuzz|atk-1\\.0)\\.so\\.[0-9]+$")

needed_libraries("${TOOL}" tool_needs)
set(extra "${tool_needs}")
list(FILTER extra EXCLUDE REGEX "${glibc}")
if(extra)
  message(FATAL_ERROR "dbupdate needs more than glibc at load time: ${extra}")
endif()

needed_libraries("${MODULE}" module_needs)
set(extra "${module_needs}")
list(FILTER extra EXCLUDE REGEX "${glibc}")
list(FILTER extra EXCLUDE REGEX "${gtk}")
if(extra)
  message(FATAL_ERROR "the GTK module needs more than glibc and GTK: ${extra}")
endif()

foreach(file "${TOOL}" "${MODULE}")
  execute_process(COMMAND objdump -T "${file}" OUTPUT_VARIABLE symbols)
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+" versions "${symbols}")
  list(REMOVE_DUPLICATES versions)
  foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" number "${version}")
    if(number VERSION_GREATER GLIBC_FLOOR)
      message(FATAL_ERROR "${file} needs ${version}, newer than the "
                          "promised glibc ${GLIBC_FLOOR}")
    endif()
  endforeach()
endforeach()
