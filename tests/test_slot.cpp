// SPDX-License-Identifier: MIT
// The slot functions held to a plain byte loop: every length from 0 to 300
// and a few far longer, at several alignments, with extreme and random byte
// values; and keys and slices that end at the last byte of a readable page,
// so that a read past their end faults, for the slot and for lookups and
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

TEST(Slot, MatchesAByteLoop)
{
    std::mt19937 rng(7);
    std::vector<unsigned char> buf(70000 + 64);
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
            }
        }
    }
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
