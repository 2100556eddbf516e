# The data the rooms install beside the binaries (the hub's request templates and message table,
# the Office add-ins' resources and button pictures, the picture control's default picture): a
# program run from a folder of its own gets a copy. A room that installs more beside the binaries
# names it here.
set(SUITE_BESIDE_BINARIES xml Bitmaps Wrenlox_Resource.xml OfficeResources.xml VIXOfficeConfig.xml VixWordTemplate.dot BMP_ABOUT_0.bmp)

# suite_own_folder_command(<variable> <folder> [<target>...])
#
# The command prefix that runs a program of the build from a program folder of its own under
# <folder> (cmake/RunInOwnFolder.cmake): the program and the programs and libraries of the targets
# named, linked, and the data in SUITE_BESIDE_BINARIES, copied. The hub and the other installed
# programs keep files beside themselves (working preferences, add-in descriptions, the pending-open
# marker): run from the build's folder, tests that run them would share those files.
function(suite_own_folder_command variable folder)
  set(links)
  foreach(target ${ARGN})
    list(APPEND links "$<TARGET_FILE_NAME:${target}>")
  endforeach()
  string(JOIN "," links ${links})
  string(JOIN "," data ${SUITE_BESIDE_BINARIES})
  set(${variable} ${CMAKE_COMMAND} "-DFOLDER=${folder}" "-DLINKS=${links}" "-DDATA=${data}"
                  -P ${PROJECT_SOURCE_DIR}/cmake/RunInOwnFolder.cmake -- PARENT_SCOPE)
endfunction()

