# SPDX-License-Identifier: MIT
# tests: the README's test command (the default preset, warnings as errors)
cmake --workflow --preset default
