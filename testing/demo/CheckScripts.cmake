# Checks what scripts/demo and scripts/test ask of cmake and ctest: the programs the demo builds,
# and the numbers of build jobs and of tests at once, with and without CMAKE_BUILD_PARALLEL_LEVEL
# and CTEST_PARALLEL_LEVEL.
#
#   cmake -D SOURCE=<source tree> -D WORK=<folder> -P CheckScripts.cmake
#
# The scripts run from a copy of their folder in WORK, beside a setup that installs nothing, with
# cmake, ctest, nproc (five processors) and the built main job standing in on the PATH: each writes
# its command line to a log, which is compared with what the case expects.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -D SOURCE=<source tree> -D WORK=<folder> -P CheckScripts.cmake")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tree/scripts" "${WORK}/tools")
foreach(script demo test)
  file(COPY "${SOURCE}/scripts/${script}" DESTINATION "${WORK}/tree/scripts"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()
set(log "${WORK}/log")
function(stand_in path body)
  file(WRITE "${path}" "#!/bin/sh\n${body}\n")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
stand_in("${WORK}/tree/scripts/setup" "exit 0")
# cmake makes the build folder it is given, as the real one does (scripts/test changes into it).
stand_in("${WORK}/tools/cmake" [=[
echo "cmake $*" >> "$STAND_IN_LOG"
while [ $# -gt 0 ]; do
  if [ "$1" = "-B" ]; then mkdir -p "$2"; fi
  shift
done]=])
stand_in("${WORK}/tools/ctest" [=[echo "ctest $*" >> "$STAND_IN_LOG"]=])
stand_in("${WORK}/tools/nproc" "echo 5")
file(MAKE_DIRECTORY "${WORK}/tree/build/bin")
stand_in("${WORK}/tree/build/bin/suite_demo" [=[echo "suite_demo PLATFORM_UI=$PLATFORM_UI" >> "$STAND_IN_LOG"]=])

set(tree "${WORK}/tree")
set(problems)
# run_script(<script> <expected log> [<NAME=value>...])
function(run_script script expected)
  file(REMOVE "${log}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_BUILD_PARALLEL_LEVEL --unset=CTEST_PARALLEL_LEVEL
            "PATH=${WORK}/tools:$ENV{PATH}" "STAND_IN_LOG=${log}" ${ARGN} bash "${tree}/scripts/${script}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(got "")
  if(EXISTS "${log}")
    file(READ "${log}" got)
  endif()
  if(NOT result STREQUAL "0")
    list(APPEND problems "scripts/${script} ${ARGN} ended with ${result}: ${output}")
  elseif(NOT got STREQUAL expected)
    list(APPEND problems "scripts/${script} ${ARGN} ran\n${got}instead of\n${expected}")
  endif()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

set(configure "cmake -S ${tree} -B ${tree}/build -G Ninja -DCMAKE_BUILD_TYPE=Release\n")
run_script(demo "${configure}cmake --build ${tree}/build -j 5 --target suite_demo pdmserver\nsuite_demo PLATFORM_UI=headless\n")
run_script(demo "${configure}cmake --build ${tree}/build -j 2 --target suite_demo pdmserver\nsuite_demo PLATFORM_UI=headless\n"
           CMAKE_BUILD_PARALLEL_LEVEL=2)

# run_test_script(<build jobs> <tests at once> [<NAME=value>...])
function(run_test_script jobs tests)
  set(expected "")
  set(asan "-DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON")
  string(APPEND expected
    "cmake -S ${tree} -B ${tree}/build -G Ninja -DCMAKE_BUILD_TYPE=Release\n"
    "cmake --build ${tree}/build -j ${jobs}\n"
    "ctest --output-on-failure -j ${tests}\n"
    "cmake -S ${tree} -B ${tree}/build-asan -G Ninja ${asan}\n"
    "cmake --build ${tree}/build-asan -j ${jobs}\n"
    "ctest --output-on-failure -j ${tests}\n")
  run_script(test "${expected}" ${ARGN})
  set(problems "${problems}" PARENT_SCOPE)
endfunction()
run_test_script(5 10)
run_test_script(2 10 CMAKE_BUILD_PARALLEL_LEVEL=2)
run_test_script(5 3 CTEST_PARALLEL_LEVEL=3)
run_test_script(2 3 CMAKE_BUILD_PARALLEL_LEVEL=2 CTEST_PARALLEL_LEVEL=3)

file(REMOVE_RECURSE "${WORK}")
if(problems)
  list(JOIN problems "\n\n" report)
  message(FATAL_ERROR "${report}")
endif()
