/* SPDX-License-Identifier: MIT */
/*
 * kvs_file: a table saved to a stream and loaded back (kvs_table(5)).
 *
 *   kvs-table 1\n                      header: format name and version
 *   +KEYLEN VALUELEN\nKEY\nVALUE\n     one record per entry, iteration order
 *   =COUNT CRC\n                       end: the number of records, and the
 *                                      CRC-32 of every byte before the end
 *
 * A load builds its entries apart, in a list, and touches the target only
 * once the whole table has been read and checked: every failure before
 * that point leaves the target as it was, and moving the entries over
 * afterwards relinks nodes and swaps value pointers, so it cannot fail.
 * A key given twice is found with a temporary index of the loaded keys (a
 * hash set under a hash of the key's bytes, not the slot), so that a load
 * costs time in the bytes read even when every key shares one slot.
 *
 * Lengths are read as text and not trusted: a record's bytes are read in
 * bounded steps into one buffer that grows only as bytes arrive, and each
 * step is checked as it comes (a zero byte, the newline after the key), so
 * a load stops at the first byte that makes its input not a saved table,
 * whatever length a record declares.
 *
 * The encoder and the decoder are shared by every sink and source: a save
 * goes to a stream, a file (a save by path) or the caller's memory, and a
 * load reads a stream or memory.
 *
 * A save gathers small records in a buffer on the stack and hands them to
 * its sink several KiB at a time,
 * which makes it cheaper than writing each entry with fwrite; each chunk is
 * summed into the CRC as it goes out, while it is in the cache.  A save
 * allocates nothing.
 */
#define KVS_HASH_NO_OLD_NAMES /* the library calls only the prefixed names */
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

/* The end record at p: "=COUNT CRC\n".  At most 31 bytes, counting 20
 * digits for COUNT as format_line does. */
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

/* Where a save's bytes go: a stream; or, out NULL, a file written with
 * write_raw, or (to_mem) the mem_size bytes at mem.  Records are gathered
 * to go out in one write, so that a small one costs a few copies rather
 * than five stdio calls, and every byte that goes out is summed into crc
 * and counted in length. */
struct Writer {
    FILE *out;
    kvs_internal::RawFile raw;
    bool to_mem;
    char *mem;
    size_t mem_size;
    size_t length;
    uint32_t crc;
    size_t used;
    char bytes[8192];
};

/* A writer to out, to raw when out is NULL. */
void start_writer(Writer *w, FILE *out, kvs_internal::RawFile raw)
{
    w->out = out;
    w->raw = raw;
    w->to_mem = false;
    w->mem = nullptr;
    w->mem_size = 0;
    w->length = 0;
}

/* Memory takes what fits and counts the rest, so that a save that does not
 * fit still learns the length it needs, and writes nothing past mem_size. */
