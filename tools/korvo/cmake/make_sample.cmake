# Makes the sample company file with the korvo utility:
#   cmake -DKORVO=... -DDESCRIPTION=... -DCSV=... -DOUT=... -P make_sample.cmake
# A failed import stores nothing, but the new, empty file would pass for up
# to date: it is removed, so that the next build tries again. Only the file
# itself: what the record manager keeps beside it is the record manager's
# business, and korvo has closed the file before it exits. A failed create
# leaves the old file as it was (it may be open in the application); being
# older than its sources it is remade next time.
foreach(var KORVO DESCRIPTION CSV OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "make_sample.cmake needs -D${var}=...")
  endif()
endforeach()

get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})

execute_process(COMMAND ${KORVO} create ${OUT} ${DESCRIPTION} --replace RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "korvo create ${OUT} failed (${result})")
endif()
execute_process(COMMAND ${KORVO} import ${OUT} ${CSV} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "korvo import ${OUT} failed (${result})")
endif()
