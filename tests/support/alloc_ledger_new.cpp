// SPDX-License-Identifier: MIT
// The program's C++ allocations kept out of the ledger.  The ledger is for
// the store, which allocates with malloc, calloc and free alone; but where
// the C++ runtime is linked statically (as in the Windows builds, and any
// -static link), its operator new and delete call malloc and free from
// inside the program, so --wrap sends them through the ledger as well.  A
// test's own snapshot of a table, a std::vector still alive when the test
// checks that destroying the table left no block, then counts as a block
// the store leaked.  These replacements take memory straight from the real
// allocator, so the ledger counts the same calls whether the C++ runtime is
// linked statically or shared.  The array, nothrow and sized forms of the
// runtime all end here.
#include <cstdlib>
#include <new>

extern "C" {
void *__real_malloc(size_t size);
void __real_free(void *ptr);
}

void *operator new(std::size_t size)
{
    void *p = __real_malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete(void *ptr) noexcept
{
    __real_free(ptr);
}

void operator delete(void *ptr, std::size_t /*size*/) noexcept
{
    __real_free(ptr);
}
