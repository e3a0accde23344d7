/* SPDX-License-Identifier: MIT */
/*
 * A temporary file for tests, opened "w+b" and removed when closed.
 * tmpfile() elsewhere.  On Windows, MinGW's runtime names tmpfile()'s files
 * from a counter that starts alike in every process, so tests run side by
 * side (ctest -j) open each other's files or fail; GetTempFileNameA makes a
 * name that is checked to be new, and "D" removes the file on close.
 */
#ifndef KVS_TESTS_SCRATCH_FILE_H
#define KVS_TESTS_SCRATCH_FILE_H

#include <stdio.h>

#ifdef _WIN32
#include <windows.h>

static FILE *scratch_file(void)
{
    char dir[MAX_PATH];
    char name[MAX_PATH];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir || GetTempFileNameA(dir, "kvs", 0, name) == 0) {
        return NULL;
    }
    return fopen(name, "w+bD");
}
#else
static FILE *scratch_file(void)
{
    return tmpfile();
}
#endif

#endif
