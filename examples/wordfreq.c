/* SPDX-License-Identifier: MIT */
/*
 * wordfreq: counts the words of a text in a kvs table and prints the most
 * frequent ones.
 *
 *   wordfreq [-n N] [--] [FILE]
 *   wordfreq --version
 *
 * A word is a run of ASCII letters and digits, lower-cased.  Each word's
 * count is kept in the table as decimal text, since kvs stores text.  The
 * N most frequent words (10 by default, all of them for -n 0) are printed
 * one per line as "COUNT WORD", by count descending, then word ascending
 * byte by byte; the same layout as `uniq -c` once its padding is trimmed.
 *
 * The table never grows, so past its 1024 slots each new word makes every
 * later lookup walk further: fine for a few thousand distinct words,
 * quadratic in them beyond (see --help for measured times).
 *
 * Exit status: 0 done; 1 out of memory or output that cannot be written;
 * 2 bad arguments or a file that cannot be read.  Every path out releases
 * the table and every buffer.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "kvs_hash.h"

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

/* The longest decimal text of an unsigned long long, with its zero byte. */
enum { COUNT_TEXT = 24 };

/* The word being read: grows as long as a word is. */
struct word {
    char *text;
    size_t len;
    size_t cap;
};

/* One table entry, for sorting. */
struct entry {
    const char *word;
    unsigned long long count;
};

static const char help_text[] =
    "usage: wordfreq [-n N] [--] [FILE]\n"
    "       wordfreq --version\n"
    "\n"
    "Counts the words of FILE (standard input when no FILE is given or for -)\n"
    "and prints the N most frequent as COUNT WORD lines, by count descending,\n"
    "then word ascending.  A word is a run of ASCII letters and digits,\n"
    "lower-cased.\n"
    "\n"
    "  -n N        print N words (default 10; 0 prints all of them)\n"
    "  -h, --help  print this text\n"
    "  --version   print the version\n"
    "  --          take the next argument as FILE even if it starts with -\n"
    "\n"
    "How it scales: the words are kept in one kvs table, whose 1024 slots\n"
    "never grow.  That is fine for a few thousand distinct words (20,000\n"
    "took 0.02 s); past 1024, each word walks a chain that grows with the\n"
    "distinct words seen, so the time grows with their square: 200,000\n"
    "distinct words of 3 to 14 random letters took about 4 s, and 200,000\n"
    "of 8 letters, whose byte sums crowd into 162 slots, about 40 s.\n"
    "\n"
    "Exit status: 0 done; 1 out of memory or cannot write; 2 bad arguments or\n"
    "a file that cannot be read.\n";

static int usage(const char *problem, const char *what)
{
    (void)fprintf(stderr, "wordfreq: %s%s\nusage: wordfreq [-n N] [--] [FILE]\n", problem, what);
    return EXIT_USAGE;
}

static int out_of_memory(void)
{
    (void)fputs("wordfreq: out of memory\n", stderr);
    return EXIT_FAILED;
}

/* Appends one byte; 0 done, -1 out of memory (the word is unchanged). */
static int word_push(struct word *w, char c)
{
    if (w->len + 1 >= w->cap) {
        size_t cap = w->cap != 0 ? w->cap * 2 : 32;
        char *text = realloc(w->text, cap);
        if (text == NULL) {
            return -1;
        }
        w->text = text;
        w->cap = cap;
    }
    w->text[w->len++] = c;
    return 0;
}

/* Adds one to the count of word; 0 done, -1 out of memory, -2 the table
 * answered what it never should (a bug).  kvs_hash_put inserts the first
 * count and replaces every later one, so one call serves both. */
static int count_word(kvs_table *table, const char *word)
{
    const char *value = kvs_hash_get(table, word);
    /* A count was written by this program: a decimal that fits. */
    unsigned long long count = value != NULL ? strtoull(value, NULL, 10) + 1 : 1;
    char text[COUNT_TEXT];
    int32_t rc;

    /* NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling): bounded by sizeof text */
    (void)snprintf(text, sizeof text, "%llu", count);
    rc = kvs_hash_put(table, word, text);
    if (rc == KVS_PUT_INSERTED || rc == KVS_PUT_REPLACED) {
        return 0;
    }
    return rc == KVS_PUT_NO_MEMORY ? -1 : -2;
}

/* Counts every word of in.  0 done, -1 out of memory, -2 table bug, -3 read
 * error (errno set). */
static int count_words(FILE *in, kvs_table *table, struct word *w)
{
    int rc = 0;

    while (rc == 0) {
        int c = getc(in);
        /* EOF is negative, so it falls to the last branch. */
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            rc = word_push(w, (char)c);
        } else if (c >= 'A' && c <= 'Z') {
            rc = word_push(w, (char)(c - 'A' + 'a'));
        } else {
            if (w->len > 0) {
                w->text[w->len] = '\0';
                w->len = 0;
                rc = count_word(table, w->text);
            }
            if (c == EOF) {
                break;
            }
        }
    }
    if (rc == 0 && ferror(in)) {
        rc = -3;
    }
    return rc;
}

/* Most frequent first; among equal counts, bytewise ascending. */
static int by_count_then_word(const void *a, const void *b)
{
    const struct entry *x = a;
    const struct entry *y = b;
    if (x->count != y->count) {
        return x->count > y->count ? -1 : 1;
    }
    return strcmp(x->word, y->word);
}

