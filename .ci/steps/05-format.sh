# SPDX-License-Identifier: MIT
# format: every tracked C and C++ file as .clang-format has it
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
