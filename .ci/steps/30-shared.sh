# SPDX-License-Identifier: MIT
# shared: the suite against the shared library; its SONAME, exported functions and needed libraries
workflow shared
# The SONAME the build made from KVS_SOVERSION, written by the configure.
checks/shared_exports.sh build/shared/libkvs_hash.so store/kvs_hash.h "$(cat build/shared/kvs_soname)"
