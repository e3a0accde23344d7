# SPDX-License-Identifier: MIT
# Checks wordfreq.
#   -DWORDFREQ=<program> -DMODE=oracle|limits|errors|oom -DWORK=<scratch dir>
#   [-DEMULATOR=<command;args>]  (a cross build's emulator: wordfreq runs under it)
#   [-DWINDOWS=1]  wordfreq is a Windows program
#   [-DVERSION=<version>]  what --version must print after "wordfreq " (errors)
#   [-DTEXT_A=<file> -DTEXT_B=<file>]   the text to count (oracle, limits)
# oracle: `wordfreq -n 0` on the two texts, concatenated, gives exactly the
#   counts of `tr -cs '[:alnum:]' '\n' | tr A-Z a-z | sort | uniq -c` in the C
#   locale, in the order count descending, then word ascending.
# limits: -n N, the default of 10, FILE and - and standard input agree with
#   the head of that full list.
# limits also: -- before the file, and names after it that look like options;
#   standard input and output as bytes (a Ctrl-Z byte, no CR LF written).
# errors: bad arguments and unreadable files exit 2 with a message and no
#   output; output that cannot be written exits 1; --help prints the usage,
#   --version the version.
# oom: with its nth allocation failing, for every n until it succeeds, the
#   program exits 1 with one message and no output, and leaves no block
#   allocated (the ledger would say so on standard error).
cmake_minimum_required(VERSION 3.20)
set(ENV{LC_ALL} C)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(fail what)
  message(FATAL_ERROR "${what}")
endfunction()

