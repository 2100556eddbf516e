# Runs a program of the build from a program folder of its own, so that what it and the programs it
# starts keep beside themselves (the hub's working preferences and pending-open marker, the add-in
# descriptions, the message table, ...) belongs to that run alone while other tests run beside it.
#
#   cmake -D FOLDER=<folder> [-D LINKS=<name>,...] [-D DATA=<name>,...]
#         -P RunInOwnFolder.cmake -- <program> [<argument>...]
#
# The run's folder is FOLDER/<case> for a test program asked for one case (--gtest_filter=<case>),
# else FOLDER itself (a test program asked for the list of its cases runs where it was built). It is made anew and holds:
#   - the program, and the programs and libraries LINKS names beside it, as hard links: a program
#     finds its own folder through the path it was started by, and a library through the path it
#     was loaded from, where a symbolic link would lead back to the build's folder;
#   - a copy of the data DATA names beside it (files or folders; a name the build has not made is
#     skipped).
# The program runs from there with the arguments given, and the folder is removed after it. The run
# fails when the program fails (or cannot be started, or is killed).
cmake_minimum_required(VERSION 3.25)

set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT FOLDER OR NOT command)
  message(FATAL_ERROR "usage: cmake -D FOLDER=<folder> [-D LINKS=<names>] [-D DATA=<names>] -P RunInOwnFolder.cmake -- <program> [<argument>...]")
endif()
list(POP_FRONT command program)
cmake_path(GET program PARENT_PATH build_folder)
cmake_path(GET program FILENAME program_name)

# Listing a test program's cases reads and writes nothing: it runs where it was built.
if("--gtest_list_tests" IN_LIST command)
  execute_process(COMMAND "${program}" ${command} RESULT_VARIABLE result)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${program_name} ended with: ${result}")
  endif()
  return()
endif()

# One test case's run gets a folder of its own: the cases of one program run beside each other.
set(folder "${FOLDER}")
foreach(argument IN LISTS command)
  if(argument MATCHES "^--gtest_filter=(.+)$")
    string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" case "${CMAKE_MATCH_1}")
    set(folder "${FOLDER}/${case}")
  endif()
endforeach()

file(REMOVE_RECURSE "${folder}")  # what a killed run left
file(MAKE_DIRECTORY "${folder}")
string(REPLACE "," ";" links "${LINKS}")
string(REPLACE "," ";" data "${DATA}")
foreach(name IN ITEMS ${program_name} ${links})
  if(NOT EXISTS "${build_folder}/${name}")
    file(REMOVE_RECURSE "${folder}")
    message(FATAL_ERROR "${build_folder}/${name} is not built")
  endif()
  file(CREATE_LINK "${build_folder}/${name}" "${folder}/${name}" COPY_ON_ERROR)
endforeach()
foreach(name IN LISTS data)
  if(EXISTS "${build_folder}/${name}")
    file(COPY "${build_folder}/${name}" DESTINATION "${folder}")
  endif()
endforeach()

execute_process(COMMAND "${folder}/${program_name}" ${command} RESULT_VARIABLE result)
file(REMOVE_RECURSE "${folder}")
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "${program_name} ended with: ${result}")
endif()
