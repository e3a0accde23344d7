# SPDX-License-Identifier: MIT
# version: project(), CHANGELOG.md and an installed kvs.pc, CMake version file and .so agree
needs_step shared
version_root=$(mktemp -d)
cmake --install build/shared --prefix "$version_root" >/dev/null
checks/version_agrees.sh "$version_root"
