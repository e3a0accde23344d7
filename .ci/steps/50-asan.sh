# SPDX-License-Identifier: MIT
# asan: the suite under AddressSanitizer and UndefinedBehaviorSanitizer, leak detection on
workflow asan
