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

# The test programs use the compiler's runtime DLLs (libstdc++, libgcc,
# winpthread), as on Linux they use the shared C++ runtime: the
# allocation-failure tests wrap malloc and free at link time, and a runtime
# linked into a program would have its own calls wrapped too (winpthreads
# allocates a mutex on its first use, the C++ runtime's operator new calls
# malloc), and counted as the program's.  Wine finds those DLLs through
# WINEPATH (wine-run.sh).  The programs for users link the runtime in
# instead (kvs_static_runtime in CMakeLists.txt).
# The DLL links libgcc statically, so it needs only Windows' own DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static-libgcc)
set(kvs_runtime_dirs "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE kvs_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(kvs_dll_dir "${kvs_dll}" DIRECTORY)
  get_filename_component(kvs_dll_dir "${kvs_dll_dir}" REALPATH)
  list(APPEND kvs_runtime_dirs "${kvs_dll_dir}")
endforeach()
list(REMOVE_DUPLICATES kvs_runtime_dirs)
list(JOIN kvs_runtime_dirs ":" kvs_runtime_path)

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
                                  ${KVS_WINEPREFIX} ${kvs_runtime_path})

# A new prefix is set up here, once, rather than by the first program the
# build runs: test discovery starts several at once, and each would wait on
# that setup past its time limit.  wineboot needs no display.  It runs
# without wine-run.sh, so that Wine's own messages are kept, in a file
# rather than a pipe (Wine's server outlives wineboot and would hold a pipe
# open).  Wine on a loaded machine now and then fails to start at all, so a
# failure is tried once more before it stops the configure.
get_property(kvs_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT kvs_in_try_compile AND NOT EXISTS "${KVS_WINEPREFIX}/system.reg")
  set(kvs_wineboot_log "${CMAKE_BINARY_DIR}/wineboot.log")
  foreach(kvs_wineboot_try 1 2)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "WINEPREFIX=${KVS_WINEPREFIX}" --unset=WINEDEBUG
                            ${KVS_WINE64} wineboot --init
                    RESULT_VARIABLE kvs_wineboot_rc
                    OUTPUT_FILE "${kvs_wineboot_log}" ERROR_FILE "${kvs_wineboot_log}")
    if(kvs_wineboot_rc EQUAL 0)
      break()
    endif()
    file(READ "${kvs_wineboot_log}" kvs_wineboot_out)
    set(kvs_wineboot_failed
        "${KVS_WINE64} wineboot --init, making the Wine prefix ${KVS_WINEPREFIX}, "
        "failed (${kvs_wineboot_rc}")
    if(kvs_wineboot_out STREQUAL "")
      set(kvs_wineboot_out "(Wine printed nothing)\n")
    endif()
    if(kvs_wineboot_try EQUAL 1)
      message(WARNING ${kvs_wineboot_failed} "); trying once more.  Wine's output:\n"
                      "${kvs_wineboot_out}")
      # Whatever the first try left running for the prefix goes first.
      get_filename_component(kvs_wine_dir "${KVS_WINE64}" DIRECTORY)
      find_program(KVS_WINESERVER NAMES wineserver64 wineserver PATHS "${kvs_wine_dir}"
                   NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      if(KVS_WINESERVER)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env "WINEPREFIX=${KVS_WINEPREFIX}"
                                ${KVS_WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 2)
    else()
      message(FATAL_ERROR ${kvs_wineboot_failed} ") twice.  Wine's output:\n"
                          "${kvs_wineboot_out}")
    endif()
  endforeach()
endif()
