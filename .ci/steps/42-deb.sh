# SPDX-License-Identifier: MIT
# deb: the Debian packages from the release tarball: lintian, consumers, kvs_keys, pages, ABI
# The tarball the dist step checked (made here when that step was skipped,
# as it is for a user who is not root).  checks/deb_packages.sh prints how
# long the package build took.
if ! compgen -G "$CI_TMP/tarball/kvs-*.tar.gz" >/dev/null; then
  packaging/dist.sh "$CI_TMP/tarball" >/dev/null
fi
tarballs=("$CI_TMP"/tarball/kvs-*.tar.gz)
# The package build runs the suite of the shared kind alone: the static
# kind's, under the same flags, would repeat it (packaging/debian/rules).
KVS_TESTED_KINDS=shared checks/deb_packages.sh "$(mktemp -d)" "${tarballs[0]}"
