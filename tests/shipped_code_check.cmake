# Fails when a shipped program, or the window module the tool carries inside
# it, holds test-only code: the window read-back, its socket, or the tests'
# side of it. The names are looked for in the files' bytes, where the symbol
# tables of the tool and of its embedded module put them. Run with
# -DPROGRAMS=tool;packer;... -DTEST_MODULE=<the tests' build of the module>.

set(test_names "DbupdateWindowReadback|GtkWindowReadback|ReadbackOp|InspectGtk|InspectViewer|ViewerRequestClose|ViewerClickButton|ViewerProcessId|ServeReadback|DBUPDATE_TEST_READBACK|gtk_readback|viewer_readback|window_recording|RecordingWindow")

# strings_matching(FILE REGEX OUT): the printable strings of FILE matching.
function(strings_matching file regex out)
  file(STRINGS "${file}" found REGEX "${regex}")
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The check sees what it looks for: the tests' module has the read-back names,
# and the tool has its embedded module's entry point among its bytes.
strings_matching("${TEST_MODULE}" "DbupdateWindowReadback" control)
if(NOT control)
  message(FATAL_ERROR "no read-back name found in ${TEST_MODULE}: the check reads nothing")
endif()
list(GET PROGRAMS 0 tool)
strings_matching("${tool}" "^DbupdateWindowModule$" entry)
if(NOT entry)
  message(FATAL_ERROR "the window module's entry point is not seen in ${tool}")
endif()

foreach(program IN LISTS PROGRAMS)
  strings_matching("${program}" "${test_names}" found)
  if(found)
    list(REMOVE_DUPLICATES found)
    string(REPLACE ";" "\n  " found "${found}")
    message(FATAL_ERROR "${program} holds test-only code:\n  ${found}")
  endif()
endforeach()
