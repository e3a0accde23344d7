# SPDX-License-Identifier: MIT
# Ways another project uses kvs, each ending in running the C program
# tests/c_api.c built against it.
#   -DMODE=install     install the build tree into WORK/prefix
#   -DMODE=package     C-only CMake project with find_package(kvs CONFIG)
#   -DMODE=pkgconfig   cc with pkg-config --cflags --libs --static kvs
#   -DMODE=subdir      C-only CMake project with add_subdirectory
# Also: -DBUILD_DIR=<kvs build> -DSOURCE_DIR=<kvs source> -DWORK=<scratch>
#       -DCC=<C compiler> -DGENERATOR=<generator>
set(prefix ${WORK}/prefix)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

function(consumer build_dir)
  file(REMOVE_RECURSE ${build_dir})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${build_dir} -G ${GENERATOR}
      -DCMAKE_C_COMPILER=${CC} ${ARGN})
  run(${CMAKE_COMMAND} --build ${build_dir})
  run(${build_dir}/consumer)
endfunction()

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${prefix})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(MODE STREQUAL "package")
  consumer(${WORK}/package -DCMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "subdir")
  consumer(${WORK}/subdir -DKVS_SOURCE_DIR=${SOURCE_DIR})
elseif(MODE STREQUAL "pkgconfig")
  file(GLOB_RECURSE pc_files ${prefix}/*/kvs.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(pkg-config --cflags --libs --static kvs)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(MAKE_DIRECTORY ${WORK}/pkgconfig)
  run(${CC} -std=c11 -o ${WORK}/pkgconfig/consumer ${SOURCE_DIR}/tests/c_api.c ${flags})
  run(${WORK}/pkgconfig/consumer)
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
