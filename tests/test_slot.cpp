// SPDX-License-Identifier: MIT
// The slot of a key, in one place: known keys and their slots, through the
// slot functions and where the store puts them; the slot functions and the
// store held to a plain byte loop at every length from 0 to 300 and a few
// far longer, at several alignments, with extreme and random byte values;
// and keys and slices that end at the last byte of a readable page, so
// that a read past their end faults, for the slot and for lookups and
// insertions of slices.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kvs_hash.h"

namespace {

int32_t byte_loop_slot(const unsigned char *p, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
        sum += p[i];
    }
    return static_cast<int32_t>(sum % KVS_BUCKET_COUNT);
}

const char *text(const unsigned char *p)
{
    return reinterpret_cast<const char *>(p);
}

// Fills n bytes at p: one value throughout, or random non-zero bytes when
// fill is 0.
void fill_bytes(unsigned char *p, size_t n, unsigned char fill, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> nonzero(1, 255);
    for (size_t i = 0; i < n; i++) {
        p[i] = fill != 0 ? fill : static_cast<unsigned char>(nonzero(rng));
    }
}

const unsigned char fills[] = {0x01, 0x7f, 0x80, 0xff, 0};

std::vector<size_t> lengths()
{
    std::vector<size_t> n;
    for (size_t i = 0; i <= 300; i++) {
        n.push_back(i);
    }
    // Enough bytes of 0xff to overflow any lane that is not flushed in time.
    for (size_t i : {1023, 1024, 1025, 8191, 70000}) {
        n.push_back(i);
    }
    return n;
}

// Whether table holds key alone, in the chain of slot.
bool alone_in(const kvs_table &table, int32_t slot, const std::string &key)
{
    const kvs_node *head = table.buckets[slot];
    return head != nullptr && head->next == nullptr && head->key == key;
}

struct SlotCase {
    std::string key;
    int32_t slot;
};

// Bytes summing to 1023: alone, a key in the last slot.
const std::string last_slot = "\xff\xff\xff\xff\x03";

// Each key's slot through kvs_hash_slot and kvs_hash_slotn, and the chain
// the store links it into, in a table of its own.
TEST(Slot, KnownKeys)
{
    const std::vector<SlotCase> cases = {
        {"ab", 195},
        {"\xc3", 195},
        {"Teacher1", 749},
        {"Teacher2", 750},
        {"Teacher3", 751},
        {"Teacher4", 752},
        {"Teacher5", 753},
        {"", 0},
        {"\xff", 255},                                 // bytes count unsigned
        {"\x80\x80\x80", 384},                         // not -384
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80", 128}, // 9 * 128 = 1152
        {"\xff\xff\xff\xff\x04", 0},                   // 1024 wraps to 0
        {last_slot, 1023},                             // the highest slot
        {std::string(40, 'A'), (40 * 65) % 1024},      // inline bytes, a block, a tail
        // Past the inline 16 bytes: 16-byte blocks and a tail.
        {std::string(1000, 'A'), (1000 * 65) % 1024},
        {std::string(1003, '\xfe'), (1003 * 254) % 1024},
        // A sum past 2^31: the slot is still the exact sum modulo 1024.
        {std::string(20'000'000, 'z'), static_cast<int32_t>((20'000'000ULL * 'z') % 1024)},
    };
    for (const SlotCase &c : cases) {
        SCOPED_TRACE("key of length " + std::to_string(c.key.size()));
        EXPECT_EQ(kvs_hash_slot(c.key.c_str()), c.slot);
        EXPECT_EQ(kvs_hash_slotn(c.key.data(), c.key.size()), c.slot);
        kvs_table t{};
        ASSERT_EQ(init_hashtable(&t), 0);
        ASSERT_EQ(kvs_hash_set(&t, c.key.c_str(), "v"), 0);
        EXPECT_TRUE(alone_in(t, c.slot, c.key));
        EXPECT_STREQ(kvs_hash_getn(&t, c.key.data(), c.key.size()), "v");
        dest_hashtable(&t);
    }
}

