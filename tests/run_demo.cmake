# SPDX-License-Identifier: MIT
# Runs the demo and compares what it writes, byte for byte, and its exit
# status with what is expected.
#   -DDEMO=<program> -DEXPECT_OUT=<file or empty> -DEXPECT_ERR=<text>
#   -DEXPECT_RC=<status> [-DFAIL_ALLOC=<n>] [-DOUTPUT_FILE=<file>]
#   [-DEMULATOR=<command;args>]
# With OUTPUT_FILE, standard output goes to that file and is not compared.
# With EMULATOR (a cross build's emulator, as a list), the demo runs under it.
if(DEFINED FAIL_ALLOC)
  set(ENV{KVS_FAIL_ALLOC} "${FAIL_ALLOC}")
endif()
if(DEFINED OUTPUT_FILE)
  execute_process(COMMAND ${EMULATOR} "${DEMO}" RESULT_VARIABLE rc
                  OUTPUT_FILE "${OUTPUT_FILE}" ERROR_VARIABLE err)
  set(out "")
else()
  execute_process(COMMAND ${EMULATOR} "${DEMO}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()
if(EXPECT_OUT)
  file(READ "${EXPECT_OUT}" want_out)
else()
  set(want_out "")
endif()
string(REPLACE "\\n" "\n" want_err "${EXPECT_ERR}")
if(NOT rc STREQUAL EXPECT_RC)
  message(FATAL_ERROR "exit status ${rc}, expected ${EXPECT_RC}\nstderr: ${err}")
endif()
if(NOT out STREQUAL want_out)
  message(FATAL_ERROR "standard output differs:\n--- got\n${out}--- expected\n${want_out}")
endif()
if(NOT err STREQUAL want_err)
  message(FATAL_ERROR "standard error differs:\n--- got\n${err}--- expected\n${want_err}")
endif()
