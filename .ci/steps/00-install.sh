# SPDX-License-Identifier: MIT
# install: apt-get installs what a new machine lacks for the other steps
# needs: root
need=()
command -v ninja >/dev/null || need+=(ninja-build)
command -v meson >/dev/null || need+=(meson)
command -v valgrind >/dev/null || need+=(valgrind)
command -v gcovr >/dev/null || need+=(gcovr)
command -v mandoc >/dev/null || need+=(mandoc)
# GLib lets the benchmarks build their GHashTable peer too.
pkg-config --exists glib-2.0 2>/dev/null || need+=(libglib2.0-dev)
# abidw and abidiff for the ABI check against abi/kvs_hash.abi.
{ command -v abidw && command -v abidiff; } >/dev/null || need+=(abigail-tools)
# Cross compilers and qemu-user for the s390x, aarch64 and i686 presets
# (not g++-multilib: it conflicts with the cross compilers).
for arch in s390x aarch64 i686; do
  command -v $arch-linux-gnu-g++ >/dev/null || need+=(g++-$arch-linux-gnu)
done
for q in qemu-s390x qemu-aarch64 qemu-i386; do
  command -v $q >/dev/null || { need+=(qemu-user); break; }
done
# MinGW-w64 (its posix threads variant, for std::thread) and the 64-bit Wine
# loader for the Windows presets; Debian puts wine64 in /usr/lib/wine.
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[ -x /usr/lib/wine/wine64 ] || need+=(wine64)
# The word list the benchmarks draw their English-word key sets from.
[ -e /usr/share/dict/words ] || need+=(wamerican)
# Building and checking the Debian packages: dpkg-buildpackage, dh, lintian,
# and man -l for the packaged pages.
command -v dpkg-buildpackage >/dev/null || need+=(dpkg-dev)
command -v dh >/dev/null || need+=(debhelper)
command -v fakeroot >/dev/null || need+=(fakeroot)
command -v lintian >/dev/null || need+=(lintian)
command -v man >/dev/null || need+=(man-db)
# nlohmann/json, for kvs --json.
[ -e /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# reuse lint, for the licensing check.
command -v reuse >/dev/null || need+=(reuse)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq -o Dpkg::Use-Pty=0 "${need[@]}" >/dev/null
fi