# Runs wordfreq in WORK with the arguments after the first; the first names
# a file for standard input or is "".  Sets rc, out and err in the caller.
function(run input)
  if(input)
    execute_process(COMMAND ${EMULATOR} "${WORDFREQ}" ${ARGN} INPUT_FILE "${input}" RESULT_VARIABLE r
                    OUTPUT_VARIABLE o ERROR_VARIABLE e WORKING_DIRECTORY "${WORK}")
  else()
    execute_process(COMMAND ${EMULATOR} "${WORDFREQ}" ${ARGN} RESULT_VARIABLE r OUTPUT_VARIABLE o
                    ERROR_VARIABLE e WORKING_DIRECTORY "${WORK}")
  endif()
  set(rc "${r}" PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()

# The first n lines of text (all of them for n 0), each ending in a newline.
function(head text n result)
  string(REGEX MATCHALL "[^\n]*\n" lines "${text}")
  if(n GREATER 0)
    list(LENGTH lines count)
    if(count GREATER n)
      list(SUBLIST lines 0 ${n} lines)
    endif()
  endif()
  list(JOIN lines "" joined)
  set(${result} "${joined}" PARENT_SCOPE)
endfunction()

# The independent count, as "COUNT WORD" lines in wordfreq's order.
function(oracle text result)
  execute_process(COMMAND tr -cs "[:alnum:]" "\\n" COMMAND tr A-Z a-z COMMAND sort
                  COMMAND uniq -c INPUT_FILE "${text}" OUTPUT_VARIABLE counted
                  RESULT_VARIABLE r)
  if(NOT r EQUAL 0)
    fail("the oracle pipeline failed: ${r}")
  endif()
  string(REGEX MATCHALL "[^\n]*\n" lines "${counted}")
  set(keys "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *([0-9]+) ([0-9a-z]+)\n$")
      # Count descending as a fixed-width key, so one string sort gives
      # count descending, then word ascending.
      math(EXPR rank "1000000000 - ${CMAKE_MATCH_1}")
      string(LENGTH "${rank}" width)
      math(EXPR pad "10 - ${width}")
      string(REPEAT "0" ${pad} zeros)
      list(APPEND keys "${zeros}${rank}|${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    elseif(NOT line MATCHES "^ *[0-9]+ \n$") # tr's leading empty word
      fail("unexpected oracle line: ${line}")
    endif()
  endforeach()
  list(SORT keys COMPARE STRING)
  set(want "")
  foreach(key IN LISTS keys)
    string(REGEX REPLACE "^[0-9]+[|]" "" line "${key}")
    string(APPEND want "${line}\n")
  endforeach()
  set(${result} "${want}" PARENT_SCOPE)
endfunction()

function(expect_ok what want)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    fail("${what}: exit status ${rc}, stderr: ${err}")
  endif()
  if(NOT out STREQUAL want)
    fail("${what}: output differs\n--- got\n${out}--- expected\n${want}")
  endif()
endfunction()

if(MODE STREQUAL "oracle" OR MODE STREQUAL "limits")
  set(text "${WORK}/text")
  execute_process(COMMAND cat "${TEXT_A}" "${TEXT_B}" OUTPUT_FILE "${text}" RESULT_VARIABLE r)
  if(NOT r EQUAL 0)
    fail("cannot concatenate ${TEXT_A} and ${TEXT_B}")
  endif()
  oracle("${text}" all)
  string(REGEX MATCHALL "\n" newlines "${all}")
  list(LENGTH newlines words)
  if(words LESS 50)
    fail("the text holds only ${words} distinct words")
  endif()
endif()

if(MODE STREQUAL "oracle")
  run("" -n 0 "${text}")
  expect_ok("wordfreq -n 0" "${all}")
elseif(MODE STREQUAL "limits")
  head("${all}" 10 first10)
  head("${all}" 3 first3)
  run("" "${text}")
  expect_ok("wordfreq FILE" "${first10}")
  run("${text}")
  expect_ok("wordfreq < FILE" "${first10}")
  run("${text}" -n 3 -)
  expect_ok("wordfreq -n 3 - < FILE" "${first3}")
  run("" "${text}" -n 3)
  expect_ok("wordfreq FILE -n 3" "${first3}")
  run("" -n 100000 "${text}")
  expect_ok("wordfreq -n 100000" "${all}")
  # After --, the next argument is the file even when it looks like an
  # option (run in WORK, so "-n" and "--help" are files there).
  run("" -n 3 -- "${text}")
  expect_ok("wordfreq -n 3 -- FILE" "${first3}")
  run("${text}" -n 3 --)
  expect_ok("wordfreq -n 3 -- < FILE" "${first3}")
  file(WRITE "${WORK}/-n" "dash n dash\n")
  run("" -- -n)
  expect_ok("wordfreq -- -n" "2 dash\n1 n\n")
  file(WRITE "${WORK}/--help" "help\n")
  run("" -n 1 -- --help)
  expect_ok("wordfreq -n 1 -- --help" "1 help\n")
  # Long words, digits, upper case and bytes beyond ASCII as separators.
  string(REPEAT "Ab9" 5000 long)
  string(TOLOWER "${long}" long_lower)
  string(ASCII 195 169 e_acute)
  file(WRITE "${WORK}/long" "${long} x\t${long}\n${e_acute}X-${long_lower}")
  run("${WORK}/long" -n 0)
  expect_ok("long words" "3 ${long_lower}\n2 x\n")
  file(WRITE "${WORK}/empty" "")
  run("${WORK}/empty")
  expect_ok("empty input" "")
  # Standard input and output are bytes on every system: on Windows, in text
  # mode, the input would end at the Ctrl-Z byte (0x1a) and each line written
  # end in CR LF (which OUTPUT_VARIABLE would hide, so a file is read).
  string(ASCII 26 ctrl_z)
  file(WRITE "${WORK}/ctrl-z" "one two${ctrl_z}three\r\nfour one\n")
  execute_process(COMMAND ${EMULATOR} "${WORDFREQ}" INPUT_FILE "${WORK}/ctrl-z"
                  OUTPUT_FILE "${WORK}/ctrl-z.out" RESULT_VARIABLE rc ERROR_VARIABLE err)
  file(READ "${WORK}/ctrl-z.out" out HEX)
  string(HEX "2 one\n1 four\n1 three\n1 two\n" want)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL want)
    fail("a Ctrl-Z byte on standard input: exit status ${rc}, stderr '${err}', "
         "stdout in hex ${out}, expected ${want}")
  endif()
elseif(MODE STREQUAL "errors")
  file(WRITE "${WORK}/a" "a\n")
  # Windows' C runtime does not open a directory as a file at all.
  if(WINDOWS)
    set(directory "cannot open ${WORK}: Permission denied")
  else()
    set(directory "cannot read ${WORK}: Is a directory")
  endif()
  set(cases
      "unknown option -x|-x"
      "-n needs a count|-n"
      "-n: not a number: abc|-n|abc"
      "-n: not a number: x1|-n|x1"
      "-n: not a number: 5x|-n|5x"
      "-n: not a number: -1|-n|-1"
      "-n: too large: 99999999999999999999999|-n|99999999999999999999999"
      "more than one file: ${WORK}/a|${WORK}/a|${WORK}/a"
      "cannot open ${WORK}/missing: No such file or directory|${WORK}/missing"
      "cannot open -x: No such file or directory|--|-x"
      "more than one file: --|--|${WORK}/a|--"
      "unknown option --hlep|--hlep"
      "${directory}|${WORK}")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(POP_FRONT case message)
    run("${WORK}/a" ${case})
    string(FIND "${err}" "wordfreq: ${message}\n" at)
    if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR NOT at EQUAL 0)
      fail("wordfreq ${case}: exit status ${rc}, stdout '${out}', stderr '${err}'")
    endif()
  endforeach()
  # --help (or -h) wins over what follows it, as the usage goes to standard
  # output with status 0; the bad -n before it still fails.
  foreach(args "--help" "-h" "-n;1;--help;${WORK}/missing")
    run("" ${args})
    string(FIND "${out}" "usage: wordfreq [-n N] [--] [FILE]\n" at)
    string(FIND "${out}" "time grows with their square" scaling)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT at EQUAL 0 OR scaling EQUAL -1)
      fail("wordfreq ${args}: exit status ${rc}, stdout '${out}', stderr '${err}'")
    endif()
  endforeach()
  run("" -n x --help)
  if(NOT rc EQUAL 2)
    fail("wordfreq -n x --help: exit status ${rc}, expected 2")
  endif()
  run("" --version "${WORK}/missing")
  expect_ok("wordfreq --version" "wordfreq ${VERSION}\n")
  if(EXISTS /dev/full)
    execute_process(COMMAND ${EMULATOR} "${WORDFREQ}" "${WORK}/a" OUTPUT_FILE /dev/full RESULT_VARIABLE rc
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 1 OR NOT err STREQUAL "wordfreq: cannot write to standard output\n")
      fail("wordfreq > /dev/full: exit status ${rc}, stderr '${err}'")
    endif()
  endif()
