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
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvs-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kvs-config.cmake
              ${PROJECT_BINARY_DIR}/kvs-config-version.cmake
        DESTINATION ${KVS_CMAKE_DIR})

# kvs.pc finds its prefix from where it lies, so an install moved with
# --prefix or DESTDIR still points at its own header and library.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KVS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KVS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  string(REGEX REPLACE "[^/]+" ".." kvs_pc_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(KVS_PC_PREFIX "\${pcfiledir}/${kvs_pc_up}")
  set(KVS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KVS_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KVS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# On Windows a static library's users must not import its functions as a
# DLL's (KVS_API in kvs_hash.h); the CMake target says so by itself.  So
# on Windows kvs.pc differs by kind, and describes the kind installed last.
if(WIN32 AND kvs_kind STREQUAL "static")
  set(KVS_PC_CFLAGS " -DKVS_HASH_STATIC")
else()
  set(KVS_PC_CFLAGS "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kvs.pc.in ${PROJECT_BINARY_DIR}/kvs.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kvs.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
