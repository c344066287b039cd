#pragma once

// Counts the program's heap allocations, so that a test can show that a path allocates nothing.
// It replaces the global operator new and delete: include it in one file of a test program only.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace sdx::test {

inline std::atomic<std::size_t> &Allocations()
{
    static std::atomic<std::size_t> count{0};
    return count;
}

} // namespace sdx::test

void *operator new(std::size_t size)
{
    sdx::test::Allocations().fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