bool sink_write(Writer *w, const char *bytes, size_t n)
{
    const size_t at = w->length;
    w->length += n;
    if (w->to_mem) {
        const size_t room = at < w->mem_size ? w->mem_size - at : 0;
        if (room > 0) {
            std::memcpy(w->mem + at, bytes, n < room ? n : room);
        }
        return true;
    }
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
int stream_char(FILE *f)
{
    return _getc_nolock(f);
}
/* fread takes the lock this thread holds already; blocks are few. */
size_t stream_block(void *to, size_t n, FILE *f)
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
int stream_char(FILE *f)
{
    return getc_unlocked(f);
}
size_t stream_block(void *to, size_t n, FILE *f)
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
int stream_char(FILE *f)
{
    return std::getc(f);
}
size_t stream_block(void *to, size_t n, FILE *f)
{
    return std::fread(to, 1, n, f);
}
#endif

/* Where a load's bytes come from: a stream, or (in NULL) the bytes from
 * next up to end; and the CRC of what it has read. */
struct Reader {
    FILE *in;
    const char *next;
    const char *end;
    uint32_t crc;
};

int next_char(Reader *r)
{
    if (r->in != nullptr) {
        return stream_char(r->in);
    }
    return r->next != r->end ? static_cast<unsigned char>(*r->next++) : EOF;
}

/* Up to n bytes to to; fewer only where the input ends or fails. */
size_t read_block(Reader *r, char *to, size_t n)
{
    if (r->in != nullptr) {
        return stream_block(to, n, r->in);
    }
    const auto left = static_cast<size_t>(r->end - r->next);
    const size_t got = n < left ? n : left;
    if (got > 0) {
        std::memcpy(to, r->next, got);
        r->next += got;
    }
    return got;
}

/* What went wrong while reading: the input ended (or was not a saved
 * table), or the stream reported an error. */
int32_t read_failure(const Reader *r)
{
    return r->in != nullptr && std::ferror(r->in) != 0 ? -4 : -3;
}

/* Reads the header; 0, -3 or -4.  Stops at the first byte that differs. */
int32_t read_header(Reader *r)
{
    for (size_t i = 0; i < header_len; i++) {
        const int c = next_char(r);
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
        const int c = next_char(r);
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
        const int c = next_char(r);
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
    const int c = next_char(r);
    return c == '\n' ? 0 : c == EOF ? read_failure(r) : -3;
}

/* One record's bytes, held while the record is read: its line, the key,
 * then the value.  It grows only as bytes arrive, and is kept for the next
 * record, so it never holds more than twice the bytes of the longest
 * record read so far plus one read_step (see grow). */
struct Buffer {
    char *bytes = nullptr;
    size_t size = 0;
};

/* Makes room for need bytes (at least 1), the first kept ones kept: twice
 * kept, or need when that is more, and never past limit, so that the
 * buffer doubles as a record's bytes arrive and never passes twice them
 * plus one step.  A
 * buffer whose bytes are not needed is released before its successor is
 * allocated; one whose bytes are kept grows with realloc, so that no old
 * block stays beside the new one.  0, or -2 when memory runs out. */
int32_t grow(Buffer *buf, size_t kept, uint64_t need, uint64_t limit)
{
    if (buf->bytes != nullptr && need <= buf->size) {
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(kept) * 2;
    size = size > limit ? limit : size < need ? need : size;
    if (size == 0 || size > SIZE_MAX) {
        return -2;
    }
    if (kept == 0) {
        std::free(buf->bytes);
        buf->bytes = nullptr;
        buf->size = 0;
    }
    auto *bytes = static_cast<char *>(std::realloc(buf->bytes, static_cast<size_t>(size)));
    if (bytes == nullptr) {
        return -2;
    }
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
        const int c = next_char(r);
        if (c <= 0) {
            return c == 0 ? -3 : read_failure(r);
        }
        text[i] = static_cast<char>(c);
    }
    const int c = next_char(r);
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
        const size_t got = read_block(r, to, step);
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

/* The hash of the index: FNV-1a over the key's bytes, then mixed so that
 * the low bits, which pick a place in the index, depend on every byte.
 * Unlike the slot, it differs for keys that only reorder their bytes. */
uint64_t key_hash(const char *key, size_t len)
{
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < len; i++) {
        h = (h ^ static_cast<unsigned char>(key[i])) * 1099511628211ULL;
    }
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    return h ^ h >> 32;
}

/* The loaded keys, to find a key given twice without a walk of its chain:
 * an open-addressed set of the loaded entries, size a power of two (0
 * before the first key), at most half full. */
struct Index {
    kvs_node **places = nullptr;
    size_t size = 0;
    size_t used = 0;
};

/* The place in ix (not empty) of the entry whose key is the len bytes at
 * key, of hash h, or the empty place where it would go.  An entry whose key
 * was released (see match_present) matches nothing. */
kvs_node **place_of(const Index *ix, const char *key, size_t len, uint64_t h)
{
    const size_t mask = ix->size - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
        const kvs_node *node = ix->places[i];
        if (node == nullptr ||
            (node->key != nullptr && kvs_internal::same_slice(node->key, key, len))) {
            return &ix->places[i];
        }
    }
}

/* The place of the entry of a zero-terminated key. */
kvs_node **place_of_text(const Index *ix, const char *key)
{
    const size_t len = std::strlen(key);
    return place_of(ix, key, len, key_hash(key, len));
}

/* Makes room in ix for one more key, doubling it when it would pass half
 * full.  The old and the new places live together while the keys move
 * over, 3 places per 1 of the doubled size, for more than size / 2 keys:
 * the index never holds 6 pointers per key it is given.  0 or -2. */
int32_t make_room(Index *ix)
{
    if ((ix->used + 1) * 2 <= ix->size) {
        return 0;
    }
    const size_t size = ix->size == 0 ? 2 : ix->size * 2;
    if (size > SIZE_MAX / 2 / sizeof(kvs_node *)) {
        return -2;
    }
    Index bigger;
    bigger.places = static_cast<kvs_node **>(std::calloc(size, sizeof(kvs_node *)));
    if (bigger.places == nullptr) {
        return -2;
    }
    bigger.size = size;
    bigger.used = ix->used;
    for (size_t i = 0; i < ix->size; i++) {
        if (ix->places[i] != nullptr) {
            *place_of_text(&bigger, ix->places[i]->key) = ix->places[i];
        }
    }
    std::free(static_cast<void *>(ix->places));
    *ix = bigger;
    return 0;
}

/* What a load has read: its entries, newest first, linked through next,
 * and their number; the index of their keys; and which slots they fall
 * in, a bit each. */
struct Loaded {
    kvs_node *entries = nullptr;
    int64_t count = 0;
    Index index;
    uint64_t slots[KVS_BUCKET_COUNT / 64] = {};
};

bool has_slot(const Loaded *l, int32_t slot)
{
    return (l->slots[slot / 64] >> (slot % 64) & 1U) != 0;
}

/* Adds the entry of a record read into the buffer: key_len bytes at key
 * and value_len at value, each followed by its newline, summed and free of
 * zero bytes.  0, -2, or -3 for a key read before. */
int32_t add_entry(Loaded *l, char *key, size_t key_len, char *value, size_t value_len)
{
    const uint64_t h = key_hash(key, key_len);
    if (l->index.size > 0 && *place_of(&l->index, key, key_len, h) != nullptr) {
        return -3;
    }
    if (l->count == INT32_MAX || make_room(&l->index) != 0) {
        return -2;
    }
    /* The newlines, already summed, end the texts for kvs_hash_create_node. */
    key[key_len] = '\0';
    value[value_len] = '\0';
    kvs_node *node = kvs_hash_create_node(key, value);
    if (node == nullptr) {
        return -2;
    }
    *place_of(&l->index, key, key_len, h) = node;
    l->index.used++;
    node->next = l->entries;
    l->entries = node;
    l->count++;
    const int32_t slot = kvs_internal::slot_of(key, key_len);
    l->slots[slot / 64] |= uint64_t{1} << (slot % 64);
    return 0;
}

/* Releases what is left of a load: its entries and its index. */
void release(Loaded *l)
{
    while (l->entries != nullptr) {
        kvs_node *node = l->entries;
        l->entries = node->next;
        std::free(node->key);
        std::free(node->value);
        std::free(node);
    }
    std::free(static_cast<void *>(l->index.places));
}

/* Reads the rest of a record whose "+" was read, and adds its entry to l.
 * buf holds the whole record, its line first, then the key, its newline,
 * the value and its newline, and is summed once it is all in, in one
 * call.  0, -2, -3 or -4. */
int32_t read_record(Reader *r, Buffer *buf, Loaded *l)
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
    char *key = buf->bytes + lead;
    return add_entry(l, key, klen, key + klen + 1, vlen);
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

/* For input that holds one table and nothing more (a file, memory), after
 * an end record that gave rc: a byte after it makes the input not a saved
 * table, -3 whatever its checksum, and a read error there is -4. */
int32_t nothing_after(Reader *r, int32_t rc)
{
    if (rc != 0 && rc != -5) {
        return rc;
    }
    const int c = next_char(r);
    if (c != EOF) {
        return -3;
    }
    return read_failure(r) == -4 ? -4 : rc;
}

/* Reads records up to and with the end record into l, and with whole set
 * checks that nothing follows it.  0, -2, -3, -4 or -5. */
int32_t read_records(Reader *r, Loaded *l, bool whole)
{
    Buffer buf;
    uint64_t records = 0;
    int32_t rc = 0;
    for (;;) {
        const int c = next_char(r);
        if (c == '+') {
            rc = read_record(r, &buf, l);
            records++;
        } else if (c == '=') {
            rc = read_end(r, records);
            rc = whole ? nothing_after(r, rc) : rc;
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

/* Walks table's chains in the slots of the loaded keys, once each, and
 * finds each of their keys in the index: how many loaded keys table holds.
 * With take set, each such entry of table also takes the loaded value, the
 * loaded entry keeping the old one; the loaded entry's key is released and
 * set NULL, which tells move_entries to release the entry.  Time in the
 * entries walked and their keys' bytes, whatever the chains' lengths. */
int64_t match_present(kvs_table *table, Loaded *l, bool take)
{
    int64_t n = 0;
    for (int32_t slot = 0; slot < KVS_BUCKET_COUNT; slot++) {
        for (kvs_node *own = has_slot(l, slot) ? table->buckets[slot] : nullptr; own != nullptr;
             own = own->next) {
            kvs_node *loaded = *place_of_text(&l->index, own->key);
            if (loaded == nullptr) {
                continue;
            }
            n++;
            if (take) {
                char *value = own->value;
                own->value = loaded->value;
                loaded->value = value;
                std::free(loaded->key);
                loaded->key = nullptr;
            }
        }
    }
    return n;
}

/* Moves the loaded entries into table, each to the head of its chain,
 * newest first, so that each chain gets its new entries in the order read,
 * in front of its own; an entry whose value went to table is released.
 * Allocates nothing. */
void move_entries(kvs_table *table, Loaded *l)
{
    while (l->entries != nullptr) {
        kvs_node *node = l->entries;
        l->entries = node->next;
        if (node->key == nullptr) {
            std::free(node->value);
            std::free(node);
            continue;
        }
        size_t len = 0;
        kvs_node **head = &table->buckets[kvs_internal::text_slot(node->key, &len)];
        node->next = *head;
        *head = node;
        table->count++;
    }
}

/* Puts what was loaded into table: 0, or -2, changing nothing, when table
 * would pass INT32_MAX entries.  Counting the loaded keys table holds
 * costs a walk; only a table near full needs it. */
int32_t apply(kvs_table *table, Loaded *l)
{
    const int64_t most = table->count + l->count;
    if (most > INT32_MAX && most - match_present(table, l, false) > INT32_MAX) {
        return -2;
    }
    (void)match_present(table, l, true);
    move_entries(table, l);
    return 0;
}

/* Reads a whole table from r, a stream locked while it is read, and puts
 * it into table; with whole set, nothing may follow its end record.  0,
 * -2, -3, -4 or -5; on all but 0 table is as it was. */
int32_t load(kvs_table *table, Reader *r, bool whole)
{
    Loaded l;
    if (r->in != nullptr) {
        lock(r->in);
    }
    int32_t rc = read_header(r);
    if (rc == 0) {
        rc = read_records(r, &l, whole);
    }
    if (r->in != nullptr) {
        unlock(r->in);
    }
    if (rc == 0) {
        rc = apply(table, &l);
    }
    release(&l);
    return rc;
}

int32_t load_stream(kvs_table *table, FILE *in, bool whole)
{
    if (!kvs_internal::is_ready(table) || in == nullptr) {
        return -1;
    }
    /* An error the stream had already may have lost bytes of the table. */
    if (std::ferror(in) != 0) {
        return -4;
    }
    Reader r = {in, nullptr, nullptr, 0};
    return load(table, &r, whole);
}

} // namespace

int32_t kvs_internal::save_raw(const kvs_table *table, RawFile f)
{
    Writer w;
    start_writer(&w, nullptr, f);
    return write_table(&w, table) ? 0 : -2;
}

int32_t kvs_internal::load_whole(kvs_table *table, FILE *in)
{
    return load_stream(table, in, true);
}

int32_t kvs_hash_save(const kvs_table *table, FILE *out)
{
    if (!kvs_internal::is_ready(table) || out == nullptr) {
        return -1;
    }
    Writer w;
    start_writer(&w, out, kvs_internal::RawFile{});
    /* A failed write is not always told by fwrite's result: the error
     * indicator is the stream's own record of it. */
    return write_table(&w, table) && std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : -2;
}

int32_t kvs_hash_load(kvs_table *table, FILE *in)
{
    return load_stream(table, in, false);
}

int32_t kvs_hash_save_mem(const kvs_table *table, char *bytes, size_t size, size_t *length)
{
    if (!kvs_internal::is_ready(table) || length == nullptr || (bytes == nullptr && size > 0)) {
        return -1;
    }
    Writer w;
    start_writer(&w, nullptr, kvs_internal::RawFile{});
    w.to_mem = true;
    w.mem = bytes;
    w.mem_size = size;
    (void)write_table(&w, table); /* memory takes every write */
    *length = w.length;
    return w.length <= size ? 0 : -2;
}

int32_t kvs_hash_load_mem(kvs_table *table, const char *bytes, size_t size)
{
    if (!kvs_internal::is_ready(table) || (bytes == nullptr && size > 0)) {
        return -1;
    }
    Reader r = {nullptr, bytes, bytes + size, 0};
    return load(table, &r, true);
}
