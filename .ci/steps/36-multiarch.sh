# SPDX-License-Identifier: MIT
# multiarch: the integration tests in a Debian multiarch layout (/usr, lib/<multiarch>)
# Configured as a Debian package build configures: the prefix /usr, which
# makes GNUInstallDirs choose lib/<multiarch>; the nested builds of the
# integration tests must install into the same directory.
workflow multiarch
multiarch=$(gcc -print-multiarch)
grep -qx "CMAKE_INSTALL_LIBDIR:PATH=lib/$multiarch" build/multiarch/CMakeCache.txt ||
  { echo "multiarch: the libraries do not go to lib/$multiarch" >&2; exit 1; }
# Installed so, kvs.pc gives the system directories as they are spelled, so
# pkg-config leaves them out and prints the library alone.
multiarch_root=$(mktemp -d)
DESTDIR=$multiarch_root cmake --install build/multiarch >/dev/null
pc_flags=$(PKG_CONFIG_PATH="$multiarch_root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs kvs)
[ "${pc_flags% }" = -lkvs_hash ] || { echo "pkg-config from /usr: '$pc_flags'" >&2; exit 1; }
