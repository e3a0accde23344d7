# SPDX-License-Identifier: MIT
# GoogleTest built from its sources in KVS_GTEST_SOURCE_DIR (Debian's
# googletest package puts them in /usr/src/googletest), for builds where no
# GoogleTest library for the target is installed, such as cross builds.
# Gives the targets GTest::gtest and GTest::gtest_main, as find_package
# would, and sets GTest_FOUND.
#
# googletest keeps its own warning flags; ours are PRIVATE to kvs's targets
# and never reach it, and its headers come in as system headers, so
# -Werror in our targets does not see warnings from them.
if(NOT EXISTS "${KVS_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "kvs: KVS_GTEST_SOURCE_DIR=${KVS_GTEST_SOURCE_DIR} holds no GoogleTest sources "
                      "(the Debian/Ubuntu package googletest puts them in /usr/src/googletest)")
endif()

if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Only what our tests link is built (EXCLUDE_FROM_ALL), nothing of it is
  # installed, and its own tests stay off.
  # Static however kvs is built: the test programs carry it, so a shared
  # kvs build (a DLL on Windows) adds no GoogleTest library to find at run
  # time, nor a second C++ runtime.
  set(kvs_shared_libs ${BUILD_SHARED_LIBS})
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${KVS_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
  set(BUILD_SHARED_LIBS ${kvs_shared_libs})
endif()

foreach(lib gtest gtest_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
set(GTest_FOUND TRUE)
