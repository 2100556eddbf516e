# Checks what scripts/demo and scripts/test ask of cmake and ctest: the programs the demo builds and
# what it hands on to the job (its arguments, PLATFORM_UI), the numbers of build jobs and of tests at once, with and without CMAKE_BUILD_PARALLEL_LEVEL
# and CTEST_PARALLEL_LEVEL; and what scripts/test says of a failed pass: the failed tests of its
# CTest log, and only those, and which passes ran.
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
# ctest fails in the build folder STAND_IN_CTEST_FAILS names, leaving there the recorded log of a
# run in which some tests passed and some failed (testsupport/LastTest.log).
stand_in("${WORK}/tools/ctest" "echo \"ctest $*\" >> \"$STAND_IN_LOG\"
if [ \"$(basename \"$(pwd)\")\" = \"$STAND_IN_CTEST_FAILS\" ]; then
  mkdir -p Testing/Temporary && cp '${CMAKE_CURRENT_LIST_DIR}/testsupport/LastTest.log' Testing/Temporary/LastTest.log
  exit 8
fi")
stand_in("${WORK}/tools/nproc" "echo 5")
file(MAKE_DIRECTORY "${WORK}/tree/build/bin")
# The job writes its user interface setting and each argument, bracketed.
stand_in("${WORK}/tree/build/bin/suite_demo" [=[
line="suite_demo PLATFORM_UI=$PLATFORM_UI"
for a in "$@"; do line="$line [$a]"; done
echo "$line" >> "$STAND_IN_LOG"]=])

set(tree "${WORK}/tree")
set(problems)
# run_script(<script> <expected log> [<NAME=value>...]): the script ends with 0, having run what the
# log expects; its output is left in `output`.
function(run_script script expected)
  run_script_ending(0 ${script} "${expected}" ${ARGN})
  set(problems "${problems}" PARENT_SCOPE)
  set(output "${output}" PARENT_SCOPE)
endfunction()
# The same, ending with the status `status`. The script's arguments are those in `script_args`.
function(run_script_ending status script expected)
  file(REMOVE "${log}")
  file(REMOVE_RECURSE "${tree}/build/Testing" "${tree}/build-asan/Testing")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_BUILD_PARALLEL_LEVEL --unset=CTEST_PARALLEL_LEVEL
            --unset=STAND_IN_CTEST_FAILS --unset=PLATFORM_UI "PATH=${WORK}/tools:$ENV{PATH}" "STAND_IN_LOG=${log}" ${ARGN}
            bash "${tree}/scripts/${script}" ${script_args}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(output "${output}" PARENT_SCOPE)
  set(got "")
  if(EXISTS "${log}")
    file(READ "${log}" got)
  endif()
  if(NOT result STREQUAL status)
    list(APPEND problems "scripts/${script} ${ARGN} ended with ${result} instead of ${status}: ${output}")
  elseif(NOT got STREQUAL expected)
    list(APPEND problems "scripts/${script} ${ARGN} ran\n${got}instead of\n${expected}")
  endif()
  set(problems "${problems}" PARENT_SCOPE)
endfunction()

set(configure "cmake -S ${tree} -B ${tree}/build -G Ninja -DCMAKE_BUILD_TYPE=Release\n")
run_script(demo "${configure}cmake --build ${tree}/build -j 5 --target suite_demo pdmserver\nsuite_demo PLATFORM_UI=headless\n")
run_script(demo "${configure}cmake --build ${tree}/build -j 2 --target suite_demo pdmserver\nsuite_demo PLATFORM_UI=headless\n"
           CMAKE_BUILD_PARALLEL_LEVEL=2)
# A PLATFORM_UI that is set, and the arguments, go on to the job.
run_script(demo "${configure}cmake --build ${tree}/build -j 5 --target suite_demo pdmserver\nsuite_demo PLATFORM_UI=windowed\n"
           PLATFORM_UI=windowed)
set(script_args --windowed)
run_script(demo "${configure}cmake --build ${tree}/build -j 5 --target suite_demo pdmserver\nsuite_demo PLATFORM_UI=headless [--windowed]\n")
set(script_args --help "two words")
run_script(demo "${configure}cmake --build ${tree}/build -j 5 --target suite_demo pdmserver\nsuite_demo PLATFORM_UI=headless [--help] [two words]\n")
set(script_args)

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
  set(output "${output}" PARENT_SCOPE)
endfunction()
run_test_script(5 10)
run_test_script(2 10 CMAKE_BUILD_PARALLEL_LEVEL=2)
run_test_script(5 3 CTEST_PARALLEL_LEVEL=3)
run_test_script(2 3 CMAKE_BUILD_PARALLEL_LEVEL=2 CTEST_PARALLEL_LEVEL=3)
if(NOT output MATCHES "\nscripts/test: both passes went through: the plain pass \\(build\\) and the sanitized pass \\(build-asan\\)\n$")
  list(APPEND problems "scripts/test did not say that both passes went through:\n${output}")
endif()

# A failing plain pass: the summary lists exactly the failed tests of its log (not those that
# passed, whatever their output or verdict lines hold), each with its verdict, its reason and its
# telling lines; the sanitized pass is not run, and the script says so.
set(plain_pass
  "cmake -S ${tree} -B ${tree}/build -G Ninja -DCMAKE_BUILD_TYPE=Release\n"
  "cmake --build ${tree}/build -j 5\n"
  "ctest --output-on-failure -j 10\n")
string(CONCAT plain_pass ${plain_pass})
run_script_ending(1 test "${plain_pass}" STAND_IN_CTEST_FAILS=build)
string(REGEX REPLACE ".*\nWhat the failed tests said of their failures \\([^\n]*\\):\n" "" summary "${output}")
string(REGEX MATCHALL "(^|\n)-- [^:\n]*" listed "${summary}")
list(TRANSFORM listed REPLACE "^\n?-- " "")
if(NOT listed STREQUAL "Room.FailsAnExpectation;Room.MissesItsRegularExpression")
  list(APPEND problems "scripts/test listed [${listed}] as the failed tests instead of the two that failed:\n${output}")
endif()
foreach(said
    "-- Room.FailsAnExpectation: Test Failed.\n"
    "   /src/Room/Room_test.cpp:42: Failure\n"
    "       Which is: 2\n"
    "   [  FAILED  ] Room.FailsAnExpectation (7 ms)\n"
    "-- Room.MissesItsRegularExpression: Test Fail Reason:\n   Required regular expression not found."
    "build: tests failed after "
    "\nscripts/test: the plain pass (build) failed; the sanitized pass (build-asan) was skipped because the plain pass failed\n")
  string(FIND "${output}" "${said}" at)
  if(at EQUAL -1)
    list(APPEND problems "scripts/test with a failing plain pass did not say \"${said}\":\n${output}")
  endif()
endforeach()

# A failing sanitized pass after a plain one that went through: both ran, and the script says how each ended.
run_script_ending(1 test "${plain_pass}cmake -S ${tree} -B ${tree}/build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON
cmake --build ${tree}/build-asan -j 5
ctest --output-on-failure -j 10
" STAND_IN_CTEST_FAILS=build-asan)
if(NOT output MATCHES "\nbuild: tests ran in [0-9]+ s\n.*-- Room.FailsAnExpectation: Test Failed.*\nscripts/test: the plain pass \\(build\\) went through; the sanitized pass \\(build-asan\\) failed\n$")
  list(APPEND problems "scripts/test with a failing sanitized pass said:\n${output}")
endif()

file(REMOVE_RECURSE "${WORK}")
if(problems)
  list(JOIN problems "\n\n" report)
  message(FATAL_ERROR "${report}")
endif()
