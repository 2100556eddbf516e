# cmake -D SOURCE=<source tree> -P CheckProductIncludes.cmake
#
# Product code includes no test code. Every source of the product's rooms (below) but the tests
# themselves (*_test.cpp) and what only they compile or read (each room's testsupport/ and testdata/
# folders) is read for its #include lines; one that names a header of a testsupport/ folder, of
# testing/ (the test server, the stand-ins and doubles the suite does not ship) or of GoogleTest
# is reported on a line of its own, the file and then the include line, and the check fails.

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE)
  message(FATAL_ERROR "usage: cmake -D SOURCE=<source tree> -P CheckProductIncludes.cmake")
endif()

# The rooms whose code the suite ships. testing/, tests/, bench/ and fuzz/ hold only test code.
set(product_rooms Platform Interfaces Keelbase Shared Hubrelay Linkweave Dialogs Lanternhost Lanternplug
                  Controls Treesmith Tools)

set(globs)
foreach(room IN LISTS product_rooms)
  foreach(extension h hpp hxx inc cpp cc cxx)
    list(APPEND globs "${SOURCE}/${room}/*.${extension}")
  endforeach()
endforeach()
file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${SOURCE}" ${globs})
list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
list(FILTER sources EXCLUDE REGEX "(^|/)(testsupport|testdata)/")
list(SORT sources)

set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
set(offenders 0)
foreach(file IN LISTS sources)
  file(STRINGS "${SOURCE}/${file}" lines REGEX "${include_line}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${include_line}" ignored "${line}")
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "(^|/)(testsupport|testing)/" OR header MATCHES "^(gtest|gmock)/")
      # One line per include, as it stands: the file, then the line.
      string(STRIP "${line}" line)
      message(NOTICE "${file}: ${line}")
      math(EXPR offenders "${offenders} + 1")
    endif()
  endforeach()
endforeach()

if(offenders GREATER 0)
  message(FATAL_ERROR "product code includes test code (${offenders} includes, listed above): the headers "
                      "of a testsupport/ folder, of testing/ and of GoogleTest are for the tests only")
endif()
list(LENGTH sources count)
message(STATUS "${count} product sources include no test code")
