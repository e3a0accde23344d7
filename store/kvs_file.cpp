/* SPDX-License-Identifier: MIT */
/*
 * kvs_file: a table saved to a stream and loaded back (kvs_table(5)).
 *
 *   kvs-table 1\n                      header: format name and version
 *   +KEYLEN VALUELEN\nKEY\nVALUE\n     one record per entry, iteration order
 *   =COUNT CRC\n                       end: the number of records, and the
 *                                      CRC-32 of every byte before the end
 *
 * A load reads into a scratch table and touches the target only once the
 * whole file has been read and checked: every failure before that point
 * leaves the target as it was, and moving the entries over afterwards
 * relinks nodes and swaps value pointers, so it cannot fail.
 *
 * Lengths are read as text and not trusted: a record's bytes are read in
 * bounded steps into one buffer that grows only as bytes arrive, and each
 * step is checked as it comes (a zero byte, the newline after the key), so
 * a load stops at the first byte that makes its input not a saved table,
 * whatever length a record declares.
 *
 * A save gathers small records in a buffer on the stack and hands them to
 * the stream (or, for a save by path, to the file) several KiB at a time,
 * which makes it cheaper than writing each entry with fwrite; each chunk is
 * summed into the CRC as it goes out, while it is in the cache.  A save
 * allocates nothing.
 */
#include "kvs_hash.h"

#include "chain.h"
#include "crc32.h"
#include "file_io.h"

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

/* The checksum's digits in the end record: lowercase hexadecimal. */
const int crc_digits = 8;
const char hex_digits[] = "0123456789abcdef";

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

/* The end record at p: "=COUNT CRC\n".  At most 29 bytes. */
size_t format_end(char *p, uint64_t records, uint32_t crc)
{
    size_t n = format_line(p, '=', records, nullptr) - 1;
    p[n++] = ' ';
    for (int shift = 28; shift >= 0; shift -= 4) {
        p[n++] = hex_digits[(crc >> shift) & 0xFU];
    }
    p[n++] = '\n';
    return n;
}

/* Where a save's bytes go: a stream, or (out NULL) a file written with
 * write_raw.  Records are gathered to go out in one write, so that a small
 * one costs a few copies rather than five stdio calls, and every byte that
 * goes out is summed into crc. */
struct Writer {
    FILE *out;
    kvs_internal::RawFile raw;
    uint32_t crc;
    size_t used;
    char bytes[8192];
};

bool sink_write(const Writer *w, const char *bytes, size_t n)
{
    if (w->out != nullptr) {
        return std::fwrite(bytes, 1, n, w->out) == n;
    }
    return kvs_internal::write_raw(w->raw, bytes, n);
}

/* Bytes of the table, summed and written. */
bool emit(Writer *w, const char *bytes, size_t n)
{
    w->crc = kvs_internal::crc32(w->crc, bytes, n);
    return sink_write(w, bytes, n);
}

bool flush_chunk(Writer *w)
{
    const size_t n = w->used;
    w->used = 0;
    return emit(w, w->bytes, n);
}

