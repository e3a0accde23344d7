/* SPDX-License-Identifier: MIT */
/*
 * A fixed table of hostile text, saved by one build and checked by another:
 * CI saves it on one architecture and checks it on another, both ways.
 *   file_tool save FILE    writes the table to FILE
 *   file_tool check FILE   loads FILE, compares it with the table entry by
 *                          entry in iteration order, and saves it again to
 *                          compare the bytes with FILE
 * Exit status 0 when saved or equal, 1 otherwise, with the reason on
 * standard error.
 */
#include "kvs_hash.h"
#include "support/scratch_file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Bytes 1 to 255 in order, a key and value of 100000 bytes (more than one
 * read step of the loader), each with its zero byte. */
static char all_bytes[256];
static char long_text[100001];

static const char *const pairs[][2] = {
    {"", "the empty key"},
    {"empty value", ""},
    {"tab\tnewline\ncr\r", "\r\n"},
    {"ab", "shares slot 195"},
    {"ba", "with ab"},
    {"\x80\xff\xfe", "\xc3\xa9\xe2\x82\xac"},
    {"+1 1\n", "=0\n"},
    {"kvs-table 1\n", "kvs-table 2\n"},
    {"Teacher1", "slot 749"},
};

/* Fills table with the fixed entries; 0, or 1 when it cannot. */
static int fill(kvs_table *table)
{
    size_t i;
    for (i = 1; i < 256; i++) {
        all_bytes[i - 1] = (char)i;
    }
    memset(long_text, 'x', sizeof long_text - 1);
    if (init_hashtable(table) != 0 || kvs_hash_set(table, all_bytes, all_bytes) != 0 ||
        kvs_hash_set(table, long_text, long_text) != 0) {
        return 1;
    }
    for (i = 0; i < sizeof pairs / sizeof pairs[0]; i++) {
        if (kvs_hash_set(table, pairs[i][0], pairs[i][1]) != 0) {
            return 1;
        }
    }
    return 0;
}

static int fail(const char *what)
{
    fprintf(stderr, "file_tool: %s\n", what);
    return 1;
}

/* 0 when both tables give the same entries in the same order. */
static int same_entries(const kvs_table *a, const kvs_table *b)
{
    kvs_iter ia;
    kvs_iter ib;
    const char *ka = NULL;
    const char *va = NULL;
    const char *kb = NULL;
    const char *vb = NULL;
    int32_t ra;
    kvs_hash_iter_init(&ia, a);
    kvs_hash_iter_init(&ib, b);
    do {
        ra = kvs_hash_iter_next(&ia, &ka, &va);
        const int32_t rb = kvs_hash_iter_next(&ib, &kb, &vb);
        if (ra != rb || (ra == 1 && (strcmp(ka, kb) != 0 || strcmp(va, vb) != 0))) {
            return 1;
        }
    } while (ra == 1);
    return 0;
}

/* 0 when the rest of both streams holds the same bytes. */
static int same_bytes(FILE *a, FILE *b)
{
    int ca;
    do {
        ca = getc(a);
        const int cb = getc(b);
        if (ca != cb) {
            return 1;
        }
    } while (ca != EOF);
    return ferror(a) || ferror(b);
}

static int check(const kvs_table *expected, FILE *in)
{
    kvs_table loaded = {0};
    FILE *again = scratch_file();
    int rc = 1;
    if (again == NULL || init_hashtable(&loaded) != 0) {
        rc = fail("cannot make the comparison table");
    } else if (kvs_hash_load(&loaded, in) != 0) {
        rc = fail("the file does not load");
    } else if (same_entries(expected, &loaded) != 0) {
        rc = fail("the loaded entries differ from the table");
    } else if (kvs_hash_save(&loaded, again) != 0 || fseek(in, 0, SEEK_SET) != 0) {
        rc = fail("cannot save the loaded table again");
    } else {
        rewind(again);
        rc = same_bytes(in, again) != 0 ? fail("saved again, the bytes differ") : 0;
    }
    if (again != NULL) {
        fclose(again);
    }
    dest_hashtable(&loaded);
    return rc;
}

int main(int argc, char **argv)
{
    kvs_table table = {0};
    FILE *file;
    int rc;
    const int saving = argc == 3 && strcmp(argv[1], "save") == 0;
    if (!saving && !(argc == 3 && strcmp(argv[1], "check") == 0)) {
        return fail("usage: file_tool save|check FILE");
    }
    if (fill(&table) != 0) {
        return fail("cannot build the table");
    }
    file = fopen(argv[2], saving ? "wb" : "rb");
    if (file == NULL) {
        rc = fail("cannot open the file");
    } else if (saving) {
        rc = kvs_hash_save(&table, file) != 0 ? fail("cannot save") : 0;
        rc = fclose(file) != 0 ? fail("cannot close the file") : rc;
    } else {
        rc = check(&table, file);
        fclose(file);
    }
    dest_hashtable(&table);
    return rc;
}
