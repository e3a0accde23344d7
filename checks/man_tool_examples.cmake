# SPDX-License-Identifier: MIT
# The examples of a section 1 page run, and the tool prints what the page shows.
#
# Runs the examples of a section 1 page and compares what the tool prints
# with what the page shows, so that the page cannot drift from the tool.
#   cmake -DPAGE=<page> -DTOOL=<program> [-DEMULATOR=<runner>] -P checks/man_tool_examples.cmake
# An example is a literal block of the EXAMPLES section whose first line is
# "$ COMMAND | NAME [ARGS]", NAME being the tool's name: COMMAND runs in sh,
# its output goes to the tool, and the rest of the block is what the tool
# must print (nothing, for a block of that one line).  "$ NAME [ARGS]"
# runs the tool with no input.  With -DWORKDIR=<dir>, the examples run
# in order in that folder, made empty first, so that one can use the
# files another made.  Any other block beginning with "$ " fails the test.  A line
# "..." in it stands for lines the page leaves out: the output must then
# begin with the lines above it and end with those below.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../man/extract_example.cmake)
get_filename_component(name ${TOOL} NAME_WE)
kvs_examples_section(${PAGE} rest)
set(workdir ${CMAKE_CURRENT_BINARY_DIR})
if(WORKDIR)
  set(workdir ${WORKDIR})
  file(REMOVE_RECURSE ${workdir})
  file(MAKE_DIRECTORY ${workdir})
endif()
set(examples 0)
while(TRUE)
  kvs_next_literal(${PAGE} "${rest}" block rest)
  if(block STREQUAL "")
    break()
  endif()
  kvs_unescape(${PAGE} "${block}" block)
  if(NOT block MATCHES "^\\$ ")
    continue()
  endif()
  if(block MATCHES "^\\$ ([^\n]*) \\| ${name}( [^\n]*)?(\n.*)?$")
    set(command "${CMAKE_MATCH_1}")
    set(arg_text "${CMAKE_MATCH_2}")
    set(shown "${CMAKE_MATCH_3}")
  elseif(block MATCHES "^\\$ ${name}( [^\n]*)?(\n.*)?$")
    set(command ":")
    set(arg_text "${CMAKE_MATCH_1}")
    set(shown "${CMAKE_MATCH_2}")
  else()
    string(REGEX MATCH "^[^\n]*" first "${block}")
    message(FATAL_ERROR "${PAGE}: an example this test cannot run: ${first}")
  endif()
  separate_arguments(args UNIX_COMMAND "${arg_text}")
  set(expected "")
  if(NOT shown STREQUAL "")
    string(SUBSTRING "${shown}" 1 -1 expected)
    string(APPEND expected "\n")
  endif()
  execute_process(COMMAND sh -c "${command}" COMMAND ${EMULATOR} ${TOOL} ${args}
                  WORKING_DIRECTORY ${workdir}
                  RESULTS_VARIABLE rcs OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # A Windows build writes its text output with CRLF line ends.
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT rcs STREQUAL "0;0")
    message(FATAL_ERROR "${command} | ${name} ${args}: exit status ${rcs}\n${err}")
  endif()
  if(expected MATCHES "^(.*\n)\\.\\.\\.\n(.*)$")
    set(head "${CMAKE_MATCH_1}")
    set(tail "${CMAKE_MATCH_2}")
    string(LENGTH "${head}" head_length)
    string(LENGTH "${tail}" tail_length)
    string(LENGTH "${out}" out_length)
    math(EXPR tail_start "${out_length} - ${tail_length}")
    string(SUBSTRING "${out}" 0 ${head_length} out_head)
    if(tail_start LESS head_length)
      set(out_tail "")
    else()
      string(SUBSTRING "${out}" ${tail_start} -1 out_tail)
    endif()
    set(same OFF)
    if(out_head STREQUAL head AND out_tail STREQUAL tail)
      set(same ON)
    endif()
  else()
    set(same OFF)
    if(out STREQUAL expected)
      set(same ON)
    endif()
  endif()
  if(NOT same)
    message(FATAL_ERROR "${PAGE}: ${command} | ${name} prints\n${out}\nand the page shows\n${expected}")
  endif()
  math(EXPR examples "${examples} + 1")
endwhile()
if(examples EQUAL 0)
  message(FATAL_ERROR "${PAGE}: no example of the form \"$ COMMAND | ${name}\" or \"$ ${name}\"")
endif()
message(STATUS "${PAGE}: ${examples} examples as shown")