// The slot functions at every length, alignment and fill; and, once per
// key, the chain the store links it into, across the inline bytes, the
// block sums and their tails.
TEST(Slot, MatchesAByteLoop)
{
    std::mt19937 rng(7);
    std::vector<unsigned char> buf(70000 + 64);
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    for (const unsigned char fill : fills) {
        for (const size_t n : lengths()) {
            for (size_t align = 0; align < 16; align += 3) {
                unsigned char *p = buf.data() + align;
                fill_bytes(p, n, fill, rng);
                p[n] = 0;
                const int32_t want = byte_loop_slot(p, n);
                ASSERT_EQ(kvs_hash_slotn(text(p), n), want)
                    << "length " << n << " alignment " << align << " fill " << int(fill);
                ASSERT_EQ(kvs_hash_slot(text(p)), want)
                    << "length " << n << " alignment " << align << " fill " << int(fill);
                if (align == 0) {
                    ASSERT_EQ(kvs_hash_set(&t, text(p), "v"), 0) << "length " << n;
                    ASSERT_TRUE(alone_in(t, want, std::string(text(p), n)))
                        << "length " << n << " fill " << int(fill);
                    ASSERT_EQ(kvs_hash_del(&t, text(p)), 0) << "length " << n;
                }
            }
        }
    }
    dest_hashtable(&t);
}

// Two pages, the second made to fault when read, by the system's own call
// for it; base is null when either step fails.
#ifdef _WIN32
size_t page_size()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

unsigned char *map_guarded(size_t size)
{
    void *m = VirtualAlloc(nullptr, 2 * size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old = 0;
    if (m != nullptr &&
        VirtualProtect(static_cast<unsigned char *>(m) + size, size, PAGE_NOACCESS, &old) == 0) {
        VirtualFree(m, 0, MEM_RELEASE);
        m = nullptr;
    }
    return static_cast<unsigned char *>(m);
}

void unmap_guarded(unsigned char *base, size_t /*size*/)
{
    VirtualFree(base, 0, MEM_RELEASE);
}
#else
size_t page_size()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

unsigned char *map_guarded(size_t size)
{
    void *m = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        return nullptr;
    }
    if (mprotect(static_cast<unsigned char *>(m) + size, size, PROT_NONE) != 0) {
        munmap(m, 2 * size);
        return nullptr;
    }
    return static_cast<unsigned char *>(m);
}

void unmap_guarded(unsigned char *base, size_t size)
{
    munmap(base, 2 * size);
}
#endif

// A readable page followed by one that faults.
struct GuardedPage {
    size_t size = page_size();
    unsigned char *base = map_guarded(size);
    GuardedPage() = default;
    ~GuardedPage()
    {
        if (base != nullptr) {
            unmap_guarded(base, size);
        }
    }
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;
    unsigned char *end() const { return base + size; }
};

// Keys and slices of every length up to 300 whose last byte is the page's
// last: nothing may read past them.  The text forms get their zero byte
// there.
TEST(Slot, ReadsNothingPastTheKey)
{
    const GuardedPage page;
    ASSERT_NE(page.base, nullptr);
    std::mt19937 rng(11);
    kvs_table t{};
    ASSERT_EQ(init_hashtable(&t), 0);
    for (size_t n = 1; n <= 300; n++) {
        unsigned char *p = page.end() - n;
        fill_bytes(p, n, 0, rng);
        ASSERT_EQ(kvs_hash_slotn(text(p), n), byte_loop_slot(p, n)) << "length " << n;
        ASSERT_EQ(kvs_hash_setn(&t, text(p), n, text(p), n), 0) << "length " << n;
        ASSERT_NE(kvs_hash_getn(&t, text(p), n), nullptr) << "length " << n;
        ASSERT_EQ(kvs_hash_putn(&t, text(p), n, text(p), n), 1) << "length " << n;
        p[n - 1] = 0;
        ASSERT_EQ(kvs_hash_slot(text(p)), byte_loop_slot(p, n - 1)) << "length " << n - 1;
        ASSERT_EQ(kvs_hash_exist(&t, text(p)), 0) << "length " << n - 1;
    }
    dest_hashtable(&t);
}

} // namespace
