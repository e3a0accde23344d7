// SPDX-License-Identifier: MIT
// Every form of the byte sum this build has, held to a plain byte loop:
// every length from 0 to 300 and a few far longer, at several alignments,
// with extreme and random byte values; and keys that end at the last byte
// of a readable page, so that a read past the end faults.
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

#include "byte_sum.h"

namespace {

using SumFn = uint64_t (*)(const unsigned char *, size_t);

uint64_t byte_loop(const unsigned char *p, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
        sum += p[i];
    }
    return sum;
}

// key_sum, for keys without a zero byte: the length must come out too.
uint64_t key_sum_of(const unsigned char *p, size_t n)
{
    size_t len = SIZE_MAX;
    const uint64_t sum = kvs_internal::key_sum(reinterpret_cast<const char *>(p), &len);
    return len == n ? sum : ~sum;
}

struct Form {
    const char *name;
    SumFn fn;
    bool text; // reads up to a zero byte rather than n bytes
};

std::vector<Form> forms()
{
    std::vector<Form> f = {{"portable", kvs_internal::sum_portable, false},
                           {"sum_bytes", kvs_internal::sum_bytes, false},
                           {"key_sum", key_sum_of, true}};
#ifdef KVS_SUM_SSE2
    f.push_back({"sse2", kvs_internal::sum_sse2, false});
#endif
    return f;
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

void check_form(const Form &form)
{
    std::mt19937 rng(7);
    std::vector<unsigned char> buf(70000 + 64);
    for (const unsigned char fill : fills) {
        for (const size_t n : lengths()) {
            for (size_t align = 0; align < 8; align++) {
                unsigned char *p = buf.data() + align;
                fill_bytes(p, n, fill, rng);
                p[n] = 0;
                ASSERT_EQ(form.fn(p, n), byte_loop(p, n))
                    << form.name << " length " << n << " alignment " << align << " fill "
                    << int(fill);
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

void check_page_end(const Form &form)
{
    const GuardedPage page;
    ASSERT_NE(page.base, nullptr);
    std::mt19937 rng(11);
    for (size_t n = 0; n <= 300; n++) {
        // n bytes ending at the page's last byte; a text form gets n - 1
        // bytes and its zero byte there.
        unsigned char *p = page.end() - n;
        const size_t len = form.text ? (n == 0 ? 0 : n - 1) : n;
        if (form.text && n == 0) {
            continue;
        }
        fill_bytes(p, len, 0, rng);
        if (form.text) {
            p[len] = 0;
        }
        ASSERT_EQ(form.fn(p, len), byte_loop(p, len)) << form.name << " length " << len;
    }
}

TEST(ByteSum, EveryFormMatchesAByteLoop)
{
    for (const Form &form : forms()) {
        check_form(form);
        check_page_end(form);
    }
}

} // namespace
