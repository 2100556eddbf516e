# Runs the main job and checks what it printed.
#
#   cmake -P CheckMainJob.cmake -- <command> [<argument>...]
#
# The job must end with status 0, and what the Office add-ins hear (the lines "    add-in N hears
# ...") must come under the line that names the step whose action made them hear it, with that
# step's result on the line after them:
#
#   Word: click Check Out in the PDM menu
#       add-in 1 hears OpenFile(...)
#       add-in 2 hears OpenFile(...)
#                                                        ok  The document is checked out.
#
# A check-out makes them hear OpenFile; a connection, StateConnected; a disconnection or the user
# quitting the last application, StateDisconnected.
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
if(NOT command)
  message(FATAL_ERROR "usage: cmake -P CheckMainJob.cmake -- <command> [<argument>...]")
endif()

execute_process(COMMAND ${command} OUTPUT_VARIABLE output RESULT_VARIABLE result)
message("${output}")
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "the main job ended with: ${result}")
endif()

# One list element per line: the characters that CMake's lists treat specially are replaced first.
string(REPLACE ";" "<semicolon>" text "${output}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
list(LENGTH lines count)

set(event "^    add-in [0-9]+ hears ")
set(problems)
set(check_outs 0)
set(index 0)
while(index LESS count)
  list(GET lines ${index} line)
  if(NOT line MATCHES "${event}")
    math(EXPR index "${index} + 1")
    continue()
  endif()
  # A block of what the add-ins hear, and the lines around it.
  set(first ${index})
  set(heard)
  while(index LESS count)
    list(GET lines ${index} line)
    if(NOT line MATCHES "${event}")
      break()
    endif()
    list(APPEND heard "${line}")
    math(EXPR index "${index} + 1")
  endwhile()
  set(before "")
  if(first GREATER 0)
    math(EXPR at "${first} - 1")
    list(GET lines ${at} before)
  endif()
  set(after "")
  if(index LESS count)
    list(GET lines ${index} after)
  endif()
  list(GET heard 0 what)
  if(NOT before MATCHES "^[^ ]" OR before MATCHES " (ok|FAILED)(  .*| \\(0x[0-9A-F]+\\).*)?$")
    list(APPEND problems "'${what}' does not follow the name of the step that made it happen, but: '${before}'")
  elseif(NOT after MATCHES "^ +(ok|FAILED)")
    list(APPEND problems "'${what}' under '${before}' is not followed by that step's result, but by: '${after}'")
  else()
    foreach(line IN LISTS heard)
      if(line MATCHES "hears OpenFile")
        set(cause "Check Out")
        math(EXPR check_outs "${check_outs} + 1")
      elseif(line MATCHES "StateConnected")
        set(cause "Connect")
      else()
        set(cause "Disconnect|quits")
      endif()
      if(NOT before MATCHES "${cause}")
        list(APPEND problems "'${line}' comes under '${before}', which is not what made it happen")
      endif()
    endforeach()
  endif()
endwhile()

if(check_outs EQUAL 0)
  list(APPEND problems "no check-out made the add-ins hear OpenFile")
endif()
if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "what the add-ins hear is printed out of place:\n  ${report}")
endif()
