# SPDX-License-Identifier: MIT
# tsan: the programs that start threads (the thread and file tests) under ThreadSanitizer
# ThreadSanitizer finds races between threads, so a program that starts
# none would only repeat the asan step's run.
workflow tsan