/* A record too long for the buffer, written straight from the entry. */
bool write_straight(Writer *w, const kvs_node *node, uint64_t key_len, uint64_t value_len)
{
    char line[48];
    const size_t n = format_line(line, '+', key_len, &value_len);
    return emit(w, line, n) && emit(w, node->key, static_cast<size_t>(key_len)) &&
           emit(w, "\n", 1) && emit(w, node->value, static_cast<size_t>(value_len)) &&
           emit(w, "\n", 1);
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
        return write_straight(w, node, key_len, value_len);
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

/* The header, every record and the end record; false when a write failed. */
bool write_table(Writer *w, const kvs_table *table)
{
    std::memcpy(w->bytes, header, header_len);
    w->used = header_len;
    w->crc = 0;
    uint64_t records = 0;
    for (int32_t slot = 0; slot < KVS_BUCKET_COUNT; slot++) {
        for (const kvs_node *node = table->buckets[slot]; node != nullptr; node = node->next) {
            if (!write_record(w, node)) {
                return false;
            }
            records++;
        }
    }
    if (!flush_chunk(w)) {
        return false;
    }
    char end[32];
    return sink_write(w, end, format_end(end, records, w->crc));
}

/* The stream is locked once for the whole load and read without a lock per
 * call; that also keeps another thread of the caller's from reading it
 * half-way through a table. */
#if defined(_WIN32)
void lock(FILE *f)
{
    _lock_file(f);
}
void unlock(FILE *f)
{
    _unlock_file(f);
}
int next_char(FILE *f)
{
    return _getc_nolock(f);
}
/* fread takes the lock this thread holds already; blocks are few. */
size_t read_block(void *to, size_t n, FILE *f)
{
    return std::fread(to, 1, n, f);
}
#elif defined(__unix__) || defined(__APPLE__)
void lock(FILE *f)
{
    flockfile(f);
}
void unlock(FILE *f)
{
    funlockfile(f);
}
int next_char(FILE *f)
{
    return getc_unlocked(f);
}
size_t read_block(void *to, size_t n, FILE *f)
{
#if defined(__GLIBC__)
    return fread_unlocked(to, 1, n, f);
#else
    return std::fread(to, 1, n, f);
#endif
}
#else
void lock(FILE *)
{
}
void unlock(FILE *)
{
}
int next_char(FILE *f)
{
    return std::getc(f);
}
size_t read_block(void *to, size_t n, FILE *f)
{
    return std::fread(to, 1, n, f);
}
#endif

/* The stream a load reads, and the CRC of what it has read. */
struct Reader {
    FILE *in;
    uint32_t crc;
};

/* What went wrong while reading: the input ended (or was not a saved
 * table), or the stream reported an error. */
int32_t read_failure(const Reader *r)
{
    return std::ferror(r->in) != 0 ? -4 : -3;
}

/* Reads the header; 0, -3 or -4.  Stops at the first byte that differs. */
int32_t read_header(Reader *r)
{
    for (size_t i = 0; i < header_len; i++) {
        const int c = next_char(r->in);
        if (c != static_cast<unsigned char>(header[i])) {
            return c == EOF ? read_failure(r) : -3;
        }
    }
    r->crc = kvs_internal::crc32(0, header, header_len);
    return 0;
}

/* Reads a decimal number ended by the byte end: 1 to max_digits digits, no
 * leading zero but in "0" itself.  0, -3 or -4.  Its bytes and the end go
 * to line at *used, a buffer on the caller's stack, where the stream's
 * buffer pointers cannot be written through them. */
int32_t read_number(Reader *r, char end, uint64_t *number, char *line, size_t *used)
{
    uint64_t n = 0;
    for (int digits = 0;; digits++) {
        const int c = next_char(r->in);
        if (c == EOF) {
            return read_failure(r);
        }
        line[(*used)++] = static_cast<char>(c);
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

/* Reads the checksum: exactly crc_digits lowercase hex digits, then a
 * newline.  0, -3 or -4. */
int32_t read_crc(Reader *r, uint32_t *crc)
{
    uint32_t n = 0;
    for (int digits = 0; digits < crc_digits; digits++) {
        const int c = next_char(r->in);
        if (c == EOF) {
            return read_failure(r);
        }
        const char *digit = c == 0 ? nullptr : std::strchr(hex_digits, c);
        if (digit == nullptr) {
            return -3;
        }
        n = n << 4 | static_cast<uint32_t>(digit - hex_digits);
    }
    *crc = n;
    const int c = next_char(r->in);
    return c == '\n' ? 0 : c == EOF ? read_failure(r) : -3;
}

/* One record's bytes, held while the record is read: the key, then the
 * value.  It grows only as bytes arrive, at most doubling each time, so it
 * is never larger than twice the bytes read plus one read_step. */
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

/* Texts shorter than this are read a byte at a time from the stream's
 * buffer, which costs less than a call of fread and one of memchr. */
const uint64_t short_text = 8;

/* read_text of a short text: its bytes and the newline, each checked as it
 * arrives. */
int32_t read_short(Reader *r, Buffer *buf, size_t at, size_t len, uint64_t limit)
{
    const int32_t rc = grow(buf, at, static_cast<uint64_t>(at) + len + 1, limit);
    if (rc != 0) {
        return rc;
    }
    /* Gathered on the stack, where the stream's own buffer pointers cannot
     * be written through it, then copied. */
    char text[short_text];
    for (size_t i = 0; i < len; i++) {
        const int c = next_char(r->in);
        if (c <= 0) {
            return c == 0 ? -3 : read_failure(r);
        }
        text[i] = static_cast<char>(c);
    }
    const int c = next_char(r->in);
    if (c != '\n') {
        return c == EOF ? read_failure(r) : -3;
    }
    text[len] = '\n';
    std::memcpy(buf->bytes + at, text, len + 1);
    return 0;
}

/* Reads len bytes of text and the newline after them into buf at offset
 * at, read_step at a time; limit is the record's size in buf.  Each step is
 * checked for a zero byte as soon as it is in, and the step that ends the
 * text holds the byte after it, which must be the newline.  0, -2, -3 or
 * -4. */
int32_t read_text(Reader *r, Buffer *buf, size_t at, uint64_t len, uint64_t limit)
{
    if (len < short_text) {
        return read_short(r, buf, at, static_cast<size_t>(len), limit);
    }
    for (uint64_t done = 0; done <= len;) {
        const uint64_t left = len + 1 - done;
        const size_t step = left < read_step ? static_cast<size_t>(left) : read_step;
        const size_t filled = at + static_cast<size_t>(done);
        const int32_t rc = grow(buf, filled, static_cast<uint64_t>(filled) + step, limit);
        if (rc != 0) {
            return rc;
        }
        char *to = buf->bytes + filled;
        const size_t got = read_block(to, step, r->in);
        if (std::memchr(to, 0, got) != nullptr) {
            return -3;
        }
        if (got != step) {
            return read_failure(r);
        }
        done += step;
    }
    return buf->bytes[at + static_cast<size_t>(len)] == '\n' ? 0 : -3;
}

/* Reads the rest of a record whose "+" was read, and sets its entry in
 * scratch.  buf holds the whole record, its line first, then the key, its
 * newline, the value and its newline, and is summed once it is all in, in
 * one call.  0, -2, -3 or -4. */
int32_t read_record(Reader *r, Buffer *buf, kvs_table *scratch)
{
    char line[2 * max_digits + 3] = {'+'};
    size_t lead = 1;
    uint64_t key_len = 0;
    uint64_t value_len = 0;
    int32_t rc = read_number(r, ' ', &key_len, line, &lead);
    if (rc == 0) {
        rc = read_number(r, '\n', &value_len, line, &lead);
    }
    const uint64_t size = lead + key_len + value_len + 2;
    if (rc == 0) {
        rc = grow(buf, 0, lead, size);
    }
    if (rc == 0) {
        std::memcpy(buf->bytes, line, lead);
        rc = read_text(r, buf, lead, key_len, size);
    }
    /* The key is whole in memory now, so its length fits in size_t. */
    const auto klen = static_cast<size_t>(key_len);
    if (rc == 0) {
        rc = read_text(r, buf, lead + klen + 1, value_len, size);
    }
    if (rc != 0) {
        return rc;
    }
    const auto vlen = static_cast<size_t>(value_len);
    r->crc = kvs_internal::crc32(r->crc, buf->bytes, lead + klen + vlen + 2);
    const char *key = buf->bytes + lead;
    /* A key the scratch table holds already (1) means the input is not a
     * saved table. */
    rc = kvs_hash_setn(scratch, key, klen, key + klen + 1, vlen);
    return rc == 0 ? 0 : rc == -2 ? -2 : -3;
}

/* Reads the end record after its "=": the count must be the records read,
 * then the CRC must be that of every byte before the "=".  0, -3, -4, or
 * -5 for a whole table whose bytes changed. */
int32_t read_end(Reader *r, uint64_t records)
{
    const uint32_t summed = r->crc;
    char line[max_digits + 1];
    size_t used = 0;
    uint64_t declared = 0;
    uint32_t crc = 0;
    int32_t rc = read_number(r, ' ', &declared, line, &used);
    if (rc == 0) {
        rc = read_crc(r, &crc);
    }
    if (rc == 0 && declared != records) {
        rc = -3;
    }
    return rc == 0 && crc != summed ? -5 : rc;
}

/* Reads records up to and with the end record into scratch.  0, -2, -3, -4
 * or -5. */
int32_t read_records(Reader *r, kvs_table *scratch)
{
    Buffer buf;
    uint64_t records = 0;
    int32_t rc = 0;
    for (;;) {
        const int c = next_char(r->in);
        if (c == '+') {
            rc = read_record(r, &buf, scratch);
            records++;
        } else if (c == '=') {
            rc = read_end(r, records);
            break;
        } else {
            rc = c == EOF ? read_failure(r) : -3;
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
            n += *kvs_internal::find_text_link(&table->buckets[slot], node->key) == nullptr ? 1 : 0;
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
            kvs_node *present = *kvs_internal::find_text_link(&own, node->key);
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

/* Reads a whole table from in into scratch, with the stream locked.  0, -2,
 * -3, -4 or -5. */
int32_t read_table(FILE *in, kvs_table *scratch)
{
    Reader r;
    r.in = in;
    r.crc = 0;
    lock(in);
    int32_t rc = read_header(&r);
    if (rc == 0) {
        rc = read_records(&r, scratch);
    }
    unlock(in);
    return rc;
}

} // namespace

int32_t kvs_internal::save_raw(const kvs_table *table, RawFile f)
{
    Writer w;
    w.out = nullptr;
    w.raw = f;
    return write_table(&w, table) ? 0 : -2;
}

int32_t kvs_hash_save(const kvs_table *table, FILE *out)
{
    if (!kvs_internal::is_ready(table) || out == nullptr) {
        return -1;
    }
    Writer w;
    w.out = out;
    w.raw = kvs_internal::RawFile{};
    /* A failed write is not always told by fwrite's result: the error
     * indicator is the stream's own record of it. */
    return write_table(&w, table) && std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : -2;
}

int32_t kvs_hash_load(kvs_table *table, FILE *in)
{
    if (!kvs_internal::is_ready(table) || in == nullptr) {
        return -1;
    }
    /* An error the stream had already may have lost bytes of the table. */
    if (std::ferror(in) != 0) {
        return -4;
    }
    kvs_table scratch{};
    if (init_hashtable(&scratch) != 0) {
        return -2;
    }
    int32_t rc = read_table(in, &scratch);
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
