# korvo_add_sample(TARGET name TOOL korvo-target OUT file DESCRIPTION json CSV csv)
#
# A target (in ALL) that makes the sample company file OUT with the korvo
# utility TOOL, only where no file stands at OUT. Once made the file is the
# user's: the program edits it, so neither a rebuilt utility nor a changed
# description or sample ever remakes it (delete it for a fresh sample). The
# rule therefore depends on nothing but the tool being built first, and the
# script itself refuses to touch an existing file, whatever made the build
# run it.
set(_korvo_sample_script ${CMAKE_CURRENT_LIST_DIR}/make_sample.cmake)

function(korvo_add_sample)
  cmake_parse_arguments(arg "" "TARGET;TOOL;OUT;DESCRIPTION;CSV" "" ${ARGN})
  get_filename_component(name ${arg_OUT} NAME)
  # $<TARGET_FILE:...> orders the command after the tool without the file
  # dependency that DEPENDS would add (which remakes the output whenever the
  # tool is relinked).
  add_custom_command(OUTPUT ${arg_OUT}
    COMMAND ${CMAKE_COMMAND} -DKORVO=$<TARGET_FILE:${arg_TOOL}> -DDESCRIPTION=${arg_DESCRIPTION}
            -DCSV=${arg_CSV} -DOUT=${arg_OUT} -P ${_korvo_sample_script}
    COMMENT "Making the sample company file ${name} (where there is none)"
    VERBATIM)
  add_custom_target(${arg_TARGET} ALL DEPENDS ${arg_OUT})
  add_dependencies(${arg_TARGET} ${arg_TOOL})
endfunction()
