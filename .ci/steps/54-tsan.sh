# SPDX-License-Identifier: MIT
# tsan: the suite under ThreadSanitizer
workflow tsan