# suite_add_tests(<target> PREFIX <Room.> SOURCES <files...> LIBS <libs...> [TIMEOUT <s>] [SHARDS <n>]
#                 [OWN_FOLDER [BESIDE <targets...>]])
#
# One GoogleTest program per room or deliverable. Each test case becomes its own CTest test named
# <PREFIX><Suite>.<Case> (in the sanitized build, the whole program is one test <PREFIX>all, or SHARDS
# tests <PREFIX>shard<i>of<n> that each run every n-th case, for a program too long to run whole
# within one time-out), so that
# `ctest -R '^Keelbase\.'` runs one deliverable's tests. Every test carries a time-out: a hang fails
# instead of eating CI's time.
#
# Tests write many files: they run with the disk flushes of the durable replace off
# (PLATFORM_FSYNC=0); the tests of the flushes themselves set it back. Every test runs with the
# headless user interface (PLATFORM_UI=headless), whether or not a display is there; a test that
# shows windows chooses the windowed backend itself.
#
# With OWN_FOLDER, each test (each case, or each whole run or shard in the sanitized build) runs the
# program from a program folder of its own (suite_own_folder_command), with the programs and
# libraries of the targets BESIDE next to it: for tests whose hub, running in the test's process,
# keeps its files in the program's folder.
function(suite_add_tests target)
  cmake_parse_arguments(ARG "OWN_FOLDER" "PREFIX;TIMEOUT;SHARDS" "SOURCES;LIBS;BESIDE" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # A test file spends most of its build reading the standard library's and GoogleTest's headers
  # and instantiating their templates: a program's test files are built together in batches, so
  # each batch pays that once. Helpers of a test file therefore live in a namespace of their own
  # or carry names that no other test file of the program uses.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${SUITE_UNITY_TESTS}
                                             UNITY_BUILD_BATCH_SIZE ${SUITE_UNITY_BATCH})
  # Optimising test bodies buys nothing and costs about half of a test file's build time: test code
  # is built without optimisation (the code under test keeps the build's own flags). Precompiled
  # headers were tried and made the build slower (every file loads a large header image).
  target_compile_options(${target} PRIVATE -O0)
  if(SUITE_SANITIZE)
    # Undefined behaviour is looked for in the code under test; the test code itself keeps the
    # address checks (a test that reads what a library freed is caught) without the UB checks,
    # which cost a third of its build time.
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  # Where the tests find their data and the source tree. The user's folders (the application-data
  # folder, the registry, the drives and documents, made when first asked for) default to a folder of
  # the test program's own in the build tree instead of the home folder; a test that needs them
  # elsewhere sets its own.
  set(user_folders "${CMAKE_BINARY_DIR}/test-home/${target}")
  set(test_environment "SUITE_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/testdata;SUITE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  string(APPEND test_environment ";XDG_CONFIG_HOME=${user_folders}/config;XDG_DATA_HOME=${user_folders}/data")
  # A test program run by hand (build/bin/<X>_test) takes the same settings: the build gives it a
  # file that sets them, and the two below, when it starts. It then runs in build/bin itself, with the
  # data laid beside the programs there, rather than in a program folder of its own.
  set(settings "${test_environment};PLATFORM_FSYNC=0;PLATFORM_UI=headless")
  set(setters "")
  foreach(setting IN LISTS settings)
    string(FIND "${setting}" "=" equals)
    string(SUBSTRING "${setting}" 0 ${equals} name)
    math(EXPR from "${equals} + 1")
    string(SUBSTRING "${setting}" ${from} -1 value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND setters "  ::setenv(\"${name}\", \"${value}\", 1);\n")
  endforeach()
  set(settings_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_settings.cpp)
  file(CONFIGURE OUTPUT ${settings_file} CONTENT
"// Made by the build (cmake/Suite.cmake): the settings CTest gives this test program, set when it
// starts, so that it finds its data and keeps its user folders in the build when run by hand.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {
const bool kSuiteTestSettings = [] {
${setters}  return true;
}();

// Qt wants a runtime folder of the user's: where the session names none (XDG_RUNTIME_DIR unset or
// empty), the test program gets one of its own in its temporary folder (TMPDIR, else /tmp; mode
// 0700), which the programs it starts inherit and which goes at its end, instead of Qt saying so
// in every program that shows a window and leaving an empty folder of its own there.
const bool kSuiteRuntimeFolder = [] {
  if (const char* runtime = getenv(\"XDG_RUNTIME_DIR\"); runtime != nullptr && *runtime != '\\0') return false;
  const char* temp = getenv(\"TMPDIR\");
  std::string folder = std::string(temp != nullptr && *temp != '\\0' ? temp : \"/tmp\") + \"/suite-test-runtime-XXXXXX\";
  if (mkdtemp(folder.data()) == nullptr) return false;
  setenv(\"XDG_RUNTIME_DIR\", folder.c_str(), 1);
  static const std::string made = folder;
  static const pid_t owner = getpid();
  // Only by this program: a child forked from it that exits leaves the folder to it.
  atexit([] {
    std::error_code ignored;
    if (getpid() == owner) std::filesystem::remove_all(made, ignored);
  });
  return true;
}();
}  // namespace
" @ONLY)
  target_sources(${target} PRIVATE ${settings_file})
  set_source_files_properties(${settings_file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(SUITE_SANITIZE)
    # Under the sanitizers starting a process costs about a second, so the sanitized pass runs each
    # test program whole, as one test named <PREFIX>all, with a time-out for the whole program.
    set(environment "PLATFORM_FSYNC=set:0;PLATFORM_UI=set:headless;LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
    set(launcher)
    if(ARG_SHARDS EQUAL 1)
      if(ARG_OWN_FOLDER)
        suite_own_folder_command(launcher ${CMAKE_BINARY_DIR}/program-folders/${ARG_PREFIX}all ${ARG_BESIDE})
      endif()
      add_test(NAME "${ARG_PREFIX}all" COMMAND ${launcher} $<TARGET_FILE:${target}>)
      set_tests_properties("${ARG_PREFIX}all" PROPERTIES
        TIMEOUT 600
        ENVIRONMENT "${test_environment}"
        ENVIRONMENT_MODIFICATION "${environment}")
    else()
      math(EXPR last "${ARG_SHARDS} - 1")
      foreach(index RANGE ${last})
        math(EXPR number "${index} + 1")
        set(name "${ARG_PREFIX}shard${number}of${ARG_SHARDS}")
        if(ARG_OWN_FOLDER)
          suite_own_folder_command(launcher ${CMAKE_BINARY_DIR}/program-folders/${name} ${ARG_BESIDE})
        endif()
        add_test(NAME "${name}" COMMAND ${launcher} $<TARGET_FILE:${target}>)
        set_tests_properties("${name}" PROPERTIES
          TIMEOUT 600
          ENVIRONMENT "${test_environment}"
          ENVIRONMENT_MODIFICATION
            "${environment};GTEST_TOTAL_SHARDS=set:${ARG_SHARDS};GTEST_SHARD_INDEX=set:${index}")
      endforeach()
    endif()
  else()
    if(ARG_OWN_FOLDER)
      # The discovered tests run through the target's emulator: the launcher, which gives each case
      # a folder of its own under this one.
      suite_own_folder_command(launcher ${CMAKE_BINARY_DIR}/program-folders/${target} ${ARG_BESIDE})
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    endif()
    gtest_discover_tests(${target}
      TEST_PREFIX "${ARG_PREFIX}"
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${target}_TESTS
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    # The discovery cannot hand on a value that is a list (an environment of several variables):
    # the discovered tests get their environment from a file CTest reads after theirs.
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
    file(WRITE ${environment_file}
"if(${target}_TESTS)
  set_tests_properties(\${${target}_TESTS} PROPERTIES
    ENVIRONMENT \"${test_environment}\"
    ENVIRONMENT_MODIFICATION \"PLATFORM_FSYNC=set:0;PLATFORM_UI=set:headless\")
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endif()
endfunction()

find_package(Threads REQUIRED)

# suite_room(<target> PREFIX <Room.> [KIND SHARED|STATIC|EXECUTABLE] [DEPS <libs...>] [TEST_DEPS <libs...>])
#
# The usual shape of a room: every .cpp of the folder except *_test.cpp makes the library, and every
# *_test.cpp makes its test program (the room's testsupport/ folder, the code its tests share, is for
# the test programs only: it is no part of the library). A room with no source yet is skipped.
function(suite_room target)
  cmake_parse_arguments(ARG "" "PREFIX;KIND;TIMEOUT" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_KIND)
    set(ARG_KIND SHARED)
  endif()
  file(GLOB src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER src EXCLUDE REGEX "_test\\.cpp$")
  if(NOT src)
    return()
  endif()
  if(ARG_KIND STREQUAL "EXECUTABLE")
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  else()
    add_library(${target} ${ARG_KIND} ${src})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests AND NOT ARG_KIND STREQUAL "EXECUTABLE")
    suite_add_tests(${target}_test PREFIX "${ARG_PREFIX}" SOURCES ${tests}
                    LIBS ${target} ${ARG_TEST_DEPS} TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# A server program started by hand where it cannot work: a registry folder that cannot be made (a
# file stands in its way), a folder of endpoints that is a file. The program names the folder and
# the reason, and fails.
function(suite_add_server_failure_tests program)
  add_test(NAME ${program}.Program.RegistrationWhereNoRegistryCanBeSaysWhy
           COMMAND sh -c "\"$0\" /RegServer; echo \"exit status $?\"" $<TARGET_FILE:${program}>)
  set_tests_properties(${program}.Program.RegistrationWhereNoRegistryCanBeSaysWhy PROPERTIES TIMEOUT 30
    ENVIRONMENT "PLATFORM_UI=headless;PLATFORM_REGISTRY_DIR=$<TARGET_FILE:${program}>/registry"
    PASS_REGULAR_EXPRESSION
    "${program} registration failed: the keys the registration writes cannot be read: cannot read the registry file '[^']*/${program}/registry/HKEY_CLASSES_ROOT.reg': Not a directory\nexit status [1-9]")
  # The unregistration says so too, and ends with its HRESULT, of which the system keeps the low byte
  # (244, from ERROR_CANTREAD).
  add_test(NAME ${program}.Program.UnregistrationWhereNoRegistryCanBeSaysWhy
           COMMAND sh -c "\"$0\" /UnregServer; echo \"exit status $?\"" $<TARGET_FILE:${program}>)
  set_tests_properties(${program}.Program.UnregistrationWhereNoRegistryCanBeSaysWhy PROPERTIES TIMEOUT 30
    ENVIRONMENT "PLATFORM_UI=headless;PLATFORM_REGISTRY_DIR=$<TARGET_FILE:${program}>/registry"
    PASS_REGULAR_EXPRESSION
    "^${program} unregistration failed: cannot read the registry file '[^']*/${program}/registry/HKEY_CLASSES_ROOT.reg': Not a directory \\(at key '[^']+'\\)\nexit status 244\n$")
  set(unusable "${CMAKE_CURRENT_BINARY_DIR}/unusable-endpoints")
  add_test(NAME ${program}.Program.AServerWithoutAFolderOfEndpointsSaysWhy
           COMMAND sh -c "\"$0\"; echo \"exit status $?\"" $<TARGET_FILE:${program}>)
  set_tests_properties(${program}.Program.AServerWithoutAFolderOfEndpointsSaysWhy PROPERTIES TIMEOUT 30
    ENVIRONMENT "PLATFORM_UI=headless;PLATFORM_REGISTRY_DIR=${unusable}/registry;TMP=${unusable};PLATFORM_COM_DIR=$<TARGET_FILE:${program}>"
    PASS_REGULAR_EXPRESSION
    "${program}: the class objects could not be registered: [^\n]*/${program} is not a folder \\(0x80070005\\)\nexit status 1")
endfunction()

# A program asked for its usage ("--help", "-h" or "/?" alone, in any letter case) prints it on the
# standard output and ends with 0, before it makes a registry or a folder of endpoints (the test's
# folder holds only the file of its standard error afterwards). A server takes anything else for
# its start, which waits for clients: the time-out ends that.
function(suite_add_server_usage_test program)
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${program}-usage")
  add_test(NAME ${program}.Program.AskedForItsUsageItPrintsItAndStartsNothing
           COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" || exit 1; for a in --help -h '/?' --HELP -H; do \"$0\" \"$a\" 2>\"$1/errors\"; echo \"exit status $?\"; cat \"$1/errors\"; done; ls -A \"$1\""
                   $<TARGET_FILE:${program}> ${folder})
  string(REPEAT "Usage: ${program} [^\n]*\n([^\n]*\n)*exit status 0\n" 5 usages)
  set_tests_properties(${program}.Program.AskedForItsUsageItPrintsItAndStartsNothing PROPERTIES TIMEOUT 120
    ENVIRONMENT "PLATFORM_UI=headless;PLATFORM_REGISTRY_DIR=${folder}/registry;PLATFORM_COM_DIR=${folder}/com"
    PASS_REGULAR_EXPRESSION "^${usages}errors\n$")
endfunction()
