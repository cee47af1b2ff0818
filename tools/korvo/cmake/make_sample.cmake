# Makes the sample company file with the korvo utility:
#   cmake -DKORVO=... -DDESCRIPTION=... -DCSV=... -DOUT=... -P make_sample.cmake
# Only where there is no file at OUT: one that stands there is the user's,
# edited in the program, and is left as it is (create without --replace
# refuses it too, should one appear meanwhile). A failed import stores
# nothing, but the new, empty file would pass for the sample: it is removed,
# so that the next build tries again. Only the file itself: what the record
# manager keeps beside it is the record manager's business, and korvo has
# closed the file before it exits.
foreach(var KORVO DESCRIPTION CSV OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_sample.cmake needs -D${var}=...")
  endif()
endforeach()

if(EXISTS ${OUT} OR IS_SYMLINK ${OUT})
  return()
endif()
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})

execute_process(COMMAND ${KORVO} create ${OUT} ${DESCRIPTION} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "korvo create ${OUT} failed (${result})")
endif()
execute_process(COMMAND ${KORVO} import ${OUT} ${CSV} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "korvo import ${OUT} failed (${result})")
endif()
