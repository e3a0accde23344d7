# SPDX-License-Identifier: MIT
# aarch64-linux-gnu: 64-bit little-endian ARM, tests run under qemu-aarch64.
set(KVS_CROSS_TRIPLE aarch64-linux-gnu)
set(KVS_CROSS_PROCESSOR aarch64)
set(KVS_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
