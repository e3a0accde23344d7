# SPDX-License-Identifier: MIT
# Shared part of the Debian cross toolchains: set KVS_CROSS_TRIPLE (the
# compiler prefix, e.g. s390x-linux-gnu), KVS_CROSS_PROCESSOR and
# KVS_CROSS_QEMU (the qemu-user binary) before including this file.
# Every test runs under qemu-user, which finds the target's C and C++
# runtime under /usr/<triple>.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KVS_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${KVS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KVS_CROSS_TRIPLE}-g++)

# Headers, libraries and packages come from the target's tree only;
# programs (cmake, qemu, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KVS_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${KVS_CROSS_QEMU} -L /usr/${KVS_CROSS_TRIPLE})
