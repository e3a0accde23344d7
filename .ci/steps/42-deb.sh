# SPDX-License-Identifier: MIT
# deb: the Debian packages from the release tarball: lintian, consumers, kvs_keys, pages, ABI
# packaging/check-deb.sh prints how long the package build took.
packaging/check-deb.sh "$(mktemp -d)"
