# SPDX-License-Identifier: MIT
# Another project uses kvs in one way (install, package, pkg-config, subdirectory, FetchContent) and runs tests/c_api.c.
#
# Ways another project uses kvs, each ending in running the C program
# tests/c_api.c built against it.
#   -DMODE=install       install the build tree into WORK/prefix
#   -DMODE=package       C-only CMake project with find_package(kvs CONFIG)
#   -DMODE=pkgconfig     cc with pkg-config --cflags --libs [--static] kvs
#   -DMODE=subdir        C-only CMake project with add_subdirectory
#   -DMODE=fetchcontent  C-only CMake project with FetchContent, as the README
#                        (these two with the build tree's BUILD_SHARED_LIBS)
#   -DMODE=other         build the library alone as the other kind (shared
#                        when the build tree is static, and the reverse),
#                        install it into WORK/other, use it as above
#   -DMODE=both          both kinds in one prefix, WORK/both: each way of
#                        asking for one kind gets that kind
# install and other also run the installed kvs_keys (when TOOLS is on) as
# it is, with no LD_LIBRARY_PATH.
# Also: -DBUILD_DIR=<kvs build> -DKIND=<static|shared, of that build>
#       -DSOURCE_DIR=<kvs source> -DWORK=<scratch> -DCC=<C compiler>
#       -DGENERATOR=<generator> -DLIBDIR=<its CMAKE_INSTALL_LIBDIR>
#       -DBINDIR=<its CMAKE_INSTALL_BINDIR> -DVERSION=<its major.minor>
#       -DTOOLS=<its KVS_TOOLS>
set(prefix ${WORK}/prefix)
if(KIND STREQUAL "shared")
  set(shared ON)
  set(other_kind static)
  set(other_shared OFF)
else()
  set(shared OFF)
  set(other_kind shared)
  set(other_shared ON)
endif()

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

# Fails unless program links libkvs_hash dynamically exactly when kind is
# shared.
function(expect_kind program kind)
  run(readelf -d ${program})
  if(last_output MATCHES "NEEDED[^\n]*libkvs_hash\\.so")
    set(got shared)
  else()
    set(got static)
  endif()
  if(NOT got STREQUAL kind)
    message(FATAL_ERROR "${program} links the ${got} library, expected the ${kind} one")
  endif()
endfunction()

# A CMake consumer: configure, build, check the kind linked, run.
function(consumer build_dir kind)
  file(REMOVE_RECURSE ${build_dir})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build_dir} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${CC} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build_dir})
  expect_kind(${build_dir}/consumer ${kind})
  run(${build_dir}/consumer)
endfunction()

# The installed kvs_keys of install_prefix starts and reports, linked with
# the given kind of library: a shared one is found through its RUNPATH.
function(installed_tool install_prefix kind)
  if(NOT TOOLS)
    return()
  endif()
  set(tool ${install_prefix}/${BINDIR}/kvs_keys)
  expect_kind(${tool} ${kind})
  unset(ENV{LD_LIBRARY_PATH})
  run(${tool} ${SOURCE_DIR}/LICENSE)
  if(NOT last_output MATCHES "\ndistinct keys +[1-9]")
    message(FATAL_ERROR "${tool} gave no report:\n${last_output}")
  endif()
endfunction()

# A plain cc consumer of the kvs.pc in install_prefix; pc_args are
# pkg-config's options.  The shared library is found at run time through
# LD_LIBRARY_PATH, as for any library outside the loader's path.
function(pkgconfig_consumer install_prefix out kind)
  file(GLOB_RECURSE pc_files ${install_prefix}/*/kvs.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  # kvs.pc names the prefix it was installed to with --prefix.
  run(pkg-config --variable=prefix kvs)
  string(STRIP "${last_output}" pc_prefix)
  if(NOT pc_prefix STREQUAL install_prefix)
    message(FATAL_ERROR "${pc_file}: prefix ${pc_prefix}, installed to ${install_prefix}")
  endif()
  run(pkg-config --cflags --libs ${ARGN} kvs)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  get_filename_component(out_dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${out_dir})
  run(${CC} -std=c11 -o ${out} ${SOURCE_DIR}/tests/c_api.c ${flags})
  expect_kind(${out} ${kind})
  get_filename_component(libdir ${pc_dir} DIRECTORY)
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  run(${out})
  unset(ENV{LD_LIBRARY_PATH})
endfunction()

# Configures, builds and installs the library alone, of the given kind.
function(install_library build_dir shared install_prefix)
  file(REMOVE_RECURSE ${build_dir})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build_dir} -G ${GENERATOR}
      -DBUILD_SHARED_LIBS=${shared} -DCMAKE_INSTALL_LIBDIR=${LIBDIR}
      -DCMAKE_INSTALL_BINDIR=${BINDIR} -DKVS_TESTS=OFF -DKVS_BENCH=OFF -DKVS_DEMO=OFF)
  run(${CMAKE_COMMAND} --build ${build_dir})
  run(${CMAKE_COMMAND} --install ${build_dir} --prefix ${install_prefix})
endfunction()

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  installed_tool(${prefix} ${KIND})
elseif(MODE STREQUAL "package")
  consumer(${WORK}/package ${KIND} -DCMAKE_PREFIX_PATH=${prefix} -DKVS_VERSION=${VERSION})
elseif(MODE STREQUAL "subdir")
  consumer(${WORK}/subdir ${KIND} -DKVS_SOURCE_DIR=${SOURCE_DIR} -DBUILD_SHARED_LIBS=${shared})
elseif(MODE STREQUAL "fetchcontent")
  consumer(${WORK}/fetchcontent ${KIND} -DKVS_SOURCE_DIR=${SOURCE_DIR} -DKVS_FETCH=ON
           -DBUILD_SHARED_LIBS=${shared})
elseif(MODE STREQUAL "pkgconfig")
  # One kind installed: with or without --static, that kind is linked.
  pkgconfig_consumer(${prefix} ${WORK}/pkgconfig/consumer ${KIND})
  pkgconfig_consumer(${prefix} ${WORK}/pkgconfig/consumer_static ${KIND} --static)
elseif(MODE STREQUAL "other")
  set(other ${WORK}/other)
  file(REMOVE_RECURSE ${other})
  install_library(${WORK}/other-build ${other_shared} ${other})
  installed_tool(${other} ${other_kind})
  consumer(${WORK}/other-package ${other_kind} -DCMAKE_PREFIX_PATH=${other} -DKVS_VERSION=${VERSION})
  pkgconfig_consumer(${other} ${WORK}/other-pkgconfig/consumer ${other_kind})
  pkgconfig_consumer(${other} ${WORK}/other-pkgconfig/consumer_static ${other_kind} --static)
elseif(MODE STREQUAL "both")
  set(both ${WORK}/both)
  file(REMOVE_RECURSE ${both})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${both})
  run(${CMAKE_COMMAND} --install ${WORK}/other-build --prefix ${both})
  consumer(${WORK}/both-default shared -DCMAKE_PREFIX_PATH=${both})
  consumer(${WORK}/both-static static -DCMAKE_PREFIX_PATH=${both} -Dkvs_SHARED_LIBS=OFF)
  consumer(${WORK}/both-bsl-off static -DCMAKE_PREFIX_PATH=${both} -DBUILD_SHARED_LIBS=OFF)
  consumer(${WORK}/both-shared shared -DCMAKE_PREFIX_PATH=${both} -Dkvs_SHARED_LIBS=ON)
  pkgconfig_consumer(${both} ${WORK}/both-pkgconfig/consumer shared)
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
