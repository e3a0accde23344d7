/* SPDX-License-Identifier: MIT */
/*
 * kvs_file: a table saved to a stream and loaded back (kvs_table(5)).
 *
 *   kvs-table 1\n                      header: format name and version
 *   +KEYLEN VALUELEN\nKEY\nVALUE\n     one record per entry, iteration order
 *   =COUNT\n                           end: the number of records
 *
 * A load reads into a scratch table and touches the target only once the
 * whole file has been read and checked: every failure before that point
 * leaves the target as it was, and moving the entries over afterwards
 * relinks nodes and swaps value pointers, so it cannot fail.
 *
 * Lengths are read as text and not trusted: a record's bytes are read in
 * bounded steps into one buffer that grows only as bytes arrive, so a short
 * file declaring a huge length fails at its end without a huge allocation.
 *
 * A save gathers small records in a buffer on the stack and hands them to
 * stdio a few KiB at a time, which makes it cheaper than writing each entry
 * with fwrite; it allocates nothing.
 */
#include "kvs_hash.h"

#include "chain.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char header[] = "kvs-table 1\n";
const size_t header_len = sizeof header - 1;

/* A length or count has at most this many digits, so a record's two
 * lengths and its separators add up without overflow in 64 bits. */
const int max_digits = 18;

/* A record's bytes are read at most this many at a time. */
const size_t read_step = size_t{64} * 1024;

/* Writes n in decimal at out; returns the number of digits. */
size_t put_decimal(char *out, uint64_t n)
{
    size_t len = 1;
    for (uint64_t rest = n / 10; rest != 0; rest /= 10) {
        len++;
    }
    for (size_t i = len; i-- > 0; n /= 10) {
        out[i] = static_cast<char>('0' + n % 10);
    }
    return len;
}

bool write_bytes(FILE *out, const void *bytes, size_t n)
{
    return std::fwrite(bytes, 1, n, out) == n;
}

/* A record's line at p: the mark, the first number, then a space and the
 * second number when there is one, and a newline.  At most 43 bytes. */
size_t format_line(char *p, char mark, uint64_t first, const uint64_t *second)
{
    size_t n = 0;
    p[n++] = mark;
    n += put_decimal(p + n, first);
    if (second != nullptr) {
        p[n++] = ' ';
        n += put_decimal(p + n, *second);
    }
    p[n++] = '\n';
    return n;
}

/* Records gathered to go to the stream in one fwrite, so that a small one
 * costs a few copies rather than five stdio calls. */
struct Writer {
    FILE *out;
    size_t used;
    char bytes[4096];
};

bool flush_chunk(Writer *w)
{
    const size_t n = w->used;
    w->used = 0;
    return write_bytes(w->out, w->bytes, n);
}

/* A record too long for the buffer, written straight from the entry. */
bool write_straight(FILE *out, const kvs_node *node, uint64_t key_len, uint64_t value_len)
{
    char line[48];
    const size_t n = format_line(line, '+', key_len, &value_len);
    return write_bytes(out, line, n) && write_bytes(out, node->key, static_cast<size_t>(key_len)) &&
           write_bytes(out, "\n", 1) &&
           write_bytes(out, node->value, static_cast<size_t>(value_len)) &&
           write_bytes(out, "\n", 1);
}

/* One record: its line, the key, a newline, the value, a newline.  false
 * when a write failed. */
bool write_record(Writer *w, const kvs_node *node)
{
    const size_t key_len = std::strlen(node->key);
    const uint64_t value_len = std::strlen(node->value);
    const size_t size = key_len + static_cast<size_t>(value_len) + 48; /* at most */
    if (size > sizeof w->bytes - w->used && !flush_chunk(w)) {
        return false;
    }
    if (size > sizeof w->bytes) {
        return write_straight(w->out, node, key_len, value_len);
    }
    char *p = w->bytes + w->used;
    p += format_line(p, '+', key_len, &value_len);
    std::memcpy(p, node->key, key_len);
    p += key_len;
    *p++ = '\n';
    std::memcpy(p, node->value, static_cast<size_t>(value_len));
    p += static_cast<size_t>(value_len);
    *p++ = '\n';
    w->used = static_cast<size_t>(p - w->bytes);
    return true;
}

#if defined(__unix__) || defined(__APPLE__)
/* Where stdio has them, the stream is locked once for the whole call and
 * read a byte at a time without a lock per byte; that also keeps another
 * thread of the caller's from reading it half-way through a table. */
