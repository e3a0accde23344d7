# SPDX-License-Identifier: MIT
# Takes the C program out of a manual page's EXAMPLES section, so that the
# very text a reader copies is the text the build compiles and runs.
#
# The program is the first literal display (.Bd -literal ... .Ed) after
# ".Sh EXAMPLES".  The roff escapes the pages use in code are turned back
# into C: \& (nothing), \- (-), \(aq (') and \e (\).  Any other escape is an
# error, so a page cannot silently show one text and compile another.
#
# Included, it defines kvs_extract_example(PAGE OUT), and the functions it
# is made of, which checks/man_tool_examples.cmake uses too.  As a script:
#   cmake -DPAGE=man/kvs_hash.3 -DOUT=example.c -P man/extract_example.cmake

# The EXAMPLES section of page in out: from after its heading to the next
# heading, beginning and ending with a newline.
function(kvs_examples_section page out)
  file(READ "${page}" text)
  string(FIND "${text}" "\n.Sh EXAMPLES\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${page}: no EXAMPLES section")
  endif()
  math(EXPR at "${at} + 13")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n.Sh " next_section)
  if(NOT next_section EQUAL -1)
    string(SUBSTRING "${text}" 0 ${next_section} text)
  endif()
  set(${out} "${text}\n" PARENT_SCOPE)
endfunction()

# The first literal display (.Bd -literal ... .Ed) of text: its lines in
# body, what follows it in rest; body is "" and rest too when there is none.
function(kvs_next_literal page text body rest)
  set(${body} "" PARENT_SCOPE)
  set(${rest} "" PARENT_SCOPE)
  string(REGEX MATCH "\n\\.Bd -literal[^\n]*\n" open "${text}")
  if(open STREQUAL "")
    return()
  endif()
  string(FIND "${text}" "${open}" start)
  string(LENGTH "${open}" open_length)
  math(EXPR start "${start} + ${open_length}")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "\n.Ed\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${page}: literal display in EXAMPLES is not closed by .Ed")
  endif()
  string(SUBSTRING "${text}" 0 ${end} lines)
  string(SUBSTRING "${text}" ${end} -1 text)
  set(${body} "${lines}" PARENT_SCOPE)
  set(${rest} "${text}" PARENT_SCOPE)
endfunction()

# The roff escapes of a literal display turned back into plain text.
function(kvs_unescape page text out)
  # Backslash is "\\\\" in a CMake regex written as a quoted string.
  string(REPLACE "\\&" "" text "${text}")
  string(REPLACE "\\-" "-" text "${text}")
  string(REPLACE "\\(aq" "'" text "${text}")
  # Every backslash left must now be the \e escape.
  string(REGEX MATCH "\\\\([^e]|$)[^\n]*" stray "${text}")
  if(NOT stray STREQUAL "")
    message(FATAL_ERROR "${page}: escape an example cannot turn into plain text: ${stray}")
  endif()
  string(REPLACE "\\e" "\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(kvs_extract_example page out)
  kvs_examples_section("${page}" text)
  kvs_next_literal("${page}" "${text}" code rest)
  if(code STREQUAL "")
    message(FATAL_ERROR "${page}: no literal display in EXAMPLES")
  endif()
  kvs_unescape("${page}" "${code}" code)

  # Written only when it changed, so reconfiguring rebuilds nothing needlessly.
  set(old "")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT old STREQUAL "${code}\n")
    file(WRITE "${out}" "${code}\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED PAGE OR NOT DEFINED OUT)
    message(FATAL_ERROR "usage: cmake -DPAGE=page.3 -DOUT=file.c -P extract_example.cmake")
  endif()
  kvs_extract_example("${PAGE}" "${OUT}")
endif()
