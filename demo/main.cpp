/* SPDX-License-Identifier: MIT */
/*
 * kvs demonstration: fills one table with five keys, reads one back,
 * replaces its value, reads it again, removes it and tests for it, writing
 * five lines to standard output.
 *
 * The store's operations need a Ready table and printf must never see a
 * null text, so a failed initialisation, a failed insertion or a missing
 * value stops the run with one line on standard error and status 1, as
 * does output that cannot be written.  The table is not destroyed at exit:
 * its entries go with the process.
 */
#include <cstdio>
#include <cstdlib>

#include "kvs_hash.h"

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the program's one table
kvs_table hash;

static void fail(const char *what)
{
    (void)std::fprintf(stderr, "kvs_demo: %s\n", what);
    std::exit(1); // NOLINT(concurrency-mt-unsafe): single-threaded program
}

/* The value stored for key; stops the run when there is none. */
static const char *must_get(const char *key)
{
    const char *value = kvs_hash_get(&hash, key);
    if (value == nullptr) {
        fail("lookup found no value");
    }
    return value;
}

int main()
{
    static const char *const pairs[][2] = {
        {"Teacher1", "Brul"}, {"Teacher2", "Tolvek"}, {"Teacher3", "Sefa"},
        {"Teacher4", "Quob"}, {"Teacher5", "Pemo"},
    };

    if (init_hashtable(&hash) != 0) {
        fail("cannot initialise the table: out of memory");
    }
    for (const auto &pair : pairs) {
        if (kvs_hash_set(&hash, pair[0], pair[1]) != 0) {
            fail("cannot insert a key: out of memory");
        }
    }

    /* Write errors are caught once, by the flush below.  The codes are
     * int32_t, which %d takes only as int. */
    (void)std::printf("Teacher1 : %s\n", must_get("Teacher1"));
    (void)std::printf("mode Teacher1 ret : %d\n",
                      static_cast<int>(kvs_hash_mod(&hash, "Teacher1", "Brul1")));
    /* The first lookup's text is gone: the replacement released it. */
    (void)std::printf("Teacher2 : %s\n", must_get("Teacher1"));
    (void)std::printf("delete Teacher1 ret : %d\n",
                      static_cast<int>(kvs_hash_del(&hash, "Teacher1")));
    (void)std::printf("Exist Teacher1 ret : %d\n",
                      static_cast<int>(kvs_hash_exist(&hash, "Teacher1")));
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fail("cannot write to standard output");
    }
    return 0;
}
