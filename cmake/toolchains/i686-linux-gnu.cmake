# SPDX-License-Identifier: MIT
# i686-linux-gnu: 32-bit x86 (no SSE2 unless -msse2 is given), tests run under qemu-i386.
set(KVS_CROSS_TRIPLE i686-linux-gnu)
set(KVS_CROSS_PROCESSOR i686)
set(KVS_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
