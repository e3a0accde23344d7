# SPDX-License-Identifier: MIT
# memcheck: every test program, the demo, kvs_keys and wordfreq (error and out-of-memory paths too) under valgrind
# The memcheck preset runs every program a test starts under valgrind, as
# a cross build's emulator: a memcheck error or a definitely lost block is
# status 99, which fails the test.
workflow memcheck
