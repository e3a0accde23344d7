# SPDX-License-Identifier: MIT
# s390x-linux-gnu: 64-bit big-endian, tests run under qemu-s390x.
set(KVS_CROSS_TRIPLE s390x-linux-gnu)
set(KVS_CROSS_PROCESSOR s390x)
set(KVS_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
