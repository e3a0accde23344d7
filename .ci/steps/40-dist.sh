# SPDX-License-Identifier: MIT
# dist: the release tarball is reproducible, the README's pinned one is rebuilt, and it builds, tests and installs read-only as nobody
# needs: root
# Two runs of dist.sh must give the same bytes.  The tarball is unpacked
# read-only; nobody configures it out of tree with the plain preset (the
# options a user who names none gets), builds it and runs the whole suite,
# builds it shared too (plain-shared), and installs both under a DESTDIR,
# whose files must be those of packaging/install-manifest.txt.  The
# tarball stays in CI_TMP/tarball, which the deb step builds from.  First,
# the tarball the README pins is rebuilt from the commit RELEASING.md's
# record names for it, and must have the pinned sha256.
checks/pinned_release.sh
dist=$(mktemp -d)
chmod 755 "$dist"
packaging/dist.sh "$dist/one" >/dev/null
packaging/dist.sh "$dist/two" >/dev/null
tarball=$(cd "$dist/one" && ls kvs-*.tar.gz)
cmp "$dist/one/$tarball" "$dist/two/$tarball"
cmp "$dist/one/$tarball.sha256" "$dist/two/$tarball.sha256"
(cd "$dist/one" && sha256sum -c "$tarball.sha256")
mkdir "$dist/src" "$dist/static" "$dist/shared" "$dist/tmp"
tar -xzf "$dist/one/$tarball" -C "$dist/src"
chmod -R a-w "$dist/src"
chown nobody: "$dist/static" "$dist/shared" "$dist/tmp"
src=$dist/src/${tarball%.tar.gz}
as_nobody() { runuser -u nobody -- env TMPDIR="$dist/tmp" "$@"; }
as_nobody cmake -S "$src" --preset plain -B "$dist/static" >/dev/null
as_nobody cmake --build "$dist/static"
as_nobody ctest --test-dir "$dist/static" --output-on-failure --no-tests=error
as_nobody cmake -S "$src" --preset plain-shared -B "$dist/shared" >/dev/null
as_nobody cmake --build "$dist/shared"
as_nobody checks/install_manifest.sh check "$dist/static" "$dist/shared"
chmod -R u+w "$dist"
mkdir -p "$CI_TMP/tarball"
cp "$dist/one/$tarball" "$dist/one/$tarball.sha256" "$CI_TMP/tarball/"
