# SPDX-License-Identifier: MIT
# Runs the demo and compares what it writes, byte for byte, and its exit
# status with what is expected.
#   -DDEMO=<program> -DEXPECT_OUT=<file or empty> -DEXPECT_ERR=<text>
#   -DEXPECT_RC=<status> [-DFAIL_ALLOC=<n>] [-DOUTPUT_FILE=<file>]
#   [-DEMULATOR=<command;args>] [-DLINE_END=CRLF]
# With OUTPUT_FILE, standard output goes to that file and is not compared.
# With EMULATOR (a cross build's emulator, as a list), the demo runs under it.
# With LINE_END=CRLF (a Windows demo, whose text-mode streams end each line
# with CR LF), every line of the expected text must end so instead; the
# comparison is as exact as without it.  The streams go to files and are
# compared as bytes (read as hex): execute_process, capturing a stream
# itself, and file(READ) as text both drop the CR of a CR LF pair, and so
# would let a stray one through.
if(DEFINED FAIL_ALLOC)
  set(ENV{KVS_FAIL_ALLOC} "${FAIL_ALLOC}")
endif()
string(RANDOM LENGTH 16 tag)
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/run_demo_${tag}")
if(DEFINED OUTPUT_FILE)
  set(out_file "")
else()
  set(OUTPUT_FILE "${scratch}.out")
  set(out_file "${OUTPUT_FILE}")
endif()
execute_process(COMMAND ${EMULATOR} "${DEMO}" RESULT_VARIABLE rc
                OUTPUT_FILE "${OUTPUT_FILE}" ERROR_FILE "${scratch}.err")

if(EXPECT_OUT)
  file(READ "${EXPECT_OUT}" want_out)
else()
  set(want_out "")
endif()
string(REPLACE "\\n" "\n" want_err "${EXPECT_ERR}")
if(LINE_END STREQUAL "CRLF")
  string(REPLACE "\n" "\r\n" want_out "${want_out}")
  string(REPLACE "\n" "\r\n" want_err "${want_err}")
elseif(DEFINED LINE_END AND NOT LINE_END STREQUAL "LF")
  message(FATAL_ERROR "LINE_END is ${LINE_END}: CRLF or LF")
endif()

# Fails unless file holds exactly the bytes of want (file empty: want is
# not compared).
function(expect_bytes what file want)
  if(NOT file)
    return()
  endif()
  file(WRITE "${scratch}.want" "${want}")
  file(READ "${scratch}.want" want_hex HEX)
  file(READ "${file}" got_hex HEX)
  if(NOT got_hex STREQUAL want_hex)
    file(READ "${file}" got)
    message(FATAL_ERROR "${what} differs:\n--- got\n${got}--- expected\n${want}"
                        "--- got, as bytes\n${got_hex}\n--- expected, as bytes\n${want_hex}")
  endif()
endfunction()

if(NOT rc STREQUAL EXPECT_RC)
  file(READ "${scratch}.err" err)
  message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_RC}\nstderr: ${err}")
endif()
expect_bytes("standard output" "${out_file}" "${want_out}")
expect_bytes("standard error" "${scratch}.err" "${want_err}")
file(REMOVE "${scratch}.out" "${scratch}.err" "${scratch}.want")
