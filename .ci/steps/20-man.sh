# SPDX-License-Identifier: MIT
# man: the pages' lint, links and references, held to the header and to the installed programs
needs_step tests
# checks/man_pages.sh says what it checks; the default build installs into a
# scratch prefix for it.
man_prefix=$(mktemp -d)
cmake --install build/default --prefix "$man_prefix" >/dev/null
checks/man_pages.sh "$man_prefix"