/* The table's entries, sorted; NULL when out of memory.  With no entries,
 * a one-entry allocation, so that NULL always means out of memory. */
static struct entry *sorted_entries(const kvs_table *table, size_t *n)
{
    kvs_iter it;
    const char *word;
    const char *value;
    size_t count = (size_t)kvs_hash_count(table);
    struct entry *all = malloc((count != 0 ? count : 1) * sizeof *all);

    if (all == NULL) {
        return NULL;
    }
    *n = 0;
    (void)kvs_hash_iter_init(&it, table);
    while (*n < count && kvs_hash_iter_next(&it, &word, &value) == KVS_ITER_NEXT_ENTRY) {
        all[*n].word = word;
        all[*n].count = strtoull(value, NULL, 10);
        (*n)++;
    }
    qsort(all, *n, sizeof *all, by_count_then_word);
    return all;
}

static int print_top(const kvs_table *table, size_t limit)
{
    size_t n = 0;
    size_t i;
    struct entry *all = sorted_entries(table, &n);

    if (all == NULL) {
        return out_of_memory();
    }
    if (limit == 0 || limit > n) {
        limit = n;
    }
    for (i = 0; i < limit; i++) {
        (void)printf("%llu %s\n", all[i].count, all[i].word);
    }
    free(all);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        (void)fputs("wordfreq: cannot write to standard output\n", stderr);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

/* Reads -n's argument, a decimal count (0 meaning all), into limit;
 * EXIT_OK, or EXIT_USAGE with the message printed. */
static int parse_limit(const char *text, size_t *limit)
{
    char *end = NULL;
    unsigned long long n;

    if (text[0] < '0' || text[0] > '9') {
        return usage("-n: not a number: ", text);
    }
    errno = 0;
    n = strtoull(text, &end, 10);
    if (*end != '\0') {
        return usage("-n: not a number: ", text);
    }
    if (errno != 0 || n > (unsigned long long)SIZE_MAX) {
        return usage("-n: too large: ", text);
    }
    *limit = (size_t)n;
    return EXIT_OK;
}

/* Counts in's words and prints them; the table is Ready and is left for
 * the caller to destroy. */
static int run(FILE *in, const char *name, kvs_table *table, size_t limit)
{
    struct word w = {NULL, 0, 0};
    int rc = count_words(in, table, &w);
    int read_errno = errno;

    free(w.text);
    switch (rc) {
    case 0:
        return print_top(table, limit);
    case -1:
        return out_of_memory();
    case -3:
        (void)fprintf(stderr, "wordfreq: cannot read %s: %s\n", name, strerror(read_errno));
        return EXIT_USAGE;
    default:
        (void)fputs("wordfreq: unexpected answer from the table\n", stderr);
        return EXIT_FAILED;
    }
}

/* What the command line asks for. */
struct options {
    size_t limit;
    const char *path; /* NULL for standard input */
    int help;
    int version;
};

/* Reads the arguments into opt; EXIT_OK, or EXIT_USAGE with the message
 * printed.  After "--" every argument is a file, even one that starts with
 * a dash. */
static int parse_args(int argc, char **argv, struct options *opt)
{
    int options_done = 0;
    int i;

    for (i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (options_done || arg[0] != '-' || strcmp(arg, "-") == 0) {
            if (opt->path != NULL) {
                return usage("more than one file: ", arg);
            }
            opt->path = arg;
        } else if (strcmp(arg, "--") == 0) {
            options_done = 1;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            opt->help = 1;
            return EXIT_OK;
        } else if (strcmp(arg, "--version") == 0) {
            opt->version = 1;
            return EXIT_OK;
        } else if (strcmp(arg, "-n") != 0) {
            return usage("unknown option ", arg);
        } else if (i + 1 >= argc) {
            return usage("-n needs a count", "");
        } else if (parse_limit(argv[++i], &opt->limit) != EXIT_OK) {
            return EXIT_USAGE;
        }
    }
    return EXIT_OK;
}

/* The usage or the version, as asked. */
static int print_help(const struct options *opt)
{
    const char *text = opt->help ? help_text : "wordfreq " KVS_VERSION "\n";
    if (fputs(text, stdout) == EOF || fflush(stdout) != 0) {
        (void)fputs("wordfreq: cannot write to standard output\n", stderr);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int main(int argc, char **argv)
{
    kvs_table table = {NULL, 0, 0};
    struct options opt = {10, NULL, 0, 0};
    FILE *in = stdin;
    int rc;

#ifdef _WIN32
    /* Bytes in and out as on every other system: in text mode, standard
     * input would end at a Ctrl-Z byte and every line written end in CRLF.
     * A FILE is opened "rb" for the same reason. */
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
    rc = parse_args(argc, argv, &opt);
    if (rc != EXIT_OK || opt.help || opt.version) {
        return rc != EXIT_OK ? rc : print_help(&opt);
    }
    if (opt.path != NULL && strcmp(opt.path, "-") != 0) {
        in = fopen(opt.path, "rb");
        if (in == NULL) {
            (void)fprintf(stderr, "wordfreq: cannot open %s: %s\n", opt.path, strerror(errno));
            return EXIT_USAGE;
        }
    }
    if (kvs_hash_init(&table) != KVS_INIT_READY) {
        rc = out_of_memory();
    } else {
        rc = run(in, opt.path != NULL ? opt.path : "-", &table, opt.limit);
    }
    kvs_hash_destroy(&table);
    if (in != stdin) {
        (void)fclose(in);
    }
    return rc;
}
