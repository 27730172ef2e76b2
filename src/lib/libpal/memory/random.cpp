#include "libpal/memory/random.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libpal/env/os_clock.h"
#include "libpal/os/os_assert.h"

namespace {

// The fast generator: xorshift over one process-wide word. Concurrent fills
// may draw the same word; they never tear it.
std::atomic<uint32_t> g_xs_state{2463534242u};

uint32_t xs_next(void)
{
    uint32_t x = g_xs_state.load(std::memory_order_relaxed);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    g_xs_state.store(x, std::memory_order_relaxed);
    return x;
}

// 32 bits from the C library generator: the first draw high, the second low.
uint32_t libc_u32(void)
{
    uint32_t high = (uint32_t)rand();
    uint32_t low = (uint32_t)rand();
    return high << 16 | (low & 0xFFFF);
}

}  // namespace

ssize_t memory_random_imp(int seeded, void *buf, size_t n)
{
    PL_CHECK("pal", buf != nullptr, "buf", -1);
    uint32_t (*next)(void) = seeded ? libc_u32 : xs_next;
    auto *p = (uint8_t *)buf;
    size_t words = n / 4;
    for (size_t i = 0; i < words; i++) {
        uint32_t w = next();
        memcpy(p + i * 4, &w, 4);
    }
    if (n % 4) {
        uint32_t w = next();
        memcpy(p + words * 4, &w, n % 4);
    }
    return (ssize_t)n;
}

ssize_t mem_random(void *buf, size_t n) { return memory_random_imp(0, buf, n); }

ssize_t mem_random_seeded(void *buf, size_t n)
{
    srand((unsigned)os_clock_ms());
    return memory_random_imp(1, buf, n);
}
