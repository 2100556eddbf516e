# cmake -D CHECK=<cmake/CheckProductIncludes.cmake> -D WORK=<folder> -P ProductIncludesCheck.cmake
#
# The check that product code includes no test code, run over a small source tree of its own: it
# fails, and names each product file that includes a header of a testsupport/ folder, of testing/ or
# of GoogleTest, with the line, and no other file (the tests, the test support and data beside them,
# code outside the product's rooms, an include put out of use in a comment, a product header whose
# name merely holds "testing"). Over a tree without such a file it passes.

cmake_minimum_required(VERSION 3.25)

if(NOT CHECK OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -D CHECK=<check script> -D WORK=<folder> -P ProductIncludesCheck.cmake")
endif()

# Each case: the file, its include line, and whether the check names it.
set(cases
  "Hubrelay/Utils/Uses.cpp|#include \"testing/pdmserver/PdmServer.h\"|named"
  "Platform/Win/Uses.h|#  include <gtest/gtest.h>|named"
  "Dialogs/Common/Uses.h|#include \"Dialogs/testsupport/DialogTestSupport.h\"|named"
  "Lanternplug/Core/Uses.cpp|#include \"../testsupport/CoreTest.h\"|named"
  "Tools/Templatron/Uses.cc|  #include <gmock/gmock.h>|named"
  "Hubrelay/Utils/Uses_test.cpp|#include \"testing/pdmserver/PdmServer.h\"|not"
  "Hubrelay/testsupport/Helper.h|#include <gtest/gtest.h>|not"
  "Platform/Com/testsupport/Helper.cpp|#include \"testing/pdmserver/PdmServer.h\"|not"
  "Linkweave/testdata/Sample.h|#include \"Linkweave/testsupport/LinkweaveTestSupport.h\"|not"
  "bench/Uses_bench.cpp|#include \"Platform/Win/testsupport/TestFolder.h\"|not"
  "testing/fakehub/Uses.cpp|#include \"Hubrelay/testsupport/HubTestSupport.h\"|not"
  "Shared/Commented.cpp|// #include \"testing/pdmserver/PdmServer.h\"|not"
  "Keelbase/Named.h|#include \"Keelbase/testingTools.h\"|not")

file(REMOVE_RECURSE "${WORK}")
set(expected)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 verdict)
  file(WRITE "${WORK}/with/${file}" "// A case of the include check.\n${line}\n\nint x;\n")
  if(verdict STREQUAL "named")
    string(STRIP "${line}" stripped)
    list(APPEND expected "${file}: ${stripped}")
  endif()
endforeach()
list(SORT expected)

set(failures)
execute_process(COMMAND ${CMAKE_COMMAND} -D "SOURCE=${WORK}/with" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  string(APPEND failures "\n  the check passed a tree whose product code includes test code:\n${output}")
endif()
set(named)
string(REGEX MATCHALL "(^|\n)[^ \n]+: [^\n]*" reported "${output}")
foreach(entry IN LISTS reported)
  string(STRIP "${entry}" entry)
  list(APPEND named "${entry}")
endforeach()
list(SORT named)
if(NOT named STREQUAL expected)
  string(REPLACE ";" "\n    " expected_text "${expected}")
  string(REPLACE ";" "\n    " named_text "${named}")
  string(APPEND failures "\n  the check named\n    ${named_text}\n  instead of\n    ${expected_text}")
endif()

# The same tree without the product files that include test code passes.
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(GET fields 2 verdict)
  if(NOT verdict STREQUAL "named")
    file(WRITE "${WORK}/without/${file}" "// A case of the include check.\n${line}\n\nint x;\n")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -D "SOURCE=${WORK}/without" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  string(APPEND failures "\n  the check failed a tree whose product code includes no test code:\n${output}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
