# SPDX-License-Identifier: MIT
# meson: two Meson projects use kvs, by dependency('kvs') once installed and by cmake.subproject from the tree
# Needs the Debian packages meson and ninja-build (the install step's).
checks/meson_consumers.sh "$(mktemp -d)"
