# SPDX-License-Identifier: MIT
# docs: every code block of the README, docs/building.md and CONTRIBUTING run as shown, or marked not run; the README's timings are the benchmark report's
# Installs into a scratch HOME, builds the README's programs with its
# pkg-config lines and its CMake project, builds its FetchContent project
# against a tarball made of HEAD, finds the pages through its MANPATH line,
# runs the demo and kvs_keys lines, and checks that each "ci" block's lines
# are lines of the CI's files.  Then the README's timings are held to the
# cells of docs/benchmarks.md they come from.
checks/docs_blocks.sh README.md docs/building.md CONTRIBUTING.md
checks/readme_benchmarks.sh
