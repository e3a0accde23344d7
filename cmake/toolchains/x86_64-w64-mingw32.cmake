# SPDX-License-Identifier: MIT
# x86_64-w64-mingw32: 64-bit Windows with Debian's MinGW-w64 (the posix
# threads variant, so std::thread works), tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry libgcc, libstdc++ and winpthread inside them (-static), so
# Wine needs no search path for the compiler's DLLs; kvs_hash.dll itself, in
# a shared build, lies beside the programs in the build tree.  The DLL links
# libgcc statically too, so it needs only Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static-libgcc)

# Debian installs the 64-bit loader outside PATH; /usr/bin/wine is a
# wrapper that complains when the 32-bit one is missing.  Every build tree
# gets its own Wine prefix unless WINEPREFIX names one at configure time.
find_program(KVS_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
if(DEFINED ENV{WINEPREFIX})
  set(KVS_WINEPREFIX "$ENV{WINEPREFIX}")
else()
  set(KVS_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${KVS_WINE64}
                                  ${KVS_WINEPREFIX})

# A new prefix is set up here, once, rather than by the first program the
# build runs: test discovery starts several at once, and each would wait on
# that setup past its time limit.  wineboot needs no display.
get_property(kvs_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT kvs_in_try_compile AND NOT EXISTS "${KVS_WINEPREFIX}/system.reg")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                  RESULT_VARIABLE kvs_wineboot_rc OUTPUT_VARIABLE kvs_wineboot_out
                  ERROR_VARIABLE kvs_wineboot_out)
  if(NOT kvs_wineboot_rc EQUAL 0)
    message(FATAL_ERROR "wineboot --init for ${KVS_WINEPREFIX} failed (${kvs_wineboot_rc}):\n"
                        "${kvs_wineboot_out}")
  endif()
endif()
