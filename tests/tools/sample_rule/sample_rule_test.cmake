# The build makes the sample Company.btr where there is none, and never
# touches one that stands there: not after the tool is rebuilt, not after
# the sample changes.
#   cmake -DKORVO=... -DSOURCE=<this directory> -DWORK=... -DGENERATOR=... -DMODULE=...
#         -DDESCRIPTION=... -DCSV=... -P sample_rule_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/CMakeLists.txt ${SOURCE}/tool.c ${DESCRIPTION} ${CSV} DESTINATION ${WORK}/src)
get_filename_component(json ${DESCRIPTION} NAME)
get_filename_component(csv ${CSV} NAME)
set(file ${WORK}/build/app/Company.btr)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
function(build)
  run(${CMAKE_COMMAND} --build ${WORK}/build)
  set(out "${out}" PARENT_SCOPE)
endfunction()
function(expect_unchanged what)
  file(SHA256 ${file} now)
  if(NOT now STREQUAL marked)
    message(FATAL_ERROR "${what}: the build replaced ${file}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G ${GENERATOR} -DKORVO=${KORVO}
    -DKORVO_SAMPLE_MODULE=${MODULE} -DDESCRIPTION=${WORK}/src/${json} -DCSV=${WORK}/src/${csv})
build()
if(NOT EXISTS ${file})
  message(FATAL_ERROR "the first build made no ${file}:\n${out}")
endif()

# The user's change, as the program would make it: one more company.
file(WRITE ${WORK}/mine.csv "Code,Name\nZZ999,Mine\n")
run(${KORVO} import ${file} ${WORK}/mine.csv)
file(SHA256 ${file} marked)

# The tool rebuilt, as after a pull or a touch of its main.cpp.
file(TOUCH ${WORK}/src/tool.c)
build()
if(NOT out MATCHES "tool")
  message(FATAL_ERROR "the tool was not rebuilt:\n${out}")
endif()
expect_unchanged("after the tool was rebuilt")

# A changed sample or description remakes nothing either.
file(TOUCH ${WORK}/src/${csv} ${WORK}/src/${json})
build()
expect_unchanged("after the sample changed")

# Gone, it is made again.
file(REMOVE ${file})
build()
if(NOT EXISTS ${file})
  message(FATAL_ERROR "no new sample after ${file} was removed:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