elseif(MODE STREQUAL "oom")
  # The short text's allocations: the table, the word buffer (32 bytes),
  # three for each of its three entries, two replaced counts and the array
  # to sort: 14, so the 15th is never made.  The long word grows the buffer
  # from 32 bytes to 64 and 128 (the 3rd and 4th allocations, failed in
  # word_push itself, with the buffer still held): 12 with its two entries.
  set(ENV{KVS_CHECK_RELEASED} 1)
  string(REPEAT "abcdefghij" 7 seventy)
  set(texts "b A b c, B.|3 b\n1 a\n1 c\n|15" "${seventy} x ${seventy}|2 ${seventy}\n1 x\n|13")
  foreach(case IN LISTS texts)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 text)
    list(GET case 1 want)
    list(GET case 2 succeeds_at)
    file(WRITE "${WORK}/text" "${text}")
    set(n 1)
    while(TRUE)
      set(ENV{KVS_FAIL_ALLOC} ${n})
      run("${WORK}/text")
      if(rc EQUAL 0)
        break()
      endif()
      if(NOT rc EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL "wordfreq: out of memory\n")
        fail("${text}: allocation ${n} failing: exit status ${rc}, stdout '${out}', "
             "stderr '${err}'")
      endif()
      math(EXPR n "${n} + 1")
    endwhile()
    expect_ok("${text}: allocation ${n} failing" "${want}")
    if(NOT n EQUAL succeeds_at)
      fail("${text}: the program succeeded with allocation ${n} failing, expected ${succeeds_at}")
    endif()
  endforeach()
else()
  fail("unknown MODE ${MODE}")
endif()