void lock(FILE *f)
{
    flockfile(f);
}
void unlock(FILE *f)
{
    funlockfile(f);
}
int next_byte(FILE *f)
{
    return getc_unlocked(f);
}
#else
void lock(FILE *)
{
}
void unlock(FILE *)
{
}
int next_byte(FILE *f)
{
    return std::getc(f);
}
#endif

/* What went wrong while reading: the input ended (or was not a saved
 * table), or the stream reported an error. */
int32_t read_failure(FILE *in)
{
    return std::ferror(in) != 0 ? -4 : -3;
}

/* Reads the header; 0, -3 or -4.  Stops at the first byte that differs. */
int32_t read_header(FILE *in)
{
    for (size_t i = 0; i < header_len; i++) {
        const int c = next_byte(in);
        if (c == EOF) {
            return read_failure(in);
        }
        if (c != static_cast<unsigned char>(header[i])) {
            return -3;
        }
    }
    return 0;
}

/* Reads a decimal number ended by the byte end: 1 to max_digits digits, no
 * leading zero but in "0" itself.  0, -3 or -4. */
int32_t read_number(FILE *in, char end, uint64_t *number)
{
    uint64_t n = 0;
    for (int digits = 0;; digits++) {
        const int c = next_byte(in);
        if (c == EOF) {
            return read_failure(in);
        }
        if (c == end && digits > 0) {
            *number = n;
            return 0;
        }
        const bool leading_zero = digits == 1 && n == 0;
        if (c < '0' || c > '9' || digits == max_digits || leading_zero) {
            return -3;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
}

/* One record's bytes, held while the record is read; it grows as bytes
 * arrive, never ahead of them by more than one read_step. */
struct Buffer {
    char *bytes = nullptr;
    size_t size = 0;
};

/* Makes room for need bytes, the first kept ones kept; at most doubles,
 * and never past limit.  0, or -2 when memory runs out. */
int32_t grow(Buffer *buf, size_t kept, uint64_t need, uint64_t limit)
{
    if (need <= buf->size) {
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(buf->size) * 2;
    size = size < need ? need : size > limit ? limit : size;
    if (size > SIZE_MAX) {
        return -2;
    }
    auto *bytes = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
    if (bytes == nullptr) {
        return -2;
    }
    if (kept > 0) {
        std::memcpy(bytes, buf->bytes, kept);
    }
    std::free(buf->bytes);
    buf->bytes = bytes;
    buf->size = static_cast<size_t>(size);
    return 0;
}

/* Reads exactly total bytes into buf, read_step at a time.  0, -2, -3 or
 * -4. */
int32_t read_bytes(FILE *in, Buffer *buf, uint64_t total)
{
    size_t filled = 0;
    while (filled < total) {
        const uint64_t left = total - filled;
        const size_t step = left < read_step ? static_cast<size_t>(left) : read_step;
        const int32_t rc = grow(buf, filled, static_cast<uint64_t>(filled) + step, total);
        if (rc != 0) {
            return rc;
        }
        if (std::fread(buf->bytes + filled, 1, step, in) != step) {
            return read_failure(in);
        }
        filled += step;
    }
    return 0;
}

/* Reads the rest of a record whose "+" was read, and sets its entry in
 * scratch.  0, -2, -3 or -4. */
int32_t read_record(FILE *in, Buffer *buf, kvs_table *scratch)
{
    uint64_t key_len = 0;
    uint64_t value_len = 0;
    int32_t rc = read_number(in, ' ', &key_len);
    if (rc == 0) {
        rc = read_number(in, '\n', &value_len);
    }
    if (rc == 0) {
        rc = read_bytes(in, buf, key_len + 1 + value_len + 1);
    }
    if (rc != 0) {
        return rc;
    }
    /* Both texts are whole in memory now, so their lengths fit in size_t. */
    const char *key = buf->bytes;
    const char *value = buf->bytes + key_len + 1;
    const auto klen = static_cast<size_t>(key_len);
    const auto vlen = static_cast<size_t>(value_len);
    if (key[klen] != '\n' || value[vlen] != '\n') {
        return -3;
    }
    /* setn refuses a slice holding a zero byte (-1) and a key the scratch
     * table holds already (1): both mean the input is not a saved table. */
    rc = kvs_hash_setn(scratch, key, klen, value, vlen);
    return rc == 0 ? 0 : rc == -2 ? -2 : -3;
}

/* Reads records up to and with the end record into scratch.  0, -2, -3 or
 * -4. */
int32_t read_records(FILE *in, kvs_table *scratch)
{
    Buffer buf;
    uint64_t records = 0;
    int32_t rc = 0;
    for (;;) {
        const int c = next_byte(in);
        if (c == '+') {
            rc = read_record(in, &buf, scratch);
            records++;
        } else if (c == '=') {
            uint64_t declared = 0;
            rc = read_number(in, '\n', &declared);
            if (rc == 0 && declared != records) {
                rc = -3;
            }
            break;
        } else {
            rc = c == EOF ? read_failure(in) : -3;
        }
        if (rc != 0) {
            break;
        }
    }
    std::free(buf.bytes);
    return rc;
}

/* How many of scratch's keys table does not hold. */
int64_t new_keys(const kvs_table *table, const kvs_table *scratch)
{
    int64_t n = 0;
    for (int32_t slot = 0; slot < KVS_BUCKET_COUNT; slot++) {
        for (kvs_node *node = scratch->buckets[slot]; node != nullptr; node = node->next) {
            n += *kvs_internal::find_link(&table->buckets[slot], node->key,
                                          std::strlen(node->key)) == nullptr
                     ? 1
                     : 0;
        }
    }
    return n;
}

/* Moves every entry of scratch into table, each chain head first, and
 * leaves scratch holding the values table's present keys had.  A key and
 * its slot are the same in both tables.  Allocates nothing. */
void move_entries(kvs_table *table, kvs_table *scratch)
{
    for (int32_t slot = 0; slot < KVS_BUCKET_COUNT; slot++) {
        kvs_node **from = &scratch->buckets[slot];
        kvs_node **head = &table->buckets[slot];
        /* Only the table's own entries can hold a scratch key, as scratch
         * keys are unique: the entries moved in front of them are not
         * searched, and an empty chain is not searched at all. */
        kvs_node *own = *head;
        while (*from != nullptr) {
            kvs_node *node = *from;
            kvs_node *present = *kvs_internal::find_link(&own, node->key, std::strlen(node->key));
            if (present != nullptr) {
                char *value = present->value;
                present->value = node->value;
                node->value = value;
                from = &node->next; /* scratch keeps it, and releases it */
            } else {
                *from = node->next;
                node->next = *head;
                *head = node;
                scratch->count--;
                table->count++;
            }
        }
    }
}

} // namespace

int32_t kvs_hash_save(const kvs_table *table, FILE *out)
{
    if (table == nullptr || table->buckets == nullptr || out == nullptr) {
        return -1;
    }
    Writer w;
    w.out = out;
    std::memcpy(w.bytes, header, header_len);
    w.used = header_len;
    uint64_t records = 0;
    for (int32_t slot = 0; slot < KVS_BUCKET_COUNT; slot++) {
        for (const kvs_node *node = table->buckets[slot]; node != nullptr; node = node->next) {
            if (!write_record(&w, node)) {
                return -2;
            }
            records++;
        }
    }
    char end[24];
    const size_t n = format_line(end, '=', records, nullptr);
    /* A failed write is not always told by fwrite's result: the error
     * indicator is the stream's own record of it. */
    return flush_chunk(&w) && write_bytes(out, end, n) && std::fflush(out) == 0 &&
                   std::ferror(out) == 0
               ? 0
               : -2;
}

int32_t kvs_hash_load(kvs_table *table, FILE *in)
{
    if (table == nullptr || table->buckets == nullptr || in == nullptr) {
        return -1;
    }
    kvs_table scratch{};
    if (init_hashtable(&scratch) != 0) {
        return -2;
    }
    lock(in);
    int32_t rc = read_header(in);
    if (rc == 0) {
        rc = read_records(in, &scratch);
    }
    unlock(in);
    /* Counting the new keys costs a walk; only a table near full needs it. */
    if (rc == 0 && static_cast<int64_t>(table->count) + scratch.count > INT32_MAX &&
        table->count + new_keys(table, &scratch) > INT32_MAX) {
        rc = -2;
    }
    if (rc == 0) {
        move_entries(table, &scratch);
    }
    dest_hashtable(&scratch);
    return rc;
}
