/*
 * Replaces global operator new and delete to count heap bytes by each block's usable size. The
 * news go through take, which adds and raises the peak; the deletes go through give, which
 * subtracts.
 */
#include "HeapPeak.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

void* take(std::size_t size)
{
    // malloc(0) may return null, which would pass for exhaustion below.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    const std::size_t now = inUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t seen = peak.load();
    // A failed exchange reloads seen, so a higher peak from another thread ends the loop.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block;
}

void give(void* block)
{
    if (!block)
        return;
    // Must precede free: the size is read from the live block.
    inUse.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size)
{
    return take(size);
}
void* operator new[](std::size_t size)
{
    return take(size);
}
void operator delete(void* block) noexcept
{
    give(block);
}
void operator delete[](void* block) noexcept
{
    give(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    give(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    give(block);
}

namespace linkvane::test {

std::size_t heapInUse()
{
    return inUse.load();
}

std::size_t heapPeak()
{
    return peak.load();
}

void resetHeapPeak()
{
    peak.store(inUse.load());
}

} // namespace linkvane::test
