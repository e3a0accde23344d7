// SPDX-License-Identifier: MIT
// What kvs_file.cpp (the format) and kvs_path.cpp (files by path) share: a
// save may go to a stdio stream or straight to an open file, the way a save
// by path writes, so that each of its writes is the system's own.  Not
// installed.
#ifndef KVS_FILE_IO_H
#define KVS_FILE_IO_H

#include "kvs_hash.h"

#include "chain.h" // is_ready, which both ask of a table first

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kvs_internal {

#ifdef _WIN32
using RawFile = void *; // a HANDLE
#else
using RawFile = int; // a file descriptor
#endif

// Writes all n bytes at bytes to f, going on after a short write; false,
// with errno (or the Windows error) as the failing call set it, when a
// write fails.  In kvs_path.cpp.
bool write_raw(RawFile f, const char *bytes, size_t n);

// kvs_hash_save of a Ready table to f through write_raw: 0, or -2 when a
// write failed.  Flushes nothing: the caller syncs f.
int32_t save_raw(const kvs_table *table, RawFile f);

// kvs_hash_load of a stream that holds one table and nothing more, as a
// file does: -3 also when any byte follows the end record, the table then
// unchanged.  In kvs_file.cpp.
int32_t load_whole(kvs_table *table, FILE *in);

} // namespace kvs_internal

#endif
