# SPDX-License-Identifier: MIT
# Install rules: the header, the library, a CMake package (kvs::kvs_hash via
# find_package(kvs CONFIG)) with its version file, and kvs.pc for
# pkg-config.
#
# A static and a shared build may be installed into one prefix.  Each kind
# exports its own target file (kvs-static-targets.cmake,
# kvs-shared-targets.cmake), and kvs-config.cmake picks one; every other
# installed file is the same whichever kind installs it, so the order of the
# two installs does not matter.
include(CMakePackageConfigHelpers)

set(KVS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvs)
if(kvs_hash_type STREQUAL "SHARED_LIBRARY")
  set(kvs_kind shared)
else()
  set(kvs_kind static)
endif()

install(TARGETS kvs_hash EXPORT kvs-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kvs-targets NAMESPACE kvs:: DESTINATION ${KVS_CMAKE_DIR}
        FILE kvs-${kvs_kind}-targets.cmake)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kvs-config.cmake.in
  ${PROJECT_BINARY_DIR}/kvs-config.cmake INSTALL_DESTINATION ${KVS_CMAKE_DIR})
# Semantic Versioning lets a 0.y release break what 0.(y-1) offered, so
# while the major version is 0 only the same minor version is compatible.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(kvs_compatibility SameMinorVersion)
else()
  set(kvs_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvs-config-version.cmake
  COMPATIBILITY ${kvs_compatibility})
install(FILES ${PROJECT_BINARY_DIR}/kvs-config.cmake
              ${PROJECT_BINARY_DIR}/kvs-config-version.cmake
        DESTINATION ${KVS_CMAKE_DIR})

# kvs.pc names its prefix as an absolute, normalised path, taken when it is
# installed: --prefix is then honoured, and from a /usr install pkg-config
# prints no -I or -L at all, since it drops the system directories only
# when it sees them spelled that way.  (A DESTDIR staging root is left out,
# as packagers want.)  Absolute library and include directories are used
# as given.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KVS_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KVS_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# On Windows a DLL's users import its functions (KVS_HASH_DLL, KVS_API in
# kvs_hash.h); the CMake target says so by itself.  So on Windows kvs.pc
# differs by kind, and describes the kind installed last.
if(WIN32 AND kvs_kind STREQUAL "shared")
  set(KVS_PC_CFLAGS " -DKVS_HASH_DLL")
else()
  set(KVS_PC_CFLAGS "")
endif()
# The prefix itself is filled in by the install step below.
set(KVS_PC_PREFIX @KVS_PC_PREFIX@)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvs.pc.in ${PROJECT_BINARY_DIR}/kvs.pc.in @ONLY)
set(kvs_pc_code [[
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE KVS_PC_PREFIX)
  string(REGEX REPLACE "(.)/$" "\\1" KVS_PC_PREFIX "${KVS_PC_PREFIX}")
  configure_file("@PROJECT_BINARY_DIR@/kvs.pc.in" "@PROJECT_BINARY_DIR@/kvs.pc" @ONLY)
]])
string(CONFIGURE "${kvs_pc_code}" kvs_pc_code @ONLY)
install(CODE "${kvs_pc_code}")
install(FILES ${PROJECT_BINARY_DIR}/kvs.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
